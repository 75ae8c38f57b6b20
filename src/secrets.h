#ifndef SECRETS_H
#define SECRETS_H

#include <QString>

// Texts that may carry a password someone typed where it does not belong (a
// URL with USER:PASSWORD@, a ?password= parameter), made fit to be shown: the
// password and every parameter are replaced, whatever else the text holds.

// The URL with everything between "://" and its last '@' but the user name,
// and everything after a '?' or '#', replaced by "***".
QString urlWithoutPassword(const QString &url);

// Every URL in a longer text (a message, a command line) treated so; a URL
// ends at white space or at a quote mark.
QString textWithoutPasswords(const QString &text);

// Whether host is this machine: "localhost", or an address of 127.0.0.0/8 or
// ::1. Anything said to any other host may cross a network.
bool isLoopbackHost(const QString &host);

// Whether only the file's owner may read or write it, as libpq asks of
// ~/.pgpass: a password that others may read is no secret. Judged by the
// mode bits, not by trying to read it. Always true where there are none.
bool isPrivateFile(const QString &path);

#endif // SECRETS_H
