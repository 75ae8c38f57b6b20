/*
 * Keeps samples of rooms, their coarser roll-ups and alarms in an SQL database, over one named
 * connection for each store. A batch enters through write(), which merges it into the raw rows,
 * rolls up the slices that are due and then purges old rows, in a single transaction.
 * prepareSchema() has to come first: it creates, checks or upgrades the tables and sets
 * foundVersion, on which reading, alarms and the purge depend. The SQL is put together from one
 * list of quantities, which gives inserts, reads and roll-ups the same column order. Failures are
 * reported through fail(), which keeps the message in error and returns false.
 */
#include "sqlhistorystore.h"

#include "historyrollup_p.h"

#include <QCoreApplication>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <atomic>
#include <cmath>

namespace {

// The three quantities, each with the ticks that measured it and its mean,
// minimum and maximum, in the order of the columns.
const char *const readings[] = {"co2", "temp", "noise"};

QString column(const char *reading, const char *part)
{
    return QLatin1String(reading) + QLatin1String(part);
}

// The columns from ticks on, as written: ticks, then each quantity's ticks,
// mean, minimum and maximum, then the fan.
QString valueColumns()
{
    // This order is a contract: storedValues(), the aggregates of rollUpStatement(), the bindings
    // of insertSamples() and the reads of sampleAt() follow it by position, so a column added here
    // has to be added at the same place in each of them.
    QStringList columns{QStringLiteral("ticks")};
    for (const char *reading : readings) {
        columns << column(reading, "_ticks") << column(reading, "_mean")
                << column(reading, "_min") << column(reading, "_max");
    }
    columns << QStringLiteral("fan_mean");
    return columns.join(QLatin1String(", "));
}

// The ticks that measured a quantity of a row. A row written before the
// schema counted them has none of its own: there, every tick of a sample that
// holds a mean is taken to have measured it, as the roll-ups of that version
// weighed it. A table of that version, not yet upgraded, has no such column.
QString measuredTicks(const QString &row, const char *reading, bool hasColumn = true)
{
    // A row with 10 ticks, a mean of 600 and no count of its own gives 10; the same row without a
    // mean gives 0, even if a count is stored. The prefix in row (such as "samples." or
    // "excluded.") tells apart the two rows of a merge.
    const QString mean = row + column(reading, "_mean");
    const QString ticks = row + QStringLiteral("ticks");
    return QStringLiteral("(CASE WHEN %1 IS NULL THEN 0 ELSE %2 END)")
        .arg(mean,
            hasColumn ? QStringLiteral("COALESCE(%1, %2)").arg(row + column(reading, "_ticks"), ticks)
                      : ticks);
}

// What a row holds, from ticks on in the order of valueColumns(), read from a
// table of the given schema version.
QString storedValues(int version, const QString &row = QString())
{
    // Below version 2 the count columns do not exist, and naming them would make the statement
    // fail, so the count is worked out from ticks and given in the same position. Callers read
    // both kinds of table alike.
    QStringList values{row + QStringLiteral("ticks")};
    for (const char *reading : readings) {
        values << measuredTicks(row, reading, version >= 2) << row + column(reading, "_mean")
               << row + column(reading, "_min") << row + column(reading, "_max");
    }
    values << row + QStringLiteral("fan_mean");
    return values.join(QLatin1String(", "));
}

// A mean of the stored row and the new one, each weighted by the ticks that
// measured it; where one of them has no reading, the other's.
QString mergedMean(const char *reading)
{
    // With 600 over 2 ticks stored and 900 over 1 tick arriving, the result is (600 * 2 + 900 * 1)
    // / 3 = 700. NULLIF turns a total weight of zero into NULL, which makes the mean NULL instead
    // of dividing by zero.
    const QString mean = column(reading, "_mean");
    return QStringLiteral("%1 = CASE WHEN samples.%1 IS NULL THEN excluded.%1"
                          " WHEN excluded.%1 IS NULL THEN samples.%1"
                          " ELSE (samples.%1 * %2 + excluded.%1 * %3) / NULLIF(%2 + %3, 0) END")
        .arg(mean, measuredTicks(QStringLiteral("samples."), reading),
            measuredTicks(QStringLiteral("excluded."), reading));
}

QString mergedBound(const QString &name, const char *comparison)
{
    // With "<", a stored 400 and a new 350 give 350. A new NULL makes the comparison NULL, which
    // CASE takes as not true, so the stored bound stays; a stored NULL takes whatever is new.
    return QStringLiteral("%1 = CASE WHEN samples.%1 IS NULL OR excluded.%1 %2 samples.%1"
                          " THEN excluded.%1 ELSE samples.%1 END")
        .arg(name, QLatin1String(comparison));
}

const QString insertColumns = QStringLiteral("room_id, resolution, start_utc, ");

// The rows may be a VALUES list or a SELECT, in the order of sampleColumns(). On a row that exists
// already the ticks are added up, so writing the same sample twice counts it twice; callers have
// to see that a batch goes in once.
QString mergeStatement(const QString &rows)
{
    // In an upsert the right-hand sides read the stored row as it was before the update. The
    // weights in the means below therefore still see the old ticks, although ticks is assigned
    // first.
    QStringList sets{QStringLiteral("ticks = samples.ticks + excluded.ticks")};
    for (const char *reading : readings) {
        sets << QStringLiteral("%1 = %2 + %3")
                    .arg(column(reading, "_ticks"),
                        measuredTicks(QStringLiteral("samples."), reading),
                        measuredTicks(QStringLiteral("excluded."), reading))
             << mergedMean(reading) << mergedBound(column(reading, "_min"), "<")
             << mergedBound(column(reading, "_max"), ">");
    }
    // The fan has no count of its own, so it is weighed by the ticks of the whole sample.
    sets << QStringLiteral("fan_mean = CASE WHEN samples.fan_mean IS NULL THEN excluded.fan_mean"
                           " WHEN excluded.fan_mean IS NULL THEN samples.fan_mean"
                           " ELSE (samples.fan_mean * samples.ticks + excluded.fan_mean"
                           " * excluded.ticks) / (samples.ticks + excluded.ticks) END");
    return QStringLiteral("INSERT INTO samples (") + insertColumns + valueColumns()
        + QStringLiteral(") ") + rows
        + QStringLiteral(" ON CONFLICT (room_id, resolution, start_utc) DO UPDATE SET ")
        + sets.join(QLatin1String(", "));
}

// The slices of one level worked out anew from the level below, replacing
// what they held: running it twice gives the same rows. Each mean is weighed
// by the ticks that measured its quantity, the bounds are those of what was
// measured, and a room with nothing measured in a slice gets no row for it.
QString rollUpStatement(bool byRoom)
{
    // Plain assignment from excluded, where mergeStatement() adds: a slice is worked out in full
    // from its lower rows, and adding would count them again at each run.
    QStringList aggregates{QStringLiteral("SUM(ticks)")};
    QStringList sets{QStringLiteral("ticks = excluded.ticks")};
    QStringList measured;
    QStringList weights;
    for (const char *reading : readings) {
        // The inner query selects samples.* as well, so the weight needs a name that is not
        // already a column such as co2_ticks, or the outer query could not tell the two apart.
        const QString weight = QLatin1String(reading) + QLatin1String("_weight");
        weights << measuredTicks(QStringLiteral("samples."), reading) + QStringLiteral(" AS ")
                + weight;
        measured << QStringLiteral("SUM(%1)").arg(weight);
        // Two rows with means 400 and 800, measured by 3 and 1 ticks, give (1200 + 800) / 4 = 500.
        // A quantity that nothing in the slice measured has a weight of 0, and NULLIF makes its
        // mean NULL. MIN and MAX pass over NULL by themselves.
        aggregates << QStringLiteral("SUM(%1)").arg(weight)
                   << QStringLiteral("SUM(%1 * %2) / NULLIF(SUM(%2), 0)")
                          .arg(column(reading, "_mean"), weight)
                   << QStringLiteral("MIN(%1)").arg(column(reading, "_min"))
                   << QStringLiteral("MAX(%1)").arg(column(reading, "_max"));
        for (const char *part : {"_ticks", "_mean", "_min", "_max"})
            sets << QStringLiteral("%1 = excluded.%1").arg(column(reading, part));
    }
    // Rows without a fan value count in neither sum: SUM skips the NULL product, and the CASE
    // leaves their ticks out of the divisor.
    aggregates << QStringLiteral("SUM(fan_mean * ticks) / NULLIF(SUM(CASE WHEN fan_mean IS NULL"
                                 " THEN 0 ELSE ticks END), 0)");
    sets << QStringLiteral("fan_mean = excluded.fan_mean");
    // rooms first, so that each room's slice is a range of the key.
    const QString source = byRoom
        ? QStringLiteral("rooms CROSS JOIN samples WHERE samples.room_id = rooms.id AND")
        : QStringLiteral("samples WHERE");
    // The places are, in order, the level written, its span in seconds, the level read, and the
    // start and end of the time range, the end excluded; rollUp() binds them so. A slice starts at
    // the time less its remainder: with a span of 300, a row at 1000 belongs to slice 900.
    return QStringLiteral("INSERT INTO samples (") + insertColumns + valueColumns()
        + QStringLiteral(") SELECT room_id, ?, slice, ") + aggregates.join(QLatin1String(", "))
        + QStringLiteral(" FROM (SELECT samples.*, samples.start_utc - samples.start_utc % ?"
                         " AS slice, ")
        + weights.join(QLatin1String(", ")) + QStringLiteral(" FROM ") + source
        + QStringLiteral(" samples.resolution = ?"
                         " AND samples.start_utc >= ? AND samples.start_utc < ?) AS below"
                         " GROUP BY room_id, slice HAVING ")
        + measured.join(QLatin1String(" + "))
        + QStringLiteral(" > 0 ON CONFLICT (room_id, resolution, start_utc) DO UPDATE SET ")
        + sets.join(QLatin1String(", "));
}

QVariant number(double value)
{
    // NaN is "no reading": stored as NULL, which every database reads back alike.
    return std::isnan(value) ? QVariant(QMetaType::fromType<double>()) : QVariant(value);
}

double numberOf(const QVariant &value)
{
    return value.isNull() ? std::numeric_limits<double>::quiet_NaN() : value.toDouble();
}

} // namespace

