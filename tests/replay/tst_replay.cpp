#include "replay.h"
#include "replayrun.h"
#include "testtimes.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

#include <utility>

// A replay steps a copy of a room every 100 ms through recorded readings; the
// fan curves below are worked out by hand from the rules, step by step.

Q_DECLARE_METATYPE(ReplaySample)

namespace {

using Rules = QVector<rule>;
using Samples = QVector<ReplaySample>;
using Curve = QVector<int>;
using Means = QVector<double>;

using TestSupport::utc;

QTime at(const char *text)
{
    return QTime::fromString(QString::fromLatin1(text), QStringLiteral("HH:mm:ss.zzz"));
}

ReplaySample sample(
    const char *time, float co2, float noise = 40, double fan = 0, qint64 spanMs = 0)
{
    return ReplaySample {utc(time), co2, 22, noise, fan, spanMs};
}

// Raises the fan while CO2 is above 1000 ppm.
rule raising(const char *start, const char *stop)
{
    return rule(1000, 40, 0, 100, at(start), at(stop));
}

// Lowers the fan while noise is above 70 dB, unless CO2 is above 2000 ppm.
rule lowering(const char *start, const char *stop)
{
    return rule(2000, 40, 0, 70, at(start), at(stop));
}

// Its target from the CO2, 20 % at 800 ppm to 100 % at 1400, all day; one
// point of fan per 100 ms step.
rule proportional()
{
    rule r = rule::co2Proportional(at("00:00:00.000"), at("23:59:59.999"), 800, 1400, 20, 100);
    r.ramp_per_second = 10;
    return r;
}

room roomWith(const Rules &rules)
{
    room r(QStringLiteral("Aula 2A"));
    for (const rule &each : rules)
        r.addRule(each);
    return r;
}

QTimeZone zoneNamed(const QByteArray &id)
{
    const QTimeZone zone(id);
    if (!zone.isValid())
        qFatal("The time zone %s is unknown: the package tzdata must be installed", id.constData());
    return zone;
}

// A week of one room every 10 s: CO2 that rises through the day and falls at
// night, noise in the lessons, a fan that wanders.
Samples week(const QDateTime &from)
{
    Samples samples;
    const int count = 7 * 24 * 360;
    samples.reserve(count);
    for (int i = 0; i < count; ++i) {
        const int minuteOfDay = (i / 6) % (24 * 60);
        const float co2 = 600 + float(minuteOfDay % 480);
        const float noise = minuteOfDay % 90 < 45 ? 75 : 40;
        samples.append(ReplaySample {
            from.addSecs(qint64(i) * 10), co2, 22, noise, double((i / 30) % 101), 10000});
    }
    return samples;
}

Rules weekRules()
{
    return {raising("08:00:00.000", "14:00:00.000"), lowering("09:00:00.000", "17:00:00.000"),
        raising("22:00:00.000", "06:00:00.000"), lowering("00:00:00.000", "23:59:00.000")};
}

} // namespace

class tst_Replay : public QObject
{
    Q_OBJECT

private slots:
    void fanCurve_data();
    void fanCurve();
    void ruleTimes_data();
    void ruleTimes();
    void summaries();
    void ownRulesGiveBackTheRecordedFan();
    void emptyHistory_data();
    void emptyHistory();
    void chunksGiveTheWholeResult_data();
    void chunksGiveTheWholeResult();
    void runFinishesWithProgress();
    void cancel();
};

