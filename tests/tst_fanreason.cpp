/*
 * Checks the Spanish texts that explain a room's fan: fanReason() for what decides it at a given
 * time, and ruleWindowText() for the hours of a rule. The reasons() table reuses rooms from
 * schoolRoom() and varies time, status and flags around them, which shows which cause takes
 * precedence.
 */
#include "fanreason.h"
#include "room.h"

#include <QTest>

// QTest keeps column values in a QVariant, so addColumn and QFETCH need both types declared as
// metatypes, at global scope and before their first use.
Q_DECLARE_METATYPE(room)
Q_DECLARE_METATYPE(ReadingsStatus)

namespace {

// The expected texts spell these times out, so a change here must be made there too. The 15:00 row
// relies on the gap from 14:30 to 16:00.
const QTime morning(8, 0);
const QTime lunch(14, 30);
const QTime afternoon(16, 0);
const QTime evening(21, 0);

// A room of the given readings and fan, with rules of a school day: the
// morning one raises the fan above 1000 ppm, the afternoon one lowers it
// above 70 dB.
room schoolRoom(float co2, float noise, int fan)
{
    room r(QStringLiteral("Aula 1A"));
    r.setReadings(co2, 21, noise);
    r.forceAdjust(fan);
    // At 21 degrees the temperature limits of 40 and 0 are not passed, nor is a noise limit of 100
    // at 80 dB, so only CO2 can trigger this rule. In the next one 2000 ppm is out of reach of the
    // 1500 used below, which leaves noise.
    r.addRule(rule(1000, 40, 0, 100, morning, lunch));
    r.addRule(rule(2000, 40, 0, 70, afternoon, evening));
    return r;
}

ReadingsStatus measured()
{
    return ReadingsStatus::all(ReadingState::Measured);
}

} // namespace

// What a fan's tool tip says decides it now, or why nothing does.
class TestFanReason : public QObject
{
    Q_OBJECT

private slots:
    void reasons_data();
    void reasons();
    void windows_data();
    void windows();
};

