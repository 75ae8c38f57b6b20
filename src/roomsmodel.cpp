#include "roomsmodel.h"

#include "localclock_p.h"

#include <QElapsedTimer>
#include <QMetaMethod>

#include <algorithm>
#include <utility>

namespace {

const QList<int> &readingRoles()
{
    static const QList<int> roles {
        RoomsModel::Co2Role, RoomsModel::TemperatureRole, RoomsModel::NoiseRole};
    return roles;
}

const QList<int> &fanRoles()
{
    static const QList<int> roles {RoomsModel::FanPercentRole};
    return roles;
}

// What a tick may change: made once, so that telling it allocates nothing.
const QList<int> &tickRoles()
{
    static const QList<int> roles {RoomsModel::Co2Role, RoomsModel::TemperatureRole,
        RoomsModel::NoiseRole, RoomsModel::FanPercentRole};
    return roles;
}

// What a tick may change with alarms on.
const QList<int> &tickAlarmRoles()
{
    static const QList<int> roles {RoomsModel::Co2Role, RoomsModel::TemperatureRole,
        RoomsModel::NoiseRole, RoomsModel::FanPercentRole, RoomsModel::AlarmStateRole,
        RoomsModel::AlarmSinceRole, RoomsModel::AlarmPeakRole, RoomsModel::AlarmAcknowledgedRole,
        RoomsModel::AlarmAcknowledgedAtRole, RoomsModel::AlarmNoDataRole};
    return roles;
}

const QList<int> &acknowledgeRoles()
{
    static const QList<int> roles {
        RoomsModel::AlarmAcknowledgedRole, RoomsModel::AlarmAcknowledgedAtRole};
    return roles;
}

// Milliseconds since the first call, so only the difference between two results means anything.
// Alarm delays are measured with it because, unlike the time of day, it does not follow changes of
// the system clock.
qint64 monotonicMs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

const QList<int> &statusRoles()
{
    static const QList<int> roles {RoomsModel::ReadingsStaleRole, RoomsModel::ReadingsStaleReasonRole,
        RoomsModel::Co2StateRole, RoomsModel::TemperatureStateRole, RoomsModel::NoiseStateRole};
    return roles;
}

} // namespace

// Both clocks have a working default; setAlarmClock puts others in their place.
RoomsModel::RoomsModel(QObject *parent)
    : QAbstractListModel(parent)
    , alarmMonotonicMs(monotonicMs)
    , alarmUtcNow(&QDateTime::currentDateTimeUtc)
{
}

int RoomsModel::rowCount(const QModelIndex &parent) const
{
    // Rooms have no children: a list model must answer 0 for a valid parent.
    return parent.isValid() ? 0 : size();
}

QVariant RoomsModel::data(const QModelIndex &index, int role) const
{
    // An index of another model, or one whose row is gone, gets an empty QVariant; the look-ups
    // below rely on the row being in range.
    if (!index.isValid() || index.model() != this || !isRow(index.row()))
        return {};
    const int row = index.row();
    const room &r = list.at(row);
    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return r.getName();
    case Co2Role:
        return r.getCO2();
    case TemperatureRole:
        return r.getTemp();
    case NoiseRole:
        return r.getNoise();
    case FanPercentRole:
        return r.getFanPercent();
    case KeyRole:
        return keys.at(row).value();
    case ReadingsStaleRole:
        return !statuses.at(row).allKnown();
    case ReadingsStaleReasonRole:
        return statuses.at(row).reason();
    case FanNoteRole:
        return fanNotes.at(row);
    case Co2StateRole:
        // States leave as plain ints, so a view or delegate can read them without the enum being
        // registered with the meta-object system.
        return int(statuses.at(row).co2);
    case TemperatureStateRole:
        return int(statuses.at(row).temperature);
    case NoiseStateRole:
        return int(statuses.at(row).noise);
    case AlarmStateRole:
        return int(alarm(row).state);
    case AlarmSinceRole:
        return alarm(row).since;
    case AlarmPeakRole:
        return alarm(row).peak;
    case AlarmAcknowledgedRole:
        return alarm(row).acknowledged();
    case AlarmAcknowledgedAtRole:
        return alarm(row).acknowledgedAt;
    case AlarmNoDataRole:
        return alarm(row).noData;
    case AlarmThresholdRole:
        return alarmThreshold(row);
    case FanReasonRole:
        // Worked out at each call from the time of now and not stored, so the answer can differ
        // between two calls though nothing in the room changed.
        return fanReasonAt(row, QTime::currentTime());
    default:
        return {};
    }
}

