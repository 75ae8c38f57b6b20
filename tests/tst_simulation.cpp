#include "testrooms.h"
#include "room.h"
#include "rule.h"
#include "testrules.h"

#include <QJsonObject>
#include <QTest>

#include <cmath>
#include <limits>

using namespace TestSupport;

namespace {

using Rules = QVector<rule>;
using Steps = QVector<int>;

constexpr int intMax = std::numeric_limits<int>::max();
constexpr int intMin = std::numeric_limits<int>::min();

// QCOMPARE on floats is fuzzy; the walk and the clamps promise exact values.
#define COMPARE_EXACTLY(actual, expected)                                                          \
    QVERIFY2((actual) == (expected),                                                               \
        QByteArray(QByteArray::number(double(actual), 'g', 12) + " is not exactly "                \
            + QByteArray::number(double(expected), 'g', 12))                                       \
            .constData())

// The readings and fan speed as the room file gives them: nothing bounds them,
// and the room's interface has no other way to set them.
room roomAsRead(double co2, double temp, double noise, int fan_percent = 0)
{
    return TestSupport::roomAsRead(QString(), co2, temp, noise, fan_percent);
}

rule activeRule(float max_co2, float max_temp, float min_temp, float max_noise)
{
    return alwaysActive(rule(max_co2, max_temp, min_temp, max_noise, QTime(), QTime()));
}

// Two invalid times: no valid time of day lies in the window.
rule neverActive(rule r)
{
    r.start = QTime();
    r.stop = QTime();
    return r;
}

// The fan tests keep the readings at CO2 800, temperature 22 and noise 50, and
// these rules judge them: one raises the fan, one lowers it, one leaves it.
room roomForFan(int fan_percent)
{
    return roomAsRead(800, 22, 50, fan_percent);
}

rule raising()
{
    return activeRule(500, 40, 0, 100);
}

rule lowering()
{
    return activeRule(2000, 40, 0, 30);
}

rule idle()
{
    return activeRule(2000, 40, 0, 100);
}

enum Reading { Co2, Temp, Noise };

struct Walk
{
    int lowestK;
    int highestK;
    float lowest;
    float highest;
};

// Steps of k tenths, k from lowestK to highestK, then a clamp into lowest..highest.
const Walk walks[] = {
    {-500, 499, 100, 2000},
    {-50, 49, 0, 40},
    {-100, 99, 20, 100},
};

float valueOf(const room &r, Reading reading)
{
    switch (reading) {
    case Co2:
        return r.getCO2();
    case Temp:
        return r.getTemp();
    case Noise:
        return r.getNoise();
    }
    return 0;
}

constexpr int clamped = intMin;

// Why going from before to after is not one step of k tenths, with k in the
// walk's range, followed by the clamp; empty if it is. *k is the step taken, or
// clamped when after lies at a limit, which a clamp may have set.
QByteArray stepFault(const Walk &walk, float before, float after, int *k)
{
    *k = clamped;
    const QByteArray move = QByteArray::number(double(before), 'g', 12) + " -> "
        + QByteArray::number(double(after), 'g', 12);
    if (!(after >= walk.lowest && after <= walk.highest))
        return "out of range: " + move;
    if (after == walk.highest) {
        if (before + float(walk.highestK) / 10.0f < walk.highest)
            return "no step reaches the upper limit: " + move;
        return {};
    }
    if (after == walk.lowest) {
        if (before + float(walk.lowestK) / 10.0f > walk.lowest)
            return "no step reaches the lower limit: " + move;
        return {};
    }
    const int tenths = qRound((double(after) - double(before)) * 10.0);
    if (tenths < walk.lowestK || tenths > walk.highestK)
        return "step out of range: " + move;
    // Not merely close: the sum of the reading and the float quotient k / 10.
    if (after != before + float(tenths) / 10.0f)
        return "not a step of exactly " + QByteArray::number(tenths) + " tenths: " + move;
    *k = tenths;
    return {};
}

} // namespace

