#include "co2alarm.h"
#include "readingsstatus.h"
#include "room.h"
#include "roomsmodel.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

namespace {

constexpr float unknownReading = std::numeric_limits<float>::quiet_NaN();
// 300,000 ms. The tests that keep the default Co2AlarmSettings expect a raise after this long, so
// the default delay must not be longer.
constexpr qint64 delay = 300 * 1000;

// One reading of a script: at ms on the test's clock, the CO2 (NaN when
// unknown), and the alarm's state and change expected right after it.
struct Step
{
    qint64 ms;
    float co2;
    AlarmState after;
    // Defaults to None, so a script names a change only in the steps that raise or clear.
    Co2AlarmTracker::Change change = Co2AlarmTracker::Change::None;
};

using Script = QVector<Step>;

const Co2AlarmTracker::Change raised = Co2AlarmTracker::Change::Raised;
const Co2AlarmTracker::Change cleared = Co2AlarmTracker::Change::Cleared;
const AlarmState off = AlarmState::Off;
const AlarmState on = AlarmState::On;

// Adds ms to a fixed base, so that expected times compare exactly and time 0 is still a valid
// date, unlike an unset QDateTime.
QDateTime utcAt(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(1'800'000'000'000 + ms, Qt::UTC);
}

// Steps a tracker from off to on at 1400 ppm over the delay, from a reading at 0.
Co2AlarmTracker raisedTracker(const Co2AlarmSettings &settings)
{
    Co2AlarmTracker tracker;
    tracker.measured(1500, 0, utcAt(0), 1400, settings);
    tracker.measured(1500, delay, utcAt(delay), 1400, settings);
    return tracker;
}

} // namespace

// The macro specialises a Qt template and so has to stand outside any namespace; it lets Script be
// used as a test data column.
Q_DECLARE_METATYPE(Script)

class tst_Co2Alarm : public QObject
{
    Q_OBJECT

private slots:
    void script_data();
    void script();
    void peakAndTimesOfAnAlarm();
    void acknowledgementSilencesNothingButItself();
    void toolTip_data();
    void toolTip();

    void modelRaisesOnMeasuredCo2Only_data();
    void modelRaisesOnMeasuredCo2Only();
    void modelTellsRaiseAckAndClear();
    void roomsOwnThresholdWins();
    void removedRoomEndsItsAlarm();
};

