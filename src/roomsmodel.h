#ifndef ROOMSMODEL_H
#define ROOMSMODEL_H

#include "co2alarm.h"
#include "fanreason.h"
#include "readingsstatus.h"
#include "room.h"
#include "roomkey.h"

#include <QAbstractListModel>
#include <QVector>

#include <functional>

// The rooms of a dashboard, in list order, each with a key of its own, and
// their tick. Everything that shows, feeds or records the rooms talks to this
// model: the window's panels are a view of it, live mode sets readings, fans
// and readings' status through it, the history samples it after every tick.
//
// A list model, one row per room and one role per reading, rather than a
// plain QObject: its signals (dataChanged, rowsInserted, rowsRemoved,
// modelReset) are those every Qt view, proxy and item-model consumer already
// understands, with or without a screen, and it is Qt Core alone. The signals
// of its own add what rows cannot say: the tick, and which room by key.
//
// A tick over every room is told by one dataChanged over the whole range and
// costs no allocation; readings and fans set between ticks are told row by row.
class RoomsModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        NameRole = Qt::UserRole + 1,
        Co2Role,
        TemperatureRole,
        NoiseRole,
        FanPercentRole,
        // The room's key, as its value().
        KeyRole,
        // Whether any reading is unknown, and why, as a tool tip says it.
        ReadingsStaleRole,
        ReadingsStaleReasonRole,
        // What was last sent to the room's fan, and why, in Spanish; empty
        // while nothing was.
        FanNoteRole,
        // Each reading's ReadingState, as an int.
        Co2StateRole,
        TemperatureStateRole,
        NoiseStateRole,
        // The room's CO2 alarm, while alarms are on (setAlarmSettings): its
        // AlarmState as an int, when it was raised (a UTC QDateTime), its
        // peak in ppm, whether and when it was acknowledged, whether its CO2
        // is unknown now, and the threshold it is judged by.
        AlarmStateRole,
        AlarmSinceRole,
        AlarmPeakRole,
        AlarmAcknowledgedRole,
        AlarmAcknowledgedAtRole,
        AlarmNoDataRole,
        AlarmThresholdRole,
        // What decides the fan at this moment, or why nothing does, in
        // Spanish (fanReason); worked out when asked for, never by a tick.
        FanReasonRole,
    };

    // Where a tick takes the readings from.
    enum class TickMode {
        // Each room takes a random step of its readings, then runs its rules.
        Simulated,
        // The readings are set from outside; a tick only runs the rules of
        // the rooms whose rules are not held.
        Live,
    };

    explicit RoomsModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    int size() const { return int(list.size()); }
    bool isEmpty() const { return list.isEmpty(); }
    // The rooms in list order, as the last tick or change left them.
    const QVector<room> &rooms() const { return list; }
    const room &at(int row) const { return list.at(row); }
    RoomKey keyAt(int row) const { return keys.at(row); }
    // The row of the room with this key, or -1 once it is gone.
    int rowOf(RoomKey key) const;

    // Replaces the whole list; every room gets a new key.
    void resetRooms(QVector<room> rooms);
    // The room goes at the end of the list, with a new key, which is returned.
    RoomKey appendRoom(const room &r);
    void removeRoom(int row);
    // The room at row becomes r, keeping its key: an edit, or a rename when
    // the name differs.
    void replaceRoom(int row, const room &r);

    // Readings set as given, unclamped, as a sensor sent them.
    void setReadings(int row, float co2, float temperature, float noise);
    // The fan, clamped to 0..100 as the rules' own steps are.
    void setFanPercent(int row, int percent);
    ReadingsStatus readingsStatus(int row) const { return statuses.at(row); }
    // The status also says which quantities the rules of the row may judge.
    void setReadingsStatus(int row, const ReadingsStatus &status);
    QString fanNote(int row) const { return fanNotes.at(row); }
    void setFanNote(int row, const QString &note);
    quint8 knownQuantities(int row) const { return known.at(row); }
    // A room whose rules are held keeps its fan through the ticks.
    bool rulesHeld(int row) const { return held.at(row) != 0; }
    void setRulesHeld(int row, bool rulesHeld);

    // Who moves the fans, for FanReasonRole: a view-only dashboard runs no rule.
    FanDriver fanDriver() const { return driver; }
    void setFanDriver(FanDriver fanDriver) { driver = fanDriver; }
    // The room's FanReasonRole at the time of day now.
    QString fanReasonAt(int row, QTime now) const;

    TickMode tickMode() const { return mode; }
    void setTickMode(TickMode tickMode) { mode = tickMode; }
    // Runs work after every everyRooms rooms of a tick, as they are stepped
    // and again as a view shows them (roomShown), so that input which must not
    // wait for a long tick to end is taken in between; empty work runs
    // nothing. The work may set readings, fans and statuses, but not add,
    // remove or replace rooms.
    void setWorkBetweenRooms(int everyRooms, std::function<void()> work);

    // CO2 alarms, off unless set: with them on, every tick steps each room's
    // alarm with its CO2, when measured (a simulated reading is no
    // measurement, and raises nothing).
    void setAlarmSettings(const Co2AlarmSettings &settings);
    bool alarmsEnabled() const { return alarmsOn; }
    const Co2AlarmSettings &alarmSettings() const { return alarmConfig; }
    // The room's own threshold if it has one, else the model's.
    float alarmThreshold(int row) const;
    const Co2Alarm &alarm(int row) const { return alarms.at(row).alarm(); }
    AlarmState alarmState(int row) const { return alarm(row).state; }
    QDateTime alarmSince(int row) const { return alarm(row).since; }
    float alarmPeak(int row) const { return alarm(row).peak; }
    bool alarmAcknowledged(int row) const { return alarm(row).acknowledged(); }
    // Records, with its time, that someone has seen the room's standing
    // alarm; the alarm stays until the air clears it. Returns whether there
    // was an alarm nobody had acknowledged yet.
    bool acknowledgeAlarm(int row);
    int activeAlarmCount() const { return alarmsActive; }
    // The clocks the alarms are timed on: a monotonic one in milliseconds for
    // the delays, and UTC for the times kept. Both the system's unless set.
    void setAlarmClock(std::function<qint64()> monotonicMs, std::function<QDateTime()> utcNow);

    // One step of every room, in list order, each reading the clock itself
    // when its rules are judged.
    void tick();
    // A fan that a live tick's rules moved: its row, and where in
    // fanMoveOutcomes what each of its rules did begins, in rule order.
    struct FanMove
    {
        int row;
        int firstOutcome;
        int outcomeCount;
    };
    // The fans the last live tick moved, in list order, with the judgement
    // that moved them, so that whoever commands them can say which rule did
    // it without judging the rules again; empty after a simulated tick, and
    // once a room is removed or replaced, until the next tick.
    const QVector<FanMove> &fanMoves() const { return moves; }
    const room::RuleOutcome *fanMoveOutcomes(const FanMove &move) const
    {
        return moveOutcomes.constData() + move.firstOutcome;
    }
    // For a view that goes through the rows in answer to a tick's dataChanged,
    // after each row it has shown: the work between rooms runs there too, so
    // that input is not held up while a long list is drawn.
    void roomShown(int row);

