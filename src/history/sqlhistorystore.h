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
    // The schema this program writes; a database of a later one is refused.
    static constexpr int schemaVersion = 1;

    ~SqlHistoryStore() override;

    QString errorString() const override { return error; }

    QVector<qint64> attachRooms(const QStringList &names, qint64 now) override;
    qint64 addRoom(const QString &name, qint64 now) override;
    bool renameRoom(qint64 id, const QString &name) override;
    bool retireRoom(qint64 id, qint64 now) override;
    QVector<HistoryRoom> rooms() override;

    bool write(const QVector<RoomSample> &samples, qint64 now) override;
    bool importSamples(HistoryResolution level, const QVector<RoomSample> &samples) override;

    QVector<HistorySample> samples(
        qint64 roomId, qint64 from, qint64 to, HistoryResolution resolution) override;

protected:
    // Adds a connection of the given driver under a name of its own.
    explicit SqlHistoryStore(const QString &driver);

    QSqlDatabase database() const;

    // Creates the tables of a new database or checks those of an existing one,
    // inside the transaction the caller opened. A schema newer than this
    // program's, or tables of some other program, are refused.
    bool prepareSchema(qint64 now);

    // The statements that create the tables: samples (room_id, resolution,
    // start_utc, ticks, co2_mean, co2_min, co2_max, temp_…, noise_…,
    // fan_mean; key room_id, resolution, start_utc), rooms (id, name,
    // created, retired), rollup_state (resolution, done_until) and
    // schema_version (version).
    virtual QStringList schemaStatements() const = 0;

    // The names of the tables in the database; false, with the reason set,
    // when the database cannot be read.
    virtual bool listTables(QStringList &tables);

    // The reason of a failed operation, said for a person.
    virtual QString describe(const QSqlError &error) const;

    bool fail(const QString &message);
    bool fail(const QSqlError &error);
    void setErrorString(const QString &message) { error = message; }

private:
    struct Statements;

    bool exec(QSqlQuery &query);
    // Runs work in one transaction, committed only if it returns true.
    bool inTransaction(const std::function<bool()> &work);
    bool writeSamples(
        HistoryResolution level, const QVector<RoomSample> &samples, qint64 &earliest);
    bool rollUp(HistoryResolution level, qint64 from, qint64 to);
    bool rollUpDue(qint64 now, qint64 earliestWritten, bool &rolled);
    bool purge(qint64 now);
    // How far one batch catches a level up, in seconds.
    static qint64 mostCaughtUp(HistoryResolution level);
    // The earliest start at or after from in the level below; far in the future if none.
    bool firstBelow(HistoryResolution level, qint64 from, qint64 &first);
    qint64 doneUntil(HistoryResolution level);
    bool setDoneUntil(HistoryResolution level, qint64 until);

    QString connection;
    QString error;
    std::unique_ptr<Statements> statements;
};

#endif // SQLHISTORYSTORE_H