void tst_Co2Alarm::script_data()
{
    QTest::addColumn<qint64>("delayMs");
    QTest::addColumn<Script>("steps");
    const auto row = [](const char *name, const Script &steps, qint64 delayMs = delay) {
        QTest::newRow(name) << delayMs << steps;
    };

    // Raising: at or above 1400 for the whole 300 s.
    row("at the threshold for the delay raises",
        Script{{0, 1400, off}, {delay - 1, 1400, off}, {delay, 1400, on, raised}});
    // Ten delays at 1399.9 show that time alone does not raise.
    row("just below the threshold never raises",
        Script{{0, 1399.9f, off}, {delay, 1399.9f, off}, {10 * delay, 1399.9f, off}});
    // The 1399 at 299,999 ms comes one ms before the raise and ends the stretch. A new one starts
    // at 300,000, so 599,999 is still one ms short and 600,000 raises.
    row("one reading below restarts the delay",
        Script{{0, 1500, off}, {delay - 1, 1399, off}, {delay, 1500, off},
               {2 * delay - 1, 1500, off}, {2 * delay, 1500, on, raised}});
    row("a delay of readings above at any level raises",
        Script{{0, 1400, off}, {1000, 1999, off}, {delay, 1401, on, raised}});

    // Holding and clearing: below 1400 - 100 for the whole 300 s.
    row("below the threshold but within the hysteresis holds",
        Script{{0, 1500, off}, {delay, 1500, on, raised}, {delay + 1, 1300, on},
               {10 * delay, 1300, on}, {20 * delay, 1399, on}});
    // The limit for clearing is 1400 - 100 = 1300. The stretch below it starts at 300,001 ms, so
    // at 600,000 it has lasted 299,999 and the alarm holds; at 600,001 it clears.
    row("below the hysteresis for the delay clears",
        Script{{0, 1500, off}, {delay, 1500, on, raised}, {delay + 1, 1299.9f, on},
               {2 * delay, 1299.9f, on}, {2 * delay + 1, 1299.9f, off, cleared}});
    // Exactly 1300 is not below the limit, so the reading at 600,000 ms ends the first stretch.
    // The next runs from 600,001 and clears at 900,001.
    row("one reading back within the hysteresis restarts the clear",
        Script{{0, 1500, off}, {delay, 1500, on, raised}, {delay + 1, 1200, on},
               {2 * delay, 1300, on}, {2 * delay + 1, 1200, on}, {3 * delay, 1200, on},
               {3 * delay + 1, 1200, off, cleared}});
    // Time above the threshold before the clear does not count: the new stretch starts at 600,002
    // ms and raises at 900,002.
    row("a cleared alarm is raised again only after a new delay",
        Script{{0, 1500, off}, {delay, 1500, on, raised}, {delay + 1, 1000, on},
               {2 * delay + 1, 1000, off, cleared}, {2 * delay + 2, 1500, off},
               {3 * delay + 1, 1500, off}, {3 * delay + 2, 1500, on, raised}});
    // With a delay of 0 a stretch is complete at its first reading: 1400 raises at once, 1300
    // holds and 1299 clears.
    row("no delay raises and clears on the first reading",
        Script{{0, 1399, off}, {1, 1400, on, raised}, {2, 1300, on}, {3, 1299, off, cleared}}, 0);

    // Unknown readings: neither raise nor clear, and a gap restarts the delay.
    row("unknown readings past the delay do not raise",
        Script{{0, 1500, off}, {delay - 1, unknownReading, off}, {delay, unknownReading, off},
               {2 * delay, unknownReading, off}});
    // The gap at 150,000 ms drops the first stretch. The second starts at 150,001, so it is only
    // half done at 300,001 and raises at 450,001.
    row("a gap restarts the delay towards a raise",
        Script{{0, 1500, off}, {delay / 2, unknownReading, off}, {delay / 2 + 1, 1500, off},
               {delay + 1, 1500, off}, {delay / 2 + 1 + delay, 1500, on, raised}});
    row("unknown readings keep a raised alarm on",
        Script{{0, 1500, off}, {delay, 1500, on, raised}, {delay + 1, unknownReading, on},
               {10 * delay, unknownReading, on}});
    // The stretch begun at 300,001 ms is lost in the gap at 600,000. The new one from 600,002 is
    // one ms short at 900,001 and clears at 900,002.
    row("a gap restarts the delay towards a clear",
        Script{{0, 1500, off}, {delay, 1500, on, raised}, {delay + 1, 1000, on},
               {2 * delay, unknownReading, on}, {2 * delay + 2, 1000, on},
               {3 * delay + 1, 1000, on}, {3 * delay + 2, 1000, off, cleared}});
    // script() passes infinity to measured(), as it is not NaN, so this row checks that the
    // tracker itself turns it down.
    row("infinity is no reading",
        Script{{0, std::numeric_limits<float>::infinity(), off},
               {delay, std::numeric_limits<float>::infinity(), off}});
}

void tst_Co2Alarm::script()
{
    QFETCH(qint64, delayMs);
    QFETCH(Script, steps);
    Co2AlarmSettings settings;
    settings.delayMs = delayMs;
    Co2AlarmTracker tracker;
    // One tracker goes through all the steps, so each expectation rests on the readings before it.
    for (const Step &step : std::as_const(steps)) {
        // Stays None for an unknown reading, so a NaN step can only expect no change.
        Co2AlarmTracker::Change change = Co2AlarmTracker::Change::None;
        if (std::isnan(step.co2))
            tracker.unknown();
        else
            change = tracker.measured(step.co2, step.ms, utcAt(step.ms), 1400, settings);
        // The row's name does not tell which step failed, so the message gives its time and CO2.
        const QByteArray where = QByteArray::number(step.ms) + " ms, " + QByteArray::number(step.co2) + " ppm";
        QVERIFY2(tracker.alarm().state == step.after, where.constData());
        QVERIFY2(change == step.change, where.constData());
        // noData follows the latest reading alone, whether the alarm is on or off.
        QVERIFY2(tracker.alarm().noData == !std::isfinite(step.co2), where.constData());
    }
}

