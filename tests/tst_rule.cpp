/*
 * Checks rule as a plain value (defaults, constructor order, equality) and the decision
 * RoomPrivate::isActiveAt takes from a rule's start and stop. Qt Test runs each slot whose name
 * ends in _data first, then calls its namesake once per row; QFETCH finds a column by name and
 * type, so both slots must agree on these. No state passes between slots except through those
 * tables, and the current time is a column too, so results don't depend on the clock.
 */
#include "room_p.h"
#include "rule.h"
#include "testrules.h"

#include <QTest>

class tst_Rule : public QObject
{
    Q_OBJECT

private slots:
    void defaultRule();
    void constructorKeepsEachArgument();
    void equality_data();
    void equality();
    void timeWindow_data();
    void timeWindow();
};

void tst_Rule::defaultRule()
{
    const rule r;
    QCOMPARE(r.start, QTime(0, 0, 0, 0));
    // The default stop is 23:59:00.000, not the last millisecond of the day; the default rows in
    // timeWindow_data() depend on it.
    QCOMPARE(r.stop, QTime(23, 59, 0, 0));
    QCOMPARE(r.max_co2, 2000.0f);
    QCOMPARE(r.max_temp, 40.0f);
    QCOMPARE(r.min_temp, 0.0f);
    QCOMPARE(r.max_noise, 100.0f);
}

void tst_Rule::constructorKeepsEachArgument()
{
    // Distinct values in every position, so a swapped pair of arguments shows.
    const rule r(1200, 26, 18, 60, QTime(7, 0), QTime(19, 0));
    QCOMPARE(r.max_co2, 1200.0f);
    QCOMPARE(r.max_temp, 26.0f);
    QCOMPARE(r.min_temp, 18.0f);
    QCOMPARE(r.max_noise, 60.0f);
    QCOMPARE(r.start, QTime(7, 0));
    QCOMPARE(r.stop, QTime(19, 0));
}

void tst_Rule::equality_data()
{
    QTest::addColumn<rule>("other");
    QTest::addColumn<bool>("equal");

    // equality() builds the same base again, so a value changed here must change there too.
    // min_temp is 0 to give the negative zero row a zero to meet.
    const rule base(1200, 26, 0, 60, QTime(7, 0), QTime(19, 0));
    QTest::newRow("same fields") << base << true;
    // The values count, not their bits.
    QTest::newRow("negative zero equals zero")
        << rule(1200, 26, -0.0f, 60, QTime(7, 0), QTime(19, 0)) << true;
    // Copies base and alters one field, so each row fails equality through that field alone. The
    // lambdas passed in capture nothing, which lets them convert to a function pointer.
    const auto changed = [&base](void (*change)(rule &)) {
        rule r = base;
        change(r);
        return r;
    };
    QTest::newRow("start differs") << changed([](rule &r) { r.start = QTime(7, 1); }) << false;
    QTest::newRow("start invalid") << changed([](rule &r) { r.start = QTime(); }) << false;
    // One second apart: a comparison of hours and minutes alone would call these equal.
    QTest::newRow("stop differs") << changed([](rule &r) { r.stop = QTime(19, 0, 1); }) << false;
    QTest::newRow("max_co2 differs") << changed([](rule &r) { r.max_co2 = 1201; }) << false;
    QTest::newRow("max_temp differs") << changed([](rule &r) { r.max_temp = 26.5f; }) << false;
    QTest::newRow("min_temp differs") << changed([](rule &r) { r.min_temp = 17; }) << false;
    QTest::newRow("max_noise differs") << changed([](rule &r) { r.max_noise = 61; }) << false;
}

void tst_Rule::equality()
{
    QFETCH(rule, other);
    QFETCH(bool, equal);

    const rule base(1200, 26, 0, 60, QTime(7, 0), QTime(19, 0));
    QCOMPARE(base == other, equal);
    // Equality must hold in both directions, and != must be its exact opposite.
    QCOMPARE(other == base, equal);
    QCOMPARE(base != other, !equal);
}

