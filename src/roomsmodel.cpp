#include "roomsmodel.h"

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

const QList<int> &statusRoles()
{
    static const QList<int> roles {RoomsModel::ReadingsStaleRole, RoomsModel::ReadingsStaleReasonRole,
        RoomsModel::Co2StateRole, RoomsModel::TemperatureStateRole, RoomsModel::NoiseStateRole};
    return roles;
}

} // namespace

RoomsModel::RoomsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

int RoomsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : size();
}

QVariant RoomsModel::data(const QModelIndex &index, int role) const
{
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
        return int(statuses.at(row).co2);
    case TemperatureStateRole:
        return int(statuses.at(row).temperature);
    case NoiseStateRole:
        return int(statuses.at(row).noise);
    case FanReasonRole:
        return fanReasonAt(row, QTime::currentTime());
    default:
        return {};
    }
}

QHash<int, QByteArray> RoomsModel::roleNames() const
{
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

void RoomsModel::resetRooms(QVector<room> rooms)
{
    Q_ASSERT(!ticking);
    beginResetModel();
    list = std::move(rooms);
    keys.resize(list.size());
    for (RoomKey &key : keys)
        key = newKey();
    statuses.fill(newRoomStatus(), list.size());
    known.fill(newRoomStatus().knownQuantities(), list.size());
    fanNotes.fill(QString(), list.size());
    held.fill(0, list.size());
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
    endInsertRows();
    emit roomAdded(row, key);
    return key;
}

void RoomsModel::removeRoom(int row)
{
    Q_ASSERT(!ticking);
    if (!isRow(row))
        return;
    const RoomKey key = keys.at(row);
    beginRemoveRows(QModelIndex(), row, row);
    list.removeAt(row);
    keys.removeAt(row);
    statuses.removeAt(row);
    fanNotes.removeAt(row);
    known.removeAt(row);
    held.removeAt(row);
    endRemoveRows();
    emit roomRemoved(row, key);
}

void RoomsModel::replaceRoom(int row, const room &r)
{
    Q_ASSERT(!ticking);
    if (!isRow(row))
        return;
    const bool renamed = list.at(row).getName() != r.getName();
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

void RoomsModel::setRulesHeld(int row, bool rulesHeld)
{
    if (isRow(row))
        held[row] = rulesHeld ? 1 : 0;
}

void RoomsModel::setWorkBetweenRooms(int everyRooms, std::function<void()> work)
{
    workEveryRooms = std::max(everyRooms, 1);
    workBetweenRooms = std::move(work);
}

void RoomsModel::tick()
{
    emit aboutToTick();
    ticking = true;
    const bool simulated = mode == TickMode::Simulated;
    // Each room is stepped before the next one is, and each reads the clock
    // itself when its rules are judged. The length is read again before every
    // room, as the work between rooms runs in the middle of the loop.
    for (qsizetype i = 0; i < list.size(); ++i) {
        room &r = list[i];
        if (simulated)
            r.updateInfo();
        if (!held.at(i))
            r.adjust(known.at(i));
        roomDone(int(i));
    }
    if (!list.isEmpty())
        emit dataChanged(index(0), index(size() - 1), tickRoles());
    ticking = false;
    emit ticked();
}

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
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, roles);
}
