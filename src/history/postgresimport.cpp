/*
 * Copies rooms, samples and alarms from an SQLite history into an open PostgreSQL session. run
 * opens the source file under a temporary connection name and hands it to copy, which checks the
 * schema version and then works inside one transaction on the target. The rooms must go first:
 * they fill a map from the file's room ids to the target's, which the samples and alarms are then
 * translated through. A failure reported by fail leaves its text for errorString, and once the
 * transaction has begun its path also rolls back.
 */
#include "postgresimport.h"

#include "postgresdialect_p.h"
#include "sqlhistorystore.h"
#include "sqlitehistorystore.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>

namespace {

QString say(const char *text)
{
    return QCoreApplication::translate("HistoryStore", text);
}

} // namespace

// A copied QSqlDatabase shares its connection, so copy begins and ends its transaction on the
// caller's own session.
PostgresImport::PostgresImport(const QSqlDatabase &target, Describe describeError)
    : db(target)
    , describe(std::move(describeError))
{
}

bool PostgresImport::fail(const QString &message)
{
    error = message;
    return false;
}

// Without a describe function the driver's own text is used.
bool PostgresImport::fail(const QSqlError &sqlError)
{
    return fail(describe ? describe(sqlError) : sqlError.text());
}

bool PostgresImport::run(const QString &path)
{
    roomCount = 0;
    sampleCount = 0;
    if (!QFileInfo(path).isFile())
        return fail(say("«%1» no existe o no es un archivo").arg(path));

    // Each run takes a fresh connection name, since addDatabase with a name already in use would
    // replace that connection.
    static std::atomic<int> count{0};
    const QString name = QStringLiteral("climate-import-%1").arg(count++);
    bool ok = false;
    {
        // The handle lives in its own block because removeDatabase needs it, and the queries made
        // on it inside copy, to be gone first.
        QSqlDatabase source = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        // The file being copied is left exactly as it was, with nothing beside it.
        SqliteHistoryStore::readUnchanged(source, path);
        ok = copy(source, path);
        source.close();
    }
    QSqlDatabase::removeDatabase(name);
    // The counts grew while the transaction was open; what they counted has been rolled back.
    if (!ok) {
        roomCount = 0;
        sampleCount = 0;
    }
    return ok;
}