class tst_Simulation : public QObject
{
    Q_OBJECT

private slots:
    void firstUpdateFromZeros();
    void walkTakesTenthStepsWithinRange_data();
    void walkTakesTenthStepsWithinRange();
    void readingsOutOfRangeComeIntoRange_data();
    void readingsOutOfRangeComeIntoRange();
    void readingAtLimitStaysOrStepsInward_data();
    void readingAtLimitStaysOrStepsInward();

    void adjustMovesFan_data();
    void adjustMovesFan();
    void fanStepSetsHowFarRulesMove_data();
    void fanStepSetsHowFarRulesMove();
    void forceAdjustClamps_data();
    void forceAdjustClamps();
    void thresholdsAreStrict_data();
    void thresholdsAreStrict();
    void defaultThresholdsNeverMoveUpdatedFan_data();
    void defaultThresholdsNeverMoveUpdatedFan();
    void zeroThresholdsRaiseEveryTickWhileActive();
    void unknownQuantitiesTakeNoPart_data();
    void unknownQuantitiesTakeNoPart();
};

void tst_Simulation::firstUpdateFromZeros()
{
    // Every step from 0 stays below the minima of CO2 and noise; the
    // temperature's minimum is 0, so its positive steps show.
    bool sawNegativeStep = false;
    bool sawStep = false;
    for (int i = 0; i < 1000; ++i) {
        room r;
        r.updateInfo();
        COMPARE_EXACTLY(r.getCO2(), 100.0f);
        COMPARE_EXACTLY(r.getNoise(), 20.0f);

        int k = 0;
        const QByteArray fault = stepFault(walks[Temp], 0, r.getTemp(), &k);
        QVERIFY2(fault.isEmpty(), fault.constData());
        if (k == clamped) {
            COMPARE_EXACTLY(r.getTemp(), 0.0f);
            sawNegativeStep = true;
        } else {
            COMPARE_EXACTLY(r.getTemp(), float(k) / 10.0f);
            sawStep = sawStep || k > 0;
        }
    }
    QVERIFY(sawNegativeStep);
    QVERIFY(sawStep);
}

void tst_Simulation::walkTakesTenthStepsWithinRange_data()
{
    QTest::addColumn<int>("reading");

    QTest::newRow("co2") << int(Co2);
    QTest::newRow("temp") << int(Temp);
    QTest::newRow("noise") << int(Noise);
}

void tst_Simulation::walkTakesTenthStepsWithinRange()
{
    QFETCH(int, reading);
    const Walk &walk = walks[reading];

    // Long enough for the walk to cross its range many times and to draw every k.
    room r = roomAsRead(1000, 20, 60);
    int lowestSeen = intMax;
    int highestSeen = intMin;
    for (int i = 0; i < 50000; ++i) {
        const float before = valueOf(r, Reading(reading));
        r.updateInfo();
        int k = 0;
        const QByteArray fault = stepFault(walk, before, valueOf(r, Reading(reading)), &k);
        QVERIFY2(fault.isEmpty(), fault.constData());
        if (k != clamped) {
            lowestSeen = qMin(lowestSeen, k);
            highestSeen = qMax(highestSeen, k);
        }
    }
    // Both ends of the draw occur: the highest k is one below the excluded bound.
    QCOMPARE(lowestSeen, walk.lowestK);
    QCOMPARE(highestSeen, walk.highestK);
}