void tst_Co2Alarm::peakAndTimesOfAnAlarm()
{
    const Co2AlarmSettings settings;
    Co2AlarmTracker tracker;
    // The stretch's own highest reading counts, before the raise.
    tracker.measured(1450, 0, utcAt(0), 1400, settings);
    tracker.measured(1800, 1000, utcAt(1000), 1400, settings);
    tracker.measured(1500, delay, utcAt(delay), 1400, settings);
    // The alarm dates from the raise, not from the first reading above the threshold at 0,
    // although its peak takes in the 1800 measured before the raise.
    QCOMPARE(tracker.alarm().since, utcAt(delay));
    QCOMPARE(tracker.alarm().peak, 1800.0f);
    QVERIFY(!tracker.alarm().until.isValid());
    // A higher reading while the alarm is on still lifts the peak, from 1800 to 1900.
    tracker.measured(1900, delay + 1, utcAt(delay + 1), 1400, settings);
    // Starts the stretch below 1300, which ends the alarm exactly one delay later, at 2 * delay +
    // 2.
    tracker.measured(1000, delay + 2, utcAt(delay + 2), 1400, settings);
    QCOMPARE(tracker.measured(1000, 2 * delay + 2, utcAt(2 * delay + 2), 1400, settings),
        Co2AlarmTracker::Change::Cleared);
    QCOMPARE(tracker.lastEnded().since, utcAt(delay));
    QCOMPARE(tracker.lastEnded().until, utcAt(2 * delay + 2));
    QCOMPARE(tracker.lastEnded().peak, 1900.0f);
    // The room itself has no alarm any more.
    QVERIFY(!tracker.alarm().since.isValid());
    QCOMPARE(tracker.alarm().peak, 0.0f);
}

void tst_Co2Alarm::toolTip_data()
{
    QTest::addColumn<Co2Alarm>("alarm");
    QTest::addColumn<bool>("withDay");
    QTest::addColumn<QString>("expected");

    const auto local = [](int daysAgo, int hour, int minute) {
        return QDateTime(QDate::currentDate().addDays(-daysAgo), QTime(hour, minute)).toUTC();
    };
    const auto standing = [](const QDateTime &since, const QDateTime &acknowledgedAt,
                              bool noData) {
        Co2Alarm alarm;
        alarm.state = AlarmState::On;
        alarm.since = since;
        alarm.peak = 1712;
        alarm.acknowledgedAt = acknowledgedAt;
        alarm.noData = noData;
        return alarm;
    };
    const QString firstLine = QStringLiteral("Alarma de CO2 desde las %1: umbral 1400 ppm, máximo 1712 ppm\n");
    const QString unacknowledged = QStringLiteral("Sin reconocer (el menú)");
    const QString yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral("dd/MM"));

    QTest::newRow("off: the threshold alone")
        << Co2Alarm() << false << QStringLiteral("Sin alarma (umbral 1400 ppm)");
    QTest::newRow("standing, nobody acknowledged it: how to")
        << standing(local(0, 10, 32), {}, false) << false
        << firstLine.arg(QStringLiteral("10:32")) + unacknowledged;
    QTest::newRow("acknowledged")
        << standing(local(0, 10, 32), local(0, 10, 40), false) << false
        << firstLine.arg(QStringLiteral("10:32")) + QStringLiteral("Reconocida a las 10:40");
    QTest::newRow("without a reading now")
        << standing(local(0, 10, 32), {}, true) << false
        << firstLine.arg(QStringLiteral("10:32")) + unacknowledged
            + QStringLiteral("\nSin lectura de CO2 ahora: la alarma sigue hasta que una lectura la quite");
    QTest::newRow("of yesterday, the hour alone")
        << standing(local(1, 10, 32), local(1, 10, 40), false) << false
        << firstLine.arg(QStringLiteral("10:32")) + QStringLiteral("Reconocida a las 10:40");
    QTest::newRow("of yesterday, with its day")
        << standing(local(1, 10, 32), local(1, 10, 40), false) << true
        << firstLine.arg(yesterday + QStringLiteral(" 10:32")) + QStringLiteral("Reconocida a las ")
            + yesterday + QStringLiteral(" 10:40");
    QTest::newRow("of today, with its day: the hour alone")
        << standing(local(0, 10, 32), {}, false) << true
        << firstLine.arg(QStringLiteral("10:32")) + unacknowledged;
}

