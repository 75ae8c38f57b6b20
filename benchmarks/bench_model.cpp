// The room's side of a tick, next to the cost of what it cannot avoid: the
// three draws of the random walk and the one clock reading of the fan control.

#include "benchsupport.h"
#include "roomsmodel.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QTime>

namespace {

constexpr int roomCount = 1000;

void stepEveryRoom(benchmark::State &state, QVector<room> &rooms)
{
    for (auto _ : state) {
        for (room &r : rooms) {
            r.updateInfo();
            r.adjust();
        }
        benchmark::DoNotOptimize(rooms.data());
    }
    state.counters["per_room"] = Bench::perRoom(int(rooms.size()));
}

void BM_ModelStep(benchmark::State &state)
{
    QVector<room> rooms = Bench::sampleRooms(roomCount, int(state.range(0)));
    stepEveryRoom(state, rooms);
}
BENCHMARK(BM_ModelStep)->ArgName("rules")->Arg(0)->Arg(2)->Arg(8);

// The same with every rule proportional to the CO2: its step, and the
// monotonic clock read once per room beside the time of day.
void BM_ModelStepProportional(benchmark::State &state)
{
    QVector<room> rooms = Bench::sampleRooms(roomCount, 0);
    for (room &r : rooms) {
        for (int i = 0; i < state.range(0); ++i)
            r.addRule(rule::co2Proportional(QTime(0, 0), QTime(), 800, 1400, 20, 100));
    }
    stepEveryRoom(state, rooms);
}
BENCHMARK(BM_ModelStepProportional)->ArgName("rules")->Arg(1)->Arg(2)->Arg(8);

// The same step of every room through the rooms model, as the window ticks
// it: with the rules held or not looked up per room, and the one dataChanged
// over the whole list, heard by nobody here.
void BM_RoomsModelTick(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    RoomsModel model;
    model.resetRooms(Bench::sampleRooms(rooms, 2));
    for (auto _ : state)
        model.tick();
    state.counters["per_room"] = Bench::perRoom(rooms);
}
BENCHMARK(BM_RoomsModelTick)->ArgName("rooms")->Arg(1000)->Arg(10000);

// A live tick of 10,000 rooms with every CO2 measured, without and with the
// CO2 alarms: with them, each room's alarm is stepped, a third of the rooms
// at or above the threshold (their alarms standing after the first tick).
void BM_LiveTickAlarms(benchmark::State &state)
{
    constexpr int rooms = 10000;
    RoomsModel model;
    model.setTickMode(RoomsModel::TickMode::Live);
    model.resetRooms(Bench::sampleRooms(rooms, 2));
    if (state.range(0)) {
        Co2AlarmSettings settings;
        settings.delayMs = 0;
        model.setAlarmSettings(settings);
    }
    for (int row = 0; row < rooms; ++row) {
        model.setReadings(row, row % 3 == 0 ? 1500 : 800, 21, 40);
        model.setReadingsStatus(row, ReadingsStatus::all(ReadingState::Measured));
    }
    QLoggingCategory::setFilterRules(QStringLiteral("climate.alarm.info=false"));
    for (auto _ : state)
        model.tick();
    state.counters["per_room"] = Bench::perRoom(rooms);
}
BENCHMARK(BM_LiveTickAlarms)->ArgName("alarms")->Arg(0)->Arg(1);

// The floor of a model step: the three draws and one clock reading.
void BM_DrawsAndClock(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < roomCount; ++i) {
            benchmark::DoNotOptimize(QRandomGenerator::global()->bounded(-500, 500));
            benchmark::DoNotOptimize(QRandomGenerator::global()->bounded(-50, 50));
            benchmark::DoNotOptimize(QRandomGenerator::global()->bounded(-100, 100));
            benchmark::DoNotOptimize(QTime::currentTime());
        }
    }
    state.counters["per_room"] = Bench::perRoom(roomCount);
}
BENCHMARK(BM_DrawsAndClock);

// The same with the clock read as the model now reads it for each room: the
// wall clock in milliseconds since the epoch, its UTC offset worked out once a
// second.
void BM_DrawsAndRawClock(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < roomCount; ++i) {
            benchmark::DoNotOptimize(QRandomGenerator::global()->bounded(-500, 500));
            benchmark::DoNotOptimize(QRandomGenerator::global()->bounded(-50, 50));
            benchmark::DoNotOptimize(QRandomGenerator::global()->bounded(-100, 100));
            benchmark::DoNotOptimize(QDateTime::currentMSecsSinceEpoch());
        }
    }
    state.counters["per_room"] = Bench::perRoom(roomCount);
}
BENCHMARK(BM_DrawsAndRawClock);

// The two halves of the floor on their own.
void BM_ThreeDraws(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < roomCount; ++i) {
            benchmark::DoNotOptimize(QRandomGenerator::global()->bounded(-500, 500));
            benchmark::DoNotOptimize(QRandomGenerator::global()->bounded(-50, 50));
            benchmark::DoNotOptimize(QRandomGenerator::global()->bounded(-100, 100));
        }
    }
    state.counters["per_room"] = Bench::perRoom(roomCount);
}
BENCHMARK(BM_ThreeDraws);

void BM_ClockRead(benchmark::State &state)
{
    for (auto _ : state) {
        for (int i = 0; i < roomCount; ++i)
            benchmark::DoNotOptimize(QTime::currentTime());
    }
    state.counters["per_room"] = Bench::perRoom(roomCount);
}
BENCHMARK(BM_ClockRead);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runBenchmarks(argc, argv);
}