void tst_Simulation::readingsOutOfRangeComeIntoRange_data()
{
    QTest::addColumn<double>("co2");
    QTest::addColumn<double>("temp");
    QTest::addColumn<double>("noise");
    QTest::addColumn<float>("expectedCo2");
    QTest::addColumn<float>("expectedTemp");
    QTest::addColumn<float>("expectedNoise");

    // Far enough out that no step reaches the range: each reading ends on its limit.
    QTest::newRow("far above") << 1e6 << 1e4 << 1e4 << 2000.0f << 40.0f << 100.0f;
    QTest::newRow("far below") << -1e6 << -1e4 << -1e4 << 100.0f << 0.0f << 20.0f;
    QTest::newRow("above by the largest step down")
        << 2050.0 << 45.0 << 110.0 << 2000.0f << 40.0f << 100.0f;
    QTest::newRow("below by more than the largest step up")
        << 50.0 << -5.0 << 10.0 << 100.0f << 0.0f << 20.0f;
    // JSON has no infinities; a double beyond float's range narrows to one.
    QTest::newRow("infinite above") << 1e300 << 1e300 << 1e300 << 2000.0f << 40.0f << 100.0f;
    QTest::newRow("infinite below") << -1e300 << -1e300 << -1e300 << 100.0f << 0.0f << 20.0f;
}

void tst_Simulation::readingsOutOfRangeComeIntoRange()
{
    QFETCH(double, co2);
    QFETCH(double, temp);
    QFETCH(double, noise);
    QFETCH(float, expectedCo2);
    QFETCH(float, expectedTemp);
    QFETCH(float, expectedNoise);

    room r = roomAsRead(co2, temp, noise);
    if (std::abs(co2) > double(std::numeric_limits<float>::max())) {
        QVERIFY(std::isinf(r.getCO2()));
        QVERIFY(std::isinf(r.getTemp()));
        QVERIFY(std::isinf(r.getNoise()));
    }
    r.updateInfo();
    COMPARE_EXACTLY(r.getCO2(), expectedCo2);
    COMPARE_EXACTLY(r.getTemp(), expectedTemp);
    COMPARE_EXACTLY(r.getNoise(), expectedNoise);
}

void tst_Simulation::readingAtLimitStaysOrStepsInward_data()
{
    QTest::addColumn<bool>("upper");

    QTest::newRow("upper limits") << true;
    QTest::newRow("lower limits") << false;
}

void tst_Simulation::readingAtLimitStaysOrStepsInward()
{
    QFETCH(bool, upper);

    // About half of the steps point outward and must leave the reading exactly
    // on its limit; the others move it inward by their own amount.
    bool stayed[3] = {false, false, false};
    bool movedInward[3] = {false, false, false};
    for (int i = 0; i < 1000; ++i) {
        room r = upper ? roomAsRead(2000, 40, 100) : roomAsRead(100, 0, 20);
        r.updateInfo();
        for (Reading reading : {Co2, Temp, Noise}) {
            const Walk &walk = walks[reading];
            const float limit = upper ? walk.highest : walk.lowest;
            const float after = valueOf(r, reading);
            int k = 0;
            const QByteArray fault = stepFault(walk, limit, after, &k);
            QVERIFY2(fault.isEmpty(), fault.constData());
            if (after == limit)
                stayed[reading] = true;
            else
                movedInward[reading] = true;
        }
    }
    for (Reading reading : {Co2, Temp, Noise}) {
        QVERIFY(stayed[reading]);
        QVERIFY(movedInward[reading]);
    }
}