// The two statements used over and over, prepared once and bound anew for each use. They belong to
// one connection and one schema version, so they are dropped when the database is closed or the
// schema is looked at again, and made anew at the next insert or read.
struct SqlHistoryStore::Statements
{
    Statements(const QSqlDatabase &db, int version)
        : merge(db)
        , read(db)
    {
        // The marks have to match the columns: 3 of the key, ticks, 4 for each of the 3 quantities
        // and the fan, 17 in all, bound at 0 to 16 by insertSamples().
        QStringList marks;
        for (int i = 0; i < sampleColumnCount; ++i)
            marks << QStringLiteral("?");
        merge.prepare(mergeStatement(
            QStringLiteral("VALUES (") + marks.join(QLatin1String(", ")) + QLatin1Char(')')));
        // Read once from first to last: no cache of every row is kept.
        read.setForwardOnly(true);
        // The result starts with start_utc and goes on in the order of valueColumns(), as
        // sampleAt() expects it from column 0.
        read.prepare(QStringLiteral("SELECT start_utc, ") + storedValues(version)
            + QStringLiteral(" FROM samples WHERE room_id = ? AND resolution = ?"
                             " AND start_utc >= ? AND start_utc < ? ORDER BY start_utc"));
    }

    QSqlQuery merge;
    QSqlQuery read;
};

