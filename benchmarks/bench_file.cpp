// Reading and writing the room file, next to the bare JSON parse and
// serialisation of the very same bytes.

#include "benchsupport.h"
#include "roomfile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <functional>
#include <map>
#include <memory>

namespace {

// One room file per size, written once and shared by every benchmark of that size.
Bench::RoomFileDir &roomFile(int rooms)
{
    static std::map<int, std::unique_ptr<Bench::RoomFileDir>> files;
    auto &file = files[rooms];
    if (!file)
        file = std::make_unique<Bench::RoomFileDir>(rooms);
    return *file;
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read the room file for the benchmark");
    return file.readAll();
}

// The denominators of the ratios: the bare JSON work, timed between two runs
// of the benchmarked function.
qint64 nanoseconds(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed();
}

void BM_LoadRooms(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    const QString path = roomFile(rooms).filePath();
    const QByteArray bytes = fileBytes(path);
    qint64 load = 0;
    qint64 parse = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QVector<room> loaded = loadRoomsFromFile(path);
        benchmark::DoNotOptimize(loaded.data());
        load += timer.nsecsElapsed();
        // Freeing the rooms is not part of loading them. The bare parse runs
        // between two loads, in the same state of caches and heap.
        state.PauseTiming();
        loaded = {};
        parse += nanoseconds([&] {
            const QJsonDocument document = QJsonDocument::fromJson(bytes);
            benchmark::DoNotOptimize(document.isArray());
        });
        state.ResumeTiming();
    }
    state.counters["per_room"] = Bench::perRoom(rooms);
    state.counters["x_bare_parse"] = double(load) / double(parse);
}
BENCHMARK(BM_LoadRooms)->ArgName("rooms")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BareParse(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    const QByteArray bytes = fileBytes(roomFile(rooms).filePath());
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(bytes).isArray());
    state.counters["per_room"] = Bench::perRoom(rooms);
}
BENCHMARK(BM_BareParse)->ArgName("rooms")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_SaveRooms(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    Bench::RoomFileDir &dir = roomFile(rooms);
    const QVector<room> list = loadRoomsFromFile(dir.filePath());
    const QString path = dir.filePath() + QStringLiteral(".saved");
    const QJsonDocument document = QJsonDocument::fromJson(fileBytes(dir.filePath()));
    qint64 save = 0;
    qint64 serialise = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        benchmark::DoNotOptimize(saveRoomsToFile(list, path));
        save += timer.nsecsElapsed();
        state.PauseTiming();
        serialise += nanoseconds(
            [&] { benchmark::DoNotOptimize(document.toJson(QJsonDocument::Indented).size()); });
        state.ResumeTiming();
    }
    state.counters["per_room"] = Bench::perRoom(rooms);
    state.counters["x_bare_toJson"] = double(save) / double(serialise);
}
BENCHMARK(BM_SaveRooms)->ArgName("rooms")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_BareToJson(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    const QJsonDocument document = QJsonDocument::fromJson(fileBytes(roomFile(rooms).filePath()));
    for (auto _ : state)
        benchmark::DoNotOptimize(document.toJson(QJsonDocument::Indented).size());
    state.counters["per_room"] = Bench::perRoom(rooms);
}
BENCHMARK(BM_BareToJson)->ArgName("rooms")->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runBenchmarks(argc, argv);
}
