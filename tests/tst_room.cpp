/*
 * Checks how room names itself, keeps its rules in order, treats an index outside the list and
 * stays independent of its copies. ruleWithCo2Limit builds rules that differ only in max_co2, and
 * co2Limits turns a list back into those numbers, so an expected list can be written as plain
 * floats. Where a warning is expected, ignoreMessage has to come before the call that gives it,
 * and the test fails if the warning does not arrive.
 */
#include "room.h"
#include "testrules.h"

#include <QTest>

#include <limits>

namespace {

rule ruleWithCo2Limit(float max_co2)
{
    return rule(max_co2, 30, 15, 70, QTime(8, 0), QTime(18, 0));
}

QVector<float> co2Limits(const QVector<rule> &rules)
{
    QVector<float> limits;
    for (const rule &r : rules)
        limits.append(r.max_co2);
    return limits;
}

} // namespace

class tst_Room : public QObject
{
    Q_OBJECT

private slots:
    void defaultRoom();
    void namedRoom();
    void addRuleKeepsOrderAndDuplicates();
    void removeRuleKeepsOrder();
    void badIndexWarnsAndChangesNothing_data();
    void badIndexWarnsAndChangesNothing();
    void getRuleWithBadIndexGivesDefaultRule();
    void modifyRuleReplacesAllFields();
    void returnedRulesAreCopies();
    void copiesAreIndependent();
};

void tst_Room::defaultRoom()
{
    const room r;
    QCOMPARE(r.getName(), QStringLiteral("Sin nombre"));
    QCOMPARE(r.getCO2(), 0.0f);
    QCOMPARE(r.getTemp(), 0.0f);
    QCOMPARE(r.getNoise(), 0.0f);
    QCOMPARE(r.getFanPercent(), 0);
    QVERIFY(r.getRules().isEmpty());
}

void tst_Room::namedRoom()
{
    const room r(QStringLiteral("Aula 3"));
    QCOMPARE(r.getName(), QStringLiteral("Aula 3"));
    QCOMPARE(r.getCO2(), 0.0f);
    QCOMPARE(r.getFanPercent(), 0);
    QVERIFY(r.getRules().isEmpty());

    // An empty name is a name like any other, not a reason for "Sin nombre".
    QCOMPARE(room(QString()).getName(), QString());
}

void tst_Room::addRuleKeepsOrderAndDuplicates()
{
    room r;
    r.addRule(ruleWithCo2Limit(800));
    r.addRule(ruleWithCo2Limit(900));
    r.addRule(ruleWithCo2Limit(800));
    QCOMPARE(co2Limits(r.getRules()), (QVector<float> {800, 900, 800}));
}

void tst_Room::removeRuleKeepsOrder()
{
    room r;
    for (float limit : {1.0f, 2.0f, 3.0f})
        r.addRule(ruleWithCo2Limit(limit));

    r.removeRule(1);
    QCOMPARE(co2Limits(r.getRules()), (QVector<float> {1, 3}));
    // The list is {1, 3} by now, so index 1 means the rule with limit 3: rules behind a removed
    // one move down by one.
    r.removeRule(1);
    QCOMPARE(co2Limits(r.getRules()), (QVector<float> {1}));
    r.removeRule(0);
    QVERIFY(r.getRules().isEmpty());
}

void tst_Room::badIndexWarnsAndChangesNothing_data()
{
    QTest::addColumn<int>("ruleCount");
    QTest::addColumn<int>("index");

    QTest::newRow("no rules, index 0") << 0 << 0;
    QTest::newRow("negative index") << 2 << -1;
    // Two rules have the indexes 0 and 1, so 2 is the first one past the end.
    QTest::newRow("index equal to the count") << 2 << 2;
    QTest::newRow("index far beyond") << 2 << 1000;
    // This value has no positive counterpart in an int, so a bounds check that negated the index
    // would overflow on it.
    QTest::newRow("most negative int") << 2 << std::numeric_limits<int>::min();
}

void tst_Room::badIndexWarnsAndChangesNothing()
{
    QFETCH(int, ruleCount);
    QFETCH(int, index);

    room r(QStringLiteral("Lab"));
    for (int i = 0; i < ruleCount; ++i)
        r.addRule(ruleWithCo2Limit(1000 + i));
    // With two rules this is {1000, 1001}: the limits differ, so removing or replacing either one
    // would show.
    const QVector<float> before = co2Limits(r.getRules());

    QTest::ignoreMessage(QtWarningMsg, "Attempt delete rule out of range");
    r.removeRule(index);
    QCOMPARE(co2Limits(r.getRules()), before);

    // Two blanks between "modify" and "rule": the message is kept as users' log filters know it.
    QTest::ignoreMessage(QtWarningMsg, "Attempt modify  rule out of range");
    r.modifyRule(index, ruleWithCo2Limit(5));
    QCOMPARE(co2Limits(r.getRules()), before);

    QTest::ignoreMessage(QtWarningMsg, "getRule out of index");
    r.getRule(index);
}

void tst_Room::getRuleWithBadIndexGivesDefaultRule()
{
    room r;
    r.addRule(ruleWithCo2Limit(700));
    QTest::ignoreMessage(QtWarningMsg, "getRule out of index");
    QCOMPARE(r.getRule(-1), rule());
}

void tst_Room::modifyRuleReplacesAllFields()
{
    room r;
    r.addRule(ruleWithCo2Limit(1));
    r.addRule(ruleWithCo2Limit(2));
    // Differs from the rule it replaces in each value passed here, for example 950 against 2 and
    // 22:00 against 08:00, so a field left as it was can be noticed.
    const rule replacement(950, 27, 19, 65, QTime(22, 0), QTime(6, 0));
    r.modifyRule(1, replacement);

    QCOMPARE(r.getRules().size(), 2);
    QCOMPARE(r.getRule(0).max_co2, 1.0f);
    QCOMPARE(r.getRule(1), replacement);
}

void tst_Room::returnedRulesAreCopies()
{
    room r;
    r.addRule(ruleWithCo2Limit(800));

    QVector<rule> list = r.getRules();
    list[0].max_co2 = 1;
    list.append(ruleWithCo2Limit(2));
    rule single = r.getRule(0);
    single.max_co2 = 3;
    QCOMPARE(single.max_co2, 3.0f);

    QCOMPARE(co2Limits(r.getRules()), (QVector<float> {800}));
}

void tst_Room::copiesAreIndependent()
{
    room original(QStringLiteral("Biblioteca"));
    original.addRule(ruleWithCo2Limit(800));
    original.forceAdjust(40);

    // Both sides are changed after this point, first the original and then the copy, so that state
    // shared in either direction would show.
    room copy = original;
    original.addRule(ruleWithCo2Limit(900));
    original.modifyRule(0, ruleWithCo2Limit(1));
    original.forceAdjust(10);
    QCOMPARE(co2Limits(copy.getRules()), (QVector<float> {800}));
    QCOMPARE(copy.getFanPercent(), 40);

    copy.removeRule(0);
    QCOMPARE(co2Limits(original.getRules()), (QVector<float> {1, 900}));
    QCOMPARE(copy.getName(), QStringLiteral("Biblioteca"));
}

// No application object is created, as nothing here needs widgets or an event loop. The moc output
// is included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_APPLESS_MAIN(tst_Room)
#include "tst_room.moc"
