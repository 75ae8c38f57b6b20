#include "postgreshistorystore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QVariant>

#include <atomic>
#include <cmath>
#include <cstdio>

namespace {

QString say(const char *text, int n = -1)
{
    return QCoreApplication::translate("HistoryStore", text, nullptr, n);
}

// Rows go to the server in statements of this many, each a handful of array values.
constexpr int rowsPerStatement = 10000;

// One bound array per column, unnested into rows on the server: a batch of
// any size is one statement with a value per column. A NULL element stays NULL.
QString unnestRows()
{
    QStringList arrays{QStringLiteral("CAST(? AS bigint[])"), QStringLiteral("CAST(? AS integer[])"),
        QStringLiteral("CAST(? AS bigint[])"), QStringLiteral("CAST(? AS bigint[])")};
    for (int reading = 0; reading < 3; ++reading) {
        arrays << QStringLiteral("CAST(? AS bigint[])");
        for (int part = 0; part < 3; ++part)
            arrays << QStringLiteral("CAST(? AS double precision[])");
    }
    arrays << QStringLiteral("CAST(? AS double precision[])");
    Q_ASSERT(arrays.size() == SqlHistoryStore::sampleColumnCount);
    return QStringLiteral("SELECT * FROM unnest(") + arrays.join(QLatin1String(", "))
        + QLatin1Char(')');
}

struct Row
{
    qint64 roomId;
    int resolution;
    HistorySample sample;
};

QString arrayOf(const QVector<qint64> &values)
{
    QString text(u'{');
    for (const qint64 value : values) {
        if (text.size() > 1)
            text += u',';
        text += QString::number(value);
    }
    return text + u'}';
}

QString arrayOf(const QVector<double> &values)
{
    QString text(u'{');
    for (const double value : values) {
        if (text.size() > 1)
            text += u',';
        // NaN is "no reading", stored as NULL like everywhere in the history.
        if (std::isnan(value))
            text += QLatin1String("NULL");
        else if (std::isinf(value))
            text += value > 0 ? QLatin1String("Infinity") : QLatin1String("-Infinity");
        else
            text += QString::number(value, 'g', QLocale::FloatingPointShortest);
    }
    return text + u'}';
}

// Binds the rows as the arrays of unnestRows.
void bindRows(QSqlQuery &query, const Row *rows, int count)
{
    QVector<qint64> ids, levels, starts, ticks;
    QVector<QVector<qint64>> measured(3);
    QVector<QVector<double>> numbers(10);
    for (int i = 0; i < count; ++i) {
        const HistorySample &s = rows[i].sample;
        ids.append(rows[i].roomId);
        levels.append(rows[i].resolution);
        starts.append(s.start);
        ticks.append(s.ticks);
        int column = 0;
        int reading = 0;
        for (const HistoryValue *value : {&s.co2, &s.temp, &s.noise}) {
            measured[reading++].append(value->ticks);
            numbers[column++].append(value->mean);
            numbers[column++].append(value->min);
            numbers[column++].append(value->max);
        }
        numbers[column].append(s.fan);
    }
    query.addBindValue(arrayOf(ids));
    query.addBindValue(arrayOf(levels));
    query.addBindValue(arrayOf(starts));
    query.addBindValue(arrayOf(ticks));
    for (int reading = 0; reading < 3; ++reading) {
        query.addBindValue(arrayOf(measured.at(reading)));
        for (int part = 0; part < 3; ++part)
            query.addBindValue(arrayOf(numbers.at(3 * reading + part)));
    }
    query.addBindValue(arrayOf(numbers.at(9)));
}

// What another program may have put in application_name, kept to the
// characters of host names and addresses and ours, so that a message or a
// connection option shows only plain text.
QString plainName(const QString &name)
{
    QString result;
    for (const QChar c : name.left(63)) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
            || (c >= u'0' && c <= u'9') || c == u'@' || c == u'.' || c == u'-' || c == u'_'
            || c == u':';
        if (allowed)
            result += c;
    }
    return result;
}

} // namespace