void TestFanReason::reasons_data()
{
    QTest::addColumn<room>("theRoom");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<ReadingsStatus>("status");
    QTest::addColumn<bool>("held");
    QTest::addColumn<bool>("viewOnly");
    QTest::addColumn<QString>("reason");

    // 1500 ppm and 80 dB pass the limits of both rules, so the time alone decides which one acts;
    // 600 ppm and 40 dB pass neither.
    const room bad = schoolRoom(1500, 80, 50);
    const room fine = schoolRoom(600, 40, 50);
    QTest::newRow("a rule raises it")
        << bad << QTime(10, 0) << measured() << false << false
        << QStringLiteral("actúa ahora: regla 1 (sube)");
    QTest::newRow("the window's end still belongs to it")
        << bad << lunch << measured() << false << false
        << QStringLiteral("actúa ahora: regla 1 (sube)");
    QTest::newRow("between the windows")
        << bad << QTime(15, 0) << measured() << false << false
        << QStringLiteral("ninguna regla activa ahora (08:00–14:30, 16:00–21:00)");
    QTest::newRow("in a window, nothing over its thresholds")
        << fine << QTime(17, 0) << measured() << false << false
        << QStringLiteral("ninguna regla actúa ahora: la regla 2 está en su horario, pero sin "
                          "umbral superado");
    room both = bad;
    // At 10:00 rule 1 raises (1500 > 1000) and rule 3 lowers (80 > 70). Rule 4 is in its window
    // too, but 80 dB is below its 100, so it goes unnamed. Rule 2 is out of hours and still counts
    // in the numbering.
    both.addRule(rule(2000, 40, 0, 70, QTime(9, 0), QTime(11, 0)));
    both.addRule(rule(2000, 40, 0, 100, QTime(9, 0), QTime(11, 0)));
    QTest::newRow("two act, one only in its window")
        << both << QTime(10, 0) << measured() << false << false
        << QStringLiteral("actúan ahora: regla 1 (sube), regla 3 (baja); se compensan y el "
                          "ventilador no cambia");
    QTest::newRow("pushing against the end stop")
        << schoolRoom(1500, 40, 100) << QTime(10, 0) << measured() << false << false
        << QStringLiteral("actúa ahora: regla 1 (sube); el ventilador ya está en su tope (100 %)");
    // The CO2 over its threshold is no reading: the rule has nothing to act on.
    ReadingsStatus co2Old = measured();
    co2Old.co2 = ReadingState::Stale;
    QTest::newRow("the reading over the threshold is unknown")
        << bad << QTime(10, 0) << co2Old << false << false
        << QStringLiteral("ninguna regla actúa ahora: la regla 1 está en su horario, pero sin "
                          "umbral superado");
    // Rule 1 covers 10:00 and 1500 ppm is over its limit, yet a held fan is explained by the hold,
    // and the status picks the wording.
    QTest::newRow("old readings hold the fan")
        << bad << QTime(10, 0) << ReadingsStatus::all(ReadingState::Stale) << true << false
        << QStringLiteral("lecturas antiguas: ventilador retenido");
    QTest::newRow("no reading yet holds the fan")
        << bad << QTime(10, 0) << ReadingsStatus::all(ReadingState::NoReadingYet) << true << false
        << QStringLiteral("sin lecturas: ventilador retenido");
    QTest::newRow("the broker lost holds the fan")
        << bad << QTime(10, 0) << ReadingsStatus::all(ReadingState::Disconnected) << true << false
        << QStringLiteral("desconectado: ventilador retenido");
    QTest::newRow("held with readings: another dashboard drives")
        << bad << QTime(10, 0) << measured() << true << false
        << QStringLiteral("otro panel maneja los ventiladores");
    // Only the driver differs from the row above: view-only wins over the other dashboard's text.
    QTest::newRow("a view-only dashboard")
        << bad << QTime(10, 0) << measured() << true << true << QStringLiteral("solo vista");
    QTest::newRow("no rules") << room(QStringLiteral("Pasillo")) << QTime(10, 0) << measured()
                              << false << false
                              << QStringLiteral("sin reglas: el ventilador no se mueve");
}

void TestFanReason::reasons()
{
    QFETCH(room, theRoom);
    QFETCH(QTime, now);
    QFETCH(ReadingsStatus, status);
    QFETCH(bool, held);
    QFETCH(bool, viewOnly);
    QFETCH(QString, reason);

    const int fan = theRoom.getFanPercent();
    QCOMPARE(fanReason(theRoom, now, status, held, viewOnly ? FanDriver::ViewOnly : FanDriver::Here),
        reason);
    // Judged, not run: the fan stays where it was.
    QCOMPARE(theRoom.getFanPercent(), fan);
}

void TestFanReason::windows_data()
{
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("stop");
    QTest::addColumn<QString>("text");

    QTest::newRow("a day's window") << morning << lunch << QStringLiteral("08:00–14:30");
    QTest::newRow("through midnight") << QTime(22, 0) << QTime(6, 0) << QStringLiteral("22:00–06:00");
    QTest::newRow("no stop: to the end of the day")
        << morning << QTime() << QStringLiteral("08:00–24:00");
    QTest::newRow("no start: from midnight") << QTime() << lunch << QStringLiteral("00:00–14:30");
    // 00:00 is a valid time, unlike the null QTime(). Without a stop, the first covers the whole
    // day and the second never applies, although a null start with a stop counts from midnight.
    QTest::newRow("from midnight without a stop") << QTime(0, 0) << QTime()
                                                  << QStringLiteral("todo el día");
    QTest::newRow("neither end") << QTime() << QTime() << QStringLiteral("nunca");
}

void TestFanReason::windows()
{
    QFETCH(QTime, start);
    QFETCH(QTime, stop);
    QFETCH(QString, text);

    QCOMPARE(ruleWindowText(rule(1000, 40, 0, 100, start, stop)), text);
}

QTEST_GUILESS_MAIN(TestFanReason)
#include "tst_fanreason.moc"
