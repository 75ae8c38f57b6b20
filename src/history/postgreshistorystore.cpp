#include "postgreshistorystore.h"

#include "postgresdialect_p.h"
#include "postgresimport.h"
#include "postgreswatchdog_p.h"
#include "postgreswriterlock.h"

#include <QCoreApplication>
#include <QHash>
#include <QScopeGuard>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

#include <cstdio>
#include <utility>

namespace {

QString say(const char *text)
{
    return QCoreApplication::translate("HistoryStore", text);
}

} // namespace

PostgresHistoryStore::PostgresHistoryStore(const PostgresSettings &settings)
    : SqlHistoryStore(QStringLiteral("QPSQL"))
    , config(settings)
    , session(PostgresWriterLock::sessionName(QSysInfo::machineHostName()))
    , watchdog(std::make_unique<PostgresWatchdog>(settings))
    , backlog(settings.backlogLimit)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &PostgresHistoryStore::retry);
}

PostgresHistoryStore::~PostgresHistoryStore()
{
    // The session goes before the watchdog that may cut it.
    const auto closed = qScopeGuard([this] { closeSession(); });
    if (backlog.isEmpty() || waitingForPlace)
        return;
    // One last try for the samples held, bounded by the connection's own
    // timeout: a stop waits a few seconds for a server that is away, no more.
    retryTimer.stop();
    const int held = backlogSize();
    // A backlog the server takes is written whole; one it refuses is dropped whole.
    const bool back = connectToServer(lastNow) && applyRoomChanges();
    if (back && sentBatchCommitted())
        backlog.sentWereWritten();
    if (back && writeBacklog(lastNow) && backlog.isEmpty())
        return;
    // Said where a person or the service's journal sees it, whatever Qt's log does.
    std::fprintf(stderr, "%s\n", qPrintable(PostgresStatus::lostAtStop(errorString(), held)));
}

std::unique_ptr<PostgresHistoryStore> PostgresHistoryStore::open(
    const PostgresSettings &settings, qint64 now, QString *errorString, bool *anotherWriter)
{
    if (anotherWriter)
        *anotherWriter = false;
    const auto refuse = [&](const QString &reason) {
        if (errorString) {
            *errorString = say("No se puede usar el historial en «%1»: %2.")
                               .arg(settings.address.toString(), reason);
        }
        return nullptr;
    };
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
        return refuse(say("falta el controlador QPSQL de Qt (en Debian, el paquete libqt6sql6-psql)"));
    if (!PostgresSettings::isValidSslMode(settings.sslMode))
        return refuse(say("sslmode «%1» no es prefer, require, verify-ca, verify-full ni disable")
                          .arg(settings.sslMode));
    std::unique_ptr<PostgresHistoryStore> store(new PostgresHistoryStore(settings));
    QString reason;
    if (!settings.findPassword(store->password, reason))
        return refuse(reason);
    if (!store->connectToServer(now)) {
        if (anotherWriter)
            *anotherWriter = store->refusedByWriter;
        return refuse(store->errorString());
    }
    store->connected = true;
    store->lastNow = now;
    return store;
}

