#ifndef SQLHISTORYSTORE_H
#define SQLHISTORYSTORE_H

#include "historystore.h"

#include <QSqlDatabase>

#include <functional>
#include <memory>

class QSqlError;
class QSqlQuery;

// The history in an SQL database reached through QtSql. Every statement here
// is plain SQL that SQLite (3.35 or later) and PostgreSQL both take, with
// every value bound; a subclass opens the connection, supplies the tables in
// its own dialect and names the errors of its driver.
class SqlHistoryStore : public HistoryStore
{
public:
    // The schema this program writes; a database of a later one is refused,
    // one of an earlier one upgraded where this program may write it.
    // 2: each quantity's measured ticks beside its mean, minimum and maximum.
    // 3: the CO2 alarms, a table of their own.
    static constexpr int schemaVersion = 3;
    // The columns of a sample: room_id, resolution, start_utc, ticks, then
    // each quantity's ticks, mean, minimum and maximum, then fan_mean.
    static constexpr int sampleColumnCount = 17;

    ~SqlHistoryStore() override;

    QString errorString() const override { return error; }
    // Whether the last operation that failed may succeed if tried again
    // later, as it is (another program held the file a while).
    bool lastFailurePasses() const { return failurePasses; }

    QVector<qint64> attachRooms(const QStringList &names, qint64 now) override;
    // The ids the names have, matched as attachRooms does but without adding
    // a room: -1 for a name that has none. Empty on failure.
    QVector<qint64> findRooms(const QStringList &names);
    qint64 addRoom(const QString &name, qint64 now) override;
    bool renameRoom(qint64 id, const QString &name) override;
    bool retireRoom(qint64 id, qint64 now) override;
    QVector<HistoryRoom> rooms() override;

    bool write(const QVector<RoomSample> &samples, qint64 now) override;
    bool importSamples(HistoryResolution level, const QVector<RoomSample> &samples) override;

    QVector<HistorySample> samples(
        qint64 roomId, qint64 from, qint64 to, HistoryResolution resolution) override;

    bool recordAlarm(const HistoryAlarm &alarm) override;
    QVector<HistoryAlarm> alarms(qint64 roomId, qint64 from, qint64 to) override;

    // The names of the sampleColumnCount columns of a sample, in order.
    static QString sampleColumns();
    // The expressions that read those columns from a samples table of the
    // given schema version, filling in what an earlier one did not keep.
    static QString sampleValues(int version);
    // A sample from a row read by sampleValues (or a read that leaves out
    // room_id and resolution), whose start_utc is the column first.
    static HistorySample sampleAt(const QSqlQuery &query, int first);

protected:
    // Adds a connection of the given driver under a name of its own.
    explicit SqlHistoryStore(const QString &driver);

    QSqlDatabase database() const;
    // Closes the connection before the destructor would, for a subclass
    // whose own members must outlive it.
    void closeDatabase();

    // Creates the tables of a new database or checks those of an existing one,
    // inside the transaction the caller opened, and upgrades tables of an
    // earlier schema where upgrade is set; else they are read as they are. A
    // schema newer than this program's, or tables of some other program, are
    // refused.
    bool prepareSchema(qint64 now, bool upgrade = true);
    // The schema of the tables the statements read: schemaVersion, or an
    // earlier one read as it is.
    int tablesVersion() const { return foundVersion; }

    // The statements that create the tables: samples (the columns of
    // sampleColumns(); key room_id, resolution, start_utc), rooms (id, name,
    // created, retired), rollup_state (resolution, done_until),
    // schema_version (version) and alarmsTable().
    virtual QStringList schemaStatements() const = 0;

    // The alarms: room_id, start_utc (its key), end_utc, peak and
    // acknowledged_utc, the times in UTC seconds; in either dialect.
    static QString alarmsTable();

    // The names of the tables in the database; false, with the reason set,
    // when the database cannot be read.
    virtual bool listTables(QStringList &tables);
    // listTables through a statement that answers with one table name a row.
    bool listTablesBy(const QString &statement, QStringList &tables);

    // Whether the roll-ups and the purge, which read one level of every room
    // over a range of time, go room by room through the key; if not, the
    // tables have an index on (resolution, start_utc) for them.
    virtual bool scansByRoom() const { return true; }

    // The reason of a failed operation, said for a person.
    virtual QString describe(const QSqlError &error) const;
    // Whether the error is one that passes by itself, so that the same
    // operation may succeed later: nothing in the store is wrong.
    virtual bool passes(const QSqlError &) const { return false; }

    // Writes samples of one level inside the open transaction, each merged
    // into the sample its slice already has; here one statement per sample.
    virtual bool insertSamples(HistoryResolution level, const QVector<RoomSample> &samples);

    // The INSERT into samples of the columns room_id, resolution, start_utc,
    // ticks, co2_mean, co2_min, co2_max, temp_…, noise_…, fan_mean, in this
    // order, from `rows` (a VALUES list or a SELECT), merging each row into
    // the sample its slice already has.
    static QString mergingInsert(const QString &rows);

    // Runs work in one transaction, committed only if it returns true.
    bool inTransaction(const std::function<bool()> &work);

    // Forgets the prepared statements, for a connection that was opened anew.
    void resetStatements();

    // Called before and after each exchange with the database (a statement,
    // a transaction's begin or end, the fetching of rows), in pairs that may
    // nest: a store whose server may stop answering watches how long each
    // one takes. An Exchange makes the pair for a scope.
    virtual void exchangeBegins() {}
    virtual void exchangeEnds() {}
    class Exchange
    {
    public:
        explicit Exchange(SqlHistoryStore &store)
            : on(store)
        {
            on.exchangeBegins();
        }
        ~Exchange() { on.exchangeEnds(); }
        Exchange(const Exchange &) = delete;
        Exchange &operator=(const Exchange &) = delete;

    private:
        SqlHistoryStore &on;
    };

    bool fail(const QString &message);
    bool fail(const QSqlError &error);
    void setErrorString(const QString &message) { error = message; }

private:
    struct Statements;

    bool exec(QSqlQuery &query);
    bool writeSamples(
        HistoryResolution level, const QVector<RoomSample> &samples, qint64 &earliest);
    bool rollUp(HistoryResolution level, qint64 from, qint64 to);
    bool rollUpDue(qint64 now, qint64 earliestWritten, bool &rolled);
    bool purge(qint64 now);
    // The earliest start at or after from in the level below; far in the future if none.
    bool firstBelow(HistoryResolution level, qint64 from, qint64 &first);
    qint64 doneUntil(HistoryResolution level);
    bool setDoneUntil(HistoryResolution level, qint64 until);

    bool upgradeSchema(int from);

    QString connection;
    QString error;
    bool failurePasses = false;
    int foundVersion = schemaVersion;
    std::unique_ptr<Statements> statements;
};

#endif // SQLHISTORYSTORE_H
