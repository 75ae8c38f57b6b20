#include "airmodel.h"
#include "historyrecorder.h"
#include "replay.h"
#include "replayhistory.h"
#include "sqlitehistorystore.h"
#include "testtimes.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <limits>
#include <memory>
#include <utility>

// The air model against a room whose air is known: a classroom simulated
// every 100 ms by the mass balance, its fan driven by the core's rules and
// recorded by the dashboard's recorder into a real SQLite history.

namespace {

constexpr double outdoor = 420;

using TestSupport::utc;

// Ventilates from 08:00 to 16:00: by day the fan goes up while CO2 is above
// maxCo2 and, when it switches, down while it is not (a minimum temperature
// the room never reaches); from 16:00 to 08:00 it goes down.
QVector<rule> schoolRules(float maxCo2, bool switches)
{
    return {rule(maxCo2, 40, switches ? 25 : 0, 100, QTime(8, 0), QTime(15, 59)),
        rule(5000, 40, 50, 100, QTime(16, 0), QTime(7, 59))};
}

room roomWith(const QVector<rule> &rules)
{
    room r(QStringLiteral("Aula 2A"));
    for (const rule &each : rules)
        r.addRule(each);
    return r;
}

// A classroom of known air: its volume, its air change at 0 and 100 %, 25
// people from 08:00 to 12:00 and from 13:00 to 16:30, each breathing out 18
// litres of CO2 an hour, and a sensor off by up to 3 ppm either way.
struct Classroom
{
    double volume = 180; // m3
    double achFan0 = 0.5;
    double achFan100 = 3;
    int people = 25;

    double generation(const QTime &at) const
    {
        const int minute = at.hour() * 60 + at.minute();
        const bool occupied = (minute >= 8 * 60 && minute < 12 * 60)
            || (minute >= 13 * 60 && minute < 16 * 60 + 30);
        // ppm per second: people * m3/s over the volume, in millionths.
        return occupied ? people * 0.018 / 3600 / volume * 1e6 : 0;
    }

    AirParameters air() const
    {
        AirParameters parameters;
        parameters.achFan0 = achFan0;
        parameters.achFan100 = achFan100;
        return parameters;
    }

    // A day from midnight UTC under the rules, every 100 ms. Each tick the
    // sensor reads, the rules move the fan, and the air follows the fan for
    // 100 ms. The recorder, when given, keeps every tick; samples receives
    // the 10-second means as the recorder makes them.
    void simulate(const QDateTime &from, const QVector<rule> &rules, HistoryRecorder *recorder,
        QVector<ReplaySample> *samples) const
    {
        QRandomGenerator noise(7);
        QVector<room> rooms {roomWith(rules)};
        const AirParameters parameters = air();
        double co2 = outdoor;
        double co2Sum = 0;
        double fanSum = 0;
        const qint64 first = from.toMSecsSinceEpoch();
        for (qint64 tick = 0; tick < 24 * 36000; ++tick) {
            const qint64 ms = first + tick * 100;
            const QTime at = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).time();
            const float measured = float(co2 + noise.bounded(6.0) - 3);
            rooms[0].setReadings(measured, 21, 40);
            rooms[0].adjustAt(at);
            if (recorder)
                recorder->record(rooms, {}, ms);
            const int fan = rooms[0].getFanPercent();
            co2Sum += measured;
            fanSum += fan;
            if (tick % 100 == 99 && samples) {
                samples->append(ReplaySample {QDateTime::fromMSecsSinceEpoch(ms - 9900, Qt::UTC),
                    float(co2Sum / 100), 21, 40, fanSum / 100, 10000});
                co2Sum = 0;
                fanSum = 0;
            }
            co2 += (generation(at) - parameters.ratePerSecond(fan) * (co2 - outdoor)) * 0.1;
        }
    }
};

struct Recorded
{
    QVector<ReplaySample> samples;
    QString error;
};