void tst_Simulation::adjustMovesFan_data()
{
    QTest::addColumn<int>("fan");
    QTest::addColumn<Rules>("rules");
    QTest::addColumn<int>("expected");

    // Readings: CO2 800, temperature 22, noise 50; the fan step is 5.
    QTest::newRow("co2 above its limit raises") << 50 << Rules {activeRule(500, 40, 0, 100)} << 55;
    QTest::newRow("temp above its limit raises")
        << 50 << Rules {activeRule(2000, 21, 0, 100)} << 55;
    QTest::newRow("noise above its limit lowers")
        << 50 << Rules {activeRule(2000, 40, 0, 30)} << 45;
    QTest::newRow("temp below its limit lowers")
        << 50 << Rules {activeRule(2000, 40, 23, 100)} << 45;
    QTest::newRow("no test holds") << 50 << Rules {idle()} << 50;
    QTest::newRow("no rules") << 50 << Rules() << 50;
    QTest::newRow("rule never active") << 50 << Rules {neverActive(raising())} << 50;
    QTest::newRow("only the active rule acts")
        << 50 << Rules {neverActive(raising()), lowering()} << 45;

    QTest::newRow("two increases raise twice the step") << 50 << Rules {raising(), raising()} << 60;
    QTest::newRow("an increase and a decrease cancel") << 50 << Rules {raising(), lowering()} << 50;
    QTest::newRow("increase wins within a rule: co2 and noise")
        << 50 << Rules {activeRule(500, 40, 0, 30)} << 55;
    QTest::newRow("increase wins within a rule: temp above and below")
        << 50 << Rules {activeRule(2000, 21, 23, 100)} << 55;

    // The clamp of the first rule cuts its step short, and the second acts on what is left.
    QTest::newRow("98: increase then decrease") << 98 << Rules {raising(), lowering()} << 95;
    QTest::newRow("98: decrease then increase") << 98 << Rules {lowering(), raising()} << 98;
    QTest::newRow("100 with an increase stays") << 100 << Rules {raising()} << 100;
    QTest::newRow("0 with a decrease stays") << 0 << Rules {lowering()} << 0;

    // The file's fan speed is stored unclamped until a test holds.
    QTest::newRow("150 read: increase") << 150 << Rules {raising()} << 100;
    QTest::newRow("150 read: decrease") << 150 << Rules {lowering()} << 100;
    QTest::newRow("150 read: no test holds") << 150 << Rules {idle()} << 150;
    QTest::newRow("150 read: rule never active") << 150 << Rules {neverActive(lowering())} << 150;
    QTest::newRow("-20 read: increase") << -20 << Rules {raising()} << 0;
    QTest::newRow("-20 read: decrease") << -20 << Rules {lowering()} << 0;
    QTest::newRow("-20 read: no test holds") << -20 << Rules {idle()} << -20;

    // The sum with the step must not wrap around before the clamp.
    QTest::newRow("int max read: increase") << intMax << Rules {raising()} << 100;
    QTest::newRow("int max read: decrease") << intMax << Rules {lowering()} << 100;
    QTest::newRow("int min read: increase") << intMin << Rules {raising()} << 0;
    QTest::newRow("int min read: decrease") << intMin << Rules {lowering()} << 0;
}

void tst_Simulation::adjustMovesFan()
{
    QFETCH(int, fan);
    QFETCH(Rules, rules);
    QFETCH(int, expected);

    room r = roomForFan(fan);
    QCOMPARE(r.getFanPercent(), fan);
    for (const rule &each : rules)
        r.addRule(each);
    r.adjust();
    QCOMPARE(r.getFanPercent(), expected);

    // adjust moves the fan only.
    COMPARE_EXACTLY(r.getCO2(), 800.0f);
    COMPARE_EXACTLY(r.getTemp(), 22.0f);
    COMPARE_EXACTLY(r.getNoise(), 50.0f);
}

void tst_Simulation::fanStepSetsHowFarRulesMove_data()
{
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<int>("fan");
    QTest::addColumn<bool>("raise");
    QTest::addColumn<int>("expected");

    QTest::newRow("0 accepted: fan stays") << Steps {0} << 50 << true << 50;
    QTest::newRow("0 accepted: 150 still clamps") << Steps {0} << 150 << true << 100;
    QTest::newRow("0 accepted: -20 still clamps") << Steps {0} << -20 << false << 0;
    QTest::newRow("100 accepted: up") << Steps {100} << 0 << true << 100;
    QTest::newRow("100 accepted: down") << Steps {100} << 100 << false << 0;
    QTest::newRow("-1 ignored") << Steps {-1} << 50 << true << 55;
    QTest::newRow("101 ignored") << Steps {101} << 50 << true << 55;
    QTest::newRow("-1 keeps an earlier step") << Steps {7, -1} << 50 << true << 57;
    QTest::newRow("101 keeps an earlier step") << Steps {7, 101} << 50 << false << 43;
    QTest::newRow("100 from int max") << Steps {100} << intMax << true << 100;
    QTest::newRow("100 from int min") << Steps {100} << intMin << false << 0;
}