QHash<int, QByteArray> RoomsModel::roleNames() const
{
    // Starts from the base names, so the standard roles such as display stay reachable by name.
    QHash<int, QByteArray> names = QAbstractListModel::roleNames();
    names.insert({
        {NameRole, "name"},
        {Co2Role, "co2"},
        {TemperatureRole, "temperature"},
        {NoiseRole, "noise"},
        {FanPercentRole, "fanPercent"},
        {KeyRole, "key"},
        {ReadingsStaleRole, "readingsStale"},
        {ReadingsStaleReasonRole, "readingsStaleReason"},
        {FanNoteRole, "fanNote"},
        {Co2StateRole, "co2State"},
        {TemperatureStateRole, "temperatureState"},
        {NoiseStateRole, "noiseState"},
        {AlarmStateRole, "alarmState"},
        {AlarmSinceRole, "alarmSince"},
        {AlarmPeakRole, "alarmPeak"},
        {AlarmAcknowledgedRole, "alarmAcknowledged"},
        {AlarmAcknowledgedAtRole, "alarmAcknowledgedAt"},
        {AlarmNoDataRole, "alarmNoData"},
        {AlarmThresholdRole, "alarmThreshold"},
        {FanReasonRole, "fanReason"},
    });
    return names;
}

ReadingsStatus RoomsModel::newRoomStatus() const
{
    // A live room knows nothing until its sensor says something: never the
    // room file's values, nor the zeros of a room just added.
    return mode == TickMode::Live ? ReadingsStatus::all(ReadingState::NoReadingYet) : ReadingsStatus();
}

// The time is a parameter, so the caller decides for which moment the rules are explained; a row
// out of range gives an empty text.
QString RoomsModel::fanReasonAt(int row, QTime now) const
{
    if (!isRow(row))
        return {};
    return fanReason(list.at(row), now, statuses.at(row), held.at(row) != 0, driver);
}

int RoomsModel::rowOf(RoomKey key) const
{
    // A look-up on an edit, never on a tick: a scan of the keys does.
    return key.isValid() ? int(keys.indexOf(key)) : -1;
}

// Even a room that was in the old list gets a new key, so a key kept from before the reset finds
// no row afterwards.
void RoomsModel::resetRooms(QVector<room> rooms)
{
    Q_ASSERT(!ticking);
    // Must come before the model begins its reset: the end of each alarm is logged and signalled
    // with the old room's name, row and key, which are still in place here. With no rooms the
    // range is 0 to -1 and nothing happens.
    endAlarmsOfLeaving(0, size() - 1);
    beginResetModel();
    forgetFanMoves();
    list = std::move(rooms);
    keys.resize(list.size());
    for (RoomKey &key : keys)
        key = newKey();
    statuses.fill(newRoomStatus(), list.size());
    known.fill(newRoomStatus().knownQuantities(), list.size());
    fanNotes.fill(QString(), list.size());
    held.fill(0, list.size());
    alarms.fill(Co2AlarmTracker(), list.size());
    alarmsActive = 0;
    endResetModel();
}

RoomKey RoomsModel::appendRoom(const room &r)
{
    Q_ASSERT(!ticking);
    const int row = size();
    const RoomKey key = newKey();
    beginInsertRows(QModelIndex(), row, row);
    list.append(r);
    keys.append(key);
    statuses.append(newRoomStatus());
    known.append(newRoomStatus().knownQuantities());
    fanNotes.append(QString());
    held.append(0);
    alarms.append(Co2AlarmTracker());
    endInsertRows();
    // Emitted once all the lists have the new row, so a listener can already read the room by row
    // or by key.
    emit roomAdded(row, key);
    return key;
}

void RoomsModel::removeRoom(int row)
{
    Q_ASSERT(!ticking);
    if (!isRow(row))
        return;
    endAlarmsOfLeaving(row, row);
    // Copied now, as the signal at the end still has to name the room after its key has left the
    // list.
    const RoomKey key = keys.at(row);
    beginRemoveRows(QModelIndex(), row, row);
    forgetFanMoves();
    list.removeAt(row);
    keys.removeAt(row);
    statuses.removeAt(row);
    fanNotes.removeAt(row);
    known.removeAt(row);
    held.removeAt(row);
    alarms.removeAt(row);
    endRemoveRows();
    emit roomRemoved(row, key);
}

// Replaces the room's contents only: key, reading states, fan note, held flag and alarm tracker
// stay with the row.
void RoomsModel::replaceRoom(int row, const room &r)
{
    Q_ASSERT(!ticking);
    if (!isRow(row))
        return;
    // Compared before the assignment, which overwrites the old name.
    const bool renamed = list.at(row).getName() != r.getName();
    forgetFanMoves();
    list[row] = r;
    // Every role may have changed.
    tellChanged(row, {});
    if (renamed)
        emit roomRenamed(row, keys.at(row));
    emit roomEdited(row, keys.at(row));
}