// The day under the rules, recorded into an SQLite file and read back as the
// replay reads it.
Recorded recordDay(const Classroom &classroom, const QVector<rule> &rules, const QString &path,
    const QDateTime &from)
{
    Recorded recorded;
    const QDateTime to = from.addDays(1);
    qint64 id = -1;
    {
        HistoryRecorder recorder(
            [path, from](QString *error, int *) -> std::unique_ptr<HistoryStore> {
                auto store = SqliteHistoryStore::openFile(path, from.toSecsSinceEpoch(), error);
                // Every level kept, so that a history of long ago stays to be read.
                if (store)
                    store->setRetention(HistoryRetention {0, 0, 0});
                return store;
            },
            10);
        if (!recorder.attachRooms({QStringLiteral("Aula 2A")}, from.toMSecsSinceEpoch())) {
            recorded.error = QStringLiteral("the recorder did not attach its room");
            return recorded;
        }
        classroom.simulate(from, rules, &recorder, nullptr);
        recorder.flush(to.toMSecsSinceEpoch());
        if (!QTest::qWaitFor([&recorder] { return recorder.roomId(0) >= 0; })) {
            recorded.error = QStringLiteral("the history gave the room no id");
            return recorded;
        }
        id = recorder.roomId(0);
        // Gone, the recorder has written everything and closed the file.
    }
    QString error;
    const auto store = SqliteHistoryStore::openReadOnly(path, &error);
    if (!store) {
        recorded.error = error;
        return recorded;
    }
    const RecordedHistory history = recordedHistory(*store, id, from, to, 10);
    recorded.samples = history.samples;
    recorded.error = history.errorString;
    return recorded;
}

QVector<double> co2Of(const QVector<ReplaySample> &samples)
{
    QVector<double> values;
    for (const ReplaySample &s : samples)
        values.append(double(s.co2));
    return values;
}

QVector<double> fanOf(const QVector<ReplaySample> &samples)
{
    QVector<double> values;
    for (const ReplaySample &s : samples)
        values.append(s.fanPercent);
    return values;
}

double relativeError(double value, double expected)
{
    return std::abs(value - expected) / std::abs(expected);
}

// Samples every 10 s from co2At(second) and fanAt(second).
template<typename Co2, typename Fan>
QVector<ReplaySample> samplesOf(int count, Co2 co2At, Fan fanAt)
{
    const QDateTime from = utc("2026-03-02T00:00:00");
    QVector<ReplaySample> samples;
    for (int i = 0; i < count; ++i)
        samples.append(ReplaySample {
            from.addSecs(i * 10), float(co2At(i * 10)), 21, 40, fanAt(i * 10), 10000});
    return samples;
}

} // namespace

Q_DECLARE_METATYPE(Classroom)
Q_DECLARE_METATYPE(ReplaySample)
Q_DECLARE_METATYPE(AirFigures)

class tst_AirModel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void estimatorRecoversTheAirChange_data();
    void estimatorRecoversTheAirChange();
    void replayPredictsAnotherRuleSet_data();
    void replayPredictsAnotherRuleSet();
    void decaysFound_data();
    void decaysFound();
    void figures_data();
    void figures();
    void withoutTheAirTheCo2IsTheRecorded();

private:
    QString path() const { return dir->filePath(QStringLiteral("history.sqlite")); }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_AirModel::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_AirModel::estimatorRecoversTheAirChange_data()
{
    QTest::addColumn<Classroom>("classroom");
    QTest::newRow("classroom: 0.5 and 3 air changes an hour") << Classroom {};
    QTest::newRow("leaky hall, strong fan: 1.2 and 6") << Classroom {400, 1.2, 6, 60};
    QTest::newRow("small office, weak fan: 0.3 and 1.5") << Classroom {60, 0.3, 1.5, 4};
}

