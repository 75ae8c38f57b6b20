#ifndef POSTGRESHISTORYSTORE_H
#define POSTGRESHISTORYSTORE_H

#include "postgresbacklog.h"
#include "postgressettings.h"
#include "postgresstatus.h"
#include "sqlhistorystore.h"

#include <QObject>
#include <QTimer>

#include <memory>

class PostgresWatchdog;

// The history in a PostgreSQL database shared by several dashboards. Only one
// of them, the writer, records into a database at a time: it holds the
// writer's place (PostgresWriterLock) while connected, and a second writer is
// refused. This class owns the session and its reconnects: when the server
// goes away the writer keeps what it could not write (PostgresBacklog),
// retries with a growing pause, and writes it once the server is back; a
// write returns true when its samples are committed or held for later.
class PostgresHistoryStore : public QObject, public SqlHistoryStore
{
    Q_OBJECT

public:
    // The first and the longest pause between two attempts to reconnect.
    static constexpr int firstRetryMs = 1000;
    static constexpr int longestRetryMs = 30000;

    // The channel on which the writer tells the readers of each batch.
    static constexpr const char *channel = "climate_history";

    // Null, with the reason in Spanish in errorString, when the history
    // cannot be used: no connection, no password, another writer (then
    // anotherWriter is set), a schema that is not this program's.
    static std::unique_ptr<PostgresHistoryStore> open(const PostgresSettings &settings,
        qint64 now, QString *errorString, bool *anotherWriter = nullptr);
    // Tries the samples held once more, and says on standard error how many
    // are lost if the server does not take them.
    ~PostgresHistoryStore() override;

    const PostgresSettings &settings() const { return config; }
    bool isConnected() const { return connected; }
    // While another writer has the database's place, which this one takes
    // when it is free again; meanwhile nothing is held.
    bool isWaitingForWriterPlace() const { return waitingForPlace; }
    // The application_name of this store's sessions, which tells them from
    // every other store's (see PostgresWriterLock).
    QString sessionName() const { return session; }
    // Samples held for the server's return.
    int backlogSize() const { return backlog.size(); }
    // Samples dropped since the start, the oldest first, for want of room.
    qint64 droppedSamples() const { return backlog.dropped(); }
    // Whether the session uses TLS.
    bool usesTls();
    // The last thing told through statusChanged.
    QString status() const { return news.text(); }

    // A reader matches the names to the rooms the writer made, and adds none.
    QVector<qint64> attachRooms(const QStringList &names, qint64 now) override;
    qint64 addRoom(const QString &name, qint64 now) override;
    bool renameRoom(qint64 id, const QString &name) override;
    bool retireRoom(qint64 id, qint64 now) override;

    bool write(const QVector<RoomSample> &samples, qint64 now) override;
    QVector<HistorySample> samples(
        qint64 roomId, qint64 from, qint64 to, HistoryResolution resolution) override;
    QVector<HistoryRoom> rooms() override;
    // An alarm told while the server is away is held, its latest state for
    // each room and start, and written when it is back.
    bool recordAlarm(const HistoryAlarm &alarm) override;
    QVector<HistoryAlarm> alarms(qint64 roomId, qint64 from, qint64 to) override;

    // Copies an SQLite history into this one (see PostgresImport); the rooms
    // and samples copied are counted. Only a connected writer may.
    bool importSqlite(const QString &path, qint64 *roomsCopied, qint64 *samplesCopied);

signals:
    // What the history is doing, in Spanish, for the status bar.
    void statusChanged(const QString &status);
    // For a reader: the writer has committed samples.
    void historyChanged();

protected:
    QStringList schemaStatements() const override;
    bool listTables(QStringList &tables) override;
    bool scansByRoom() const override { return false; }
    QString describe(const QSqlError &error) const override;
    bool insertSamples(HistoryResolution level, const QVector<RoomSample> &samples) override;
    void exchangeBegins() override;
    void exchangeEnds() override;

private:
    explicit PostgresHistoryStore(const PostgresSettings &settings);

    bool connectToServer(qint64 now);
    // The settings of a session just opened: the server's own bounds on it.
    void boundSession();
    // Closes the session, which the watchdog lets go of first.
    void closeSession();
    bool claimWriter();
    bool mayWrite();
    bool reserveIds();
    bool applyRoomChanges();
    bool offline();
    bool writeBacklog(qint64 now);
    // After a lost connection: whether the transaction whose COMMIT went
    // unanswered committed all the same, so that its samples are not merged in
    // twice. Unknown (an old server, an error) is taken as not.
    bool sentBatchCommitted();
    bool writeHeldAlarms();
    void lose();
    void retry();
    bool stillConnected();
    // Tells the status bar: the text given, or what the outage holds when empty.
    void announce(const QString &status);

    PostgresSettings config;
    QVector<HistoryAlarm> heldAlarms;
    QString password;
    QString session;
    std::unique_ptr<PostgresWatchdog> watchdog;
    int exchanges = 0;
    bool connected = false;
    // The last connection was refused for another writer in the place.
    bool refusedByWriter = false;
    bool waitingForPlace = false;
    // Samples were held since the connection was lost.
    bool behind = false;
    PostgresStatus news;
    PostgresBacklog backlog;
    // The id of the transaction that writes the samples held, asked of the
    // server inside it; -1 when none is under way or it is known to be over.
    qint64 writingTransaction = -1;
    // The same of a write whose outcome the lost connection took along.
    qint64 uncertainTransaction = -1;
    qint64 lastNow = 0;
    int retryMs = firstRetryMs;
    QTimer retryTimer;
};

#endif // POSTGRESHISTORYSTORE_H