bool PostgresHistoryStore::connectToServer(qint64 now)
{
    refusedByWriter = false;
    closeSession();
    QSqlDatabase db = database();
    db.setHostName(config.address.host);
    db.setPort(config.address.port);
    db.setDatabaseName(config.address.database);
    db.setUserName(config.address.user);
    db.setPassword(password);
    // Every wait of the client has a bound: libpq gives up a connection that
    // takes longer than connect_timeout, the keep-alives notice within some
    // 11 s a server that vanished without a word while the session is idle,
    // and tcp_user_timeout within 10 s one that no longer takes what is sent.
    const QString bounds = QStringLiteral("connect_timeout=%1;application_name=%2;"
                                          "keepalives=1;keepalives_idle=5;keepalives_interval=2;"
                                          "keepalives_count=3;tcp_user_timeout=10000")
                               .arg(config.connectTimeoutSeconds)
                               .arg(session);
    // libpq's prefer would send the password in clear to a server that
    // declines TLS, and libpq 15 cannot be told to refuse it (require_auth
    // came later). So TLS is required first, and only a server that has none
    // is tried again, then without any password.
    const bool guarded = config.passwordOnlyOverTls && config.sslMode == QLatin1String("prefer");
    db.setConnectOptions(QStringLiteral("sslmode=%1;").arg(guarded ? QStringLiteral("require")
                                                                   : config.sslMode)
        + bounds);
    if (!db.open()) {
        if (!guarded || !PostgresDialect::declinedTls(db.lastError()))
            return fail(db.lastError());
        db.close();
        db.setPassword(QString());
        // An empty password given keeps libpq from PGPASSWORD, and a password
        // file that is no regular file from ~/.pgpass.
        db.setConnectOptions(QStringLiteral("sslmode=disable;password='';passfile='%1';")
                                 .arg(PostgresDialect::noPasswordFile)
            + bounds);
        if (!db.open())
            return fail(PostgresDialect::withoutTls(db.lastError(), config));
    }
    const Exchange exchange(*this);
    boundSession();
    if (config.writer && !claimWriter()) {
        closeSession();
        return false;
    }
    if (config.writer) {
        // A roll-up sorts five minutes of every room's samples, some 30 MB at
        // 10,000 rooms: in memory, not in files, as the server's 4 MB would have it.
        QSqlQuery memory(db);
        if (!memory.exec(QStringLiteral("SET work_mem TO '64MB'")))
            return fail(memory.lastError());
    }
    if (!config.writer) {
        QSqlDriver *driver = db.driver();
        driver->subscribeToNotification(QLatin1String(channel));
        connect(driver, &QSqlDriver::notification, this, &PostgresHistoryStore::historyChanged,
            Qt::UniqueConnection);
    }
    QStringList tables;
    if (!listTables(tables))
        return false;
    // A reader finds the tables once a writer has made them, and writes nothing.
    if (!config.writer && tables.isEmpty())
        return true;
    // Only the writer upgrades the tables; a reader reads them as they are.
    return inTransaction([&] { return prepareSchema(now, config.writer); })
        && (!config.writer || reserveIds());
}

void PostgresHistoryStore::boundSession()
{
    // The server's side of the same bounds: a statement that runs away ends,
    // a session of ours left in a transaction (cut off in the middle of a
    // batch) ends with its locks, and the server notices within some 25 s a
    // dashboard that the network cut off, which ends its session and so
    // frees the writer's place. A server too old for one of them goes
    // without it.
    const QStringList settings{
        QStringLiteral("SET statement_timeout = %1").arg(qint64(config.statementTimeoutSeconds) * 1000),
        QStringLiteral("SET idle_in_transaction_session_timeout = 30000"),
        QStringLiteral("SET tcp_keepalives_idle = 10"),
        QStringLiteral("SET tcp_keepalives_interval = 5"),
        QStringLiteral("SET tcp_keepalives_count = 3"),
        QStringLiteral("SET tcp_user_timeout = 10000"),
    };
    for (const QString &setting : settings)
        QSqlQuery(database()).exec(setting);
}

void PostgresHistoryStore::closeSession()
{
    watchdog->release();
    resetStatements();
    database().close();
}

void PostgresHistoryStore::exchangeBegins()
{
    // Each exchange starts the watch anew, the nested ones too, so that a
    // long batch is watched statement by statement.
    ++exchanges;
    watchdog->watch(database());
}

void PostgresHistoryStore::exchangeEnds()
{
    if (--exchanges == 0)
        watchdog->release();
}

bool PostgresHistoryStore::claimWriter()
{
    QString holder;
    QSqlError error;
    switch (PostgresWriterLock::claim(database(), session, holder, error)) {
    case PostgresWriterLock::Claim::Taken:
        return true;
    case PostgresWriterLock::Claim::Failed:
        return fail(error);
    case PostgresWriterLock::Claim::HeldElsewhere:
        break;
    }
    refusedByWriter = true;
    return fail(say("otro panel ya registra en esta base de datos%1, y solo uno puede hacerlo; "
                    "arranque este con --view-only para ver el historial sin registrarlo")
                    .arg(holder.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(holder)));
}

QStringList PostgresHistoryStore::schemaStatements() const
{
    return PostgresDialect::schemaStatements() << alarmsTable();
}

bool PostgresHistoryStore::listTables(QStringList &tables)
{
    return listTablesBy(PostgresDialect::tablesStatement(), tables);
}