bool PostgresSettings::isValidSslMode(const QString &mode)
{
    static const QStringList modes{QStringLiteral("prefer"), QStringLiteral("require"),
        QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    return modes.contains(mode);
}

PostgresHistoryStore::PostgresHistoryStore(const PostgresSettings &settings)
    : SqlHistoryStore(QStringLiteral("QPSQL"))
    , config(settings)
{
    retryTimer.setSingleShot(true);
    connect(&retryTimer, &QTimer::timeout, this, &PostgresHistoryStore::retry);
}

PostgresHistoryStore::~PostgresHistoryStore()
{
    if (backlog.isEmpty())
        return;
    // One last try for the samples held, bounded by the connection's own
    // timeout: a stop waits a few seconds for a server that is away, no more.
    retryTimer.stop();
    const int held = backlogSize();
    // A backlog the server takes is written whole; one it refuses is dropped whole.
    if (connectToServer(lastNow) && applyRoomChanges() && writeBacklog(lastNow) && backlog.isEmpty())
        return;
    // Said where a person or the service's journal sees it, whatever Qt's log does.
    std::fprintf(stderr, "%s\n",
        qPrintable(say("Historial: al cerrar, %1; se pierden %n muestras en espera.", held)
                .arg(errorString())));
}

bool PostgresHistoryStore::findPassword(const PostgresSettings &settings, QString &password,
    QString &error)
{
    password.clear();
    if (settings.passwordFile.isEmpty()) {
        password = qEnvironmentVariable("CLIMATE_HISTORY_PASSWORD");
        return true;
    }
    const QString &path = settings.passwordFile;
    const QFileInfo info(path);
    if (!info.isFile()) {
        error = say("el archivo de contraseñas «%1» no existe o no es un archivo").arg(path);
        return false;
    }
#ifdef Q_OS_UNIX
    // As libpq does with ~/.pgpass: a password others may read is no secret.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    if (info.permissions() & others) {
        error = say("otros usuarios pueden leer el archivo de contraseñas «%1»; déjelo solo para "
                   "su dueño (chmod 600)")
                    .arg(path);
        return false;
    }
#endif
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = say("no se puede leer el archivo de contraseñas «%1»: %2")
                    .arg(path, file.errorString());
        return false;
    }
    const std::optional<QString> found = passwordFromPassFile(file.read(1 << 20), settings.address);
    if (!found) {
        error = say("el archivo de contraseñas «%1» no tiene ninguna línea para %2")
                    .arg(path, settings.address.toString());
        return false;
    }
    password = *found;
    return true;
}

std::unique_ptr<PostgresHistoryStore> PostgresHistoryStore::open(
    const PostgresSettings &settings, qint64 now, QString *errorString)
{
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
        return refuse(say("sslmode «%1» no es prefer, require, verify-ca ni verify-full")
                          .arg(settings.sslMode));
    std::unique_ptr<PostgresHistoryStore> store(new PostgresHistoryStore(settings));
    QString reason;
    if (!findPassword(settings, store->password, reason))
        return refuse(reason);
    if (!store->connectToServer(now))
        return refuse(store->errorString());
    store->connected = true;
    store->lastNow = now;
    return store;
}

