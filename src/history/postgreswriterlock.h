#ifndef POSTGRESWRITERLOCK_H
#define POSTGRESWRITERLOCK_H

#include <QString>

class QSqlDatabase;
class QSqlError;

// The one writer's place in a PostgreSQL history: a session advisory lock of
// the database, which the server lets go of when the session ends.
class PostgresWriterLock
{
public:
    // The two keys of the advisory lock.
    static constexpr int lockClass = 0x636c696d;
    static constexpr int lockObject = 1;

    enum class Claim {
        Taken,
        // Another session holds it: holder says whose, as far as the server tells.
        HeldElsewhere,
        // The server could not be asked; error says why.
        Failed,
    };

    // Takes the place for the session of db.
    static Claim claim(const QSqlDatabase &db, QString &holder, QSqlError &error);

    // Who holds the place, for a message: the session's program, address and
    // start, in plain characters whatever the other program put there.
    static QString holder(const QSqlDatabase &db);
};

#endif // POSTGRESWRITERLOCK_H