QString PostgresHistoryStore::describe(const QSqlError &error) const
{
    return PostgresDialect::describe(error, config);
}

bool PostgresHistoryStore::insertSamples(
    HistoryResolution level, const QVector<RoomSample> &batch)
{
    // One statement may not change a row twice, so two samples of one slice
    // (a batch held through an outage) are merged here first.
    QVector<PostgresDialect::Row> rows;
    rows.reserve(batch.size());
    QHash<QPair<qint64, qint64>, int> index;
    for (const RoomSample &entry : batch) {
        const auto key = qMakePair(entry.roomId, entry.sample.start);
        const auto found = index.constFind(key);
        if (found != index.constEnd()) {
            rows[*found].sample.merge(entry.sample);
        } else {
            index.insert(key, int(rows.size()));
            rows.append({entry.roomId, int(level), entry.sample});
        }
    }
    if (level == HistoryResolution::Raw) {
        // Known before the COMMIT: should its answer be lost with the
        // connection, the server can tell afterwards whether it committed.
        const Exchange exchange(*this);
        QSqlQuery id(database());
        writingTransaction = id.exec(QStringLiteral("SELECT txid_current()")) && id.next()
            ? id.value(0).toLongLong()
            : -1;
    }
    const QString statement = mergingInsert(PostgresDialect::unnestRows());
    constexpr int chunk = PostgresDialect::rowsPerStatement;
    for (int first = 0; first < rows.size(); first += chunk) {
        const Exchange exchange(*this);
        QSqlQuery query(database());
        query.prepare(statement);
        PostgresDialect::bindRows(
            query, rows.constData() + first, std::min(chunk, int(rows.size()) - first));
        if (!query.exec())
            return fail(query.lastError());
    }
    return true;
}

bool PostgresHistoryStore::mayWrite()
{
    return config.writer || fail(say("este panel solo lee el historial"));
}

QVector<qint64> PostgresHistoryStore::attachRooms(const QStringList &names, qint64 now)
{
    if (config.writer)
        return SqlHistoryStore::attachRooms(names, now);
    const QVector<qint64> ids = findRooms(names);
    // Before any writer has made the tables, no room has a history yet.
    QStringList tables;
    if (ids.size() != names.size() && listTables(tables) && tables.isEmpty())
        return QVector<qint64>(names.size(), -1);
    return ids;
}

// Whether the server is away, having found out now if need be: after a
// failed statement, or before one, when an outage is already known.
bool PostgresHistoryStore::offline()
{
    if (connected && !stillConnected())
        lose();
    return !connected && retryTimer.isActive();
}

qint64 PostgresHistoryStore::addRoom(const QString &name, qint64 now)
{
    if (!mayWrite())
        return -1;
    if (connected) {
        const qint64 id = SqlHistoryStore::addRoom(name, now);
        if (id >= 0 || !offline())
            return id;
    } else if (!offline()) {
        return -1;
    }
    // The server is away: the room takes an id it gave before, and is made
    // there on its return.
    const qint64 id = backlog.takeSpareId();
    if (id < 0) {
        fail(say("sin conexión con el servidor, y sin más números de sala de reserva"));
        return -1;
    }
    backlog.changeRoom({PostgresBacklog::RoomChange::Add, id, name, now});
    return id;
}

bool PostgresHistoryStore::renameRoom(qint64 id, const QString &name)
{
    if (!mayWrite())
        return false;
    if (connected && SqlHistoryStore::renameRoom(id, name))
        return true;
    if (!offline())
        return false;
    backlog.changeRoom({PostgresBacklog::RoomChange::Rename, id, name, 0});
    return true;
}

bool PostgresHistoryStore::retireRoom(qint64 id, qint64 now)
{
    if (!mayWrite())
        return false;
    if (connected && SqlHistoryStore::retireRoom(id, now))
        return true;
    if (!offline())
        return false;
    backlog.changeRoom({PostgresBacklog::RoomChange::Retire, id, QString(), now});
    return true;
}

