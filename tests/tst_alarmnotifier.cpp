#include "alarmnotifier.h"
#include "readingsstatus.h"
#include "room.h"
#include "roomsmodel.h"

#include <QRegularExpression>
#include <QTest>

// A model of two live rooms whose alarms come on the first measured reading at
// or above 1400 ppm, and the notifications it gave.
struct Notified
{
    RoomsModel model;
    QStringList shown;
    AlarmNotifier notifier {&model, [this](const QString &title, const QString &text) {
                                shown.append(title + QStringLiteral(": ") + text);
                            }};

    Notified()
    {
        model.setTickMode(RoomsModel::TickMode::Live);
        model.resetRooms({room(QStringLiteral("Aula")), room(QStringLiteral("Taller"))});
        Co2AlarmSettings settings;
        settings.delayMs = 0;
        model.setAlarmSettings(settings);
        notifier.setReminderInterval(20);
    }
    void measure(int row, float co2)
    {
        model.setReadings(row, co2, 20, 40);
        model.setReadingsStatus(row, ReadingsStatus::all(ReadingState::Measured));
    }
};

class tst_AlarmNotifier : public QObject
{
    Q_OBJECT

private slots:
    void raisedThenRemindedUntilAcknowledged();
};

void tst_AlarmNotifier::raisedThenRemindedUntilAcknowledged()
{
    Notified rooms;
    rooms.measure(0, 1500);
    rooms.measure(1, 900);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Alarma de CO2 en «Aula»"));
    rooms.model.tick();
    QCOMPARE(rooms.shown.value(0), QStringLiteral("Alarma de CO2: «Aula»: 1500 ppm de CO2 (umbral 1400 ppm)"));
    QTRY_COMPARE(rooms.shown.value(1), QStringLiteral("Alarma de CO2: Sigue sin reconocer la alarma de «Aula»"));

    // An acknowledged alarm is not reminded of; one that nobody has seen is.
    QTest::ignoreMessage(QtInfoMsg, "Alarma de CO2 de «Aula» reconocida");
    QVERIFY(rooms.model.acknowledgeAlarm(0));
    rooms.measure(1, 1600);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Alarma de CO2 en «Taller»"));
    rooms.model.tick();
    rooms.shown.clear();
    QTRY_VERIFY(!rooms.shown.isEmpty());
    QCOMPARE(rooms.shown.constLast(), QStringLiteral("Alarma de CO2: Sigue sin reconocer la alarma de «Taller»"));
    QTest::ignoreMessage(QtInfoMsg, "Alarma de CO2 de «Taller» reconocida");
    QVERIFY(rooms.model.acknowledgeAlarm(1));
    rooms.shown.clear();
    // Nothing to wait for but five reminders' time in which none comes.
    QTest::qWait(100);
    QCOMPARE(rooms.shown, QStringList());
    QCOMPARE(rooms.model.alarmState(0), AlarmState::On);
}

QTEST_MAIN(tst_AlarmNotifier)
#include "tst_alarmnotifier.moc"