SqlHistoryStore::SqlHistoryStore(const QString &driver)
{
    // Qt keeps connections by name for the whole process, and adding a name twice replaces the
    // first. The counter gives each store a name of its own, and being atomic it does so when
    // stores are made on several threads.
    static std::atomic<int> count{0};
    connection = QStringLiteral("climate-history-%1").arg(count++);
    QSqlDatabase::addDatabase(driver, connection);
}

SqlHistoryStore::~SqlHistoryStore()
{
    // Queries and database handles have to be gone before removeDatabase(), or Qt warns that the
    // connection is still in use. The handle that closeDatabase() takes ends with that call.
    closeDatabase();
    QSqlDatabase::removeDatabase(connection);
}

void SqlHistoryStore::closeDatabase()
{
    // The prepared queries go first, while the connection they were made on is still open.
    statements.reset();
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    db.close();
}

QSqlDatabase SqlHistoryStore::database() const
{
    // The false keeps Qt from opening a closed connection as a side effect of asking for it.
    return QSqlDatabase::database(connection, false);
}

QString SqlHistoryStore::describe(const QSqlError &sqlError) const
{
    return sqlError.text();
}

bool SqlHistoryStore::listTables(QStringList &tables)
{
    const Exchange exchange(*this);
    QSqlDatabase db = database();
    tables = db.tables();
    return !db.lastError().isValid() || fail(db.lastError());
}

bool SqlHistoryStore::listTablesBy(const QString &statement, QStringList &tables)
{
    const Exchange exchange(*this);
    QSqlQuery query(database());
    if (!query.exec(statement))
        return fail(query.lastError());
    tables.clear();
    while (query.next())
        tables.append(query.value(0).toString());
    // next() also returns false when fetching fails, so the error tells the end of the list from a
    // list cut short. prepareSchema() would take missing names for a foreign database, or an empty
    // list for a new one.
    return !query.lastError().isValid() || fail(query.lastError());
}

