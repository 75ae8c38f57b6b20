#include "postgreswriterlock.h"

#include "postgresdialect_p.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

QString say(const char *text)
{
    return QCoreApplication::translate("HistoryStore", text);
}

} // namespace

PostgresWriterLock::Claim PostgresWriterLock::claim(
    const QSqlDatabase &db, QString &holderText, QSqlError &error)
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
    holderText = holder(db);
    return Claim::HeldElsewhere;
}

QString PostgresWriterLock::holder(const QSqlDatabase &db)
{
    QSqlQuery query(db);
    query.prepare(QStringLiteral(
        "SELECT a.application_name, COALESCE(host(a.client_addr), ''),"
        " CAST(EXTRACT(EPOCH FROM a.backend_start) AS bigint)"
        " FROM pg_locks AS l JOIN pg_stat_activity AS a ON a.pid = l.pid"
        " WHERE l.locktype = 'advisory' AND l.granted AND l.classid = ? AND l.objid = ?"
        " AND l.objsubid = 2"
        " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())"));
    query.addBindValue(lockClass);
    query.addBindValue(lockObject);
    if (!query.exec() || !query.next())
        return {};
    QStringList parts;
    const QString name = PostgresDialect::plainName(query.value(0).toString());
    if (!name.isEmpty())
        parts << name;
    const QString address = PostgresDialect::plainName(query.value(1).toString());
    if (!address.isEmpty())
        parts << say("desde %1").arg(address);
    if (!query.value(2).isNull()) {
        const QDateTime since = QDateTime::fromSecsSinceEpoch(query.value(2).toLongLong());
        parts << say("conectado el %1").arg(since.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    }
    return parts.join(QLatin1String(", "));
}
