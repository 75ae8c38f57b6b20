#ifndef POSTGRESADDRESS_H
#define POSTGRESADDRESS_H

#include <QByteArray>
#include <QString>

#include <optional>

// Where a PostgreSQL history lives and as whom the dashboard connects: the
// parts of postgresql://USER@HOST[:PORT]/DBNAME. Plain data, no connection.
struct PostgresAddress
{
    static constexpr int defaultPort = 5432;

    QString user;
    QString host;
    int port = defaultPort;
    QString database;

    // Whether the text is meant as an address ("scheme://…") rather than a file.
    static bool looksLikeUrl(const QString &text);

    // The address the URL names, or nothing with the reason, in Spanish, in
    // error. The URL holds no password and no parameters; USER and DBNAME may
    // be percent-encoded, HOST is a name, an IPv4 address or [an IPv6 one].
    static std::optional<PostgresAddress> parse(const QString &url, QString *error);

    // The URL again, for messages; there is no password in it to show.
    QString toString() const;

    friend bool operator==(const PostgresAddress &a, const PostgresAddress &b)
    {
        return a.user == b.user && a.host == b.host && a.port == b.port
            && a.database == b.database;
    }
};

// The password for the address in a file of the form of PostgreSQL's
// ~/.pgpass: lines of host:port:database:user:password, where * matches any
// value of the first four, \: and \\ stand for : and \, and lines beginning
// with # are comments. The first line that matches holds it.
std::optional<QString> passwordFromPassFile(const QByteArray &contents,
    const PostgresAddress &address);

#endif // POSTGRESADDRESS_H