QString SqlHistoryStore::mergingInsert(const QString &rows)
{
    return mergeStatement(rows);
}

QString SqlHistoryStore::sampleColumns()
{
    return insertColumns + valueColumns();
}

QString SqlHistoryStore::sampleValues(int version)
{
    return QStringLiteral("room_id, resolution, start_utc, ") + storedValues(version);
}

// Reads a row from the column first on, laid out as start_utc and then storedValues(). The
// positions are counted up as it goes, so the order of the reads below matters.
HistorySample SqlHistoryStore::sampleAt(const QSqlQuery &query, int first)
{
    HistorySample s;
    int column = first;
    s.start = query.value(column++).toLongLong();
    s.ticks = query.value(column++).toLongLong();
    for (HistoryValue *value : {&s.co2, &s.temp, &s.noise}) {
        value->ticks = query.value(column++).toLongLong();
        value->mean = numberOf(query.value(column++));
        value->min = numberOf(query.value(column++));
        value->max = numberOf(query.value(column++));
        // What holds no mean was not measured, whatever a count says.
        if (std::isnan(value->mean))
            *value = HistoryValue();
    }
    s.fan = numberOf(query.value(column));
    return s;
}

void SqlHistoryStore::resetStatements()
{
    statements.reset();
}

bool SqlHistoryStore::fail(const QString &message)
{
    // Returns false so that callers can write "return fail(...)". A failure given as plain text,
    // such as a database of another program, is not one that passes.
    error = message;
    failurePasses = false;
    return false;
}

bool SqlHistoryStore::fail(const QSqlError &sqlError)
{
    // The text overload resets failurePasses, so the verdict of passes() has to be set after it.
    fail(describe(sqlError));
    failurePasses = passes(sqlError);
    return false;
}

bool SqlHistoryStore::exec(QSqlQuery &query)
{
    const Exchange exchange(*this);
    return query.exec() || fail(query.lastError());
}

bool SqlHistoryStore::prepareSchema(qint64 now, bool upgrade)
{
    const Exchange exchange(*this);
    // Assumed current until an older version is found below. After an upgrade this value is right
    // as it stands; a database left as it is gets its own version further down.
    foundVersion = schemaVersion;
    // Statements prepared for an earlier look may name columns of another version.
    resetStatements();
    QSqlDatabase db = database();
    QStringList tables;
    if (!listTables(tables))
        return false;
    // A database without tables is a new one and gets the schema; one that has tables is checked
    // and never filled in.
    if (tables.isEmpty()) {
        for (const QString &statement : schemaStatements()) {
            QSqlQuery query(db);
            if (!query.exec(statement))
                return fail(query.lastError());
        }
        QSqlQuery version(db);
        version.prepare(QStringLiteral("INSERT INTO schema_version (version) VALUES (?)"));
        version.addBindValue(schemaVersion);
        if (!exec(version))
            return false;
        for (const HistoryResolution level :
            {HistoryResolution::FiveMinutes, HistoryResolution::Hourly}) {
            // Both roll-up levels start at a floor of now, not at zero. The row has to exist:
            // setDoneUntil() only updates, and rollUpDue() treats a missing one as a failure.
            QSqlQuery state(db);
            state.prepare(
                QStringLiteral("INSERT INTO rollup_state (resolution, done_until) VALUES (?, ?)"));
            state.addBindValue(int(level));
            state.addBindValue(historyFloor(now, historySpanSeconds(level)));
            if (!exec(state))
                return false;
        }
        return true;
    }

    const auto foreign = [this] {
        return fail(QCoreApplication::translate("HistoryStore",
            "es una base de datos de otro programa, no un historial de este panel"));
    };
    // The alarms table is not asked for, since databases before version 3 do not have it and are
    // still histories of this program.
    for (const char *table : {"schema_version", "rooms", "samples", "rollup_state"}) {
        if (!tables.contains(QLatin1String(table), Qt::CaseInsensitive))
            return foreign();
    }
    QSqlQuery version(db);
    if (!version.exec(QStringLiteral("SELECT MAX(version) FROM schema_version")))
        return fail(version.lastError());
    // MAX over an empty table still returns one row, holding NULL, so the check for a row alone
    // would not notice a missing version.
    if (!version.next() || version.value(0).isNull())
        return foreign();
    const int found = version.value(0).toInt();
    if (found > schemaVersion) {
        return fail(QCoreApplication::translate("HistoryStore",
            "lo escribió una versión más nueva del programa (esquema %1; esta conoce hasta el %2)")
                        .arg(found)
                        .arg(schemaVersion));
    }
    // Reading every table once finds a damaged page of their roots before
    // anything is written.
    for (const char *table : {"rooms", "samples", "rollup_state"}) {
        QSqlQuery probe(db);
        if (!probe.exec(QStringLiteral("SELECT * FROM %1 LIMIT 1").arg(QLatin1String(table))))
            return fail(probe.lastError());
    }
    // Without upgrade nothing is changed, and the version found is kept: reads then work out the
    // counts from ticks, alarms() returns nothing, and recordAlarm() refuses.
    if (found < schemaVersion) {
        if (upgrade)
            return upgradeSchema(found);
        foundVersion = found;
    }
    return true;
}