void tst_Replay::fanCurve_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<Rules>("rules");
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<QDateTime>("end");
    // The fan after each step, and its mean over the steps of each sample.
    QTest::addColumn<Curve>("curve");
    QTest::addColumn<Means>("perSample");

    // 22:59:59.5 UTC is 23:59:59.5 in Madrid in winter.
    QTest::newRow("window across local midnight")
        << QByteArray("Europe/Madrid") << Rules {raising("23:59:59.700", "00:00:00.200")}
        << Samples {sample("2026-12-20T22:59:59.500", 1500)} << utc("2026-12-20T23:00:00.400")
        << Curve {0, 0, 5, 10, 15, 20, 25, 30, 30} << Means {135.0 / 9};

    // At 01:00 UTC Madrid goes from 02:00 to 03:00: the hour from 02:00 never
    // comes, so the lowering rule never acts; the raising one does at once.
    QTest::newRow("spring forward")
        << QByteArray("Europe/Madrid")
        << Rules {raising("03:00:00.000", "03:00:00.200"), lowering("02:00:00.000", "02:00:00.300")}
        << Samples {sample("2026-03-29T00:59:59.700", 1500, 80, 50)}
        << utc("2026-03-29T01:00:00.400") << Curve {50, 50, 50, 55, 60, 65, 65}
        << Means {395.0 / 7};

    // The raising rule gives way to the lowering one; while both hold they cancel out.
    QTest::newRow("two rules pushing opposite ways")
        << QByteArray("UTC")
        << Rules {raising("10:00:00.000", "10:00:00.500"), lowering("10:00:00.300", "10:00:01.000")}
        << Samples {sample("2026-06-01T10:00:00.000", 1500, 80, 50)}
        << utc("2026-06-01T10:00:01.200") << Curve {55, 60, 65, 65, 65, 65, 60, 55, 50, 45, 40, 40}
        << Means {665.0 / 12};

    // 98 + 5 is cut to 100, so the lowering rule after it leaves 95.
    QTest::newRow("raise then lower at the top")
        << QByteArray("UTC")
        << Rules {raising("00:00:00.000", "23:59:59.999"), lowering("00:00:00.000", "23:59:59.999")}
        << Samples {sample("2026-06-01T12:00:00.000", 1500, 80, 98)}
        << utc("2026-06-01T12:00:00.300") << Curve {95, 95, 95} << Means {95};
    QTest::newRow("lower then raise at the top")
        << QByteArray("UTC")
        << Rules {lowering("00:00:00.000", "23:59:59.999"), raising("00:00:00.000", "23:59:59.999")}
        << Samples {sample("2026-06-01T12:00:00.000", 1500, 80, 98)}
        << utc("2026-06-01T12:00:00.300") << Curve {98, 98, 98} << Means {98};

    // A recorded mean fan starts the replay rounded.
    QTest::newRow("recorded fan rounded")
        << QByteArray("UTC") << Rules {raising("00:00:00.000", "23:59:59.999")}
        << Samples {sample("2026-06-01T12:00:00.000", 1500, 40, 12.5)}
        << utc("2026-06-01T12:00:00.200") << Curve {18, 23} << Means {20.5};

    // Each sample's readings hold until the next; only the first sample's fan counts.
    const Samples held {sample("2026-06-01T12:00:00.000", 1500, 40, 10),
        sample("2026-06-01T12:00:00.250", 500, 40, 99),
        sample("2026-06-01T12:00:00.450", 1200, 40, 0)};
    const Samples shuffled {held.at(2), held.at(0), held.at(1)};
    const std::pair<const char *, Samples> rows[]
        = {{"readings held between samples", held}, {"samples out of order", shuffled}};
    for (const auto &[name, samples] : rows) {
        QTest::newRow(name) << QByteArray("UTC") << Rules {raising("00:00:00.000", "23:59:59.999")}
                            << samples << utc("2026-06-01T12:00:00.800")
                            << Curve {15, 20, 25, 25, 25, 30, 35, 40} << Means {20, 25, 35};
    }

    // Nothing was recorded between 12:00:00.300 and 12:00:01, more than two
    // spans: the fan starts again from the fan recorded at 12:00:01.
    QTest::newRow("gap after a sample's span")
        << QByteArray("UTC") << Rules {raising("00:00:00.000", "23:59:59.999")}
        << Samples {sample("2026-06-01T12:00:00.000", 1500, 40, 10, 300),
               sample("2026-06-01T12:00:01.000", 1500, 40, 50, 300)}
        << utc("2026-06-01T12:00:01.300") << Curve {15, 20, 25, 55, 60, 65} << Means {20, 60};
    // Two spans without a sample are no gap: the readings hold across.
    QTest::newRow("two spans missing held across")
        << QByteArray("UTC") << Rules {raising("00:00:00.000", "23:59:59.999")}
        << Samples {sample("2026-06-01T12:00:00.000", 1500, 40, 10, 300),
               sample("2026-06-01T12:00:00.900", 1500, 40, 50, 300)}
        << utc("2026-06-01T12:00:01.200")
        << Curve {15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70} << Means {35, 65};
    QTest::newRow("last sample held to an end within two spans")
        << QByteArray("UTC") << Rules {raising("00:00:00.000", "23:59:59.999")}
        << Samples {sample("2026-06-01T12:00:00.000", 1500, 40, 10, 300)}
        << utc("2026-06-01T12:00:00.800") << Curve {15, 20, 25, 30, 35, 40, 45, 50}
        << Means {32.5};
    QTest::newRow("last sample alone for its span before a later end")
        << QByteArray("UTC") << Rules {raising("00:00:00.000", "23:59:59.999")}
        << Samples {sample("2026-06-01T12:00:00.000", 1500, 40, 10, 300)}
        << utc("2026-06-01T12:00:00.901") << Curve {15, 20, 25} << Means {20};
    // A reading that was not measured takes no part in any rule's test.
    QTest::newRow("unmeasured CO2 raises nothing")
        << QByteArray("UTC") << Rules {raising("00:00:00.000", "23:59:59.999")}
        << Samples {sample("2026-06-01T12:00:00.000", qQNaN(), 40, 10),
               sample("2026-06-01T12:00:00.200", 1500, 40, 10)}
        << utc("2026-06-01T12:00:00.400") << Curve {10, 10, 15, 20} << Means {10, 17.5};
    QTest::newRow("span reaching the next sample")
        << QByteArray("UTC") << Rules {raising("00:00:00.000", "23:59:59.999")}
        << Samples {sample("2026-06-01T12:00:00.000", 1500, 40, 10, 1000),
               sample("2026-06-01T12:00:01.000", 1500, 40, 50, 1000)}
        << utc("2026-06-01T12:00:01.200") << Curve {15, 20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70}
        << Means {37.5, 67.5};
    // A proportional rule ramps by the replayed time: one point a step here,
    // after the first step, which sets its target.
    QTest::newRow("proportional rule ramps on the replayed time")
        << QByteArray("UTC") << Rules {proportional()}
        << Samples {sample("2026-06-01T12:00:00.000", 1400, 40, 10)}
        << utc("2026-06-01T12:00:00.500") << Curve {10, 11, 12, 13, 14} << Means {12};
    // Where the fan starts again from the record, so does the rule: the time
    // left out earns it no ramp.
    QTest::newRow("proportional rule starts afresh after a gap")
        << QByteArray("UTC") << Rules {proportional()}
        << Samples {sample("2026-06-01T12:00:00.000", 1400, 40, 10, 300),
               sample("2026-06-01T12:00:01.000", 1400, 40, 50, 300)}
        << utc("2026-06-01T12:00:01.300") << Curve {10, 11, 12, 50, 51, 52} << Means {11, 51};
    QTest::newRow("sample without a fan left out")
        << QByteArray("UTC") << Rules {raising("00:00:00.000", "23:59:59.999")}
        << Samples {sample("2026-06-01T12:00:00.000", 1500, 40, qQNaN()),
               sample("2026-06-01T12:00:00.100", 1500, 40, 10)}
        << utc("2026-06-01T12:00:00.300") << Curve {15, 20} << Means {17.5};
}

