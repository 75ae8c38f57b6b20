#ifndef ALARMNOTIFIER_H
#define ALARMNOTIFIER_H

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTimer;
class RoomsModel;

// Tells a person of the rooms' CO2 alarms through a desktop notification (the
// system tray's, where there is one): once when an alarm is raised, and again
// every so often while any stands that nobody has acknowledged. An
// acknowledgement silences the reminders of its alarm, never the alarm.
class AlarmNotifier : public QObject
{
    Q_OBJECT

public:
    using Show = std::function<void(const QString &title, const QString &text)>;

    AlarmNotifier(RoomsModel *rooms, Show show, QObject *parent = nullptr);

    // Ten minutes unless set.
    void setReminderInterval(int ms);

private:
    void remind();

    QPointer<RoomsModel> model;
    Show notify;
    QTimer *reminders;
};

#endif // ALARMNOTIFIER_H
