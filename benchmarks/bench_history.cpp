// The recorded history: what recording adds to a tick, how large the file
// grows, how long a chart takes to open over a month of a large building, and
// what a chart's breaks at gaps add.

#include "benchsupport.h"
#include "historychartwindow.h"
#include "historyplot.h"
#include "historyrecorder.h"
#include "historythread.h"
#include "mainwindow.h"
#include "roomsmodel.h"
#include "sqlitehistorystore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>

namespace {

constexpr qint64 day = 86400;

void stopTimer(MainWindow &window)
{
    for (QTimer *timer : window.findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        timer->stop();
}

HistorySample sampleAt(qint64 start, qint64 ticks, int room)
{
    // A day's swing of CO2 and warmth, different for each room.
    const double phase = double(start % day) / day * 2 * M_PI + room;
    HistorySample s;
    s.start = start;
    s.ticks = ticks;
    const double co2 = 700 + 400 * std::sin(phase);
    s.co2 = {co2, co2 - 35.5, co2 + 41.25, ticks};
    const double temp = 21 + 2 * std::cos(phase);
    s.temp = {temp, temp - 0.4, temp + 0.3, ticks};
    const double noise = 45 + 10 * std::sin(2 * phase);
    s.noise = {noise, noise - 6.1, noise + 7.9, ticks};
    s.fan = 50 + 50 * std::sin(phase);
    return s;
}

std::unique_ptr<SqliteHistoryStore> openStore(const QString &path, qint64 now)
{
    QString error;
    auto store = SqliteHistoryStore::openFile(path, now, &error);
    if (!store)
        qFatal("%s", qPrintable(error));
    return store;
}

// Samples of every room at one level, one batch per time step as recording
// writes them, so that the rooms' rows grow side by side in the file.
void importLevel(HistoryStore &store, const QVector<qint64> &rooms, HistoryResolution level,
    qint64 span, qint64 from, qint64 to)
{
    QVector<RoomSample> batch;
    for (qint64 at = from; at < to; at += span) {
        for (int i = 0; i < rooms.size(); ++i)
            batch.append({rooms.at(i), sampleAt(at, span * 10, i)});
        if (batch.size() >= 20000 || at + span >= to) {
            if (!store.importSamples(level, batch))
                qFatal("%s", qPrintable(store.errorString()));
            batch.clear();
        }
    }
}

// Folds the WAL into the file, so that its size is the history's.
qint64 checkpointedSize(const QString &path)
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("size"));
        db.setDatabaseName(path);
        if (db.open())
            QSqlQuery(db).exec(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)"));
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("size"));
    return QFileInfo(path).size();
}