void tst_Co2Alarm::toolTip()
{
    QFETCH(Co2Alarm, alarm);
    QFETCH(bool, withDay);
    QFETCH(QString, expected);
    QCOMPARE(co2AlarmToolTip(alarm, 1400,
                 withDay ? AlarmTimes::DayUnlessToday : AlarmTimes::HourOnly,
                 QStringLiteral("el menú")),
        expected);
}

void tst_Co2Alarm::acknowledgementSilencesNothingButItself()
{
    const Co2AlarmSettings settings;
    Co2AlarmTracker idle;
    QVERIFY2(!idle.acknowledge(utcAt(0)), "nothing to acknowledge while off");

    Co2AlarmTracker tracker = raisedTracker(settings);
    QVERIFY(tracker.acknowledge(utcAt(delay + 5)));
    QVERIFY2(!tracker.acknowledge(utcAt(delay + 6)), "the first acknowledgement's time is kept");
    QCOMPARE(tracker.alarm().acknowledgedAt, utcAt(delay + 5));
    QVERIFY(tracker.alarm().isOn());
    // The next alarm is a new one, to be acknowledged again.
    tracker.measured(1000, delay + 10, utcAt(delay + 10), 1400, settings);
    // Clears the first alarm, which takes its acknowledgement along into lastEnded().
    tracker.measured(1000, 2 * delay + 10, utcAt(2 * delay + 10), 1400, settings);
    QCOMPARE(tracker.lastEnded().acknowledgedAt, utcAt(delay + 5));
    tracker.measured(1500, 3 * delay, utcAt(3 * delay), 1400, settings);
    tracker.measured(1500, 4 * delay, utcAt(4 * delay), 1400, settings);
    QVERIFY(tracker.alarm().isOn());
    QVERIFY(!tracker.alarm().acknowledged());
}

// A model whose alarm clock is the test's: each tick moves it on by stepMs.
struct AlarmModel
{
    RoomsModel model;
    // Both clocks read this. Tests also set it directly, to give an acknowledgement or a removal a
    // time of its own without a tick.
    qint64 nowMs = 0;

    explicit AlarmModel(RoomsModel::TickMode mode, const QVector<room> &rooms)
    {
        model.setTickMode(mode);
        model.resetRooms(rooms);
        model.setAlarmSettings(Co2AlarmSettings());
        // The clocks capture this and read nowMs at each call, so elapsed time and UTC time cannot
        // drift apart.
        model.setAlarmClock([this] { return nowMs; }, [this] { return utcAt(nowMs); });
    }
    // Marks the readings as measured too, since a CO2 value in any of the other states tested
    // below raises no alarm.
    void measure(int row, float co2)
    {
        model.setReadings(row, co2, 22, 40);
        ReadingsStatus status = ReadingsStatus::all(ReadingState::Measured);
        model.setReadingsStatus(row, status);
    }
    void tickAt(qint64 ms)
    {
        // Set before the tick, which judges the readings by this time.
        nowMs = ms;
        model.tick();
    }
};