void tst_Rule::timeWindow_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("stop");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<bool>("active");

    // A default-constructed QTime is invalid, which is not the same as midnight.
    const QTime invalid;
    const QTime day0800(8, 0), day1730(17, 30);
    // Both ends belong to the window, to the millisecond: 17:30:00.000 is active, 17:30:00.001 is
    // not.
    QTest::newRow("day window: before start")
        << day0800 << day1730 << QTime(7, 59, 59, 999) << false;
    QTest::newRow("day window: at start") << day0800 << day1730 << day0800 << true;
    QTest::newRow("day window: inside") << day0800 << day1730 << QTime(12, 0) << true;
    QTest::newRow("day window: at stop") << day0800 << day1730 << day1730 << true;
    QTest::newRow("day window: just after stop")
        << day0800 << day1730 << QTime(17, 30, 0, 1) << false;

    // A start later than stop wraps past midnight: a time is active from 22:00 on or up to 06:00.
    // 05:00 meets the second condition, noon neither.
    const QTime night2200(22, 0), night0600(6, 0);
    QTest::newRow("night window: 23:00") << night2200 << night0600 << QTime(23, 0) << true;
    QTest::newRow("night window: 05:00") << night2200 << night0600 << QTime(5, 0) << true;
    QTest::newRow("night window: at start") << night2200 << night0600 << night2200 << true;
    QTest::newRow("night window: at stop") << night2200 << night0600 << night0600 << true;
    QTest::newRow("night window: last ms of the day")
        << night2200 << night0600 << QTime(23, 59, 59, 999) << true;
    QTest::newRow("night window: midnight") << night2200 << night0600 << QTime(0, 0) << true;
    QTest::newRow("night window: noon") << night2200 << night0600 << QTime(12, 0) << false;

    const rule byDefault;
    QTest::newRow("default rule: midnight")
        << byDefault.start << byDefault.stop << QTime(0, 0) << true;
    QTest::newRow("default rule: 23:59")
        << byDefault.start << byDefault.stop << QTime(23, 59) << true;
    QTest::newRow("default rule: 23:59:00.001")
        << byDefault.start << byDefault.stop << QTime(23, 59, 0, 1) << false;
    QTest::newRow("default rule: 23:59:59.999")
        << byDefault.start << byDefault.stop << QTime(23, 59, 59, 999) << false;

    // Equal ends mean a window of a single instant, not a whole day.
    const QTime noon(12, 0);
    QTest::newRow("start equals stop: that instant") << noon << noon << noon << true;
    QTest::newRow("start equals stop: 1 ms before")
        << noon << noon << QTime(11, 59, 59, 999) << false;
    QTest::newRow("start equals stop: 1 ms after") << noon << noon << QTime(12, 0, 0, 1) << false;

    // The rows below match plain comparisons in which an invalid QTime sorts before midnight. An
    // invalid start then leaves 00:00 to 06:00. An invalid stop looks like a wrapping window whose
    // morning part is empty, so 22:00 to the end of the day remains. With both invalid, no time is
    // early enough to be at or before stop.
    QTest::newRow("invalid start: midnight") << invalid << night0600 << QTime(0, 0) << true;
    QTest::newRow("invalid start: at stop") << invalid << night0600 << night0600 << true;
    QTest::newRow("invalid start: after stop")
        << invalid << night0600 << QTime(6, 0, 0, 1) << false;
    QTest::newRow("invalid stop: at start") << night2200 << invalid << night2200 << true;
    QTest::newRow("invalid stop: last ms of the day")
        << night2200 << invalid << QTime(23, 59, 59, 999) << true;
    QTest::newRow("invalid stop: before start")
        << night2200 << invalid << QTime(21, 59, 59, 999) << false;
    QTest::newRow("invalid stop: midnight") << night2200 << invalid << QTime(0, 0) << false;
    QTest::newRow("both invalid: midnight") << invalid << invalid << QTime(0, 0) << false;
    QTest::newRow("both invalid: noon") << invalid << invalid << noon << false;
}

void tst_Rule::timeWindow()
{
    QFETCH(QTime, start);
    QFETCH(QTime, stop);
    QFETCH(QTime, now);
    QFETCH(bool, active);

    // The limits stay zero in every row, so only the times can change the result.
    const rule r(0, 0, 0, 0, start, stop);
    QCOMPARE(RoomPrivate::isActiveAt(r, now), active);
}

QTEST_APPLESS_MAIN(tst_Rule)
#include "tst_rule.moc"
