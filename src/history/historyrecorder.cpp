/*
 * Gathers the rooms' ticks into one averaged sample per room and interval and hands these to a
 * HistoryThread in batches. The lists keys, names and accumulators run parallel, one entry per
 * room row, so adding or removing a room must change all three together. A room's key stays the
 * same while rows shift, and links it to the id that arrives later through takeIds. record adds
 * each tick to the accumulators, and on the first tick of another slice has write empty them
 * first. A failed open or write turns recording off, while read-only mode keeps following the
 * rooms but samples nothing.
 */
#include "historyrecorder.h"

#include <algorithm>

#include "room.h"
#include "roomsmodel.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cmath>

// What one room has gathered in the current slice. Each quantity keeps its own count, because a
// tick may measure only some of them; ticks counts those that measured at least one, and is the
// divisor for the fan alone.
struct HistoryRecorder::Accumulator
{
    struct Reading
    {
        double sum = 0;
        qint64 count = 0;
        double min = 0;
        double max = 0;

        bool add(float value)
        {
            // A reading that is not a number, or infinite, tells nothing of the room.
            if (!std::isfinite(value))
                return false;
            const double v = value;
            // The first value has to set both bounds, or the initial zeros would count as
            // readings: after 400 and 420 the minimum would still be 0.
            if (count == 0 || v < min)
                min = v;
            if (count == 0 || v > max)
                max = v;
            sum += v;
            ++count;
            return true;
        }

        // Without readings the result is a default HistoryValue, which also avoids dividing by
        // zero. Readings of 400, 410 and 450 give mean 420, minimum 400, maximum 450 and count 3.
        HistoryValue value() const
        {
            if (count == 0)
                return {};
            return {sum / double(count), min, max, count};
        }
    };

    void add(const room &r, HistoryQuantities measured)
    {
        bool any = false;
        if (measured.testFlag(HistoryQuantity::Co2))
            any |= co2.add(r.getCO2());
        if (measured.testFlag(HistoryQuantity::Temperature))
            any |= temp.add(r.getTemp());
        if (measured.testFlag(HistoryQuantity::Noise))
            any |= noise.add(r.getNoise());
        // A tick that measured nothing is no part of the sample, its fan included.
        if (!any)
            return;
        ++ticks;
        // A room file may hold any percentage; a fan runs from 0 to 100 %.
        fanSum += std::clamp(r.getFanPercent(), 0, 100);
    }

    // Needs ticks above zero, since the fan's mean divides by it; both callers check this first. A
    // quantity that was not measured still comes out empty.
    HistorySample sample(qint64 start) const
    {
        HistorySample s;
        s.start = start;
        s.ticks = ticks;
        s.co2 = co2.value();
        s.temp = temp.value();
        s.noise = noise.value();
        s.fan = fanSum / double(ticks);
        return s;
    }

    qint64 ticks = 0;
    Reading co2;
    Reading temp;
    Reading noise;
    double fanSum = 0;
};

namespace {

// Start, in seconds, of the interval that holds nowMs, rounded down before the epoch too, where
// C++ division would round towards zero. With an interval of 10, 12345678 ms gives 12345 s and
// then 12340; -1 ms gives -1 s and then -10.
qint64 sliceOf(qint64 nowMs, int interval)
{
    const qint64 seconds = nowMs >= 0 ? nowMs / 1000 : (nowMs - 999) / 1000;
    const qint64 rest = seconds % interval;
    return rest < 0 ? seconds - rest - interval : seconds - rest;
}

} // namespace

HistoryRecorder::HistoryRecorder(
    HistoryThread::Opener open, int intervalSeconds, QObject *parent)
    : QObject(parent)
    , interval(isValidInterval(intervalSeconds) ? intervalSeconds : defaultIntervalSeconds)
    , thread(std::make_unique<HistoryThread>(std::move(open)))
{
    connect(thread.get(), &HistoryThread::roomIdsChanged, this, &HistoryRecorder::takeIds);
    connect(thread.get(), &HistoryThread::committed, this, &HistoryRecorder::samplesWritten);
    connect(thread.get(), &HistoryThread::alarmRecorded, this, &HistoryRecorder::alarmWritten);
    connect(thread.get(), &HistoryThread::writeFailed, this, &HistoryRecorder::stop);
    connect(thread.get(), &HistoryThread::openFailed, this, [this](const QString &message) {
        recording = false;
        pending.clear();
        emit openFailed(message);
    });
}