void tst_Replay::fanCurve()
{
    QFETCH(QByteArray, zone);
    QFETCH(Rules, rules);
    QFETCH(Samples, samples);
    QFETCH(QDateTime, end);
    QFETCH(Curve, curve);
    QFETCH(Means, perSample);

    Replay replay(roomWith(rules), samples, end, zoneNamed(zone));
    QCOMPARE(replay.totalSteps(), qint64(curve.size()));
    Curve steps;
    while (!replay.advance(1))
        steps.append(replay.fanPercent());
    steps.append(replay.fanPercent());
    QCOMPARE(steps, curve);
    QCOMPARE(replay.result().replayedFan, perSample);
}

void tst_Replay::ruleTimes_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<Rules>("rules");
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<QDateTime>("end");
    QTest::addColumn<int>("fan");
    // Per rule: in its window, raising, lowering, in ms.
    QTest::addColumn<QVector<qint64>>("times");

    // At 01:00 UTC Madrid goes back from 03:00 to 02:00, so 02:00 comes twice.
    QTest::newRow("fall back") << QByteArray("Europe/Madrid")
                               << Rules {raising("02:00:00.000", "02:00:00.100"),
                                      lowering("02:30:00.000", "02:30:00.000")}
                               << Samples {sample("2026-10-24T23:59:59.900", 1500, 80, 50)}
                               << utc("2026-10-25T01:00:00.300") << 65
                               << QVector<qint64> {400, 400, 0, 100, 0, 100};

    QTest::newRow("window across midnight, readings changing")
        << QByteArray("UTC")
        << Rules {raising("23:59:59.800", "00:00:00.100"), lowering("00:00:00.000", "00:00:00.300")}
        << Samples {sample("2026-12-31T23:59:59.600", 1500, 40, 0),
               sample("2026-12-31T23:59:59.900", 1500, 80, 0),
               sample("2027-01-01T00:00:00.100", 500, 80, 0)}
        << utc("2027-01-01T00:00:00.500") << 0 << QVector<qint64> {400, 300, 0, 400, 0, 400};
}

