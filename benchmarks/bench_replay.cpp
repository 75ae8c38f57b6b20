// Seven days of one room sampled every 10 s, replayed through eight rules: six
// million steps of the room's fan control, to the result, to the drawn chart,
// and from an SQLite history to the drawn chart. Next to it, the floor: the
// same steps of adjustAt alone, with nothing kept of them. And the same week
// with the air model: its CO2 carried by the replayed fan, and from an SQLite
// history read in the history's thread to the drawn chart.

#include "benchsupport.h"

#include "airmodel.h"
#include "historythread.h"
#include "replay.h"
#include "replaychart.h"
#include "replayhistory.h"
#include "replayrun.h"
#include "sqlitehistorystore.h"

#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <QTimeZone>
#include <memory>
#include <optional>

namespace {

constexpr int sampleIntervalSeconds = 10;
constexpr int sampleCount = 7 * 24 * 60 * 60 / sampleIntervalSeconds;
constexpr int ruleCount = 8;

const QDateTime weekStart = QDateTime(QDate(2026, 3, 23), QTime(0, 0), Qt::UTC);

// Readings that rise through the day and fall at night, crossing the sample
// room's thresholds both ways, and a fan that wanders.
QVector<ReplaySample> week()
{
    QVector<ReplaySample> samples;
    samples.reserve(sampleCount);
    for (int i = 0; i < sampleCount; ++i) {
        const int minute = (i / 6) % (24 * 60);
        const float co2 = 500 + float(minute % 720);
        const float temp = 16 + float(minute % 600) / 50;
        const float noise = 35 + float(minute % 45);
        samples.append(ReplaySample {weekStart.addSecs(qint64(i) * sampleIntervalSeconds), co2,
            temp, noise, double((i / 30) % 101), sampleIntervalSeconds * 1000});
    }
    return samples;
}

QDateTime weekEnd()
{
    return weekStart.addSecs(qint64(sampleCount) * sampleIntervalSeconds);
}

const QTimeZone madrid("Europe/Madrid");

// A classroom's air: half a change an hour with the fan off, three at 100 %.
AirParameters classroomAir()
{
    AirParameters air;
    air.achFan0 = 0.5;
    air.achFan100 = 3;
    return air;
}

// The replay of the week with the air model, or without it.
void replayWeek(benchmark::State &state, const std::optional<AirParameters> &air)
{
    const room r = Bench::sampleRoom(0, ruleCount);
    const QVector<ReplaySample> samples = week();
    qint64 steps = 0;
    for (auto _ : state) {
        Replay replay(r, samples, weekEnd(), madrid, air);
        replay.run();
        steps = replay.result().steps;
        benchmark::DoNotOptimize(replay.result().replayedAir.ppmHoursAbove1000);
    }
    state.counters["steps"] = double(steps);
    state.counters["ns_per_step"] = benchmark::Counter(
        double(steps), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ReplayWeek(benchmark::State &state)
{
    replayWeek(state, std::nullopt);
}
BENCHMARK(BM_ReplayWeek)->Unit(benchmark::kMillisecond);

// The same steps with the CO2 carried by the model: the generation inferred,
// the model's check under the recorded fan, and every step's CO2.
void BM_ReplayWeekWithAir(benchmark::State &state)
{
    replayWeek(state, classroomAir());
}
BENCHMARK(BM_ReplayWeekWithAir)->Unit(benchmark::kMillisecond);

// The air change estimated from the week's decays, alone.
void BM_EstimateAirChangeWeek(benchmark::State &state)
{
    const QVector<ReplaySample> samples = week();
    for (auto _ : state)
        benchmark::DoNotOptimize(estimateAirChange(samples, AirParameters::defaultOutdoorPpm).air);
}
BENCHMARK(BM_EstimateAirChangeWeek)->Unit(benchmark::kMillisecond);


// The same through the event loop, in the chunks the result dialog runs.
void BM_ReplayWeekOnEventLoop(benchmark::State &state)
{
    const room r = Bench::sampleRoom(0, ruleCount);
    const QVector<ReplaySample> samples = week();
    for (auto _ : state) {
        ReplayRun run(Replay(r, samples, weekEnd(), madrid));
        QEventLoop loop;
        QObject::connect(&run, &ReplayRun::finished, &loop, &QEventLoop::quit);
        run.start();
        loop.exec();
        benchmark::DoNotOptimize(run.replay().result().replayed.meanFanPercent);
    }
}
BENCHMARK(BM_ReplayWeekOnEventLoop)->Unit(benchmark::kMillisecond);

// To the chart: the replay, its lines set and the chart drawn once.
void BM_ReplayWeekToChart(benchmark::State &state)
{
    const room r = Bench::sampleRoom(0, ruleCount);
    const QVector<ReplaySample> samples = week();
    ReplayChart chart;
    chart.resize(900, 400);
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        Replay replay(r, samples, weekEnd(), madrid);
        replay.run();
        chart.setReplay(replay.samples(), replay.result());
        QPainter painter(&image);
        chart.render(&painter);
    }
}
BENCHMARK(BM_ReplayWeekToChart)->Unit(benchmark::kMillisecond);

// A week of the room in an SQLite file of its own, as the recorder leaves it.
class WeekHistory
{
public:
    WeekHistory()
    {
        QString reason;
        store = SqliteHistoryStore::openFile(
            dir.filePath(QStringLiteral("history.sqlite")), weekStart.toSecsSinceEpoch(), &reason);
        if (!store) {
            error = reason;
            return;
        }
        store->setRetention(HistoryRetention {0, 0, 0});
        id = store->addRoom(QStringLiteral("Aula 1"), weekStart.toSecsSinceEpoch());
        QVector<RoomSample> rows;
        for (const ReplaySample &s : week()) {
            HistorySample h;
            h.start = s.time.toSecsSinceEpoch();
            h.ticks = 100;
            h.co2 = {s.co2, s.co2, s.co2, 100};
            h.temp = {s.temp, s.temp, s.temp, 100};
            h.noise = {s.noise, s.noise, s.noise, 100};
            h.fan = s.fanPercent;
            rows.append({id, h});
        }
        if (!store->importSamples(HistoryResolution::Raw, rows))
            error = store->errorString();
    }

    RecordedHistory read() const
    {
        return recordedHistory(*store, id, weekStart, weekEnd(), sampleIntervalSeconds);
    }

    QString path() const { return dir.filePath(QStringLiteral("history.sqlite")); }
    qint64 roomId() const { return id; }

    QString error;

private:
    QTemporaryDir dir;
    std::unique_ptr<SqliteHistoryStore> store;
    qint64 id = -1;
};

// The week read from the file as the dialog reads it, alone.
void BM_ReadWeekFromHistory(benchmark::State &state)
{
    const WeekHistory history;
    if (!history.error.isEmpty()) {
        state.SkipWithError(qPrintable(history.error));
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(history.read().samples.size());
}
BENCHMARK(BM_ReadWeekFromHistory)->Unit(benchmark::kMillisecond);

// To the chart from the history: the week read, replayed, its lines set and
// the chart drawn once.
void BM_ReplayWeekFromHistoryToChart(benchmark::State &state)
{
    const WeekHistory history;
    if (!history.error.isEmpty()) {
        state.SkipWithError(qPrintable(history.error));
        return;
    }
    const room r = Bench::sampleRoom(0, ruleCount);
    ReplayChart chart;
    chart.resize(900, 400);
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        Replay replay(r, history.read().samples, weekEnd(), madrid);
        replay.run();
        chart.setReplay(replay.samples(), replay.result());
        QPainter painter(&image);
        chart.render(&painter);
    }
}
BENCHMARK(BM_ReplayWeekFromHistoryToChart)->Unit(benchmark::kMillisecond);

// As the window does it: the week read in the history's thread while the
// window's thread waits on its event loop, the air change estimated, the
// replay with the air model in the window's chunks, both charts set and
// drawn once at the window's width.
void BM_ReadReplayChartWeekWithAir(benchmark::State &state)
{
    const WeekHistory history;
    if (!history.error.isEmpty()) {
        state.SkipWithError(qPrintable(history.error));
        return;
    }
    const QString file = history.path();
    HistoryThread thread([file](QString *error, int *) -> std::unique_ptr<HistoryStore> {
        return SqliteHistoryStore::openReadOnly(file, error);
    });
    const HistorySource source = historySourceFor(&thread, history.roomId(), sampleIntervalSeconds);
    const room r = Bench::sampleRoom(0, ruleCount);
    ReplayChart chart;
    chart.resize(858, 500);
    QImage image(chart.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        QEventLoop loop;
        std::unique_ptr<ReplayRun> run;
        source(QString(), weekStart, weekEnd(), &loop, [&](const RecordedHistory &recorded) {
            AirParameters air = estimateAirChange(recorded.samples, AirParameters::defaultOutdoorPpm).air;
            if (!air.isComplete())
                air = classroomAir();
            run = std::make_unique<ReplayRun>(Replay(r, recorded.samples, weekEnd(), madrid, air));
            QObject::connect(run.get(), &ReplayRun::finished, &loop, [&] {
                chart.setReplay(run->replay().samples(), run->replay().result());
                QPainter painter(&image);
                chart.render(&painter);
                loop.quit();
            });
            run->start();
        });
        loop.exec();
    }
}
BENCHMARK(BM_ReadReplayChartWeekWithAir)->Unit(benchmark::kMillisecond);

// The floor: every step's adjustAt with the readings set at each sample and
// the time of day counted on, nothing summed, no zone looked up.
void BM_RuleEvaluationFloor(benchmark::State &state)
{
    room r = Bench::sampleRoom(0, ruleCount);
    const QVector<ReplaySample> samples = week();
    constexpr int stepsPerSample = sampleIntervalSeconds * 1000 / Replay::stepMs;
    constexpr int msPerDay = 24 * 60 * 60 * 1000;
    for (auto _ : state) {
        r.forceAdjust(int(samples.constFirst().fanPercent));
        int msOfDay = 0;
        for (const ReplaySample &s : samples) {
            r.setReadings(s.co2, s.temp, s.noise);
            for (int i = 0; i < stepsPerSample; ++i) {
                r.adjustAt(QTime::fromMSecsSinceStartOfDay(msOfDay));
                benchmark::DoNotOptimize(r.getFanPercent());
                msOfDay += Replay::stepMs;
                if (msOfDay >= msPerDay)
                    msOfDay -= msPerDay;
            }
        }
    }
    const double steps = double(sampleCount) * stepsPerSample;
    state.counters["steps"] = steps;
    state.counters["ns_per_step"] = benchmark::Counter(
        steps, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RuleEvaluationFloor)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runBenchmarks(argc, argv);
}