void tst_Simulation::fanStepSetsHowFarRulesMove()
{
    QFETCH(Steps, steps);
    QFETCH(int, fan);
    QFETCH(bool, raise);
    QFETCH(int, expected);

    room r = roomForFan(fan);
    r.addRule(raise ? raising() : lowering());
    for (int step : steps)
        r.adjustFanChange(step);
    r.adjust();
    QCOMPARE(r.getFanPercent(), expected);
}

void tst_Simulation::forceAdjustClamps_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("expected");

    QTest::newRow("-1") << -1 << 0;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("57") << 57 << 57;
    QTest::newRow("100") << 100 << 100;
    QTest::newRow("101") << 101 << 100;
    QTest::newRow("int min") << intMin << 0;
    QTest::newRow("int max") << intMax << 100;
}

void tst_Simulation::forceAdjustClamps()
{
    QFETCH(int, value);
    QFETCH(int, expected);

    room r;
    r.forceAdjust(30);
    r.forceAdjust(value);
    QCOMPARE(r.getFanPercent(), expected);
}

void tst_Simulation::thresholdsAreStrict_data()
{
    QTest::addColumn<float>("maxCo2");
    QTest::addColumn<float>("maxTemp");
    QTest::addColumn<float>("minTemp");
    QTest::addColumn<float>("maxNoise");
    QTest::addColumn<int>("expected");

    // The readings of the test, as the room file gives them; none of them is a
    // short binary fraction, so a comparison that widened one side would show.
    const float co2 = float(415.3), temp = float(21.3), noise = float(48.7);
    const float below = -1e9f, above = 1e9f;
    QTest::newRow("co2 equal to its limit") << co2 << above << below << above << 50;
    QTest::newRow("co2 one float above its limit")
        << std::nextafter(co2, below) << above << below << above << 55;
    QTest::newRow("temp equal to its upper limit") << above << temp << below << above << 50;
    QTest::newRow("temp one float above its upper limit")
        << above << std::nextafter(temp, below) << below << above << 55;
    QTest::newRow("temp equal to its lower limit") << above << above << temp << above << 50;
    QTest::newRow("temp one float below its lower limit")
        << above << above << std::nextafter(temp, above) << above << 45;
    QTest::newRow("noise equal to its limit") << above << above << below << noise << 50;
    QTest::newRow("noise one float above its limit")
        << above << above << below << std::nextafter(noise, below) << 45;
    QTest::newRow("every reading equal to its limit") << co2 << temp << temp << noise << 50;
}

void tst_Simulation::thresholdsAreStrict()
{
    QFETCH(float, maxCo2);
    QFETCH(float, maxTemp);
    QFETCH(float, minTemp);
    QFETCH(float, maxNoise);
    QFETCH(int, expected);

    room r = roomAsRead(415.3, 21.3, 48.7, 50);
    r.addRule(activeRule(maxCo2, maxTemp, minTemp, maxNoise));
    r.adjust();
    QCOMPARE(r.getFanPercent(), expected);
}

void tst_Simulation::defaultThresholdsNeverMoveUpdatedFan_data()
{
    QTest::addColumn<double>("co2");
    QTest::addColumn<double>("temp");
    QTest::addColumn<double>("noise");

    QTest::newRow("from zeros") << 0.0 << 0.0 << 0.0;
    QTest::newRow("from the middle") << 1000.0 << 20.0 << 60.0;
    QTest::newRow("from the upper limits") << 2000.0 << 40.0 << 100.0;
    QTest::newRow("from the lower limits") << 100.0 << 0.0 << 20.0;
    QTest::newRow("from infinitely above") << 1e300 << 1e300 << 1e300;
    QTest::newRow("from infinitely below") << -1e300 << -1e300 << -1e300;
}