bool PostgresImport::copy(QSqlDatabase &source, const QString &path)
{
    // Serves both before and after the transaction begins, so it does not roll back: a caller past
    // db.transaction() must do that first.
    const auto foreign = [&] {
        return fail(say("«%1» no es un historial de este panel").arg(path));
    };
    if (!source.open())
        return fail(say("no se puede abrir «%1»: %2").arg(path, source.lastError().text()));
    // A file of an earlier version is read as it is: it is opened read-only.
    int sourceVersion = 0;
    {
        QSqlQuery version(source);
        // MAX over an empty table still gives one row, holding NULL, so the null test is what
        // turns away a file whose schema_version has no rows.
        if (!version.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))
            || !version.next() || version.value(0).isNull())
            return foreign();
        sourceVersion = version.value(0).toInt();
        if (sourceVersion > SqlHistoryStore::schemaVersion) {
            return fail(say("«%1» lo escribió una versión más nueva del programa (esquema %2)")
                            .arg(path, QString::number(sourceVersion)));
        }
    }

    if (!db.transaction())
        return fail(db.lastError());
    // For SQL errors after the transaction has begun: keeps the message, rolls back and returns
    // the false that copy passes on to run.
    const auto abandon = [&](const QSqlError &sqlError) {
        fail(sqlError);
        db.rollback();
        return false;
    };

    // The k-th room of the file with a name and creation time is the k-th room
    // here with them, or a new one: so a second import finds every room it
    // made the first time, rooms of one name included.
    QHash<qint64, qint64> ids;
    // Counts how often each name and creation time has come up so far, which becomes the OFFSET of
    // the search. With two rooms "Sala" created at 100 in the file and one here, the first
    // searches at offset 0 and finds it, the second at offset 1 finds nothing and is added.
    // Reading the file in id order keeps the pairing the same from one run to the next.
    QHash<QPair<QString, qint64>, int> seen;
    {
        QSqlQuery rooms(source);
        if (!rooms.exec(QStringLiteral("SELECT id, name, created, retired FROM rooms ORDER BY id"))) {
            db.rollback();
            return foreign();
        }
        QSqlQuery find(db);
        find.prepare(QStringLiteral(
            "SELECT id FROM rooms WHERE name = ? AND created = ? ORDER BY id LIMIT 1 OFFSET ?"));
        QSqlQuery add(db);
        add.prepare(QStringLiteral(
            "INSERT INTO rooms (name, created, retired) VALUES (?, ?, ?) RETURNING id"));
        while (rooms.next()) {
            const QString roomName = rooms.value(1).toString();
            const qint64 created = rooms.value(2).toLongLong();
            find.addBindValue(roomName);
            find.addBindValue(created);
            find.addBindValue(seen[qMakePair(roomName, created)]++);
            if (!find.exec())
                return abandon(find.lastError());
            // A room found here is only mapped: its retired time is not brought over from the
            // file, and it is not counted.
            if (find.next()) {
                ids.insert(rooms.value(0).toLongLong(), find.value(0).toLongLong());
                continue;
            }
            add.addBindValue(roomName);
            add.addBindValue(created);
            // A room still in use has a null retired time; toLongLong alone would turn that into
            // 0, a real time.
            add.addBindValue(rooms.value(3).isNull() ? QVariant(QMetaType::fromType<qint64>())
                                                     : QVariant(rooms.value(3).toLongLong()));
            if (!add.exec() || !add.next())
                return abandon(add.lastError());
            ids.insert(rooms.value(0).toLongLong(), add.value(0).toLongLong());
            ++roomCount;
        }
    }

    // Every level as it is, roll-ups included; a sample already here stays.
    QSqlQuery samples(source);
    // Must be set before exec. It spares Qt from caching rows already passed, so a long history is
    // not gathered in memory.
    samples.setForwardOnly(true);
    if (!samples.exec(QStringLiteral("SELECT ") + SqlHistoryStore::sampleValues(sourceVersion)
            + QStringLiteral(" FROM samples ORDER BY room_id, resolution, start_utc"))) {
        db.rollback();
        return foreign();
    }
    const QString statement = QStringLiteral("INSERT INTO samples (") + SqlHistoryStore::sampleColumns()
        + QStringLiteral(") ") + PostgresDialect::unnestRows()
        + QStringLiteral(" ON CONFLICT (room_id, resolution, start_utc) DO NOTHING");
    QVector<PostgresDialect::Row> rows;
    rows.reserve(PostgresDialect::rowsPerStatement);
    // Sends the gathered rows as one statement and empties the list for the next batch. With
    // nothing gathered it succeeds without asking the server.
    const auto flush = [&] {
        if (rows.isEmpty())
            return true;
        QSqlQuery insert(db);
        insert.prepare(statement);
        PostgresDialect::bindRows(insert, rows.constData(), int(rows.size()));
        rows.clear();
        if (!insert.exec())
            return fail(insert.lastError());
        // Rows skipped by ON CONFLICT are not among those affected: a batch of 1000 with 400
        // already here adds 600. Qt gives -1 when the number is unknown, which must not lower the
        // count.
        sampleCount += std::max(insert.numRowsAffected(), 0);
        return true;
    };
    while (samples.next()) {
        // Samples whose room_id matches no room of the file have nowhere to go and are left out.
        const auto id = ids.constFind(samples.value(0).toLongLong());
        if (id == ids.constEnd())
            continue;
        const PostgresDialect::Row row{*id, samples.value(1).toInt(), SqlHistoryStore::sampleAt(samples, 2)};
        rows.append(row);
        if (rows.size() == PostgresDialect::rowsPerStatement && !flush()) {
            db.rollback();
            return false;
        }
    }
    // next() returns false at the end and on a read error alike; without this test a file read
    // halfway would be committed as if whole.
    if (samples.lastError().isValid()) {
        fail(say("no se puede leer «%1»: %2").arg(path, samples.lastError().text()));
        db.rollback();
        return false;
    }
    // The last batch is usually short of rowsPerStatement, so the loop has not sent it.
    if (!flush()) {
        db.rollback();
        return false;
    }
    // The alarms, from a file that keeps them; one already here stays as it is.
    if (sourceVersion >= 3) {
        QSqlQuery alarms(source);
        if (!alarms.exec(QStringLiteral(
                "SELECT room_id, start_utc, end_utc, peak, acknowledged_utc FROM alarms"))) {
            db.rollback();
            return foreign();
        }
        QSqlQuery add(db);
        add.prepare(QStringLiteral(
            "INSERT INTO alarms (room_id, start_utc, end_utc, peak, acknowledged_utc)"
            " VALUES (?, ?, ?, ?, ?) ON CONFLICT (room_id, start_utc) DO NOTHING"));
        while (alarms.next()) {
            const auto id = ids.constFind(alarms.value(0).toLongLong());
            if (id == ids.constEnd())
                continue;
            // Only the room id is translated; the other four columns pass as they were read, nulls
            // included, in the order both statements list them.
            add.addBindValue(*id);
            for (int column = 1; column < 5; ++column)
                add.addBindValue(alarms.value(column));
            if (!add.exec())
                return abandon(add.lastError());
        }
    }
    if (!db.commit())
        return abandon(db.lastError());
    return true;
}
