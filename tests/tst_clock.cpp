#include "testrooms.h"
#include "localclock_p.h"
#include "room.h"

#include <QDateTime>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>

#include <ctime>

// A room judges its rules against the local time of day, as
// QTime::currentTime() gives it, in whatever zone the process is in. The
// zone is changed here through TZ, as a user's session would change it.

namespace {

// CO2 above the rule's limit and every other reading quiet: a rule in force
// raises the fan by one step, from 0 to 5.
room roomAboveCo2Limit()
{
    return TestSupport::roomAsRead(QStringLiteral("Aula"), 1500, 20, 40, 0);
}

// The fan after one adjust with a single rule in force from start to stop.
// Windows that wrap past midnight are rules through midnight, so no time of
// day needs to be skipped.
int fanAfterAdjust(QTime start, QTime stop)
{
    room r = roomAboveCo2Limit();
    r.addRule(rule(1000, 40, 0, 100, start, stop));
    r.adjust();
    return r.getFanPercent();
}

void setZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    tzset();
}

} // namespace

class tst_Clock : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void rulesFollowLocalTime_data();
    void rulesFollowLocalTime();
    void clockIsLocalTime_data();
    void clockIsLocalTime();

private:
    QByteArray previousZone;
    bool hadZone = false;
};

void tst_Clock::initTestCase()
{
    hadZone = qEnvironmentVariableIsSet("TZ");
    previousZone = qgetenv("TZ");
}

void tst_Clock::cleanupTestCase()
{
    if (hadZone) {
        setZone(previousZone);
    } else {
        qunsetenv("TZ");
        tzset();
    }
}

void tst_Clock::rulesFollowLocalTime_data()
{
    QTest::addColumn<QByteArray>("zone");

    // In this order, each zone after another: the room must notice the change.
    QTest::newRow("UTC") << QByteArray("UTC");
    QTest::newRow("UTC+14") << QByteArray("Pacific/Kiritimati");
    QTest::newRow("UTC-3:30") << QByteArray("America/St_Johns");
    QTest::newRow("back to UTC") << QByteArray("UTC");
}

void tst_Clock::rulesFollowLocalTime()
{
    QFETCH(QByteArray, zone);

    const QTimeZone expectedZone(zone);
    if (!expectedZone.isValid())
        QSKIP("The time zone database (package tzdata) is not installed");
    setZone(zone);

    // The process's local time must now be that zone's, or the test below
    // would not test what it says.
    const QDateTime utcNow = QDateTime::currentDateTimeUtc();
    const int offset = expectedZone.offsetFromUtc(utcNow);
    QCOMPARE(QDateTime::currentDateTime().offsetFromUtc(), offset);
    const QTime local = QTime::currentTime();
    const QTime utcLocal = utcNow.time().addSecs(offset);
    QVERIFY2(qAbs(utcLocal.msecsTo(local)) < 1000 || qAbs(utcLocal.msecsTo(local)) > 86399000,
        qPrintable(
            QStringLiteral("local %1, UTC %2 in the zone %3")
                .arg(local.toString(), utcNow.time().toString(), QString::fromLatin1(zone))));

    // A room may go on with the zone it knew for the rest of the second of
    // the clock in which the zone changed; from the next second on, it must
    // use the new one.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() / 1000 != second, 2000);

    const QTime now = QTime::currentTime();
    QCOMPARE(fanAfterAdjust(now.addSecs(-2), now.addSecs(2)), 5);
    QCOMPARE(fanAfterAdjust(now.addSecs(10 * 60), now.addSecs(20 * 60)), 0);
    QCOMPARE(fanAfterAdjust(now.addSecs(-20 * 60), now.addSecs(-10 * 60)), 0);
    if (offset != 0) {
        // The window around the UTC time of day: a clock that left out the
        // zone would find itself in it.
        const QTime utcTime = QDateTime::currentDateTimeUtc().time();
        QCOMPARE(fanAfterAdjust(utcTime.addSecs(-2), utcTime.addSecs(2)), 0);
        QCOMPARE(fanAfterAdjust(now.addSecs(-2), now.addSecs(2)), 5);
    }
}

void tst_Clock::clockIsLocalTime_data()
{
    rulesFollowLocalTime_data();
}

void tst_Clock::clockIsLocalTime()
{
    QFETCH(QByteArray, zone);

    if (!QTimeZone(zone).isValid())
        QSKIP("The time zone database (package tzdata) is not installed");
    setZone(zone);
    // The offset of the second in which the zone changed may be the old one.
    const qint64 second = QDateTime::currentMSecsSinceEpoch() / 1000;
    QTRY_VERIFY_WITH_TIMEOUT(QDateTime::currentMSecsSinceEpoch() / 1000 != second, 2000);

    // Read between two readings of Qt's own clock, it lies between them,
    // unless the day turned over in between.
    const QTime before = QTime::currentTime();
    const QTime clock = RoomPrivate::currentLocalTime();
    const QTime after = QTime::currentTime();
    if (after < before)
        QSKIP("Midnight passed during the reading");
    QVERIFY2(before <= clock && clock <= after,
        qPrintable(QStringLiteral("%1 not within %2 to %3")
                       .arg(clock.toString(QStringLiteral("HH:mm:ss.zzz")),
                           before.toString(QStringLiteral("HH:mm:ss.zzz")),
                           after.toString(QStringLiteral("HH:mm:ss.zzz")))));
}

QTEST_GUILESS_MAIN(tst_Clock)
#include "tst_clock.moc"
