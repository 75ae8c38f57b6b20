#include "room.h"
#include "testrooms.h"
#include "testrules.h"

#include <QElapsedTimer>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

constexpr float unknownCo2 = std::numeric_limits<float>::quiet_NaN();

// One tick of the test's clock: the time it is stepped at, the CO2 it reads
// (unknownCo2: not measured, while the room holds a CO2 that would raise the
// fan) and the fan it must leave.
struct Step
{
    qint64 ms;
    float co2;
    int fan;
};

rule proportional(float co2Low = 800, float co2High = 1400, float minFan = 20, float maxFan = 100,
    float ramp = 1000)
{
    rule r = TestSupport::alwaysActive(
        rule::co2Proportional(QTime(), QTime(), co2Low, co2High, minFan, maxFan));
    r.ramp_per_second = ramp;
    return r;
}

rule withRamp(float ramp)
{
    return proportional(800, 1400, 20, 100, ramp);
}

const QTime noon(12, 0);

} // namespace

Q_DECLARE_METATYPE(QVector<Step>)

class tst_ProportionalControl : public QObject
{
    Q_OBJECT

private slots:
    void steps_data();
    void steps();
    void closedWindowForgetsTheTarget();
    void outcomesSayWhereTheTargetLies();
    void anEditStartsTheRuleAfreshAnUnchangedOneDoesNot();
    void thresholdRulesBesideItActAsEver();
    void theTickRampsByAMonotonicClock();
};

void tst_ProportionalControl::steps_data()
{
    QTest::addColumn<rule>("r");
    QTest::addColumn<int>("startFan");
    QTest::addColumn<QVector<Step>>("steps");

    // With a ramp of 1000 points a second the fan reaches each target on the
    // step after it is set: the first step of all has no time behind it.
    // A room file's 1e39 is an infinite float; a step with no time behind it
    // must earn nothing rather than infinity times nothing.
    QTest::newRow("an infinite ramp, a step with no time, then the whole way")
        << withRamp(std::numeric_limits<float>::infinity()) << 0
        << QVector<Step> {{0, 1100, 0}, {0, 1100, 0}, {100, 1100, 60}};
    QTest::newRow("min fan at and below co2_low")
        << proportional() << 0 << QVector<Step> {{0, 500, 0}, {100, 800, 20}};
    QTest::newRow("linear between the ends")
        << proportional() << 0 << QVector<Step> {{0, 1100, 0}, {100, 1100, 60}};
    QTest::newRow("a fraction rounds to the nearest whole percentage")
        << proportional() << 0 << QVector<Step> {{0, 1000, 0}, {100, 1000, 47}};
    QTest::newRow("max fan at and above co2_high")
        << proportional() << 0 << QVector<Step> {{0, 1900, 0}, {100, 1400, 100}};
    QTest::newRow("a move within the dead band keeps the target, hold or not")
        << proportional() << 0
        << QVector<Step> {{0, 1100, 0}, {100, 1100, 60}, {61000, 1150, 60}, {62000, 1050, 60}};
    QTest::newRow("a move beyond the dead band after the hold sets a new target")
        << proportional() << 0 << QVector<Step> {{0, 1100, 0}, {100, 1100, 60}, {60000, 1160, 68}};
    QTest::newRow("the dead band is measured from where the target was set")
        << proportional() << 0
        << QVector<Step> {{0, 1100, 0}, {100, 1100, 60}, {60000, 1140, 60}, {61000, 1180, 71}};
    QTest::newRow("a new target waits out the minimum time")
        << proportional() << 0
        << QVector<Step> {{0, 1100, 0}, {100, 1100, 60}, {30000, 1250, 60}, {59900, 1250, 60},
               {60000, 1250, 80}};
    QTest::newRow("the hold runs from the last change of target")
        << proportional() << 0
        << QVector<Step> {{0, 1100, 0}, {60000, 1250, 80}, {100000, 1100, 80}, {120000, 1100, 60}};
    QTest::newRow("a wanted fan equal to the target starts no hold")
        << proportional() << 0
        << QVector<Step> {{0, 1500, 0}, {100, 1500, 100}, {60000, 1800, 100}, {61000, 1100, 60}};
    QTest::newRow("CO2 in the worst band overrides the hold")
        << proportional() << 0 << QVector<Step> {{0, 1100, 0}, {100, 1100, 60}, {5000, 1401, 100}};
    QTest::newRow("CO2 on the worst band's limit does not")
        << proportional(800, 1600) << 0
        << QVector<Step> {{0, 1100, 0}, {100, 1100, 50}, {5000, 1400, 50}, {5100, 1401, 80}};
    QTest::newRow("a custom minimum hold") << [] {
        rule r = proportional();
        r.min_hold_seconds = 5;
        return r;
    }() << 0 << QVector<Step> {{0, 1100, 0}, {4900, 1250, 60}, {5000, 1250, 80}};
    QTest::newRow("a custom dead band") << [] {
        rule r = proportional();
        r.dead_band = 200;
        return r;
    }() << 0 << QVector<Step> {{0, 1100, 0}, {60000, 1250, 60}, {60100, 1301, 87}};
    QTest::newRow("ramp: at most its points per second") << withRamp(
        10) << 0 << QVector<Step> {{0, 1900, 0}, {100, 1900, 1}, {200, 1900, 2}, {1200, 1900, 12}};
    QTest::newRow("ramp: a pause counts for one second at most")
        << withRamp(10) << 0 << QVector<Step> {{0, 1900, 0}, {100, 1900, 1}, {30000, 1900, 11}};
    QTest::newRow("ramp: fractions of a point move the fan by whole points only")
        << withRamp(2.5) << 0
        << QVector<Step> {{0, 1900, 0}, {100, 1900, 0}, {200, 1900, 0}, {300, 1900, 0},
               {400, 1900, 1}, {800, 1900, 2}};
    QTest::newRow("ramp: down as well as up")
        << withRamp(10) << 90 << QVector<Step> {{0, 500, 90}, {100, 500, 89}, {1100, 500, 79}};
    QTest::newRow("ramp: stops at the target")
        << withRamp(30) << 58 << QVector<Step> {{0, 1100, 58}, {100, 1100, 60}, {1100, 1100, 60}};
    QTest::newRow("ramp: what it earned is lost at the target")
        << withRamp(10) << 59
        << QVector<Step> {{0, 1100, 59}, {1000, 1100, 60}, {59900, 1100, 60}, {60000, 1250, 61}};
    QTest::newRow("ramp: zero never moves the fan")
        << withRamp(0) << 30 << QVector<Step> {{0, 1900, 30}, {1000, 1900, 30}};
    QTest::newRow("unknown CO2 holds the fan and earns no ramp")
        << withRamp(100) << 0
        << QVector<Step> {{0, 1900, 0}, {100, 1900, 10}, {200, unknownCo2, 10},
               {900, unknownCo2, 10}, {1000, 1900, 20}};
    QTest::newRow("unknown CO2 before any target holds the fan")
        << proportional() << 35
        << QVector<Step> {{0, unknownCo2, 35}, {100, unknownCo2, 35}, {200, 1900, 100}};
    QTest::newRow("co2_low equal to co2_high is a step at co2_low") << proportional(
        1000, 1000) << 0 << QVector<Step> {{0, 1000, 0}, {100, 1000, 20}, {60000, 1051, 100}};
    QTest::newRow("min fan above max fan turns the line over")
        << proportional(800, 1400, 80, 20) << 0 << QVector<Step> {{0, 1900, 0}, {100, 1900, 20}};
    QTest::newRow("a fan beyond 100 from the file comes into range")
        << withRamp(10) << 150 << QVector<Step> {{0, 1900, 100}, {100, 1900, 100}};
}