bool SqlHistoryStore::upgradeSchema(int from)
{
    const Exchange exchange(*this);
    // Steps add up from the version found: a database of version 1 gets the count columns and the
    // alarms table, one of version 2 the alarms table alone.
    QStringList steps;
    if (from < 2) {
        // Columns without a default cost no rewrite of the rows, however many:
        // the rows of before read their counts from their ticks (measuredTicks).
        for (const char *reading : readings) {
            steps << QStringLiteral("ALTER TABLE samples ADD COLUMN %1 bigint")
                         .arg(column(reading, "_ticks"));
        }
    }
    // A table of its own leaves every row of before as it was.
    if (from < 3)
        steps << alarmsTable();
    for (const QString &statement : std::as_const(steps)) {
        QSqlQuery query(database());
        if (!query.exec(statement))
            return fail(query.lastError());
    }
    // The number is raised last, so a step that fails leaves the old version in place.
    QSqlQuery bump(database());
    bump.prepare(QStringLiteral("UPDATE schema_version SET version = ?"));
    bump.addBindValue(schemaVersion);
    return exec(bump);
}

QVector<qint64> SqlHistoryStore::findRooms(const QStringList &names)
{
    const Exchange exchange(*this);
    // A name may belong to several rooms in use, so each name keeps its ids in ascending order.
    // Retired rooms are left out: a new room with the name of a retired one does not take over its
    // history.
    QHash<QString, QVector<qint64>> known;
    {
        QSqlQuery query(database());
        if (!query.exec(QStringLiteral("SELECT id, name FROM rooms WHERE retired IS NULL ORDER BY id"))) {
            fail(query.lastError());
            return {};
        }
        while (query.next())
            known[query.value(1).toString()].append(query.value(0).toLongLong());
    }
    return matchRoomsByName(names, known);
}

QVector<qint64> SqlHistoryStore::attachRooms(const QStringList &names, qint64 now)
{
    // An id below zero marks a name without a room. A result of another size than names means that
    // the lookup failed.
    QVector<qint64> ids = findRooms(names);
    if (ids.size() != names.size())
        return {};
    const bool attached = inTransaction([&] {
        for (int i = 0; i < names.size(); ++i) {
            // The new id is stored in ids and tested at once; a negative one ends the work and
            // takes back the rooms added before it.
            if (ids.at(i) < 0 && (ids[i] = addRoom(names.at(i), now)) < 0)
                return false;
        }
        return true;
    });
    // After a rollback, ids may hold rooms that no longer exist, so an empty list is returned
    // instead.
    return attached ? ids : QVector<qint64>();
}

qint64 SqlHistoryStore::addRoom(const QString &name, qint64 now)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("INSERT INTO rooms (name, created) VALUES (?, ?) RETURNING id"));
    query.addBindValue(name);
    query.addBindValue(now);
    if (!exec(query))
        return -1;
    if (!query.next()) {
        fail(query.lastError());
        return -1;
    }
    return query.value(0).toLongLong();
}

bool SqlHistoryStore::renameRoom(qint64 id, const QString &name)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("UPDATE rooms SET name = ? WHERE id = ?"));
    query.addBindValue(name);
    query.addBindValue(id);
    return exec(query);
}

bool SqlHistoryStore::retireRoom(qint64 id, qint64 now)
{
    // Only marks the room. Its samples stay readable until they age out, and purge() deletes the
    // room once none is left.
    QSqlQuery query(database());
    query.prepare(QStringLiteral("UPDATE rooms SET retired = ? WHERE id = ?"));
    query.addBindValue(now);
    query.addBindValue(id);
    return exec(query);
}