void tst_AirModel::estimatorRecoversTheAirChange()
{
    QFETCH(Classroom, classroom);
    // The fan stays up from the first 1000 ppm until 16:00: the room empties
    // at noon under the fan at 100 % and at 16:30 with it at 0 %.
    const Recorded recorded
        = recordDay(classroom, schoolRules(1000, false), path(), utc("2026-03-02T00:00:00"));
    QVERIFY2(recorded.error.isEmpty(), qPrintable(recorded.error));
    QCOMPARE(recorded.samples.size(), 8640);

    const AirChangeEstimate estimate = estimateAirChange(recorded.samples, outdoor);
    QVERIFY(estimate.decays.size() >= 2);
    qInfo("estimated %.3f and %.3f air changes an hour from %lld decays",
        estimate.air.achFan0, estimate.air.achFan100, qlonglong(estimate.decays.size()));
    QVERIFY2(relativeError(estimate.air.achFan0, classroom.achFan0) < 0.1,
        qPrintable(QString::number(estimate.air.achFan0)));
    QVERIFY2(relativeError(estimate.air.achFan100, classroom.achFan100) < 0.1,
        qPrintable(QString::number(estimate.air.achFan100)));
}

void tst_AirModel::replayPredictsAnotherRuleSet_data()
{
    QTest::addColumn<QVector<rule>>("recordedRules");
    QTest::addColumn<QVector<rule>>("triedRules");
    QTest::addColumn<bool>("airGiven");
    // Under the switch the fan falls as soon as CO2 does, so the room only
    // ever empties with the fan off: its air at 100 % is then given.
    QTest::newRow("recorded held up from 1000 ppm, tried switching at 1150, air estimated")
        << schoolRules(1000, false) << schoolRules(1150, true) << false;
    QTest::newRow("recorded held up from 1000 ppm, tried with the fan off, air estimated")
        << schoolRules(1000, false) << schoolRules(5000, false) << false;
    QTest::newRow("recorded switching at 1150, tried held up from 1000, air given")
        << schoolRules(1150, true) << schoolRules(1000, false) << true;
}

void tst_AirModel::replayPredictsAnotherRuleSet()
{
    QFETCH(QVector<rule>, recordedRules);
    QFETCH(QVector<rule>, triedRules);
    QFETCH(bool, airGiven);
    const Classroom classroom;
    const QDateTime from = utc("2026-03-02T00:00:00");
    const Recorded recorded = recordDay(classroom, recordedRules, path(), from);
    QVERIFY2(recorded.error.isEmpty(), qPrintable(recorded.error));

    AirParameters air = airGiven ? classroom.air() : estimateAirChange(recorded.samples, outdoor).air;
    QVERIFY(air.isComplete());
    Replay replay(roomWith(triedRules), recorded.samples, from.addDays(1), QTimeZone::utc(), air);
    replay.run();
    const ReplayResult &result = replay.result();
    QVERIFY(result.airModelled);
    // The model under the recorded fan follows the recorded CO2.
    QVERIFY2(result.airRmsPpm < 50, qPrintable(QString::number(result.airRmsPpm)));

    // What the room really does under the rules tried.
    QVector<ReplaySample> truth;
    classroom.simulate(from, triedRules, nullptr, &truth);
    QCOMPARE(truth.size(), result.replayedCo2.size());
    const AirFigures expected = airFigures(
        co2Of(truth), fanOf(truth), result.sampleSeconds, result.runStarts, outdoor);
    QVERIFY(expected.ppmHoursAbove1000 > 100);
    qInfo("ppm-hours above 1000: %.1f recorded, %.1f predicted, %.1f simulated; model RMS %.1f ppm",
        result.recordedAir.ppmHoursAbove1000, result.replayedAir.ppmHoursAbove1000,
        expected.ppmHoursAbove1000, result.airRmsPpm);
    QVERIFY2(relativeError(result.replayedAir.ppmHoursAbove1000, expected.ppmHoursAbove1000) < 0.05,
        qPrintable(QStringLiteral("%1 ppm·h predicted, %2 simulated")
                       .arg(result.replayedAir.ppmHoursAbove1000)
                       .arg(expected.ppmHoursAbove1000)));
    double squares = 0;
    for (int i = 0; i < truth.size(); ++i) {
        const double d = result.replayedCo2.at(i) - double(truth.at(i).co2);
        squares += d * d;
    }
    const double rms = std::sqrt(squares / double(truth.size()));
    qInfo("predicted against simulated CO2: RMS %.1f ppm", rms);
    QVERIFY2(rms < 50, qPrintable(QStringLiteral("RMS %1 ppm").arg(rms)));
    // And the prediction is not the record: the rules tried change the air.
    QVERIFY(std::abs(result.replayedAir.ppmHoursAbove1000 - result.recordedAir.ppmHoursAbove1000)
        > 0.05 * expected.ppmHoursAbove1000);
}