void RoomsModel::setReadings(int row, float co2, float temperature, float noise)
{
    if (!isRow(row))
        return;
    list[row].setReadings(co2, temperature, noise);
    // During a tick the single signal at its end covers these roles for all rows, so one for each
    // room would only repeat it.
    if (!ticking)
        tellChanged(row, readingRoles());
}

void RoomsModel::setFanPercent(int row, int percent)
{
    if (!isRow(row))
        return;
    list[row].forceAdjust(percent);
    if (!ticking)
        tellChanged(row, fanRoles());
}

// The known quantities are derived from the status and kept beside it for the tick to use, so the
// two must change together. This tells the views even during a tick, because the roles a tick
// announces do not include these.
void RoomsModel::setReadingsStatus(int row, const ReadingsStatus &status)
{
    if (!isRow(row) || statuses.at(row) == status)
        return;
    statuses[row] = status;
    known[row] = status.knownQuantities();
    tellChanged(row, statusRoles());
}

void RoomsModel::setFanNote(int row, const QString &note)
{
    if (!isRow(row) || fanNotes.at(row) == note)
        return;
    fanNotes[row] = note;
    static const QList<int> roles {FanNoteRole};
    tellChanged(row, roles);
}

// A held room is passed over when the tick applies rules; in simulated mode its readings still
// move on, and setFanPercent still reaches it.
void RoomsModel::setRulesHeld(int row, bool rulesHeld)
{
    if (isRow(row))
        held[row] = rulesHeld ? 1 : 0;
}

void RoomsModel::setWorkBetweenRooms(int everyRooms, std::function<void()> work)
{
    // At least 1, since roomDone takes a remainder by it: 0 would divide by zero. So 0 or less
    // means a turn after each room.
    workEveryRooms = std::max(everyRooms, 1);
    workBetweenRooms = std::move(work);
}

void RoomsModel::tick()
{
    emit aboutToTick();
    ticking = true;
    const bool simulated = mode == TickMode::Simulated;
    forgetFanMoves();
    // Each room is stepped before the next one is. A simulated room reads the
    // clock itself when its rules are judged; the live rooms of a tick are
    // judged at the tick's time, read once: thousands of rooms a tick, rule
    // windows of whole minutes. The length is read again before every room,
    // as the work between rooms runs in the middle of the loop.
    const QTime liveTime = simulated ? QTime() : RoomPrivate::currentLocalTime();
    const qint64 liveSteadyMs = simulated ? 0 : RoomPrivate::steadyMs();
    for (qsizetype i = 0; i < list.size(); ++i) {
        room &r = list[i];
        if (simulated) {
            r.updateInfo();
            if (!held.at(i))
                r.adjust(known.at(i));
        } else if (!held.at(i)) {
            // The outcomes are written where a moved fan keeps them, and
            // given back when the fan stayed: the lists only grow to the
            // most rooms one tick moved.
            const int fanBefore = r.getFanPercent();
            const int first = int(moveOutcomes.size());
            const int count = int(r.ruleCount());
            moveOutcomes.resize(first + count);
            r.adjustAtTick(liveTime, liveSteadyMs, moveOutcomes.data() + first, known.at(i));
            if (r.getFanPercent() != fanBefore)
                moves.append({int(i), first, count});
            else
                moveOutcomes.resize(first);
        }
        roomDone(int(i));
    }
    if (alarmsOn)
        stepAlarms();
    if (!list.isEmpty())
        emit dataChanged(index(0), index(size() - 1), alarmsOn ? tickAlarmRoles() : tickRoles());
    ticking = false;
    // Told once the tick's rows are, so that a listener reads the room as
    // shown. A listener may change the list: each room is looked up again.
    const QVector<QPair<RoomKey, Co2AlarmTracker::Change>> changes = std::exchange(alarmChanges, {});
    for (const auto &[key, change] : changes) {
        const int row = rowOf(key);
        if (row < 0)
            continue;
        if (change == Co2AlarmTracker::Change::Raised)
            emit alarmRaised(row, key);
        else
            emit alarmCleared(row, key, alarms.at(row).lastEnded());
    }
    emit ticked();
}

void RoomsModel::forgetFanMoves()
{
    // Their rows and rule counts are of the list as the tick left it.
    moves.clear();
    moveOutcomes.clear();
}

// For views to call after showing a row: showing many rooms can take long too, so the work gets
// turns then as well. Outside a tick it does nothing.
void RoomsModel::roomShown(int row)
{
    if (ticking)
        roomDone(row);
}

void RoomsModel::roomDone(int row)
{
    // The work may change what a view shows, and the view give it a turn
    // again: it never runs within itself.
    if (!workBetweenRooms || inWork || (row + 1) % workEveryRooms != 0)
        return;
    inWork = true;
    workBetweenRooms();
    inWork = false;
}