room roomAt(float co2, const QString &name = QStringLiteral("Aula"))
{
    room r(name);
    r.setReadings(co2, 22, 40);
    return r;
}

void tst_Co2Alarm::modelRaisesOnMeasuredCo2Only_data()
{
    QTest::addColumn<int>("co2State");
    QTest::addColumn<bool>("raises");
    QTest::newRow("measured") << int(ReadingState::Measured) << true;
    QTest::newRow("simulated") << int(ReadingState::Simulated) << false;
    QTest::newRow("no reading yet") << int(ReadingState::NoReadingYet) << false;
    QTest::newRow("stale") << int(ReadingState::Stale) << false;
    QTest::newRow("sensor offline") << int(ReadingState::SensorOffline) << false;
    QTest::newRow("disconnected") << int(ReadingState::Disconnected) << false;
}

void tst_Co2Alarm::modelRaisesOnMeasuredCo2Only()
{
    QFETCH(int, co2State);
    QFETCH(bool, raises);
    AlarmModel rooms(RoomsModel::TickMode::Live, {roomAt(1800)});
    // Only the state of the CO2 differs between the rows; the other readings stay measured, so the
    // outcome depends on it alone.
    ReadingsStatus status = ReadingsStatus::all(ReadingState::Measured);
    status.co2 = ReadingState(co2State);
    rooms.model.setReadingsStatus(0, status);
    QSignalSpy raisedSpy(&rooms.model, &RoomsModel::alarmRaised);
    // Announced only where a raise is due, because an expected message that never comes fails the
    // test.
    if (raises)
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Alarma de CO2 en «Aula»"));
    // Nine ticks, 75 s apart, cover two delays. A raise falls on the fifth, at 300,000 ms, and the
    // four after it show that it is signalled once.
    for (qint64 ms = 0; ms <= 2 * delay; ms += delay / 4)
        rooms.tickAt(ms);
    QCOMPARE(raisedSpy.size(), raises ? 1 : 0);
    QCOMPARE(rooms.model.alarmState(0), raises ? AlarmState::On : AlarmState::Off);
    // The room holds 1800 ppm in every row, yet a value that is not measured counts as no data.
    QCOMPARE(rooms.model.index(0).data(RoomsModel::AlarmNoDataRole).toBool(), !raises);
}

