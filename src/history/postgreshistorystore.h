#ifndef POSTGRESHISTORYSTORE_H
#define POSTGRESHISTORYSTORE_H

#include "postgresaddress.h"
#include "sqlhistorystore.h"

#include <QObject>
#include <QTimer>

#include <memory>

// How a dashboard reaches a PostgreSQL history, as the command line asks.
struct PostgresSettings
{
    // Samples held in memory while the server is away: about 60 MB, an
    // outage of some 80 minutes at 1,000 rooms or 14 hours at 100.
    static constexpr int defaultBacklogLimit = 500000;

    PostgresAddress address;
    // libpq's sslmode: prefer takes TLS when the server offers it, require
    // refuses a server without it, verify-ca and verify-full check its certificate.
    QString sslMode = QStringLiteral("prefer");
    // A file of the ~/.pgpass form to take the password from; empty leaves it
    // to CLIMATE_HISTORY_PASSWORD, and then to libpq's own PGPASSFILE or ~/.pgpass.
    QString passwordFile;
    // A writer records; a reader (a view-only dashboard) only reads.
    bool writer = true;
    int backlogLimit = defaultBacklogLimit;
    // Seconds a connection attempt may take before it counts as failed.
    int connectTimeoutSeconds = 5;

    static bool isValidSslMode(const QString &mode);
};

// The history in a PostgreSQL database shared by several dashboards. Only one
// of them, the writer, records into a database at a time: it holds a
// session-level advisory lock while connected, and a second writer is
// refused. When the server goes away the writer keeps the samples it could
// not write, up to a bound past which the oldest are dropped, retries with a
// growing pause, and writes them once the server is back; a write returns
// true when its samples are committed or held for later.
class PostgresHistoryStore : public QObject, public SqlHistoryStore
{
    Q_OBJECT

public:
    // The first and the longest pause between two attempts to reconnect.
    static constexpr int firstRetryMs = 1000;
    static constexpr int longestRetryMs = 30000;

    // The two keys of the advisory lock the writer holds in its database.
    static constexpr int lockClass = 0x636c696d;
    static constexpr int lockObject = 1;
    // The channel on which the writer tells the readers of each batch.
    static constexpr const char *channel = "climate_history";

    // The password from CLIMATE_HISTORY_PASSWORD, the settings' file or none
    // (libpq then looks in its own files); false, with the reason, when the
    // file cannot be used. The password is never part of a message.
    static bool findPassword(const PostgresSettings &settings, QString &password,
        QString &error);

    // Null, with the reason in Spanish in errorString, when the history
    // cannot be used: no connection, no password, another writer, a schema
    // that is not this program's.
    static std::unique_ptr<PostgresHistoryStore> open(const PostgresSettings &settings,
        qint64 now, QString *errorString);
    ~PostgresHistoryStore() override;

    const PostgresSettings &settings() const { return config; }
    bool isConnected() const { return connected; }
    // Samples held for the server's return.
    int backlogSize() const { return int(backlog.size()); }
    // Samples dropped since the start, the oldest first, for want of room.
    qint64 droppedSamples() const { return dropped; }
    // Whether the session uses TLS.
    bool usesTls();
    // The last thing told through statusChanged.
    QString status() const { return shown; }

    // A reader matches the names to the rooms the writer made, and adds none.
    QVector<qint64> attachRooms(const QStringList &names, qint64 now) override;
    qint64 addRoom(const QString &name, qint64 now) override;
    bool renameRoom(qint64 id, const QString &name) override;
    bool retireRoom(qint64 id, qint64 now) override;

    bool write(const QVector<RoomSample> &samples, qint64 now) override;
    QVector<HistorySample> samples(
        qint64 roomId, qint64 from, qint64 to, HistoryResolution resolution) override;
    QVector<HistoryRoom> rooms() override;

    // Copies every room and sample of an SQLite history that is not here
    // yet; a room is the same when its name and its creation time are. Rooms
    // and samples copied are counted; running it again copies nothing.
    bool importSqlite(const QString &path, qint64 *roomsCopied,
        qint64 *samplesCopied);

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

private:
    explicit PostgresHistoryStore(const PostgresSettings &settings);

    bool connectToServer(qint64 now);
    bool importFrom(QSqlDatabase &source, const QString &path, qint64 &roomCount,
        qint64 &sampleCount);
    bool claimWriter();
    bool mayWrite();
    bool reserveIds();
    bool applyRoomChanges();
    bool offline();
    QString writerHolder();
    void hold(const QVector<RoomSample> &samples);
    bool writeBacklog(qint64 now);
    void lose();
    void retry();
    bool stillConnected();
    void announce(const QString &status);

    PostgresSettings config;
    QString password;
    bool connected = false;
    // Samples were held since the connection was lost.
    bool behind = false;
    QString shown;
    // Batches written since the last news; at so many, the news is cleared.
    int quietBatches = 0;
    static constexpr int quietBatchesToClear = 6;
    QVector<RoomSample> backlog;
    // Room ids taken from the server while it is there, for rooms added
    // while it is away; and the edits of rooms made then, in order.
    static constexpr int spareIdCount = 16;
    QVector<qint64> spareIds;
    struct RoomChange
    {
        enum Kind { Add, Rename, Retire } kind;
        qint64 id;
        QString name;
        qint64 at;
    };
    QVector<RoomChange> roomChanges;
    qint64 dropped = 0;
    qint64 droppedUnreported = 0;
    qint64 lastNow = 0;
    int retryMs = firstRetryMs;
    QTimer retryTimer;
};

#endif // POSTGRESHISTORYSTORE_H