void tst_Replay::ruleTimes()
{
    QFETCH(QByteArray, zone);
    QFETCH(Rules, rules);
    QFETCH(Samples, samples);
    QFETCH(QDateTime, end);
    QFETCH(int, fan);
    QFETCH(QVector<qint64>, times);

    Replay replay(roomWith(rules), samples, end, zoneNamed(zone));
    replay.run();
    QVERIFY(replay.isFinished());
    QCOMPARE(replay.fanPercent(), fan);
    QVector<qint64> actual;
    for (const ReplayRuleTimes &t : replay.result().rules)
        actual << t.inWindowMs << t.raisingMs << t.loweringMs;
    QCOMPARE(actual, times);
}

void tst_Replay::summaries()
{
    // Ten steps raising from 40, ten lowering, ten at rest.
    const Samples samples {sample("2026-06-01T12:00:00.000", 1500, 40, 40),
        sample("2026-06-01T12:00:01.000", 500, 80, 60),
        sample("2026-06-01T12:00:02.000", 500, 40, 55)};
    const Rules rules {rule(1000, 40, 0, 70, at("00:00:00.000"), at("23:59:59.999"))};
    Replay replay(roomWith(rules), samples, utc("2026-06-01T12:00:03.000"), zoneNamed("UTC"));
    replay.run();
    const ReplayResult &result = replay.result();

    QCOMPARE(result.steps, qint64(30));
    // 45, 50 ... 90, then 85, 80 ... 40, then 40 ten times.
    QCOMPARE(result.replayed.meanFanPercent, 1700.0 / 30);
    QCOMPARE(result.replayed.hoursAboveHalf, 1.5 / 3600);
    QCOMPARE(result.replayed.directionChanges, 1);
    QCOMPARE(result.recorded.meanFanPercent, 1550.0 / 30);
    QCOMPARE(result.recorded.hoursAboveHalf, 2.0 / 3600);
    QCOMPARE(result.recorded.directionChanges, 1);
    QCOMPARE(result.replayedFan, Means({67.5, 62.5, 40}));
    QCOMPARE(result.rules.size(), 1);
    QCOMPARE(result.rules.at(0).inWindowMs, qint64(3000));
    QCOMPARE(result.rules.at(0).raisingMs, qint64(1000));
    QCOMPARE(result.rules.at(0).loweringMs, qint64(1000));
}

