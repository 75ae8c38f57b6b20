/*
 * Turns alarm signals from the rooms model into calls of the supplied show function. A raised
 * alarm is told at once and starts a repeating timer. Each timeout rereads the model, so
 * acknowledgements and clears need no signal of their own here.
 */
#include "alarmnotifier.h"

#include "roomsmodel.h"

#include <QStringList>
#include <QTimer>

namespace {

constexpr int tenMinutesMs = 10 * 60 * 1000;

const QString title = QStringLiteral("Alarma de CO2");

} // namespace

AlarmNotifier::AlarmNotifier(RoomsModel *rooms, Show show, QObject *parent)
    : QObject(parent)
    , model(rooms)
    , notify(std::move(show))
    , reminders(new QTimer(this))
{
    reminders->setInterval(tenMinutesMs);
    connect(reminders, &QTimer::timeout, this, &AlarmNotifier::remind);
    connect(rooms, &RoomsModel::alarmRaised, this, [this](int row) {
            notify(title,
            QStringLiteral("«%1»: %2 ppm de CO2 (umbral %3 ppm)")
                .arg(model->at(row).getName(), QString::number(model->at(row).getCO2(), 'f', 0),
                    QString::number(model->alarmThreshold(row), 'f', 0)));
        // A timer already running is left alone, since a restart would postpone reminders for
        // earlier alarms.
        if (!reminders->isActive())
            reminders->start();
    });
}

void AlarmNotifier::setReminderInterval(int ms)
{
    reminders->setInterval(ms);
}

void AlarmNotifier::remind()
{
    if (!model)
        return;
    QStringList rooms;
    bool anyOn = false;
    for (int row = 0; row < model->size(); ++row) {
        if (!model->alarm(row).isOn())
            continue;
        anyOn = true;
        if (!model->alarmAcknowledged(row))
            rooms.append(QStringLiteral("«%1»").arg(model->at(row).getName()));
    }
    // Acknowledged alarms still count as on, so the timer runs silently until a timeout finds
    // every alarm off; the next raise starts it again.
    if (!anyOn)
        reminders->stop();
    if (rooms.isEmpty())
        return;
    notify(title,
        (rooms.size() == 1 ? QStringLiteral("Sigue sin reconocer la alarma de %1")
                           : QStringLiteral("Siguen sin reconocer las alarmas de %1"))
            .arg(rooms.join(QStringLiteral(", "))));
}