bool PostgresHistoryStore::connectToServer(qint64 now)
{
    resetStatements();
    QSqlDatabase db = database();
    db.close();
    db.setHostName(config.address.host);
    db.setPort(config.address.port);
    db.setDatabaseName(config.address.database);
    db.setUserName(config.address.user);
    db.setPassword(password);
    // Keep-alives notice a server that vanished without a word within a
    // minute, where TCP alone would wait for many.
    QString host = plainName(QSysInfo::machineHostName());
    host.remove(u'@');
    host.remove(u':');
    db.setConnectOptions(QStringLiteral("sslmode=%1;connect_timeout=%2;"
                                        "application_name=climate-dashboard@%3;keepalives=1;"
                                        "keepalives_idle=20;keepalives_interval=5;keepalives_count=4")
                             .arg(config.sslMode)
                             .arg(config.connectTimeoutSeconds)
                             .arg(host.isEmpty() ? QStringLiteral("host") : host));
    if (!db.open())
        return fail(db.lastError());
    if (config.writer && !claimWriter()) {
        db.close();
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

bool PostgresHistoryStore::claimWriter()
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT pg_try_advisory_lock(?, ?)"));
    query.addBindValue(lockClass);
    query.addBindValue(lockObject);
    if (!query.exec() || !query.next())
        return fail(query.lastError());
    if (query.value(0).toBool())
        return true;
    const QString holder = writerHolder();
    return fail(say("otro panel ya registra en esta base de datos%1, y solo uno puede hacerlo; "
                   "arranque este con --view-only para ver el historial sin registrarlo")
                    .arg(holder.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(holder)));
}

QString PostgresHistoryStore::writerHolder()
{
    QSqlQuery query(database());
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
    const QString name = plainName(query.value(0).toString());
    if (!name.isEmpty())
        parts << name;
    const QString address = plainName(query.value(1).toString());
    if (!address.isEmpty())
        parts << say("desde %1").arg(address);
    if (!query.value(2).isNull()) {
        const QDateTime since = QDateTime::fromSecsSinceEpoch(query.value(2).toLongLong());
        parts << say("conectado el %1").arg(since.toString(QStringLiteral("dd/MM/yyyy HH:mm")));
    }
    return parts.join(QLatin1String(", "));
}

QStringList PostgresHistoryStore::schemaStatements() const
{
    return {
        QStringLiteral("CREATE TABLE schema_version (version integer NOT NULL)"),
        QStringLiteral("CREATE TABLE rooms (id bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
                       " name text NOT NULL, created bigint NOT NULL, retired bigint)"),
        QStringLiteral("CREATE TABLE rollup_state (resolution integer PRIMARY KEY,"
                       " done_until bigint NOT NULL)"),
        // The key's index serves the one query that must be fast, one room's
        // samples of one level over a range of time, in time order. It holds
        // every column, so that the query reads that range of the index and
        // not one page of the table per sample, and the table is vacuumed
        // often enough for that to hold for all but the newest rows. room_id
        // is a room's id, but not a declared foreign key: its check, a trigger
        // per row, would cost more than the insert itself.
        QStringLiteral("CREATE TABLE samples (room_id bigint NOT NULL,"
                       " resolution integer NOT NULL, start_utc bigint NOT NULL,"
                       " ticks bigint NOT NULL,"
                       " co2_ticks bigint, co2_mean double precision, co2_min double precision,"
                       " co2_max double precision,"
                       " temp_ticks bigint, temp_mean double precision,"
                       " temp_min double precision, temp_max double precision,"
                       " noise_ticks bigint, noise_mean double precision,"
                       " noise_min double precision, noise_max double precision,"
                       " fan_mean double precision,"
                       " PRIMARY KEY (room_id, resolution, start_utc) INCLUDE (ticks,"
                       " co2_ticks, co2_mean, co2_min, co2_max,"
                       " temp_ticks, temp_mean, temp_min, temp_max,"
                       " noise_ticks, noise_mean, noise_min, noise_max, fan_mean))"
                       " WITH (autovacuum_vacuum_insert_scale_factor = 0.01)"),
        // The roll-ups and the purge read every room's samples of a level over
        // a range of time. New rows go at its end, which costs an insert little,
        // and the planner takes it even when its statistics have not yet seen
        // the newest times, where a join room by room would turn into a scan.
        QStringLiteral("CREATE INDEX samples_by_time ON samples (resolution, start_utc)"),
    };
}

bool PostgresHistoryStore::listTables(QStringList &tables)
{
    return listTablesBy(QStringLiteral("SELECT table_name FROM information_schema.tables"
                                       " WHERE table_schema = current_schema()"),
        tables);
}

QString PostgresHistoryStore::describe(const QSqlError &error) const
{
    const QString code = error.nativeErrorCode();
    const QString text = error.databaseText().isEmpty() ? error.text() : error.databaseText();
    if (text.contains(QLatin1String("no password supplied"))) {
        return say("el servidor pide una contraseña y no se ha dado ninguna "
                   "(CLIMATE_HISTORY_PASSWORD, --history-password-file o ~/.pgpass)");
    }
    if (code == QLatin1String("28P01") || code == QLatin1String("28000")
        || text.contains(QLatin1String("password authentication failed")))
        return say("usuario o contraseña no válidos");
    if (code == QLatin1String("3D000")
        || (text.contains(QLatin1String("database \"")) && text.contains(QLatin1String("does not exist"))))
        return say("la base de datos no existe");
    if (code == QLatin1String("42501"))
        return say("el usuario no tiene permiso (%1)").arg(text.trimmed());
    if (text.contains(QLatin1String("server does not support SSL")))
        return say("el servidor no admite TLS, y se exige (sslmode=%1)").arg(config.sslMode);
    if (text.contains(QLatin1String("Connection refused")))
        return say("el servidor no responde en %1:%2").arg(config.address.host).arg(config.address.port);
    if (text.contains(QLatin1String("timeout expired")))
        return say("el servidor no contestó en %1 s").arg(config.connectTimeoutSeconds);
    return text.trimmed();
}

bool PostgresHistoryStore::insertSamples(
    HistoryResolution level, const QVector<RoomSample> &batch)
{
    // One statement may not change a row twice, so two samples of one slice
    // (a batch held through an outage) are merged here first.
    QVector<Row> rows;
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
    const QString statement = mergingInsert(unnestRows());
    for (int first = 0; first < rows.size(); first += rowsPerStatement) {
        QSqlQuery query(database());
        query.prepare(statement);
        bindRows(query, rows.constData() + first, std::min(rowsPerStatement, int(rows.size()) - first));
        if (!query.exec())
            return fail(query.lastError());
    }
    return true;
}

void PostgresHistoryStore::hold(const QVector<RoomSample> &samples)
{
    backlog += samples;
    const qsizetype over = backlog.size() - qMax(config.backlogLimit, 0);
    if (over > 0) {
        backlog.remove(0, over);
        dropped += over;
        droppedUnreported += over;
    }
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
    if (spareIds.isEmpty()) {
        fail(say("sin conexión con el servidor, y sin más números de sala de reserva"));
        return -1;
    }
    const qint64 id = spareIds.takeFirst();
    roomChanges.append({RoomChange::Add, id, name, now});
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
    roomChanges.append({RoomChange::Rename, id, name, 0});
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
    roomChanges.append({RoomChange::Retire, id, QString(), now});
    return true;
}

bool PostgresHistoryStore::reserveIds()
{
    QSqlQuery query(database());
    query.prepare(QStringLiteral("SELECT nextval(pg_get_serial_sequence('rooms', 'id'))"
                                 " FROM generate_series(1, ?)"));
    query.addBindValue(spareIdCount - int(spareIds.size()));
    if (!query.exec())
        return fail(query.lastError());
    while (query.next())
        spareIds.append(query.value(0).toLongLong());
    return true;
}

bool PostgresHistoryStore::applyRoomChanges()
{
    const bool applied = inTransaction([this] {
        for (const RoomChange &change : std::as_const(roomChanges)) {
            QSqlQuery query(database());
            switch (change.kind) {
            case RoomChange::Add:
                query.prepare(QStringLiteral("INSERT INTO rooms (id, name, created) VALUES (?, ?, ?)"));
                query.addBindValue(change.id);
                query.addBindValue(change.name);
                query.addBindValue(change.at);
                break;
            case RoomChange::Rename:
                query.prepare(QStringLiteral("UPDATE rooms SET name = ? WHERE id = ?"));
                query.addBindValue(change.name);
                query.addBindValue(change.id);
                break;
            case RoomChange::Retire:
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
        roomChanges.clear();
    return applied;
}

bool PostgresHistoryStore::write(const QVector<RoomSample> &samples, qint64 now)
{
    lastNow = now;
    if (!mayWrite())
        return false;
    if (!connected && !retryTimer.isActive())
        return fail(errorString());
    hold(samples);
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
    const qsizetype count = backlog.size();
    if (SqlHistoryStore::write(backlog, now)) {
        backlog.clear();
        QSqlQuery notify(database());
        notify.exec(QStringLiteral("NOTIFY ") + QLatin1String(channel));
        if (behind) {
            behind = false;
            QString status = say("Historial: conexión recuperada; %n muestras en espera escritas",
                int(count));
            if (droppedUnreported > 0) {
                status += say("; %n muestras más antiguas se descartaron por falta de espacio",
                    int(droppedUnreported));
            }
            droppedUnreported = 0;
            announce(status);
            quietBatches = 0;
        } else if (!shown.isEmpty() && ++quietBatches == quietBatchesToClear) {
            // The news of the outage has been read by now; all is well again.
            shown.clear();
            emit statusChanged(QString());
        }
        return true;
    }
    if (stillConnected()) {
        // The server is there and refused the samples: they cannot be written.
        backlog.clear();
        return false;
    }
    lose();
    return true;
}

bool PostgresHistoryStore::stillConnected()
{
    if (!database().isOpen())
        return false;
    QSqlQuery probe(database());
    return probe.exec(QStringLiteral("SELECT 1"));
}

void PostgresHistoryStore::lose()
{
    connected = false;
    behind = true;
    resetStatements();
    database().close();
    retryMs = firstRetryMs;
    retryTimer.start(retryMs);
    announce({});
}

void PostgresHistoryStore::retry()
{
    if (connectToServer(lastNow)) {
        connected = true;
        retryMs = firstRetryMs;
        // The rooms first, so that the samples held find them.
        if (!applyRoomChanges()) {
            announce(say("Historial: el servidor rechazó los cambios de salas en espera: %1")
                         .arg(errorString()));
            return;
        }
        if (backlog.isEmpty()) {
            behind = false;
            announce(say("Historial: conexión recuperada"));
        } else if (!writeBacklog(lastNow)) {
            announce(say("Historial: el servidor rechazó las muestras en espera: %1")
                         .arg(errorString()));
        }
        return;
    }
    if (errorString().startsWith(say("otro panel"))) {
        // Someone else records now: the samples held here would double theirs.
        const int lost = backlogSize();
        backlog.clear();
        announce(say("Historial: %1; este panel deja de registrar y descarta %n muestras en espera",
            lost).arg(errorString()));
        return;
    }
    retryMs = std::min(retryMs * 2, longestRetryMs);
    retryTimer.start(retryMs);
    announce({});
}

void PostgresHistoryStore::announce(const QString &status)
{
    QString text = status;
    if (text.isEmpty()) {
        // Waiting for the server: what is held, what was dropped, when the next
        // try is; short, as the status bar has the broker's news beside it.
        text = say("Historial: sin conexión; %n muestras en espera", backlogSize());
        if (droppedUnreported > 0) {
            text += say(", %n más antiguas descartadas por falta de espacio",
                int(droppedUnreported));
        }
        text += say(", reintento en %n s", (retryMs + 999) / 1000);
    }
    if (text == shown)
        return;
    shown = text;
    emit statusChanged(text);
}

bool PostgresHistoryStore::usesTls()
{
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

bool PostgresHistoryStore::importSqlite(const QString &path, qint64 *roomsCopied,
    qint64 *samplesCopied)
{
    qint64 roomCount = 0;
    qint64 sampleCount = 0;
    if (!config.writer || !connected)
        return fail(say("solo un panel que registra y está conectado puede importar"));
    if (!QFileInfo(path).isFile())
        return fail(say("«%1» no existe o no es un archivo").arg(path));

    static std::atomic<int> count{0};
    const QString name = QStringLiteral("climate-import-%1").arg(count++);
    bool ok = false;
    {
        QSqlDatabase source = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        source.setDatabaseName(path);
        // Read only: the file being copied is left exactly as it was.
        source.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        ok = importFrom(source, path, roomCount, sampleCount);
        source.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (roomsCopied)
        *roomsCopied = roomCount;
    if (samplesCopied)
        *samplesCopied = sampleCount;
    return ok;
}

bool PostgresHistoryStore::importFrom(QSqlDatabase &source, const QString &path,
    qint64 &roomCount, qint64 &sampleCount)
{
    const auto foreign = [&] {
        return fail(say("«%1» no es un historial de este panel").arg(path));
    };
    if (!source.open())
        return fail(say("no se puede abrir «%1»: %2").arg(path, source.lastError().text()));
    // A file of an earlier version is read as it is: it is opened read-only.
    int sourceVersion = 0;
    {
        QSqlQuery version(source);
        if (!version.exec(QStringLiteral("SELECT MAX(version) FROM schema_version"))
            || !version.next() || version.value(0).isNull())
            return foreign();
        sourceVersion = version.value(0).toInt();
        if (sourceVersion > schemaVersion) {
            return fail(say("«%1» lo escribió una versión más nueva del programa (esquema %2)")
                            .arg(path)
                            .arg(sourceVersion));
        }
    }

    QSqlDatabase db = database();
    if (!db.transaction())
        return fail(db.lastError());
    const auto abandon = [&](const QSqlError &error) {
        fail(error);
        db.rollback();
        return false;
    };

    // The k-th room of the file with a name and creation time is the k-th room
    // here with them, or a new one: so a second import finds every room it
    // made the first time, rooms of one name included.
    QHash<qint64, qint64> ids;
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
            if (find.next()) {
                ids.insert(rooms.value(0).toLongLong(), find.value(0).toLongLong());
                continue;
            }
            add.addBindValue(roomName);
            add.addBindValue(created);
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
    samples.setForwardOnly(true);
    if (!samples.exec(QStringLiteral("SELECT ") + sampleValues(sourceVersion)
            + QStringLiteral(" FROM samples ORDER BY room_id, resolution, start_utc"))) {
        db.rollback();
        return foreign();
    }
    const QString statement = QStringLiteral("INSERT INTO samples (") + sampleColumns()
        + QStringLiteral(") ") + unnestRows()
        + QStringLiteral(" ON CONFLICT (room_id, resolution, start_utc) DO NOTHING");
    QVector<Row> rows;
    rows.reserve(rowsPerStatement);
    const auto flush = [&] {
        if (rows.isEmpty())
            return true;
        QSqlQuery insert(db);
        insert.prepare(statement);
        bindRows(insert, rows.constData(), int(rows.size()));
        rows.clear();
        if (!insert.exec())
            return fail(insert.lastError());
        sampleCount += std::max(insert.numRowsAffected(), 0);
        return true;
    };
    while (samples.next()) {
        const auto id = ids.constFind(samples.value(0).toLongLong());
        if (id == ids.constEnd())
            continue;
        const Row row{*id, samples.value(1).toInt(), sampleAt(samples, 2)};
        rows.append(row);
        if (rows.size() == rowsPerStatement && !flush()) {
            db.rollback();
            return false;
        }
    }
    if (samples.lastError().isValid()) {
        fail(say("no se puede leer «%1»: %2").arg(path, samples.lastError().text()));
        db.rollback();
        return false;
    }
    if (!flush()) {
        db.rollback();
        return false;
    }
    if (!db.commit())
        return abandon(db.lastError());
    return true;
}
