#ifndef CO2ALARM_H
#define CO2ALARM_H

#include <QDateTime>
#include <QLoggingCategory>
#include <QMetaType>
#include <QtGlobal>

// Raises, clears and acknowledges CO2 alarms: climate.alarm, so that an event
// log or a journal can pick them out.
Q_DECLARE_LOGGING_CATEGORY(lcAlarm)

// When a room's CO2 is bad for long enough to call someone. An alarm is
// raised once the measured CO2 has stayed at or above the threshold for the
// delay, and cleared only once it has stayed below the threshold minus the
// hysteresis for the same delay: a reading that wanders around the threshold
// neither raises nor clears it over and over.
struct Co2AlarmSettings
{
    float thresholdPpm = 1400;
    float hysteresisPpm = 100;
    qint64 delayMs = 300 * 1000;
};

enum class AlarmState : quint8 {
    Off,
    On,
};

// A room's alarm as it stands.
struct Co2Alarm
{
    AlarmState state = AlarmState::Off;
    // When it was raised, in UTC; invalid while off.
    QDateTime since;
    // The highest CO2 measured from the start of the stretch that raised it
    // until now (or until it cleared).
    float peak = 0;
    // When someone acknowledged it, in UTC; invalid while nobody has. An
    // acknowledgement silences the notification, never the alarm.
    QDateTime acknowledgedAt;
    // When it cleared, in UTC; invalid while it stands.
    QDateTime until;
    // Whether the last CO2 reading is unknown: the alarm stands as it was,
    // without data to raise or clear it.
    bool noData = false;

    bool isOn() const { return state == AlarmState::On; }
    bool acknowledged() const { return acknowledgedAt.isValid(); }
};

Q_DECLARE_METATYPE(Co2Alarm)

// How an alarm's texts give its times, in local time: the hour alone
// ("10:32"), or with the day too when it is not today ("02/03 10:32"), for a
// list in which an alarm of yesterday may still stand.
enum class AlarmTimes : quint8 { HourOnly, DayUnlessToday };

QString co2AlarmTime(const QDateTime &utc, AlarmTimes times);

// The tool tip of a room's alarm, a line each: since when, the threshold and
// the highest CO2; when it was acknowledged, or how to (howToAcknowledge, in
// brackets); and, while its CO2 is unknown, that it stands without data. For
// an alarm that is off, "Sin alarma" and the threshold.
QString co2AlarmToolTip(const Co2Alarm &alarm, float thresholdPpm, AlarmTimes times,
    const QString &howToAcknowledge);

// The alarm of one room, stepped with each of its CO2 readings on a clock the
// caller gives, so that a test can run five minutes in five lines.
//
// Only measured readings move it. An unknown reading (no sensor, old, sensor
// offline, no broker) neither raises nor clears the alarm, and it breaks the
// stretch being timed: after a gap the delay is counted again from the first
// measured reading, since nobody knows what the air did meanwhile.
class Co2AlarmTracker
{
public:
    enum class Change : quint8 { None, Raised, Cleared };

    // A measured reading at nowMs (a monotonic clock's milliseconds); utcNow
    // is the same instant in UTC, for the alarm's own times. A reading that
    // is not a finite number is taken as unknown.
    Change measured(float co2, qint64 nowMs, const QDateTime &utcNow, float thresholdPpm,
        const Co2AlarmSettings &settings);
    // A reading that is not known. Returns whether noData changed.
    bool unknown();
    // Acknowledges a standing alarm that nobody has acknowledged yet; returns
    // whether it did.
    bool acknowledge(const QDateTime &utcNow);

    const Co2Alarm &alarm() const { return current; }
    // The alarm the last Cleared ended, with its until.
    const Co2Alarm &lastEnded() const { return last; }

private:
    Co2Alarm current;
    Co2Alarm last;
    // Start of the stretch being timed towards a raise (while off) or a clear
    // (while on); -1 while there is none.
    qint64 stretchStartMs = -1;
    // The highest reading of the stretch towards a raise.
    float stretchPeak = 0;
};

#endif // CO2ALARM_H