bool PostgresHistoryStore::reserveIds()
{
    const Exchange exchange(*this);
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT nextval(pg_get_serial_sequence('rooms', 'id'))"
                                 " FROM generate_series(1, ?)"));
    query.addBindValue(backlog.spareIdsWanted());
    if (!query.exec())
        return fail(query.lastError());
    QVector<qint64> ids;
    while (query.next())
        ids.append(query.value(0).toLongLong());
    backlog.addSpareIds(ids);
    return true;
}

bool PostgresHistoryStore::applyRoomChanges()
{
    using Change = PostgresBacklog::RoomChange;
    const bool applied = inTransaction([this] {
        for (const Change &change : backlog.roomChanges()) {
            QSqlQuery query(database());
            switch (change.kind) {
            case Change::Add:
                query.prepare(QStringLiteral("INSERT INTO rooms (id, name, created) VALUES (?, ?, ?)"));
                query.addBindValue(change.id);
                query.addBindValue(change.name);
                query.addBindValue(change.at);
                break;
            case Change::Rename:
                query.prepare(QStringLiteral("UPDATE rooms SET name = ? WHERE id = ?"));
                query.addBindValue(change.name);
                query.addBindValue(change.id);
                break;
            case Change::Retire:
                query.prepare(QStringLiteral("UPDATE rooms SET retired = ? WHERE id = ?"));
                query.addBindValue(change.at);
                query.addBindValue(change.id);
                break;
            }
            if (!query.exec())
                return fail(query.lastError());
        }
        return true;
    });
    if (applied)
        backlog.roomChangesApplied();
    return applied;
}

bool PostgresHistoryStore::write(const QVector<RoomSample> &samples, qint64 now)
{
    lastNow = now;
    if (!mayWrite())
        return false;
    if (!connected && !retryTimer.isActive())
        return fail(errorString());
    // Another writer records these rooms now; samples held here would double its own.
    if (waitingForPlace)
        return true;
    backlog.hold(samples);
    if (!connected) {
        announce({});
        return true;
    }
    return writeBacklog(now);
}

bool PostgresHistoryStore::writeBacklog(qint64 now)
{
    if (backlog.isEmpty())
        return true;
    const int count = backlog.size();
    backlog.sending();
    writingTransaction = -1;
    if (SqlHistoryStore::write(backlog.samples(), now)) {
        writingTransaction = -1;
        backlog.clear();
        {
            const Exchange exchange(*this);
            QSqlQuery notify(database());
            notify.exec(QStringLiteral("NOTIFY ") + QLatin1String(channel));
        }
        if (behind) {
            behind = false;
            announce(PostgresStatus::recovered(count, backlog.droppedUnreported()));
            backlog.droppedReported();
        } else if (news.batchWritten()) {
            emit statusChanged(QString());
        }
        return true;
    }
    if (stillConnected()) {
        // The server is there and refused the samples: they cannot be written.
        writingTransaction = -1;
        backlog.clear();
        return false;
    }
    // The connection went with the transaction under way, perhaps after its
    // COMMIT had reached the server.
    uncertainTransaction = writingTransaction;
    writingTransaction = -1;
    lose();
    return true;
}

bool PostgresHistoryStore::sentBatchCommitted()
{
    const qint64 transaction = std::exchange(uncertainTransaction, -1);
    if (transaction < 0 || backlog.sentCount() == 0)
        return false;
    const Exchange exchange(*this);
    QSqlQuery status(database());
    status.prepare(QStringLiteral("SELECT txid_status(?)"));
    status.addBindValue(transaction);
    // NULL: too old to know; an error: a server before version 10. Either way
    // the samples go again, merged, as they always did.
    return status.exec() && status.next() && status.value(0).toString() == QLatin1String("committed");
}

bool PostgresHistoryStore::stillConnected()
{
    if (!database().isOpen() || watchdog->takeCut())
        return false;
    const Exchange exchange(*this);
    QSqlQuery probe(database());
    return probe.exec(QStringLiteral("SELECT 1"));
}

void PostgresHistoryStore::lose()
{
    connected = false;
    behind = true;
    closeSession();
    retryMs = firstRetryMs;
    retryTimer.start(retryMs);
    announce({});
}