QVector<HistoryRoom> SqlHistoryStore::rooms()
{
    const Exchange exchange(*this);
    QSqlQuery query(database());
    QVector<HistoryRoom> result;
    if (!query.exec(QStringLiteral("SELECT id, name, created, retired FROM rooms ORDER BY id"))) {
        fail(query.lastError());
        return result;
    }
    while (query.next()) {
        // A room still in use has NULL in retired, which toLongLong() reads as 0.
        result.append({query.value(0).toLongLong(), query.value(1).toString(),
            query.value(2).toLongLong(), query.value(3).toLongLong()});
    }
    return result;
}

bool SqlHistoryStore::inTransaction(const std::function<bool()> &work)
{
    const Exchange exchange(*this);
    QSqlDatabase db = database();
    if (!db.transaction())
        return fail(db.lastError());
    // The work has already recorded why it failed; the rollback is not checked, so that reason
    // stays in error.
    if (!work()) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        // Recorded before the rollback, which could replace the error of the COMMIT.
        fail(db.lastError());
        // A connection lost at the COMMIT ends the transaction with it; a
        // file that stayed busy keeps it open, to be taken back.
        if (db.isOpen())
            db.rollback();
        return false;
    }
    return true;
}

bool SqlHistoryStore::write(const QVector<RoomSample> &batch, qint64 now)
{
    // Samples, roll-ups and purge are kept or undone together. Since a merge adds ticks, samples
    // left behind by a failed attempt would be counted twice when the batch is written again.
    return inTransaction([&] {
        // The highest value is neutral for the minimum taken in writeSamples(), and it stays as it
        // is for an empty batch.
        qint64 earliest = std::numeric_limits<qint64>::max();
        bool rolled = false;
        // The order matters: the roll-up has to see the new samples, and the purge the new
        // done_until. Without a roll-up there is no purge, which spares most of the work of a
        // batch.
        return writeSamples(HistoryResolution::Raw, batch, earliest)
            && rollUpDue(now, earliest, rolled) && (!rolled || purge(now));
    });
}

bool SqlHistoryStore::importSamples(HistoryResolution level, const QVector<RoomSample> &batch)
{
    return inTransaction([&] {
        // Not used after the call: an import writes the rows of a given level as they are, without
        // rolling up or purging.
        qint64 earliest = 0;
        return writeSamples(level, batch, earliest);
    });
}

bool SqlHistoryStore::writeSamples(
    HistoryResolution level, const QVector<RoomSample> &batch, qint64 &earliest)
{
    // Lowers earliest but does not set it at the start, so the caller chooses its first value.
    for (const RoomSample &entry : batch)
        earliest = std::min(earliest, entry.sample.start);
    return insertSamples(level, batch);
}

bool SqlHistoryStore::insertSamples(HistoryResolution level, const QVector<RoomSample> &batch)
{
    // Made at the first use, when foundVersion is known, and kept for later batches.
    if (!statements)
        statements = std::make_unique<Statements>(database(), foundVersion);
    QSqlQuery &merge = statements->merge;
    for (const RoomSample &entry : batch) {
        const HistorySample &s = entry.sample;
        // Positions 0 to 16 follow sampleColumns(). Every one is bound for each entry, so no value
        // of the previous sample is left in the statement.
        merge.bindValue(0, entry.roomId);
        merge.bindValue(1, int(level));
        merge.bindValue(2, s.start);
        merge.bindValue(3, s.ticks);
        int column = 4;
        for (const HistoryValue *value : {&s.co2, &s.temp, &s.noise}) {
            merge.bindValue(column++, value->ticks);
            merge.bindValue(column++, number(value->mean));
            merge.bindValue(column++, number(value->min));
            merge.bindValue(column++, number(value->max));
        }
        merge.bindValue(column, number(s.fan));
        if (!exec(merge))
            return false;
    }
    return true;
}

// The time up to which a level has been rolled up. The lowest value stands for both a failed query
// and a missing row, and callers have to allow for it: rollUpDue() fails on it, and purge() then
// deletes nothing of the level below.
qint64 SqlHistoryStore::doneUntil(HistoryResolution level)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT done_until FROM rollup_state WHERE resolution = ?"));
    query.addBindValue(int(level));
    if (!exec(query) || !query.next())
        return std::numeric_limits<qint64>::min();
    return query.value(0).toLongLong();
}

bool SqlHistoryStore::setDoneUntil(HistoryResolution level, qint64 until)
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("UPDATE rollup_state SET done_until = ? WHERE resolution = ?"));
    query.addBindValue(until);
    query.addBindValue(int(level));
    return exec(query);
}