void tst_Co2Alarm::modelTellsRaiseAckAndClear()
{
    // The alarm belongs to the second room, so a signal that carried row 0 by mistake would be
    // noticed.
    AlarmModel rooms(RoomsModel::TickMode::Live, {roomAt(500, QStringLiteral("A")), roomAt(500, QStringLiteral("B"))});
    rooms.measure(0, 500);
    rooms.measure(1, 1600);
    QSignalSpy raisedSpy(&rooms.model, &RoomsModel::alarmRaised);
    QSignalSpy clearedSpy(&rooms.model, &RoomsModel::alarmCleared);
    QSignalSpy ackSpy(&rooms.model, &RoomsModel::acknowledgementRecorded);
    QSignalSpy changedSpy(&rooms.model, &QAbstractItemModel::dataChanged);

    rooms.tickAt(0);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Alarma de CO2 en «B»: 1600 ppm"));
    rooms.tickAt(delay);
    QCOMPARE(raisedSpy.size(), 1);
    QCOMPARE(raisedSpy.at(0).at(0).toInt(), 1);
    QCOMPARE(raisedSpy.at(0).at(1).value<RoomKey>(), rooms.model.keyAt(1));
    QCOMPARE(rooms.model.activeAlarmCount(), 1);
    QCOMPARE(rooms.model.alarmSince(1), utcAt(delay));
    // The tick's own dataChanged tells the alarm's roles with the readings.
    QVERIFY(changedSpy.constLast().at(2).value<QList<int>>().contains(RoomsModel::AlarmStateRole));
    const QModelIndex b = rooms.model.index(1);
    QCOMPARE(b.data(RoomsModel::AlarmStateRole).toInt(), int(AlarmState::On));
    QCOMPARE(b.data(RoomsModel::AlarmSinceRole).toDateTime(), utcAt(delay));
    QCOMPARE(b.data(RoomsModel::AlarmThresholdRole).toFloat(), 1400.0f);

    // Room A has no alarm, so there is nothing to acknowledge and the call returns false.
    QVERIFY(!rooms.model.acknowledgeAlarm(0));
    rooms.nowMs = delay + 1000;
    QTest::ignoreMessage(QtInfoMsg, "Alarma de CO2 de «B» reconocida");
    QVERIFY(rooms.model.acknowledgeAlarm(1));
    QCOMPARE(ackSpy.size(), 1);
    QVERIFY(rooms.model.alarmAcknowledged(1));
    QCOMPARE(b.data(RoomsModel::AlarmAcknowledgedAtRole).toDateTime(), utcAt(delay + 1000));
    QCOMPARE(rooms.model.alarmState(1), AlarmState::On);

    // 1200 is below 1300, so the tick at delay + 2000 starts the clearing stretch and the one at 2
    // * delay + 2000 completes it.
    rooms.measure(1, 1200);
    rooms.tickAt(delay + 2000);
    QTest::ignoreMessage(QtInfoMsg, "Fin de la alarma de CO2 en «B»: máximo de 1600 ppm");
    rooms.tickAt(2 * delay + 2000);
    QCOMPARE(clearedSpy.size(), 1);
    // The signal carries the ended alarm itself, with its times and acknowledgement.
    const auto ended = clearedSpy.at(0).at(2).value<Co2Alarm>();
    QCOMPARE(ended.since, utcAt(delay));
    QCOMPARE(ended.until, utcAt(2 * delay + 2000));
    QCOMPARE(ended.acknowledgedAt, utcAt(delay + 1000));
    QCOMPARE(rooms.model.activeAlarmCount(), 0);
}

void tst_Co2Alarm::roomsOwnThresholdWins()
{
    room low = roomAt(1000, QStringLiteral("Gimnasio"));
    // Both rooms measure 1000 ppm: that is above this room's own 900 but below the 1400 that
    // applies to the other.
    low.setAlarmCo2(900);
    AlarmModel rooms(RoomsModel::TickMode::Live, {low, roomAt(1000)});
    rooms.measure(0, 1000);
    rooms.measure(1, 1000);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Alarma de CO2 en «Gimnasio»"));
    rooms.tickAt(0);
    rooms.tickAt(delay);
    QCOMPARE(rooms.model.alarmState(0), AlarmState::On);
    QCOMPARE(rooms.model.alarmState(1), AlarmState::Off);
    QCOMPARE(rooms.model.alarmThreshold(0), 900.0f);
}

void tst_Co2Alarm::removedRoomEndsItsAlarm()
{
    AlarmModel rooms(RoomsModel::TickMode::Live, {roomAt(1600)});
    rooms.measure(0, 1600);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Alarma de CO2 en «Aula»"));
    rooms.tickAt(0);
    rooms.tickAt(delay);
    // Taken before the removal, after which row 0 no longer exists; the signal still has to name
    // the room by this key.
    const RoomKey key = rooms.model.keyAt(0);
    QSignalSpy clearedSpy(&rooms.model, &RoomsModel::alarmCleared);
    // The alarm ends at the moment of removal, with neither a tick nor the clearing delay.
    rooms.nowMs = delay + 10;
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Fin de la alarma de CO2 en «Aula»"));
    rooms.model.removeRoom(0);
    QCOMPARE(clearedSpy.size(), 1);
    QCOMPARE(clearedSpy.at(0).at(1).value<RoomKey>(), key);
    QCOMPARE(clearedSpy.at(0).at(2).value<Co2Alarm>().until, utcAt(delay + 10));
    QCOMPARE(rooms.model.activeAlarmCount(), 0);
}

// These tests create no widgets, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(tst_Co2Alarm)
#include "tst_co2alarm.moc"