// The unfinished interval has to be handed over here, while the thread member still exists.
HistoryRecorder::~HistoryRecorder()
{
    flush(QDateTime::currentMSecsSinceEpoch());
}

void HistoryRecorder::setReadOnly(bool on)
{
    readOnly = on;
    thread->setReadOnly(on);
}

// Keys are never reused, so an answer still on its way for the previous list cannot be taken for a
// room of the new one; until the new answer comes, roomId gives -1. Whatever the old accumulators
// held is dropped, so a caller that wants it kept must flush first, as record does.
bool HistoryRecorder::attachRooms(const QStringList &roomNames, qint64 nowMs)
{
    if (!recording)
        return false;
    keys.clear();
    for (int i = 0; i < roomNames.size(); ++i)
        keys.append(nextKey++);
    names = roomNames;
    accumulators = QVector<Accumulator>(keys.size());
    slice = sliceOf(nowMs, interval);
    thread->attachRooms(keys, names, nowMs / 1000);
    return true;
}

void HistoryRecorder::takeIds(const QVector<qint64> &roomKeys, const QVector<qint64> &roomIds)
{
    for (int i = 0; i < roomKeys.size() && i < roomIds.size(); ++i)
        ids.insert(roomKeys.at(i), roomIds.at(i));
    emit roomIdsChanged();
}

qint64 HistoryRecorder::roomId(int index) const
{
    return index >= 0 && index < keys.size() ? ids.value(keys.at(index), -1) : -1;
}

QString HistoryRecorder::roomName(qint64 id) const
{
    for (int i = 0; i < keys.size(); ++i) {
        // The check on id matters because a room without an id also yields -1, and asking for -1
        // would otherwise name the first such room.
        if (id >= 0 && ids.value(keys.at(i), -1) == id)
            return names.at(i);
    }
    return {};
}

void HistoryRecorder::follow(const RoomsModel *model)
{
    const auto now = [] { return QDateTime::currentMSecsSinceEpoch(); };
    QStringList roomNames;
    roomNames.reserve(model->size());
    for (const room &r : model->rooms())
        roomNames.append(r.getName());
    attachRooms(roomNames, now());
    connect(model, &RoomsModel::ticked, this, [this, model, now] {
        // The simulation's readings are all its own; a live room's only what
        // its sensor measured and is still current. The buffer is kept, so
        // that a tick allocates nothing once it has the list's length.
        if (model->tickMode() == RoomsModel::TickMode::Simulated)
            return record(model->rooms(), {}, now());
        measuredOnTick.resize(model->size());
        for (int row = 0; row < model->size(); ++row)
            measuredOnTick[row] = HistoryQuantities::fromInt(model->knownQuantities(row));
        record(model->rooms(), measuredOnTick, now());
    });
    connect(model, &RoomsModel::roomAdded, this,
        [this, model, now](int row) { roomAdded(row, model->at(row).getName(), now()); });
    connect(model, &RoomsModel::roomRemoved, this, [this, now](int row) { roomRemoved(row, now()); });
    connect(model, &RoomsModel::roomRenamed, this,
        [this, model](int row) { roomRenamed(row, model->at(row).getName()); });
    // Told whole each time, so that the record holds the last word on it.
    const auto standing = [this, model](int row) { recordAlarm(row, model->alarm(row)); };
    connect(model, &RoomsModel::alarmRaised, this, standing);
    connect(model, &RoomsModel::acknowledgementRecorded, this, standing);
    connect(model, &RoomsModel::alarmCleared, this,
        [this](int row, RoomKey, const Co2Alarm &ended) { recordAlarm(row, ended); });
}

// Goes to the thread at once instead of waiting for the batch. A time that is not set becomes -1,
// so an alarm still standing and not acknowledged has -1 as both end and acknowledged. Without a
// valid start there is no alarm to record.
void HistoryRecorder::recordAlarm(int index, const Co2Alarm &alarm)
{
    if (!recording || readOnly || index < 0 || index >= keys.size() || !alarm.since.isValid())
        return;
    const auto seconds = [](const QDateTime &time) {
        return time.isValid() ? time.toSecsSinceEpoch() : qint64(-1);
    };
    HistoryAlarm record;
    record.start = seconds(alarm.since);
    record.end = seconds(alarm.until);
    record.peak = alarm.peak;
    record.acknowledged = seconds(alarm.acknowledgedAt);
    thread->recordAlarm(keys.at(index), record);
}