bool SqlHistoryStore::rollUp(HistoryResolution level, qint64 from, qint64 to)
{
    // The source is the next finer level, so finer slices have to be brought up to date before the
    // coarser ones that are built on them.
    const HistoryResolution below = historyLevelBelow(level);
    QSqlQuery query(database());
    query.prepare(rollUpStatement(scansByRoom()));
    query.addBindValue(int(level));
    query.addBindValue(historySpanSeconds(level));
    query.addBindValue(int(below));
    query.addBindValue(from);
    query.addBindValue(to);
    return exec(query);
}

bool SqlHistoryStore::rollUpDue(qint64 now, qint64 earliestWritten, bool &rolled)
{
    // rollUpHistory() decides which slices are due and in what order; these functions give it
    // access to this database. They capture this and are called within this method.
    HistoryRollUpSteps steps;
    steps.doneUntil = [this](HistoryResolution level, qint64 &until) {
        until = doneUntil(level);
        if (until != std::numeric_limits<qint64>::min())
            return true;
        return !error.isEmpty() ? false : fail(QStringLiteral("rollup_state"));
    };
    steps.firstBelow = [this](HistoryResolution level, qint64 from, qint64 &first) {
        return firstBelow(level, from, first);
    };
    steps.rollUp = [this](HistoryResolution level, qint64 from, qint64 to) {
        return rollUp(level, from, to);
    };
    steps.setDoneUntil = [this](HistoryResolution level, qint64 until) {
        return setDoneUntil(level, until);
    };
    return rollUpHistory(now, earliestWritten, steps, rolled);
}

bool SqlHistoryStore::firstBelow(HistoryResolution level, qint64 from, qint64 &first)
{
    const HistoryResolution below = historyLevelBelow(level);
    QSqlQuery query(database());
    // One look into each room's part of the key.
    query.prepare(QStringLiteral("SELECT MIN((SELECT start_utc FROM samples"
                                 " WHERE samples.room_id = rooms.id AND resolution = ?"
                                 " AND start_utc >= ? ORDER BY start_utc LIMIT 1)) FROM rooms"));
    query.addBindValue(int(below));
    query.addBindValue(from);
    if (!exec(query))
        return false;
    // When nothing is found, a time far beyond any sample stands for it. Half of the range leaves
    // room to add a span without overflow.
    first = query.next() && !query.value(0).isNull() ? query.value(0).toLongLong()
                                                       : std::numeric_limits<qint64>::max() / 2;
    return true;
}

bool SqlHistoryStore::purge(qint64 now)
{
    const Exchange exchange(*this);
    const HistoryRetention keep = retention();
    for (const HistoryResolution level :
        {HistoryResolution::Raw, HistoryResolution::FiveMinutes, HistoryResolution::Hourly}) {
        const qint64 age = keep.of(level);
        if (age <= 0)
            continue;
        // With now at 10000 and an age of 3000, rows before 7000 are old enough; if the level
        // above is done only until 6900, the cutoff is 6900. A failed doneUntil() gives the lowest
        // value, and no row is before that.
        qint64 cutoff = now - age;
        // Nothing goes before it has been rolled up into the level above.
        if (level != HistoryResolution::Hourly) {
            const qint64 rolled = doneUntil(
                level == HistoryResolution::Raw ? HistoryResolution::FiveMinutes
                                                : HistoryResolution::Hourly);
            cutoff = std::min(cutoff, rolled);
        }
        QSqlQuery query(database());
        // Through the rooms, so that each room's old rows are a range of the key.
        query.prepare(scansByRoom()
                ? QStringLiteral("DELETE FROM samples WHERE room_id IN (SELECT id FROM rooms)"
                                 " AND resolution = ? AND start_utc < ?")
                : QStringLiteral("DELETE FROM samples WHERE resolution = ? AND start_utc < ?"));
        query.addBindValue(int(level));
        query.addBindValue(cutoff);
        if (!exec(query))
            return false;
    }
    // A room forgotten takes its alarms with it.
    QSqlQuery forgetAlarms(database());
    // Has to run before the rooms are deleted, because it finds the alarms through their rooms.
    // Before version 3 there is no table to clear.
    if (foundVersion >= 3
        && !forgetAlarms.exec(QStringLiteral(
            "DELETE FROM alarms WHERE room_id IN (SELECT id FROM rooms WHERE retired IS NOT NULL"
            " AND NOT EXISTS (SELECT 1 FROM samples WHERE samples.room_id = rooms.id))")))
        return fail(forgetAlarms.lastError());
    // A retired room goes when its last sample of any level has gone. A room in use stays, even
    // without samples.
    QSqlQuery forget(database());
    return forget.exec(QStringLiteral("DELETE FROM rooms WHERE retired IS NOT NULL AND NOT EXISTS"
                                      " (SELECT 1 FROM samples WHERE samples.room_id = rooms.id)"))
        || fail(forget.lastError());
}