void tst_Simulation::defaultThresholdsNeverMoveUpdatedFan()
{
    QFETCH(double, co2);
    QFETCH(double, temp);
    QFETCH(double, noise);

    // The default rule's thresholds are the clamp limits, and the tests are strict.
    // Its window is widened to the whole day so that the clock cannot hide a fault.
    room r = roomAsRead(co2, temp, noise, 50);
    r.addRule(alwaysActive(rule()));
    for (int tick = 0; tick < 5000; ++tick) {
        r.updateInfo();
        r.adjust();
        QCOMPARE(r.getFanPercent(), 50);
    }
}

void tst_Simulation::zeroThresholdsRaiseEveryTickWhileActive()
{
    // A rule object without its members reads as thresholds 0 and two invalid
    // times; CO2 never goes below 100, so such a rule raises the fan whenever
    // its window is open, and with the invalid times it is never open.
    const rule asRead = rule::fromJSON(QJsonObject());
    room active;
    active.addRule(alwaysActive(asRead));
    room inactive;
    inactive.addRule(asRead);

    for (int tick = 1; tick <= 25; ++tick) {
        active.updateInfo();
        active.adjust();
        QCOMPARE(active.getFanPercent(), qMin(5 * tick, 100));
        inactive.updateInfo();
        inactive.adjust();
        QCOMPARE(inactive.getFanPercent(), 0);
    }
}

QTEST_APPLESS_MAIN(tst_Simulation)
void tst_Simulation::unknownQuantitiesTakeNoPart_data()
{
    QTest::addColumn<quint8>("known");
    QTest::addColumn<rule>("tested");
    QTest::addColumn<int>("expected");
    QTest::addColumn<room::RuleOutcome>("outcome");

    // Readings: CO2 800, temperature 22, noise 50; the fan at 50, its step 5.
    const quint8 all = room::AllKnown;
    const quint8 co2Only = room::Co2Known;
    const quint8 none = 0;
    QTest::newRow("all known: too warm raises") << all << activeRule(2000, 21, 0, 100) << 55 << room::Raised;
    QTest::newRow("temperature unknown: too warm does not hold")
        << co2Only << activeRule(2000, 21, 0, 100) << 50 << room::NoTestHeld;
    QTest::newRow("temperature unknown: too cold does not lower")
        << co2Only << activeRule(2000, 40, 23, 100) << 50 << room::NoTestHeld;
    QTest::newRow("noise unknown: too loud does not lower")
        << quint8(room::Co2Known | room::TemperatureKnown) << activeRule(2000, 40, 0, 30) << 50
        << room::NoTestHeld;
    QTest::newRow("temperature unknown: the CO2 test still raises")
        << co2Only << activeRule(500, 21, 23, 30) << 55 << room::Raised;
    QTest::newRow("CO2 unknown: the temperature test still raises")
        << quint8(room::TemperatureKnown) << activeRule(500, 21, 0, 100) << 55 << room::Raised;
    QTest::newRow("CO2 unknown: the noise test lowers instead")
        << quint8(room::TemperatureKnown | room::NoiseKnown) << activeRule(500, 40, 0, 30) << 45
        << room::Lowered;
    QTest::newRow("nothing known: nothing holds")
        << none << activeRule(500, 21, 23, 30) << 50 << room::NoTestHeld;
}

void tst_Simulation::unknownQuantitiesTakeNoPart()
{
    QFETCH(quint8, known);
    QFETCH(rule, tested);
    QFETCH(int, expected);
    QFETCH(room::RuleOutcome, outcome);

    room r = roomForFan(50);
    r.addRule(tested);
    room::RuleOutcome outcomes[1] = {room::OutsideWindow};
    r.adjustAt(QTime(12, 0), outcomes, known);
    QCOMPARE(r.getFanPercent(), expected);
    QCOMPARE(outcomes[0], outcome);
    // The values stay as they are: only their part in the rules is gone.
    COMPARE_EXACTLY(r.getCO2(), 800.0f);
    COMPARE_EXACTLY(r.getTemp(), 22.0f);
    COMPARE_EXACTLY(r.getNoise(), 50.0f);
}

#include "tst_simulation.moc"