// A tick of the window over the sample rooms, with the recorder fed after it
// as the program wires it, or without. The clock moves 100 ms per tick, so a
// batch is written every 100 ticks and the roll-ups every 3000, into a real
// file with the default settings.
void BM_TickRecording(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    const bool recording = state.range(1) != 0;
    Bench::RoomFileDir dir(rooms);
    MainWindow window(nullptr);
    stopTimer(window);
    Bench::showAndSettle(window);

    qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    std::unique_ptr<HistoryRecorder> recorder;
    if (recording) {
        const QString path = QFileInfo(dir.filePath()).dir().filePath(QStringLiteral("h.sqlite"));
        const qint64 opened = nowMs / 1000;
        recorder = std::make_unique<HistoryRecorder>(
            [path, opened](QString *error, int *) -> std::unique_ptr<HistoryStore> {
                return SqliteHistoryStore::openFile(path, opened, error);
            },
            10);
        QStringList names;
        for (const room &r : window.roomsModel()->rooms())
            names.append(r.getName());
        recorder->attachRooms(names, nowMs);
    }
    qint64 recordingNanoseconds = 0;
    QElapsedTimer all;
    all.start();
    for (auto _ : state) {
        QMetaObject::invokeMethod(&window, "onTimerTick");
        if (recorder) {
            QElapsedTimer timer;
            timer.start();
            recorder->record(window.roomsModel()->rooms(), {}, nowMs);
            recordingNanoseconds += timer.nsecsElapsed();
        }
        nowMs += 100;
        Bench::settle();
    }
    const qint64 allNanoseconds = all.nsecsElapsed();
    state.counters["per_room"] = Bench::perRoom(rooms);
    state.counters["batches"] = double(state.iterations() / 100);
    // The recorder's own share of the whole, batches, roll-ups and purges
    // included: unlike the totals it does not move with the machine's load.
    state.counters["recording_us_per_tick"]
        = double(recordingNanoseconds) / 1000.0 / double(state.iterations());
    state.counters["recording_share_pct"] = 100.0 * double(recordingNanoseconds) / double(allNanoseconds);
}
BENCHMARK(BM_TickRecording)
    ->ArgNames({"rooms", "recording"})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Args({1000, 0})
    ->Args({1000, 1})
    ->Iterations(6000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// One batch of a 1000-room building as the recorder writes it every interval,
// into a file: the samples, and every 30th batch the five-minute roll-up and
// the purge. The tick's share above is this divided by the ticks of an interval.
void BM_BatchWrite(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    QTemporaryDir dir;
    qint64 now = QDateTime::currentSecsSinceEpoch() / 300 * 300;
    auto store = openStore(dir.filePath(QStringLiteral("batches.sqlite")), now);
    QStringList names;
    for (int i = 0; i < rooms; ++i)
        names.append(QStringLiteral("Sala %1").arg(i));
    const QVector<qint64> ids = store->attachRooms(names, now);
    QVector<RoomSample> batch(rooms);
    for (auto _ : state) {
        for (int i = 0; i < rooms; ++i)
            batch[i] = {ids.at(i), sampleAt(now, 100, i)};
        now += 10;
        if (!store->write(batch, now))
            qFatal("%s", qPrintable(store->errorString()));
    }
    state.counters["per_room"] = Bench::perRoom(rooms);
}
BENCHMARK(BM_BatchWrite)
    ->ArgName("rooms")
    ->Arg(1000)
    ->Iterations(300)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The file after a year of recording, with the default retention: the last
// two days of raw samples, 90 days of five-minute slices and a year of hours;
// and the hours alone, which is what keeps growing year after year.
void BM_FileSizePerRoomYear(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    const bool hoursOnly = state.range(1) != 0;
    QTemporaryDir dir;
    const qint64 now = QDateTime::currentSecsSinceEpoch() / 3600 * 3600;
    double megabytes = 0;
    for (auto _ : state) {
        const QString path = dir.filePath(QStringLiteral("year-%1.sqlite").arg(state.iterations()));
        {
            auto store = openStore(path, now - 365 * day);
            QStringList names;
            for (int i = 0; i < rooms; ++i)
                names.append(QStringLiteral("Sala %1").arg(i));
            const QVector<qint64> ids = store->attachRooms(names, now - 365 * day);
            importLevel(*store, ids, HistoryResolution::Hourly, 3600, now - 365 * day, now);
            if (!hoursOnly) {
                importLevel(*store, ids, HistoryResolution::FiveMinutes, 300, now - 90 * day, now);
                importLevel(*store, ids, HistoryResolution::Raw, 10, now - 2 * day, now);
            }
        }
        megabytes = double(checkpointedSize(path)) / 1e6;
        QFile::remove(path);
    }
    state.counters["MB_per_room"] = megabytes / rooms;
}
BENCHMARK(BM_FileSizePerRoomYear)
    ->ArgNames({"rooms", "hours_only"})
    ->Args({20, 0})
    ->Args({20, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

// A month of 1000 rooms at every level the default retention keeps for it,
// made once and kept in the temporary folder for later runs: some 26 million
// rows, a few GB.
QString monthOfRooms(qint64 &end)
{
    const QString path = QDir::temp().filePath(QStringLiteral("climate-bench-history-30d-1000.sqlite"));
    const QString marker = path + QStringLiteral(".end");
    QFile endFile(marker);
    if (QFileInfo::exists(path) && endFile.open(QIODevice::ReadOnly)) {
        end = endFile.readAll().toLongLong();
        if (end > 0)
            return path;
    }
    QFile::remove(path);
    end = QDateTime::currentSecsSinceEpoch() / 3600 * 3600;
    {
        auto store = openStore(path, end - 30 * day);
        QStringList names;
        for (int i = 0; i < 1000; ++i)
            names.append(QStringLiteral("Sala %1").arg(i));
        const QVector<qint64> ids = store->attachRooms(names, end - 30 * day);
        importLevel(*store, ids, HistoryResolution::Hourly, 3600, end - 30 * day, end);
        importLevel(*store, ids, HistoryResolution::FiveMinutes, 300, end - 30 * day, end);
        importLevel(*store, ids, HistoryResolution::Raw, 10, end - 2 * day, end);
    }
    checkpointedSize(path);
    if (endFile.open(QIODevice::WriteOnly))
        endFile.write(QByteArray::number(end));
    return path;
}

// A reader of the file in a history's thread, as the charts have it.
std::unique_ptr<HistoryThread> readerOf(const QString &path, qint64 now)
{
    return std::make_unique<HistoryThread>([path, now](QString *error, int *) -> std::unique_ptr<HistoryStore> {
        return SqliteHistoryStore::openFile(path, now, error);
    });
}

// Opens the chart of a room over a range and handles events until it is
// drawn: the read in the history's thread, then the chart.
void openAndDraw(HistoryChartWindow &window, HistoryChartWindow::Range range, qint64 end)
{
    window.setClock([end] { return end; });
    window.setRange(range);
    while (window.isLoading())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Bench::showAndSettle(window);
}

// From the command to the first paint of the chart: the samples read, merged
// to one per pixel, handed to the chart, laid out and drawn.
void BM_ChartOpen(benchmark::State &state)
{
    const auto range = HistoryChartWindow::Range(state.range(0));
    qint64 end = 0;
    const QString path = monthOfRooms(end);
    const qint64 room = openStore(path, end)->rooms().at(500).id;
    const auto reader = readerOf(path, end);
    qsizetype samples = 0;
    for (auto _ : state) {
        auto *window = new HistoryChartWindow(reader.get(), room, QStringLiteral("Sala 500"));
        openAndDraw(*window, range, end);
        samples = window->samples().size();
        state.PauseTiming();
        delete window;
        Bench::settle();
        state.ResumeTiming();
    }
    state.counters["samples_read"] = double(samples);
    state.counters["file_GB"] = double(QFileInfo(path).size()) / 1e9;
}
BENCHMARK(BM_ChartOpen)
    ->ArgName("range")
    ->Arg(int(HistoryChartWindow::Range::Day))
    ->Arg(int(HistoryChartWindow::Range::Month))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// A day's chart of one room whose history has gaps of three minutes spread
// over it, each line drawn as series of its own between them: what the runs
// cost beside the unbroken day (gaps 0). 400 gaps is a sensor that falls
// silent every few minutes.
void BM_ChartWithGaps(benchmark::State &state)
{
    const int gaps = int(state.range(0));
    QTemporaryDir dir;
    const qint64 end = QDateTime::currentSecsSinceEpoch() / 3600 * 3600;
    auto store = openStore(dir.filePath(QStringLiteral("gaps.sqlite")), end - day);
    const qint64 room = store->attachRooms({QStringLiteral("Sala")}, end - day).first();
    const qint64 every = gaps > 0 ? day / gaps : day;
    QVector<RoomSample> samples;
    for (qint64 at = end - day; at < end; at += 10) {
        if (gaps > 0 && (at - (end - day)) % every >= every - 180)
            continue;
        samples.append({room, sampleAt(at, 100, 0)});
    }
    if (!store->importSamples(HistoryResolution::Raw, samples))
        qFatal("%s", qPrintable(store->errorString()));
    // The file has one writer at a time, and the reader opens it as one.
    store.reset();
    const auto reader = readerOf(dir.filePath(QStringLiteral("gaps.sqlite")), end);
    QVector<int> runs;
    for (auto _ : state) {
        auto *window = new HistoryChartWindow(reader.get(), room, QStringLiteral("Sala"));
        openAndDraw(*window, HistoryChartWindow::Range::Day, end);
        runs = window->plot()->runCounts();
        state.PauseTiming();
        delete window;
        Bench::settle();
        state.ResumeTiming();
    }
    state.counters["samples"] = double(samples.size());
    state.counters["runs_drawn"] = runs.isEmpty() ? 0 : double(runs.first());
}
BENCHMARK(BM_ChartWithGaps)
    ->ArgName("gaps")
    ->Arg(0)
    ->Arg(10)
    ->Arg(100)
    ->Arg(400)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return Bench::runBenchmarks(argc, argv);
}
