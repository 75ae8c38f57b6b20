#ifndef POSTGRESSETTINGS_H
#define POSTGRESSETTINGS_H

#include "postgresaddress.h"

#include <QString>

// How a dashboard reaches a PostgreSQL history, as the command line asks.
// Plain data: nothing here connects.
struct PostgresSettings
{
    // Samples held in memory while the server is away: about 60 MB, an
    // outage of some 80 minutes at 1,000 rooms or 14 hours at 100.
    static constexpr int defaultBacklogLimit = 500000;

    PostgresAddress address;
    // libpq's sslmode: prefer takes TLS when the server offers it, require
    // refuses a server without it, verify-ca and verify-full check its
    // certificate, disable never uses it.
    QString sslMode = QStringLiteral("prefer");
    // With prefer, a server that declines TLS is given no password at all,
    // not even libpq's own from ~/.pgpass or PGPASSWORD: the command line asks
    // it for a server that is not on this machine, where a password in clear
    // would cross a network.
    bool passwordOnlyOverTls = false;
    // A file of the ~/.pgpass form to take the password from; empty leaves it
    // to CLIMATE_HISTORY_PASSWORD, and then to libpq's own PGPASSFILE or ~/.pgpass.
    QString passwordFile;
    // A writer records; a reader (a view-only dashboard) only reads.
    bool writer = true;
    int backlogLimit = defaultBacklogLimit;
    // Seconds a connection attempt may take before it counts as failed.
    int connectTimeoutSeconds = 5;
    // Seconds a statement may take: the server ends one that runs longer, and
    // the dashboard gives up on a server that does not answer for a little
    // longer than this (one that is stopped, or cut off by the network).
    int statementTimeoutSeconds = 10;

    static bool isValidSslMode(const QString &mode);

    // What to tell the person who asked for sslmode disable towards another
    // machine; empty when nothing goes in clear across a network.
    QString plaintextWarning() const;

    // The password from CLIMATE_HISTORY_PASSWORD, the settings' file or none
    // (libpq then looks in its own files); false, with the reason, when the
    // file cannot be used. The password is never part of a message.
    bool findPassword(QString &password, QString &error) const;
};

#endif // POSTGRESSETTINGS_H