signals:
    // Before a tick's first room: the last moment to set what the tick reads.
    void aboutToTick();
    // After every room has been stepped, and dataChanged has told it.
    void ticked();
    // After the row's room was added, removed or renamed; the rows after a
    // removed one moved up by one.
    void roomAdded(int row, RoomKey key);
    void roomRemoved(int row, RoomKey key);
    void roomRenamed(int row, RoomKey key);
    // After every replaceRoom, renamed or not.
    void roomEdited(int row, RoomKey key);
    // After a tick's dataChanged has told it. A room removed with its alarm
    // standing clears it first, at the time of the removal.
    void alarmRaised(int row, RoomKey key);
    void alarmCleared(int row, RoomKey key, const Co2Alarm &ended);
    void acknowledgementRecorded(int row, RoomKey key);

private:
    bool isRow(int row) const { return row >= 0 && row < list.size(); }
    RoomKey newKey() { return RoomKey(++lastKey); }
    void tellChanged(int row, const QList<int> &roles);
    // What a room coming into the model is known as, until told otherwise.
    ReadingsStatus newRoomStatus() const;
    void roomDone(int row);
    void stepAlarms();
    // Ends the alarms of rows first..last that stand, as their rooms go.
    void endAlarmsOfLeaving(int first, int last);
    void logRaised(int row) const;
    void logCleared(int row, const Co2Alarm &ended) const;
    void forgetFanMoves();

    // Index-aligned: row i of each is room i.
    QVector<room> list;
    QVector<RoomKey> keys;
    QVector<ReadingsStatus> statuses;
    QVector<QString> fanNotes;
    // statuses' knownQuantities, kept apart for the tick, which reads nothing else of them.
    QVector<quint8> known;
    QVector<char> held;
    QVector<Co2AlarmTracker> alarms;
    // Of the last live tick; cleared, not freed, by the next.
    QVector<FanMove> moves;
    QVector<room::RuleOutcome> moveOutcomes;
    quint64 lastKey = 0;
    TickMode mode = TickMode::Simulated;
    FanDriver driver = FanDriver::Here;
    int workEveryRooms = 1;
    std::function<void()> workBetweenRooms;
    bool inWork = false;
    bool alarmsOn = false;
    Co2AlarmSettings alarmConfig;
    int alarmsActive = 0;
    std::function<qint64()> alarmMonotonicMs;
    std::function<QDateTime()> alarmUtcNow;
    // The rooms whose alarm a tick raised or cleared, told after its dataChanged.
    QVector<QPair<RoomKey, Co2AlarmTracker::Change>> alarmChanges;
    // Within a tick, until its closing dataChanged, which tells every room's
    // readings and fan, has been heard.
    bool ticking = false;
};

#endif // ROOMSMODEL_H
