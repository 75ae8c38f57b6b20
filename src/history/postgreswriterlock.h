#ifndef POSTGRESWRITERLOCK_H
#define POSTGRESWRITERLOCK_H

#include <QString>

class QSqlDatabase;
class QSqlError;

// The one writer's place in a PostgreSQL history: a session advisory lock of
// the database, which the server lets go of when the session ends.
//
// A session the server still keeps after the dashboard lost it (cut off by
// the network, or given up while its server was stopped) holds the place
// until the server notices, which may take long. So every session of a store
// carries the store's own name, with a token of its own, in its
// application_name: a store that finds the place held under its own name
// ends that session of its own and takes the place.
class PostgresWriterLock
{
public:
    // The two keys of the advisory lock.
    static constexpr int lockClass = 0x636c696d;
    static constexpr int lockObject = 1;
    // How long the place is waited for once a session of our own is ended.
    static constexpr int takeOverMs = 3000;

    enum class Claim {
        Taken,
        // Another session holds it: holder says whose, as far as the server tells.
        HeldElsewhere,
        // The server could not be asked; error says why.
        Failed,
    };

    // The application_name of a store's sessions: climate-dashboard@HOST:TOKEN,
    // the token new for each call; within the 63 characters the server keeps.
    static QString sessionName(const QString &hostName);

    // Takes the place for the session of db, whose application_name is
    // ownName; a session of the same name that holds it is ended first.
    static Claim claim(const QSqlDatabase &db, const QString &ownName, QString &holder,
        QSqlError &error);
};

#endif // POSTGRESWRITERLOCK_H