QString SqlHistoryStore::alarmsTable()
{
    // One alarm for each room and start. A NULL end_utc is an alarm still going on, and a NULL
    // acknowledged_utc one that nobody has acknowledged. upgradeSchema() runs this same statement
    // on older databases.
    return QStringLiteral("CREATE TABLE alarms (room_id bigint NOT NULL, start_utc bigint NOT NULL,"
                          " end_utc bigint, peak double precision, acknowledged_utc bigint,"
                          " PRIMARY KEY (room_id, start_utc))");
}

bool SqlHistoryStore::recordAlarm(const HistoryAlarm &alarm)
{
    const Exchange exchange(*this);
    if (foundVersion < 3)
        return fail(QCoreApplication::translate("HistoryStore",
            "el historial es de una versión anterior y no guarda alarmas"));
    // Negative times mean "not yet" in a HistoryAlarm and are stored as NULL; alarms() turns them
    // back into -1.
    const auto orNull = [](qint64 time) { return time >= 0 ? QVariant(time) : QVariant(QMetaType::fromType<qint64>()); };
    QSqlQuery query(database());
    // Called again with the same room and start, it replaces the end, the peak and the
    // acknowledgement, so the caller passes the alarm whole each time: a field left unset wipes
    // what was stored.
    query.prepare(QStringLiteral(
        "INSERT INTO alarms (room_id, start_utc, end_utc, peak, acknowledged_utc)"
        " VALUES (?, ?, ?, ?, ?) ON CONFLICT (room_id, start_utc) DO UPDATE SET"
        " end_utc = excluded.end_utc, peak = excluded.peak,"
        " acknowledged_utc = excluded.acknowledged_utc"));
    query.addBindValue(alarm.roomId);
    query.addBindValue(alarm.start);
    query.addBindValue(orNull(alarm.end));
    query.addBindValue(std::isnan(alarm.peak) ? QVariant(QMetaType::fromType<double>()) : QVariant(alarm.peak));
    query.addBindValue(orNull(alarm.acknowledged));
    return exec(query);
}

QVector<HistoryAlarm> SqlHistoryStore::alarms(qint64 roomId, qint64 from, qint64 to)
{
    const Exchange exchange(*this);
    // A database a reader finds before its writer has upgraded it has none.
    if (foundVersion < 3)
        return {};
    QSqlQuery query(database());
    // Alarms that overlap the range: one from 100 to 200 is found for a range from 200 to 300, but
    // not for one from 50 to 100, as the end of the range is excluded. An alarm without an end
    // reaches into any later range.
    query.prepare(QStringLiteral(
        "SELECT start_utc, end_utc, peak, acknowledged_utc FROM alarms"
        " WHERE room_id = ? AND start_utc < ? AND (end_utc IS NULL OR end_utc >= ?)"
        " ORDER BY start_utc"));
    query.addBindValue(roomId);
    // The end of the range is bound before its start, since the statement compares start_utc
    // first.
    query.addBindValue(to);
    query.addBindValue(from);
    if (!exec(query))
        return {};
    QVector<HistoryAlarm> result;
    const auto time = [&query](int column) {
        return query.value(column).isNull() ? qint64(-1) : query.value(column).toLongLong();
    };
    while (query.next()) {
        HistoryAlarm alarm;
        alarm.roomId = roomId;
        alarm.start = query.value(0).toLongLong();
        alarm.end = time(1);
        if (!query.value(2).isNull())
            alarm.peak = query.value(2).toDouble();
        alarm.acknowledged = time(3);
        result.append(alarm);
    }
    return result;
}

QVector<HistorySample> SqlHistoryStore::samples(
    qint64 roomId, qint64 from, qint64 to, HistoryResolution resolution)
{
    // Returns the samples from from up to but not including to, oldest first. A failed query gives
    // an empty list, as a range without samples does; the reason is then in error.
    const Exchange exchange(*this);
    QVector<HistorySample> result;
    if (!statements)
        statements = std::make_unique<Statements>(database(), foundVersion);
    QSqlQuery &read = statements->read;
    read.bindValue(0, roomId);
    read.bindValue(1, int(resolution));
    read.bindValue(2, from);
    read.bindValue(3, to);
    if (!exec(read))
        return result;
    while (read.next())
        result.append(sampleAt(read, 0));
    // Lets go of the result set, so that the kept statement does not hold the database's resources
    // until its next use.
    read.finish();
    return result;
}
