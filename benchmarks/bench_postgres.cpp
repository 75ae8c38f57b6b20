// The history in PostgreSQL: sustained recording of many rooms into a local
// server, next to the same samples written one row at a time, and the read
// behind a 24-hour chart of one room among them. The server is the tests'
// own kind, on 127.0.0.1, but syncing to disk as a production one does.

#include "historychartwindow.h"
#include "historythread.h"
#include "postgreshistorystore.h"
#include "postgresserver.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int interval = 10;

TestSupport::PostgresServer *server = nullptr;
int databases = 0;

// A fresh database and a writer on it.
std::unique_ptr<PostgresHistoryStore> openStore(qint64 now, QString *name = nullptr)
{
    const QString database = QStringLiteral("bench_%1").arg(++databases);
    if (!server->createDatabase(database)) {
        std::fprintf(stderr, "%s\n", qPrintable(server->errorString()));
        return nullptr;
    }
    PostgresSettings settings;
    settings.address = *PostgresAddress::parse(server->url(database), nullptr);
    QString error;
    auto store = PostgresHistoryStore::open(settings, now, &error);
    if (!store)
        std::fprintf(stderr, "%s\n", qPrintable(error));
    if (name)
        *name = database;
    return store;
}

QSqlDatabase connectionTo(const QString &database)
{
    const QString name = QStringLiteral("bench-") + database;
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(server->host());
    db.setPort(server->port());
    db.setUserName(server->user());
    db.setPassword(server->password());
    db.setDatabaseName(database);
    if (!db.isOpen() && !db.open())
        std::fprintf(stderr, "%s\n", qPrintable(db.lastError().text()));
    return db;
}

bool run(QSqlQuery &query, const char *statement = nullptr)
{
    // A statement without values goes as it is: QPSQL cannot prepare one.
    if (statement ? query.exec(QLatin1String(statement)) : query.exec())
        return true;
    std::fprintf(stderr, "%s\n", qPrintable(query.lastError().text()));
    return false;
}

QStringList roomNames(int count)
{
    QStringList names;
    for (int i = 0; i < count; ++i)
        names << QStringLiteral("Sala %1").arg(i);
    return names;
}

QVector<RoomSample> batchAt(const QVector<qint64> &ids, qint64 at)
{
    QVector<RoomSample> batch;
    batch.reserve(ids.size());
    for (int i = 0; i < ids.size(); ++i) {
        HistorySample s;
        s.start = at;
        s.ticks = 100;
        const double co2 = 450 + (i * 37 + at / interval) % 900;
        s.co2 = {co2, co2 - 15, co2 + 15, 100};
        s.temp = {20.5 + i % 5, 20.0 + i % 5, 21.0 + i % 5, 100};
        s.noise = {38.0 + i % 20, 30.0 + i % 20, 50.0 + i % 20, 100};
        s.fan = (i * 5) % 101;
        batch.append({ids.at(i), s});
    }
    return batch;
}

const qint64 alignedNow = QDateTime::currentSecsSinceEpoch() / 3600 * 3600;

// One batch of every room's sample, as the recorder writes it each interval,
// for 15 minutes of intervals.
void BM_RecordBatch(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    // Ten minutes before a whole hour: the run crosses it, and so has the
    // roll-ups of three five-minute slices and of one hour among its batches.
    qint64 at = alignedNow - 2 * 3600 - 600;
    auto store = openStore(at);
    if (!store)
        return state.SkipWithError("no store");
    const QVector<qint64> ids = store->attachRooms(roomNames(rooms), at);
    std::vector<double> seconds;
    for (auto _ : state) {
        const QVector<RoomSample> batch = batchAt(ids, at);
        at += interval;
        QElapsedTimer timer;
        timer.start();
        if (!store->write(batch, at))
            return state.SkipWithError(qPrintable(store->errorString()));
        seconds.push_back(timer.nsecsElapsed() / 1e9);
        state.SetIterationTime(seconds.back());
        if (qEnvironmentVariableIsSet("CLIMATE_BENCH_VERBOSE"))
            std::fprintf(stderr, "batch %zu at %lld: %.1f ms\n", seconds.size(), at % 3600, seconds.back() * 1e3);
    }
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0;
    for (const double s : seconds)
        sum += s;
    const double mean = sum / double(seconds.size());
    state.counters["batch_ms"] = mean * 1e3;
    state.counters["p50_ms"] = sorted[sorted.size() / 2] * 1e3;
    state.counters["worst_ms"] = sorted.back() * 1e3;
    state.counters["headroom"] = interval / mean;
    state.counters["headroom_worst"] = interval / sorted.back();
    state.counters["rows_per_s"] = rooms / mean;
}
BENCHMARK(BM_RecordBatch)->Arg(1000)->Arg(10000)->Iterations(90)->UseManualTime()->Unit(benchmark::kMillisecond);

