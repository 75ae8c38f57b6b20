#include "postgreswriterlock.h"

#include "postgresdialect_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QString say(const char *text)
{
    return QCoreApplication::translate("HistoryStore", text);
}

const QString program = QStringLiteral("climate-dashboard@");

// The session that holds the place, as the server tells of it.
struct Holder
{
    qint64 pid = 0;
    QString name;
    QString address;
    qint64 since = -1;
};

bool findHolder(const QSqlDatabase &db, Holder &holder)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT a.pid, a.application_name, COALESCE(host(a.client_addr), ''),"
        " CAST(EXTRACT(EPOCH FROM a.backend_start) AS bigint)"
        " FROM pg_locks AS l JOIN pg_stat_activity AS a ON a.pid = l.pid"
        " WHERE l.locktype = 'advisory' AND l.granted AND l.classid = ? AND l.objid = ?"
        " AND l.objsubid = 2"
        " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())"));
    query.addBindValue(PostgresWriterLock::lockClass);
    query.addBindValue(PostgresWriterLock::lockObject);
    if (!query.exec() || !query.next())
        return false;
    holder.pid = query.value(0).toLongLong();
    holder.name = query.value(1).toString();
    holder.address = query.value(2).toString();
    holder.since = query.value(3).isNull() ? -1 : query.value(3).toLongLong();
    return true;
}

// Who holds the place, for a message: the session's program (without our
// token), address and start, in plain characters whatever the other program
// put there.
QString describe(const Holder &holder)
{
    QStringList parts;
    QString name = PostgresDialect::plainName(holder.name);
    if (name.startsWith(program))
        name = name.section(u':', 0, 0);
    if (!name.isEmpty())
        parts << name;
    const QString address = PostgresDialect::plainName(holder.address);
    if (!address.isEmpty())
        parts << say("desde %1").arg(address);
    if (holder.since >= 0) {
        const QDateTime since = QDateTime::fromSecsSinceEpoch(holder.since);
        parts << say("conectado el %1").arg(since.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    }
    return parts.join(QLatin1String(", "));
}

// Ends our own session that still holds the place and waits, a bounded
// while, for the server to hand the place over.
bool takeOver(const QSqlDatabase &db, qint64 pid, QSqlError &error)
{
    QSqlQuery end(db);
    end.prepare(QStringLiteral("SELECT pg_terminate_backend(?)"));
    end.addBindValue(pid);
    if (!end.exec()) {
        error = end.lastError();
        return false;
    }
    QSqlQuery wait(db);
    // A lock_timeout bounds the wait for the lock on the server itself.
    if (!wait.exec(QStringLiteral("SET lock_timeout = %1").arg(PostgresWriterLock::takeOverMs))) {
        error = wait.lastError();
        return false;
    }
    QSqlQuery lock(db);
    lock.prepare(QStringLiteral("SELECT pg_advisory_lock(?, ?)"));
    lock.addBindValue(PostgresWriterLock::lockClass);
    lock.addBindValue(PostgresWriterLock::lockObject);
    const bool taken = lock.exec();
    if (!taken)
        error = lock.lastError();
    QSqlQuery(db).exec(QStringLiteral("RESET lock_timeout"));
    return taken;
}

} // namespace

QString PostgresWriterLock::sessionName(const QString &hostName)
{
    QString host = PostgresDialect::plainName(hostName);
    host.remove(u'@');
    host.remove(u':');
    if (host.isEmpty())
        host = QStringLiteral("host");
    const QString token = QString::number(QRandomGenerator::system()->generate(), 16)
                              .rightJustified(8, u'0');
    // 63 characters in all, or the server cuts the token off.
    return program + host.left(63 - int(program.size()) - 1 - int(token.size())) + u':' + token;
}

PostgresWriterLock::Claim PostgresWriterLock::claim(
    const QSqlDatabase &db, const QString &ownName, QString &holderText, QSqlError &error)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral("SELECT pg_try_advisory_lock(?, ?)"));
    query.addBindValue(lockClass);
    query.addBindValue(lockObject);
    if (!query.exec() || !query.next()) {
        error = query.lastError();
        return Claim::Failed;
    }
    if (query.value(0).toBool())
        return Claim::Taken;
    Holder holder;
    if (!findHolder(db, holder))
        return Claim::HeldElsewhere;
    if (holder.name == ownName) {
        // Ours, left behind: the name holds a token no other store has.
        QSqlError takeOverError;
        if (takeOver(db, holder.pid, takeOverError))
            return Claim::Taken;
    }
    holderText = describe(holder);
    return Claim::HeldElsewhere;
}
