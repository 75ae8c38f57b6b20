/*
 * Turns successive CO2 readings into an alarm that rises and clears only after a delay, and words
 * its times and tooltip. stretchStartMs serves both directions: with the alarm off it dates the
 * run of readings at or over the threshold, with it on the run below the threshold less the
 * hysteresis. A reading that breaks the run, or a missing one, resets it to -1 and the wait starts
 * over.
 */
#include "co2alarm.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

Q_LOGGING_CATEGORY(lcAlarm, "climate.alarm", QtInfoMsg)

Co2AlarmTracker::Change Co2AlarmTracker::measured(float co2, qint64 nowMs,
    const QDateTime &utcNow, float thresholdPpm, const Co2AlarmSettings &settings)
{
    if (!std::isfinite(co2)) {
        unknown();
        return Change::None;
    }
    current.noData = false;
    if (!current.isOn()) {
        if (co2 < thresholdPpm) {
            stretchStartMs = -1;
            return Change::None;
        }
        // -1 means no run, so nowMs must not be negative. The peak restarts too, or a broken run
        // would lend its maximum to this one.
        if (stretchStartMs < 0) {
            stretchStartMs = nowMs;
            stretchPeak = co2;
        }
        stretchPeak = std::max(stretchPeak, co2);
        // With a delay of 60000, a run begun at 5000 raises at the first reading from 65000 on.
        if (nowMs - stretchStartMs < settings.delayMs)
            return Change::None;
        current.state = AlarmState::On;
        current.since = utcNow;
        current.peak = stretchPeak;
        current.acknowledgedAt = QDateTime();
        stretchStartMs = -1;
        return Change::Raised;
    }

    current.peak = std::max(current.peak, co2);
    // With threshold 1000 and hysteresis 100, a reading of 950 keeps the alarm and restarts the
    // wait; only those under 900 count towards clearing.
    if (co2 >= thresholdPpm - settings.hysteresisPpm) {
        stretchStartMs = -1;
        return Change::None;
    }
    if (stretchStartMs < 0)
        stretchStartMs = nowMs;
    if (nowMs - stretchStartMs < settings.delayMs)
        return Change::None;
    // Whoever hears of the clear reads what ended from lastEnded(); the room
    // itself has no alarm any more.
    last = current;
    last.until = utcNow;
    current = Co2Alarm();
    stretchStartMs = -1;
    return Change::Cleared;
}

// A standing alarm stays on through a gap in the data; only the gap's first call returns true.
bool Co2AlarmTracker::unknown()
{
    stretchStartMs = -1;
    if (current.noData)
        return false;
    current.noData = true;
    return true;
}

bool Co2AlarmTracker::acknowledge(const QDateTime &utcNow)
{
    if (!current.isOn() || current.acknowledged())
        return false;
    current.acknowledgedAt = utcNow;
    return true;
}

QString co2AlarmTime(const QDateTime &utc, AlarmTimes times)
{
    const QDateTime local = utc.toLocalTime();
    if (times == AlarmTimes::DayUnlessToday && local.date() != QDate::currentDate())
        return local.toString(QStringLiteral("dd/MM HH:mm"));
    return local.toString(QStringLiteral("HH:mm"));
}

QString co2AlarmToolTip(const Co2Alarm &alarm, float thresholdPpm, AlarmTimes times,
    const QString &howToAcknowledge)
{
    const QString threshold = QString::number(thresholdPpm, 'f', 0);
    if (!alarm.isOn())
        return QStringLiteral("Sin alarma (umbral %1 ppm)").arg(threshold);
    QStringList lines {QStringLiteral("Alarma de CO2 desde las %1: umbral %2 ppm, máximo %3 ppm")
                           .arg(co2AlarmTime(alarm.since, times), threshold,
                               QString::number(alarm.peak, 'f', 0))};
    lines.append(alarm.acknowledged()
            ? QStringLiteral("Reconocida a las %1").arg(co2AlarmTime(alarm.acknowledgedAt, times))
            : QStringLiteral("Sin reconocer (%1)").arg(howToAcknowledge));
    if (alarm.noData)
        lines.append(QStringLiteral("Sin lectura de CO2 ahora: la alarma sigue hasta que una lectura la quite"));
    return lines.join(QLatin1Char('\n'));
}