void PostgresHistoryStore::retry()
{
    if (connectToServer(lastNow)) {
        connected = true;
        waitingForPlace = false;
        retryMs = firstRetryMs;
        // The rooms first, so that the samples held find them.
        if (!applyRoomChanges()) {
            announce(PostgresStatus::roomChangesRefused(errorString()));
            return;
        }
        // Alarms are few, and a refused one is no reason to hold the samples.
        writeHeldAlarms();
        if (sentBatchCommitted())
            backlog.sentWereWritten();
        if (backlog.isEmpty()) {
            behind = false;
            announce(PostgresStatus::recovered());
        } else if (!writeBacklog(lastNow)) {
            announce(PostgresStatus::samplesRefused(errorString()));
        }
        return;
    }
    if (refusedByWriter) {
        // Someone else records now (our own session left behind would have
        // been ended): the samples held here would double theirs. The place
        // is asked for again now and then, and taken when that writer goes.
        waitingForPlace = true;
        backlog.clear();
        retryMs = longestRetryMs;
        retryTimer.start(retryMs);
        announce(PostgresStatus::writerElsewhere(errorString(), retryMs));
        return;
    }
    waitingForPlace = false;
    retryMs = std::min(retryMs * 2, longestRetryMs);
    retryTimer.start(retryMs);
    announce({});
}

void PostgresHistoryStore::announce(const QString &status)
{
    const QString text = status.isEmpty()
        ? PostgresStatus::waiting(backlogSize(), backlog.droppedUnreported(), retryMs)
        : status;
    if (news.show(text))
        emit statusChanged(text);
}

bool PostgresHistoryStore::usesTls()
{
    const Exchange exchange(*this);
    QSqlQuery query(database());
    return query.exec(QStringLiteral("SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"))
        && query.next() && query.value(0).toBool();
}

QVector<HistorySample> PostgresHistoryStore::samples(
    qint64 roomId, qint64 from, qint64 to, HistoryResolution resolution)
{
    if (!connected) {
        fail(say("sin conexión con el servidor"));
        return {};
    }
    setErrorString({});
    const QVector<HistorySample> result = SqlHistoryStore::samples(roomId, from, to, resolution);
    if (result.isEmpty() && !errorString().isEmpty() && !stillConnected())
        lose();
    return result;
}

bool PostgresHistoryStore::recordAlarm(const HistoryAlarm &alarm)
{
    if (!mayWrite())
        return false;
    // Another writer records these rooms now, their alarms with them.
    if (waitingForPlace)
        return true;
    if (connected && SqlHistoryStore::recordAlarm(alarm))
        return true;
    if (!offline())
        return false;
    for (HistoryAlarm &held : heldAlarms) {
        if (held.roomId == alarm.roomId && held.start == alarm.start) {
            held = alarm;
            return true;
        }
    }
    heldAlarms.append(alarm);
    return true;
}

bool PostgresHistoryStore::writeHeldAlarms()
{
    while (!heldAlarms.isEmpty()) {
        if (!SqlHistoryStore::recordAlarm(heldAlarms.constFirst()))
            return false;
        heldAlarms.removeFirst();
    }
    return true;
}

QVector<HistoryAlarm> PostgresHistoryStore::alarms(qint64 roomId, qint64 from, qint64 to)
{
    if (!connected) {
        fail(say("sin conexión con el servidor"));
        return {};
    }
    setErrorString({});
    return SqlHistoryStore::alarms(roomId, from, to);
}

QVector<HistoryRoom> PostgresHistoryStore::rooms()
{
    if (!connected) {
        fail(say("sin conexión con el servidor"));
        return {};
    }
    setErrorString({});
    const QVector<HistoryRoom> result = SqlHistoryStore::rooms();
    if (result.isEmpty() && !errorString().isEmpty() && !stillConnected())
        lose();
    return result;
}

bool PostgresHistoryStore::importSqlite(
    const QString &path, qint64 *roomsCopied, qint64 *samplesCopied)
{
    if (roomsCopied)
        *roomsCopied = 0;
    if (samplesCopied)
        *samplesCopied = 0;
    if (!config.writer || !connected)
        return fail(say("solo un panel que registra y está conectado puede importar"));
    PostgresImport import(database(), [this](const QSqlError &error) { return describe(error); });
    const bool ok = import.run(path);
    if (roomsCopied)
        *roomsCopied = import.roomsCopied();
    if (samplesCopied)
        *samplesCopied = import.samplesCopied();
    return ok || fail(import.errorString());
}