void tst_AirModel::decaysFound_data()
{
    QTest::addColumn<QVector<ReplaySample>>("samples");
    QTest::addColumn<double>("achFan0");
    QTest::addColumn<double>("achFan100");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto decay = [](double ach, double from) {
        return [ach, from](int s) { return outdoor + (from - outdoor) * std::exp(-ach * s / 3600.0); };
    };
    const auto fan = [](double percent) { return [percent](int) { return percent; }; };

    QTest::newRow("one decay at 0 %: that end alone")
        << samplesOf(360, decay(0.8, 1500), fan(0)) << 0.8 << nan;
    QTest::newRow("one decay at 100 %: that end alone")
        << samplesOf(360, decay(4, 1500), fan(100)) << nan << 4.0;
    QTest::newRow("one decay at 50 %: neither end")
        << samplesOf(360, decay(2, 1500), fan(50)) << nan << nan;
    // 1 ACH at 0 %, 5 at 100 %: 3 at 50 %.
    QTest::newRow("decays at 0 and 50 %: the line through them")
        << samplesOf(720, [&](int s) { return s < 3600 ? decay(1, 1500)(s) : decay(3, 1500)(s - 3600); },
               [](int s) { return s < 3600 ? 0.0 : 50.0; })
        << 1.0 << 5.0;
    QTest::newRow("rising CO2: no decay")
        << samplesOf(360, [](int s) { return 500 + s * 0.2; }, fan(0)) << nan << nan;
    // Settling towards 900 ppm under the fan: it falls, ever more slowly.
    QTest::newRow("an occupied room settling: no decay")
        << samplesOf(360, [](int s) { return 900 + 600 * std::exp(-6 * s / 3600.0); }, fan(100))
        << nan << nan;
    QTest::newRow("a fall of five minutes: too short")
        << samplesOf(30, decay(3, 1500), fan(100)) << nan << nan;
    QTest::newRow("a fan that moves during the fall: no decay")
        << samplesOf(360, decay(2, 1500), [](int s) { return double(s / 60 % 2 * 40); }) << nan
        << nan;
}

void tst_AirModel::decaysFound()
{
    QFETCH(QVector<ReplaySample>, samples);
    QFETCH(double, achFan0);
    QFETCH(double, achFan100);
    const AirParameters air = estimateAirChange(samples, outdoor).air;
    for (const auto &[found, expected] :
        {std::pair {air.achFan0, achFan0}, std::pair {air.achFan100, achFan100}}) {
        if (std::isnan(expected))
            QVERIFY2(std::isnan(found), qPrintable(QString::number(found)));
        else
            QVERIFY2(relativeError(found, expected) < 0.02, qPrintable(QString::number(found)));
    }
}