void tst_ProportionalControl::steps()
{
    QFETCH(rule, r);
    QFETCH(int, startFan);
    QFETCH(QVector<Step>, steps);

    // As read, so that a fan beyond 0..100 can be had.
    room roomUnderTest = TestSupport::roomAsRead(QStringLiteral("Aula"), 0, 21, 40, startFan);
    roomUnderTest.addRule(r);

    for (const Step &s : std::as_const(steps)) {
        const bool known = !std::isnan(s.co2);
        // An unknown CO2 is left out by the mask, as live mode leaves it out,
        // while the room holds one that would raise the fan.
        roomUnderTest.setReadings(known ? s.co2 : 2000, 21, 40);
        roomUnderTest.adjustAtTick(noon, s.ms, nullptr,
            known ? quint8(room::AllKnown) : quint8(room::AllKnown & ~room::Co2Known));
        QVERIFY2(roomUnderTest.getFanPercent() == s.fan,
            qPrintable(QStringLiteral("at %1 ms with %2 ppm: fan %3, not %4")
                           .arg(s.ms)
                           .arg(double(s.co2))
                           .arg(roomUnderTest.getFanPercent())
                           .arg(s.fan)));
    }
}

void tst_ProportionalControl::closedWindowForgetsTheTarget()
{
    room r;
    rule office = rule::co2Proportional(QTime(8, 0), QTime(18, 0), 800, 1400, 20, 100);
    office.ramp_per_second = 1000;
    r.addRule(office);
    r.setReadings(1100, 21, 40);
    r.adjustAtTick(QTime(17, 59), 0);
    r.adjustAtTick(QTime(17, 59), 100);
    QCOMPARE(r.getFanPercent(), 60);

    // Closed, it leaves the fan alone; reopened within what would have been
    // the hold, it takes its target at once.
    r.setReadings(1250, 21, 40);
    r.adjustAtTick(QTime(18, 1), 200);
    QCOMPARE(r.getFanPercent(), 60);
    QCOMPARE(r.ruleState(0).hasTarget, false);
    r.adjustAtTick(QTime(8, 0), 300);
    r.adjustAtTick(QTime(8, 0), 400);
    QCOMPARE(r.getFanPercent(), 80);
}