// An index equal to the number of rooms is valid and appends. The new room starts with an empty
// accumulator, so its first sample covers only the rest of the current slice.
void HistoryRecorder::roomAdded(int index, const QString &name, qint64 nowMs)
{
    if (!recording || index < 0 || index > keys.size())
        return;
    const qint64 key = nextKey++;
    keys.insert(index, key);
    names.insert(index, name);
    accumulators.insert(index, Accumulator());
    thread->addRoom(key, index, name, nowMs / 1000);
}

void HistoryRecorder::roomRemoved(int index, qint64 nowMs)
{
    if (!recording || index < 0 || index >= keys.size())
        return;
    // What the room did in this interval goes with the next batch.
    if (!readOnly && accumulators.at(index).ticks > 0)
        pending.append({keys.at(index), accumulators.at(index).sample(slice)});
    // The sample above had to be taken first, while the row still led to the key and the
    // accumulator. Being stored by key, it stays valid in pending after the row is gone.
    thread->retireRoom(keys.at(index), nowMs / 1000);
    keys.removeAt(index);
    names.removeAt(index);
    accumulators.removeAt(index);
}

void HistoryRecorder::roomRenamed(int index, const QString &name)
{
    if (!recording || index < 0 || index >= keys.size() || names.at(index) == name)
        return;
    names[index] = name;
    thread->renameRoom(keys.at(index), name);
    if (roomId(index) >= 0)
        emit roomNameChanged(roomId(index), name);
}

void HistoryRecorder::record(
    const QVector<room> &rooms, const QVector<HistoryQuantities> &measured, qint64 nowMs)
{
    if (!recording)
        return;
    if (rooms.size() != keys.size()) {
        // The list changed without a word: the rooms are matched again by name.
        flush(nowMs);
        QStringList current;
        current.reserve(rooms.size());
        for (const room &r : rooms)
            current.append(r.getName());
        if (!attachRooms(current, nowMs))
            return;
    }
    if (readOnly)
        return;
    const qint64 now = sliceOf(nowMs, interval);
    // The old slice is written before slice moves on, because write stamps its samples with it.
    // With an interval of 10 and slice 100, a tick at 109 s is still added; one at 110 s first
    // sends the sample starting at 100, then counts towards 110. Any difference closes the slice,
    // so a clock set back does too.
    if (now != slice) {
        write(nowMs / 1000);
        slice = now;
    }
    const bool allMeasured = measured.isEmpty();
    for (int i = 0; i < rooms.size(); ++i) {
        accumulators[i].add(rooms.at(i),
            allMeasured ? allHistoryQuantities : measured.value(i, HistoryQuantities()));
    }
}

void HistoryRecorder::flush(qint64 nowMs)
{
    if (recording && !readOnly)
        write(nowMs / 1000);
}

void HistoryRecorder::write(qint64 nowSeconds)
{
    QVector<KeyedSample> batch;
    // The swap leaves pending empty and puts the removed rooms' samples at the head of the batch.
    batch.swap(pending);
    batch.reserve(batch.size() + keys.size());
    for (int i = 0; i < keys.size(); ++i) {
        Accumulator &a = accumulators[i];
        if (a.ticks == 0)
            continue;
        batch.append({keys.at(i), a.sample(slice)});
        a = Accumulator();
    }
    // An empty batch too: the history checks at every interval that its file is still there.
    thread->write(batch, nowSeconds);
}

// Only the first failure is reported: writes already queued may fail as well, and find recording
// off.
void HistoryRecorder::stop(const QString &reason)
{
    if (!recording)
        return;
    recording = false;
    pending.clear();
    emit recordingFailed(QCoreApplication::translate("HistoryRecorder",
        "No se pudo escribir el historial: %1. El panel sigue funcionando sin registrarlo.")
                             .arg(reason));
}

// The model's mask of known quantities is taken as the history's own.
static_assert(int(HistoryQuantity::Co2) == room::Co2Known
    && int(HistoryQuantity::Temperature) == room::TemperatureKnown
    && int(HistoryQuantity::Noise) == room::NoiseKnown);