void tst_AirModel::figures_data()
{
    QTest::addColumn<QVector<double>>("co2");
    QTest::addColumn<QVector<double>>("fan");
    QTest::addColumn<QVector<int>>("runStarts");
    QTest::addColumn<AirFigures>("expected");
    // Each sample lasts a quarter of an hour.
    AirFigures above;
    above.hours = 1;
    above.ppmHoursAbove1000 = (200 + 400.5) * 0.25;
    above.fanEnergyHours = 0.25 * (1 + 1 + 0.125);
    above.fanChangesPerHour = 2;
    above.bandShares = {0.25, 0.25, 0.25, 0.25};
    // Above 420: 280 in I, 580 and 780 in II, 980.5 in III.
    above.categoryShares = {0.25, 0.5, 0.25, 0};
    QTest::newRow("one sample in each band")
        << QVector<double> {700, 1000, 1200, 1400.5} << QVector<double> {100, 100, 50, 0}
        << QVector<int> {0} << above;

    AirFigures gap = above;
    // The fan's change across the gap is no change of the control's.
    gap.fanChangesPerHour = 1;
    QTest::newRow("a gap between samples")
        << QVector<double> {700, 1000, 1200, 1400.5} << QVector<double> {100, 100, 50, 0}
        << QVector<int> {0, 2} << gap;

    AirFigures unmeasured;
    unmeasured.hours = 1;
    unmeasured.ppmHoursAbove1000 = 1000 * 0.25;
    unmeasured.categoryShares = {0, 0, 0, 1};
    unmeasured.bandShares = {0, 0, 0, 1};
    QTest::newRow("CO2 not measured: shares of the time it was")
        << QVector<double> {2000, qQNaN(), qQNaN(), qQNaN()} << QVector<double> {0, 0, 0, 0}
        << QVector<int> {0} << unmeasured;
}

void tst_AirModel::figures()
{
    QFETCH(QVector<double>, co2);
    QFETCH(QVector<double>, fan);
    QFETCH(QVector<int>, runStarts);
    QFETCH(AirFigures, expected);
    const AirFigures f = airFigures(co2, fan, QVector<double>(co2.size(), 900), runStarts, outdoor);
    QCOMPARE(f.hours, expected.hours);
    QCOMPARE(f.ppmHoursAbove1000, expected.ppmHoursAbove1000);
    QCOMPARE(f.fanEnergyHours, expected.fanEnergyHours);
    QCOMPARE(f.fanChangesPerHour, expected.fanChangesPerHour);
    for (std::size_t k = 0; k < 4; ++k) {
        QCOMPARE(f.bandShares.at(k), expected.bandShares.at(k));
        QCOMPARE(f.categoryShares.at(k), expected.categoryShares.at(k));
    }
}

void tst_AirModel::withoutTheAirTheCo2IsTheRecorded()
{
    // No decay to estimate from, nothing given: the replay tells the fan
    // alone, as before, and says the air was not modelled.
    const QVector<ReplaySample> samples
        = samplesOf(360, [](int s) { return 900 + s * 0.1; }, [](int) { return 0.0; });
    const AirParameters air = estimateAirChange(samples, outdoor).air;
    QVERIFY(!air.isComplete());
    Replay replay(roomWith(schoolRules(1000, true)), samples, samples.constLast().time.addSecs(10),
        QTimeZone::utc(), air);
    replay.run();
    QVERIFY(!replay.result().airModelled);
    QVERIFY(std::isnan(replay.result().airRmsPpm));
    QCOMPARE(replay.result().replayedCo2, co2Of(replay.samples()));

    // Nor with the air known but no CO2 ever measured.
    QVector<ReplaySample> noCo2 = samples;
    for (ReplaySample &s : noCo2)
        s.co2 = float(qQNaN());
    Replay blind(roomWith(schoolRules(1000, true)), noCo2, noCo2.constLast().time.addSecs(10),
        QTimeZone::utc(), Classroom().air());
    blind.run();
    QVERIFY(!blind.result().airModelled);
}

QTEST_GUILESS_MAIN(tst_AirModel)
#include "tst_airmodel.moc"