void tst_ProportionalControl::outcomesSayWhereTheTargetLies()
{
    room r;
    r.addRule(TestSupport::alwaysActive(rule(2000, 40, 0, 100, QTime(), QTime())));
    r.addRule(proportional(800, 1400, 20, 100, 10));
    room::RuleOutcome outcomes[2] = {};

    r.setReadings(1900, 21, 40);
    r.adjustAtTick(noon, 0, outcomes);
    QCOMPARE(outcomes[1], room::Raised);
    r.forceAdjust(100);
    r.adjustAtTick(noon, 100, outcomes);
    QCOMPARE(outcomes[1], room::NoTestHeld);

    r.restartRules();
    r.setReadings(500, 21, 40);
    r.adjustAtTick(noon, 200, outcomes);
    QCOMPARE(outcomes[1], room::Lowered);
    r.adjustAtTick(noon, 300, outcomes, room::AllKnown & ~room::Co2Known);
    QCOMPARE(outcomes[1], room::NoTestHeld);
}

void tst_ProportionalControl::anEditStartsTheRuleAfreshAnUnchangedOneDoesNot()
{
    room r;
    const rule p = proportional();
    r.addRule(p);
    r.setReadings(1100, 21, 40);
    r.adjustAtTick(noon, 0);
    const ProportionalState learnt = r.ruleState(0);
    QVERIFY(learnt.hasTarget);

    r.modifyRule(0, p);
    QCOMPARE(r.ruleState(0), learnt);
    rule steeper = p;
    steeper.co2_high = 1200;
    r.modifyRule(0, steeper);
    QCOMPARE(r.ruleState(0), ProportionalState());

    // The states follow their rules when one before them goes.
    r.addRule(p);
    r.modifyRule(0, rule());
    r.adjustAtTick(noon, 200);
    const ProportionalState kept = r.ruleState(1);
    r.removeRule(0);
    QCOMPARE(r.ruleState(0), kept);

    // A copy stepped on a clock of its own starts from nothing.
    room copy = r;
    copy.restartRules();
    QCOMPARE(copy.ruleState(0), ProportionalState());
    QCOMPARE(r.ruleState(0), kept);

    // The room read again from its file (the controller's reload) goes on
    // where its rule stayed as it was, and afresh where it changed.
    room reread;
    reread.addRule(p);
    reread.addRule(steeper);
    room running = reread;
    running.setReadings(1100, 21, 40);
    running.adjustAtTick(noon, 0);
    QVERIFY(running.ruleState(0).hasTarget);
    room edited;
    edited.addRule(p);
    edited.addRule(withRamp(3));
    reread.keepRuleStatesOf(running);
    QCOMPARE(reread.ruleState(0), running.ruleState(0));
    QCOMPARE(reread.ruleState(1), running.ruleState(1));
    QVERIFY(running.ruleState(1).hasTarget);
    edited.keepRuleStatesOf(running);
    QCOMPARE(edited.ruleState(0), running.ruleState(0));
    QCOMPARE(edited.ruleState(1), ProportionalState());
}

void tst_ProportionalControl::thresholdRulesBesideItActAsEver()
{
    // A threshold rule after a proportional one still steps the fan by 5 on
    // what the proportional one left.
    room r;
    r.addRule(withRamp(10));
    r.addRule(TestSupport::alwaysActive(rule(1000, 40, 0, 100, QTime(), QTime())));
    r.setReadings(1900, 21, 40);
    r.adjustAtTick(noon, 0);
    QCOMPARE(r.getFanPercent(), 5);
    r.adjustAtTick(noon, 100);
    QCOMPARE(r.getFanPercent(), 11);
}

void tst_ProportionalControl::theTickRampsByAMonotonicClock()
{
    // The simulation's and the live tick's adjust reads the clock itself: the
    // fan must move as time passes, by no more than the ramp allows for it.
    room r;
    r.addRule(withRamp(50));
    r.setReadings(1900, 21, 40);
    QElapsedTimer clock;
    clock.start();
    r.adjust();
    QTRY_VERIFY((r.adjust(), r.getFanPercent() >= 5));
    // Earned by the time between the first step and the last, rounded down.
    QVERIFY2(r.getFanPercent() <= 50 * clock.elapsed() / 1000 + 1,
        qPrintable(QStringLiteral("%1 after %2 ms").arg(r.getFanPercent()).arg(clock.elapsed())));
}

QTEST_GUILESS_MAIN(tst_ProportionalControl)
#include "tst_proportionalcontrol.moc"