void RoomsModel::tellChanged(int row, const QList<int> &roles)
{
    // A model nobody views (the controller's) takes thousands of readings a
    // second: the index and the signal of each are spared.
    static const QMetaMethod changedSignal = QMetaMethod::fromSignal(&QAbstractItemModel::dataChanged);
    if (!isSignalConnected(changedSignal))
        return;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, roles);
}

void RoomsModel::setAlarmSettings(const Co2AlarmSettings &settings)
{
    alarmsOn = true;
    // The trackers are kept, so an alarm that is already on is judged by the new settings from the
    // next tick.
    alarmConfig = settings;
    // Views made before show the alarms from now on.
    if (!list.isEmpty()) {
        static const QList<int> roles {AlarmStateRole, AlarmThresholdRole};
        emit dataChanged(index(0), index(size() - 1), roles);
    }
}

// A room's own threshold wins over the common one: with 800 of its own and 1000 in the settings,
// 800 applies. The row must be valid, as it is not checked here.
float RoomsModel::alarmThreshold(int row) const
{
    return list.at(row).alarmCo2().value_or(alarmConfig.thresholdPpm);
}

void RoomsModel::setAlarmClock(
    std::function<qint64()> monotonicClock, std::function<QDateTime()> utcClock)
{
    alarmMonotonicMs = std::move(monotonicClock);
    alarmUtcNow = std::move(utcClock);
}

void RoomsModel::stepAlarms()
{
    const qint64 nowMs = alarmMonotonicMs();
    // Read once per tick and only when an alarm changes: the UTC time is
    // worth its cost only then.
    QDateTime utcNow;
    for (int row = 0; row < size(); ++row) {
        Co2AlarmTracker &tracker = alarms[row];
        // A value that was not measured is never compared with the threshold. The tracker is told
        // that nothing is known, and the count of active alarms stays as it is.
        if (statuses.at(row).co2 != ReadingState::Measured) {
            tracker.unknown();
            continue;
        }
        const bool wasOn = tracker.alarm().isOn();
        const float threshold = alarmThreshold(row);
        const float co2 = list.at(row).getCO2();
        // Whether this reading may change the state at all, before the UTC
        // time is asked for.
        if (!utcNow.isValid()
            && (wasOn ? co2 < threshold - alarmConfig.hysteresisPpm : co2 >= threshold))
            utcNow = alarmUtcNow();
        const Co2AlarmTracker::Change change
            = tracker.measured(co2, nowMs, utcNow, threshold, alarmConfig);
        if (change == Co2AlarmTracker::Change::None)
            continue;
        // Only noted here and signalled at the end of the tick, because a listener that changed
        // the list now would upset this loop.
        alarmChanges.append({keys.at(row), change});
        if (change == Co2AlarmTracker::Change::Raised) {
            ++alarmsActive;
            logRaised(row);
        } else {
            --alarmsActive;
            logCleared(row, tracker.lastEnded());
        }
    }
}

void RoomsModel::endAlarmsOfLeaving(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        if (!alarm(row).isOn())
            continue;
        // A copy, because the tracker is reset before the signal goes out: a listener that asks
        // the model then finds the alarm off and the count already lowered, while the ended alarm
        // still carries its peak and its end.
        Co2Alarm ended = alarm(row);
        ended.until = alarmUtcNow();
        alarms[row] = Co2AlarmTracker();
        --alarmsActive;
        logCleared(row, ended);
        emit alarmCleared(row, keys.at(row), ended);
    }
}

bool RoomsModel::acknowledgeAlarm(int row)
{
    // Where the tracker refuses the acknowledgement, nothing is logged or told and the caller gets
    // false.
    if (!isRow(row) || !alarms[row].acknowledge(alarmUtcNow()))
        return false;
    qCInfo(lcAlarm, "Alarma de CO2 de «%s» reconocida", qUtf8Printable(list.at(row).getName()));
    tellChanged(row, acknowledgeRoles());
    emit acknowledgementRecorded(row, keys.at(row));
    return true;
}

void RoomsModel::logRaised(int row) const
{
    qCInfo(lcAlarm, "Alarma de CO2 en «%s»: %.0f ppm, sobre el umbral de %.0f ppm desde hace %lld s",
        qUtf8Printable(list.at(row).getName()), double(list.at(row).getCO2()),
        double(alarmThreshold(row)), static_cast<long long>(alarmConfig.delayMs / 1000));
}

// The ended alarm is passed in because the row's tracker may already have been replaced by a fresh
// one.
void RoomsModel::logCleared(int row, const Co2Alarm &ended) const
{
    qCInfo(lcAlarm, "Fin de la alarma de CO2 en «%s»: máximo de %.0f ppm",
        qUtf8Printable(list.at(row).getName()), double(ended.peak));
}