void tst_Replay::ownRulesGiveBackTheRecordedFan()
{
    // Two hours of a room ticked as the dashboard ticks it, every 100 ms at
    // the local time of Madrid across its spring change, each time of day
    // converted on its own; a sample every 10 s of the readings, which hold
    // for those 10 s, and of the mean fan over its ticks. The fan stays at 40
    // through the first sample, whose mean starts the replay.
    const QTimeZone zone = zoneNamed("Europe/Madrid");
    const Rules rules {raising("01:50:00.000", "03:05:00.000"),
        lowering("03:05:00.000", "03:20:00.000"), raising("02:30:00.000", "02:40:00.000"),
        lowering("00:00:00.000", "01:10:00.000")};
    room live = roomWith(rules);
    live.forceAdjust(40);
    const QDateTime from = utc("2026-03-29T00:00:00.000");
    const int sampleCount = 2 * 360;
    Samples samples;
    Means recordedFan;
    for (int i = 0; i < sampleCount; ++i) {
        const float co2 = (i / 6) % 2 ? 1400 : 800;
        const float noise = (i / 9) % 2 ? 80 : 40;
        const QDateTime sampled = from.addMSecs(qint64(i) * 10000);
        live.setReadings(co2, 22, noise);
        int fanSum = 0;
        for (int tick = 0; tick < 100; ++tick) {
            live.adjustAt(sampled.addMSecs(tick * 100).toTimeZone(zone).time());
            fanSum += live.getFanPercent();
        }
        recordedFan.append(fanSum / 100.0);
        samples.append(ReplaySample {sampled, co2, 22, noise, recordedFan.constLast(), 10000});
    }

    Replay replay(roomWith(rules), samples, from.addSecs(2 * 60 * 60), zone);
    replay.run();
    QCOMPARE(replay.result().replayedFan, recordedFan);
    QCOMPARE(replay.result().replayed.meanFanPercent, replay.result().recorded.meanFanPercent);
    // Not a flat line: the rules moved the fan both ways.
    QVERIFY(replay.result().replayed.directionChanges >= 2);
}

void tst_Replay::emptyHistory_data()
{
    QTest::addColumn<Samples>("samples");
    QTest::addColumn<QDateTime>("end");

    QTest::newRow("no samples") << Samples {} << utc("2026-06-01T12:00:00.000");
    QTest::newRow("every sample at or after the end") << Samples {
        sample("2026-06-01T12:00:00.000", 1500),
        sample("2026-06-01T13:00:00.000", 1500)} << utc("2026-06-01T12:00:00.000");
    QTest::newRow("no end") << Samples {sample("2026-06-01T12:00:00.000", 1500)} << QDateTime();
}

void tst_Replay::emptyHistory()
{
    QFETCH(Samples, samples);
    QFETCH(QDateTime, end);

    const room original = roomWith({raising("00:00:00.000", "23:59:59.999")});
    Replay replay(original, samples, end, zoneNamed("UTC"));
    QVERIFY(replay.isFinished());
    QCOMPARE(replay.totalSteps(), qint64(0));
    QVERIFY(replay.result().isEmpty());
    QVERIFY(replay.samples().isEmpty());

    ReplayRun run(replay);
    QSignalSpy finished(&run, &ReplayRun::finished);
    run.start();
    QVERIFY(finished.wait());
    QVERIFY(run.replay().result().isEmpty());
}

void tst_Replay::chunksGiveTheWholeResult_data()
{
    QTest::addColumn<qint64>("chunk");

    QTest::newRow("one step") << qint64(1);
    QTest::newRow("seven steps") << qint64(7);
    QTest::newRow("longer than a sample") << qint64(1234);
}