// The baseline: the same batch as one prepared single-row INSERT per sample,
// in one transaction, into a table of the same shape.
void BM_RowAtATime(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    qint64 at = alignedNow - 2 * 3600;
    QString database;
    auto store = openStore(at, &database);
    if (!store)
        return state.SkipWithError("no store");
    const QVector<qint64> ids = store->attachRooms(roomNames(rooms), at);
    QSqlDatabase db = connectionTo(database);
    {
        QSqlQuery copy(db);
        if (!run(copy, "CREATE TABLE plain_samples (LIKE samples INCLUDING ALL)"))
            return state.SkipWithError("no table");
    }
    QSqlQuery insert(db);
    insert.prepare(QStringLiteral("INSERT INTO plain_samples VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    double sum = 0;
    for (auto _ : state) {
        const QVector<RoomSample> batch = batchAt(ids, at);
        at += interval;
        QElapsedTimer timer;
        timer.start();
        db.transaction();
        for (const RoomSample &entry : batch) {
            const HistorySample &s = entry.sample;
            insert.addBindValue(entry.roomId);
            insert.addBindValue(0);
            insert.addBindValue(s.start);
            insert.addBindValue(s.ticks);
            for (const HistoryValue *v : {&s.co2, &s.temp, &s.noise}) {
                insert.addBindValue(v->ticks);
                insert.addBindValue(v->mean);
                insert.addBindValue(v->min);
                insert.addBindValue(v->max);
            }
            insert.addBindValue(s.fan);
            if (!run(insert))
                return state.SkipWithError("insert failed");
        }
        db.commit();
        const double seconds = timer.nsecsElapsed() / 1e9;
        sum += seconds;
        state.SetIterationTime(seconds);
    }
    state.counters["batch_ms"] = sum / double(state.iterations()) * 1e3;
    state.counters["headroom"] = interval / (sum / double(state.iterations()));
}
BENCHMARK(BM_RowAtATime)->Arg(1000)->Arg(10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A day of raw samples of every room, laid down in the order recording
// writes them (every room's sample of one interval, then the next interval),
// and the reads behind a 24-hour chart of one room among them.
struct DayOfRooms
{
    std::unique_ptr<PostgresHistoryStore> store;
    // A reader of the same database in a history's thread, for the chart window.
    std::unique_ptr<HistoryThread> reader;
    QVector<qint64> ids;
    qint64 now = 0;
    QString database;
};

DayOfRooms *dayOfRooms(int rooms, int hours)
{
    static std::unique_ptr<DayOfRooms> day;
    if (day)
        return day.get();
    day = std::make_unique<DayOfRooms>();
    day->now = alignedNow;
    const qint64 from = day->now - qint64(hours) * 3600;
    QString &database = day->database;
    day->store = openStore(from, &database);
    if (!day->store)
        return nullptr;
    day->ids = day->store->attachRooms(roomNames(rooms), from);
    QSqlDatabase db = connectionTo(database);
    QElapsedTimer timer;
    timer.start();
    // Loading without the key and building it after is what a restore does;
    // the rows lie on disk just as recording would have put them.
    for (const char *statement : {"ALTER TABLE samples DROP CONSTRAINT samples_pkey"}) {
        QSqlQuery query(db);
        if (!run(query, statement))
            return nullptr;
    }
    for (int hour = 0; hour < hours; ++hour) {
        QSqlQuery fill(db);
        fill.prepare(QStringLiteral(
            "INSERT INTO samples SELECT r.id, 0, t, 100, 450 + (r.id * 37 + t / 10) % 900,"
            " 435 + (r.id * 37 + t / 10) % 900, 465 + (r.id * 37 + t / 10) % 900,"
            " 21, 20.5, 21.5, 40, 35, 48, r.id % 101"
            " FROM generate_series(CAST(? AS bigint), CAST(? AS bigint), 10) AS t,"
            " LATERAL (SELECT id FROM rooms) AS r"));
        fill.addBindValue(from + hour * 3600);
        fill.addBindValue(from + hour * 3600 + 3590);
        if (!run(fill))
            return nullptr;
    }
    for (const char *statement : {"ALTER TABLE samples ADD PRIMARY KEY (room_id, resolution, start_utc)"
                                  " INCLUDE (ticks, co2_mean, co2_min, co2_max, temp_mean, temp_min,"
                                  " temp_max, noise_mean, noise_min, noise_max, fan_mean)",
             "VACUUM ANALYZE samples"}) {
        QSqlQuery query(db);
        if (!run(query, statement))
            return nullptr;
    }
    std::fprintf(stderr, "loaded %d rooms x %d h of raw samples in %.0f s\n", rooms, hours,
        timer.elapsed() / 1000.0);
    QSqlQuery size(db);
    if (run(size, "SELECT pg_size_pretty(pg_total_relation_size('samples')),"
                  " pg_size_pretty(pg_relation_size('samples_pkey'))")
        && size.next())
        std::fprintf(stderr, "samples: %s in all, %s of it the key's index\n",
            qPrintable(size.value(0).toString()), qPrintable(size.value(1).toString()));
    return day.get();
}

int hoursToLoad()
{
    bool ok = false;
    const int hours = qEnvironmentVariableIntValue("CLIMATE_BENCH_PG_HOURS", &ok);
    return ok && hours > 0 ? hours : 24;
}

void BM_DayOfOneRoom(benchmark::State &state)
{
    DayOfRooms *day = dayOfRooms(int(state.range(0)), hoursToLoad());
    if (!day)
        return state.SkipWithError("no data");
    int room = 0;
    qint64 rows = 0;
    for (auto _ : state) {
        // A different room each time, so that no read finds the last one's pages.
        const qint64 id = day->ids.at((room++ * 7919) % day->ids.size());
        const QVector<HistorySample> samples
            = day->store->samples(id, day->now - 86400, day->now, HistoryResolution::Raw);
        rows = samples.size();
        benchmark::DoNotOptimize(samples.data());
    }
    state.counters["rows"] = double(rows);
    // Which index the reads went through, as the server counts its scans; a
    // session hands its counts in within some ten seconds of going idle.
    QElapsedTimer waited;
    waited.start();
    QString report;
    do {
        QSqlQuery used(connectionTo(day->database));
        if (!run(used, "SELECT indexrelname, idx_scan FROM pg_stat_user_indexes"
                       " WHERE relname = 'samples' ORDER BY indexrelname"))
            break;
        qint64 scans = 0;
        report.clear();
        while (used.next()) {
            report += QStringLiteral("index %1: %2 scans\n")
                          .arg(used.value(0).toString())
                          .arg(used.value(1).toLongLong());
            scans += used.value(1).toLongLong();
        }
        if (scans >= state.iterations())
            break;
        QThread::msleep(100);
    } while (waited.elapsed() < 15000);
    std::fprintf(stderr, "%s", qPrintable(report));
}
BENCHMARK(BM_DayOfOneRoom)->Arg(10000)->Iterations(50)->Unit(benchmark::kMillisecond);

// The chart window itself: built, read in a history's thread, down-sampled
// and drawn for 24 hours.
void BM_DayChartWindow(benchmark::State &state)
{
    DayOfRooms *day = dayOfRooms(int(state.range(0)), hoursToLoad());
    if (!day)
        return state.SkipWithError("no data");
    if (!day->reader) {
        PostgresSettings settings;
        settings.address = *PostgresAddress::parse(server->url(day->database), nullptr);
        settings.writer = false;
        const qint64 now = day->now;
        day->reader = std::make_unique<HistoryThread>(
            [settings, now](QString *error, int *) -> std::unique_ptr<HistoryStore> {
                return PostgresHistoryStore::open(settings, now, error);
            });
    }
    int room = 0;
    for (auto _ : state) {
        const qint64 id = day->ids.at((room++ * 104729 + 17) % day->ids.size());
        HistoryChartWindow window(day->reader.get(), id, QStringLiteral("Sala"));
        window.setClock([day] { return day->now; });
        window.setRange(HistoryChartWindow::Range::Day);
        window.show();
        while (window.isLoading())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents);
        QApplication::processEvents();
        benchmark::DoNotOptimize(window.samples().size());
    }
}
BENCHMARK(BM_DayChartWindow)->Arg(10000)->Iterations(20)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    TestSupport::PostgresServer postgres;
    TestSupport::PostgresServer::Options options;
    options.durable = true;
    // A server given memory for its cache and room for its log, as one for a
    // building would be; the rest as PostgreSQL ships it.
    options.settings << QStringLiteral("shared_buffers = 1GB") << QStringLiteral("max_wal_size = 8GB")
                     << QStringLiteral("maintenance_work_mem = 1GB");
    if (qEnvironmentVariableIsSet("CLIMATE_BENCH_VERBOSE"))
        options.settings << QStringLiteral("shared_preload_libraries = 'auto_explain'")
                         << QStringLiteral("auto_explain.log_min_duration = 200")
                         << QStringLiteral("auto_explain.log_analyze = on");
    if (!postgres.start(options)) {
        std::fprintf(stderr, "the benchmark's PostgreSQL server did not start: %s\n",
            qPrintable(postgres.errorString()));
        return 1;
    }
    server = &postgres;
    qputenv("CLIMATE_HISTORY_PASSWORD", postgres.password().toUtf8());
    benchmark::RunSpecifiedBenchmarks();
    if (qEnvironmentVariableIsSet("CLIMATE_BENCH_VERBOSE"))
        std::fprintf(stderr, "%s\n", qPrintable(postgres.logTail()));
    benchmark::Shutdown();
    return 0;
}
