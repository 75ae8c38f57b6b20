/*
 * Reads an SQLite history file, or holds it locked, through named Qt connections of its own. A
 * look opens its connection, counts and closes it within one call, while a lock lives in its
 * connection, which release and the destructor find again by name.
 */
#include "historyfile.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

namespace TestSupport {

HistoryFileState lookAtHistoryFile(const QString &path, bool checkIntegrity)
{
    HistoryFileState state;
    const QString name = QStringLiteral("look");
    {
        // The block ends the life of the connection and query objects before removeDatabase, which
        // must not run while any of them is in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=2000"));
        if (db.open()) {
            QSqlQuery query(db);
            // An aggregate gives one row even for an empty table, so 0 means no raw samples and -1
            // means the query failed.
            if (query.exec(QStringLiteral(
                    "SELECT COUNT(*), COALESCE(MAX(ticks), 0) FROM samples WHERE resolution = 0"))
                && query.next()) {
                state.samples = query.value(0).toLongLong();
                state.mostTicks = query.value(1).toLongLong();
            }
            if (query.exec(QStringLiteral("SELECT COUNT(*), COUNT(end_utc) FROM alarms")) && query.next()) {
                state.alarms = query.value(0).toLongLong();
                state.endedAlarms = query.value(1).toLongLong();
            }
            if (checkIntegrity && query.exec(QStringLiteral("PRAGMA integrity_check")) && query.next())
                state.integrity = query.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return state;
}

bool FileLock::take(const QString &path)
{
    QSqlDatabase locker = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
    locker.setDatabaseName(path);
    // The transaction belongs to the connection, so the lock outlives this temporary query.
    return locker.open() && QSqlQuery(locker).exec(QStringLiteral("BEGIN EXCLUSIVE"));
}

bool FileLock::release()
{
    return QSqlQuery(QSqlDatabase::database(connection)).exec(QStringLiteral("ROLLBACK"));
}

FileLock::~FileLock()
{
    if (!QSqlDatabase::contains(connection))
        return;
    QSqlDatabase::database(connection).close();
    QSqlDatabase::removeDatabase(connection);
}

} // namespace TestSupport