void tst_Replay::chunksGiveTheWholeResult()
{
    QFETCH(qint64, chunk);

    // Six hours across midnight and the spring change of Madrid.
    Samples samples = week(utc("2026-03-28T21:00:00.050"));
    samples.resize(6 * 360);
    const room r = roomWith(weekRules());
    const QDateTime end = utc("2026-03-29T03:00:00.000");
    const QTimeZone zone = zoneNamed("Europe/Madrid");

    Replay whole(r, samples, end, zone);
    whole.run();
    Replay chunked(r, samples, end, zone);
    while (!chunked.advance(chunk)) { }

    const ReplayResult &a = whole.result();
    const ReplayResult &b = chunked.result();
    QCOMPARE(b.steps, a.steps);
    QCOMPARE(b.replayedFan, a.replayedFan);
    QCOMPARE(b.replayed.meanFanPercent, a.replayed.meanFanPercent);
    QCOMPARE(b.replayed.hoursAboveHalf, a.replayed.hoursAboveHalf);
    QCOMPARE(b.replayed.directionChanges, a.replayed.directionChanges);
    QCOMPARE(b.recorded.meanFanPercent, a.recorded.meanFanPercent);
    QCOMPARE(b.recorded.hoursAboveHalf, a.recorded.hoursAboveHalf);
    for (int i = 0; i < a.rules.size(); ++i) {
        QCOMPARE(b.rules.at(i).inWindowMs, a.rules.at(i).inWindowMs);
        QCOMPARE(b.rules.at(i).raisingMs, a.rules.at(i).raisingMs);
        QCOMPARE(b.rules.at(i).loweringMs, a.rules.at(i).loweringMs);
    }
}

void tst_Replay::runFinishesWithProgress()
{
    const Samples samples = week(utc("2026-06-01T00:00:00.000"));
    const QDateTime end = utc("2026-06-02T00:00:00.000");
    Replay reference(roomWith(weekRules()), samples, end, zoneNamed("Europe/Madrid"));
    reference.run();

    ReplayRun run(Replay(roomWith(weekRules()), samples, end, zoneNamed("Europe/Madrid")));
    run.setChunkSteps(100000);
    QSignalSpy progressed(&run, &ReplayRun::progressed);
    QSignalSpy finished(&run, &ReplayRun::finished);
    QSignalSpy cancelled(&run, &ReplayRun::cancelled);
    run.start();
    QVERIFY(finished.wait());
    QVERIFY(!run.isRunning());
    QCOMPARE(cancelled.size(), 0);

    // A day is 864,000 steps: nine chunks, each reported.
    QCOMPARE(progressed.size(), 9);
    QCOMPARE(progressed.first().at(0).toLongLong(), qint64(100000));
    QCOMPARE(progressed.last().at(0).toLongLong(), qint64(864000));
    QCOMPARE(progressed.last().at(1).toLongLong(), qint64(864000));
    QCOMPARE(run.replay().result().replayedFan, reference.result().replayedFan);
}

void tst_Replay::cancel()
{
    room original = roomWith(weekRules());
    original.setReadings(800, 21, 45);
    original.forceAdjust(33);
    const QByteArray before = QJsonDocument(original.toJSON()).toJson();

    const Samples samples = week(utc("2026-06-01T00:00:00.000"));
    ReplayRun run(Replay(original, samples, utc("2026-06-08T00:00:00.000")));
    run.setChunkSteps(1000);
    QSignalSpy progressed(&run, &ReplayRun::progressed);
    QSignalSpy finished(&run, &ReplayRun::finished);
    QSignalSpy cancelled(&run, &ReplayRun::cancelled);
    connect(&run, &ReplayRun::progressed, &run, [&run](qint64 done) {
        if (done >= 3000)
            run.cancel();
    });
    run.start();
    QVERIFY(cancelled.wait());
    QCOMPARE(cancelled.size(), 1);
    QVERIFY(!run.isRunning());
    QCOMPARE(run.replay().stepsDone(), qint64(3000));

    // Nothing more runs once cancelled, and cancelling again says nothing.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    run.cancel();
    QCOMPARE(run.replay().stepsDone(), qint64(3000));
    QCOMPARE(progressed.size(), 3);
    QCOMPARE(finished.size(), 0);
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(QJsonDocument(original.toJSON()).toJson(), before);
}

QTEST_GUILESS_MAIN(tst_Replay)
#include "tst_replay.moc"
