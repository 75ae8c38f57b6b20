/*
 * Keeps the samples of each room in three deques, one per level, sorted by start, in a map of
 * rooms by id. A write merges its batch into the raw level, has the due slices of the upper levels
 * made from the level below, and purges only if something was rolled up. The done marks link the
 * two last steps: rolling up moves them, and the purge cuts nothing that starts after them. Reads
 * and cuts find their place by binary search, so whatever touches a deque must keep it sorted.
 */
#include "memoryhistorystore.h"

#include "historyrollup_p.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

// The start takes 8 bytes, the ten floats 40 and the four 32-bit counts 16: 64 in all, a multiple
// of 8, so no padding is added.
static_assert(sizeof(float) == 4 && sizeof(qint64) == 8, "a sample is packed in 64 bytes");

namespace {

constexpr int levelCount = 3;

// The level's enum value is the index into Room::levels; the clamp keeps a value out of range
// inside the array of three.
int slot(HistoryResolution level)
{
    return std::clamp(int(level), 0, levelCount - 1);
}

// The order for the binary searches. Being strict, it makes lower_bound stop at the first sample
// at or after the time, so that ranges include their start and exclude their end.
bool startsBefore(qint64 start, qint64 time)
{
    return start < time;
}

} // namespace

// The store starts empty, so both levels count as made up to the start of the slice that now falls
// in. An interval below 1 is raised to 1, since retention() multiplies by it.
MemoryHistoryStore::MemoryHistoryStore(int intervalSeconds, qint64 now, const Bound &bound)
    : interval(std::max(intervalSeconds, 1))
    , share(bound)
    , done{historyFloor(now, historySpanSeconds(HistoryResolution::FiveMinutes)),
          historyFloor(now, historySpanSeconds(HistoryResolution::Hourly))}
{
}

MemoryHistoryStore::~MemoryHistoryStore() = default;

std::unique_ptr<MemoryHistoryStore> MemoryHistoryStore::open(
    int intervalSeconds, qint64 now, QString *, const Bound &bound)
{
    // The constructor is private, out of std::make_unique's reach.
    return std::unique_ptr<MemoryHistoryStore>(new MemoryHistoryStore(intervalSeconds, now, bound));
}

// Lays the readings out as mean, minimum, maximum of each quantity, so co2 takes values 0 to 2,
// temp 3 to 5 and noise 6 to 8. Counts too large for 32 bits stop at the maximum instead of
// wrapping to negative.
MemoryHistoryStore::Packed MemoryHistoryStore::pack(const HistorySample &s)
{
    Packed p{};
    p.start = s.start;
    p.ticks = qint32(std::min<qint64>(s.ticks, std::numeric_limits<qint32>::max()));
    int i = 0;
    int q = 0;
    for (const HistoryValue *value : {&s.co2, &s.temp, &s.noise}) {
        p.values[i++] = float(value->mean);
        p.values[i++] = float(value->min);
        p.values[i++] = float(value->max);
        p.measured[q++] = qint32(std::min<qint64>(value->ticks, std::numeric_limits<qint32>::max()));
    }
    p.fan = float(s.fan);
    return p;
}

// Must read in the very order pack() writes. Merging goes through both, so each merged result is
// rounded to floats again.
HistorySample MemoryHistoryStore::unpack(const Packed &p)
{
    HistorySample s;
    s.start = p.start;
    s.ticks = p.ticks;
    int i = 0;
    int q = 0;
    for (HistoryValue *value : {&s.co2, &s.temp, &s.noise}) {
        value->mean = p.values[i++];
        value->min = p.values[i++];
        value->max = p.values[i++];
        value->ticks = p.measured[q++];
    }
    s.fan = p.fan;
    return s;
}

// Gives one id for each name, in the order of names. Only rooms not retired are offered for
// matching, so a name used again after a retirement starts a new room. Several rooms may share a
// name; their ids are listed in ascending order, as the map yields them.
QVector<qint64> MemoryHistoryStore::attachRooms(const QStringList &names, qint64 now)
{
    QHash<QString, QVector<qint64>> known;
    for (const auto &[id, room] : all) {
        if (room.info.retired == 0)
            known[room.info.name].append(id);
    }
    QVector<qint64> ids = matchRoomsByName(names, known);
    for (int i = 0; i < names.size(); ++i) {
        // A negative id marks a name for which no known room was left.
        if (ids.at(i) < 0)
            ids[i] = addRoom(names.at(i), now);
    }
    return ids;
}

qint64 MemoryHistoryStore::addRoom(const QString &name, qint64 now)
{
    // Ids count up and are not given out again, even after the purge drops a room, so a late
    // sample cannot land in another room.
    const qint64 id = nextId++;
    all[id].info = HistoryRoom{id, name, now, 0};
    return id;
}

// An id not in the map changes nothing and still counts as success.
bool MemoryHistoryStore::renameRoom(qint64 id, const QString &name)
{
    const auto found = all.find(id);
    if (found != all.end())
        found->second.info.name = name;
    return true;
}

// Only marks the room: its samples stay readable and late ones are still merged, until purge()
// finds its levels empty.
bool MemoryHistoryStore::retireRoom(qint64 id, qint64 now)
{
    const auto found = all.find(id);
    if (found != all.end())
        found->second.info.retired = now;
    return true;
}

QVector<HistoryRoom> MemoryHistoryStore::rooms()
{
    QVector<HistoryRoom> result;
    result.reserve(qsizetype(all.size()));
    for (const auto &entry : all)
        result.append(entry.second.info);
    return result;
}

// With starts 10, 20 and 30 held, a sample at 20 steps back past 30 and merges into the one at 20;
// a sample at 25 is inserted before 30. Either way the deque stays sorted, with one sample for
// each start.
void MemoryHistoryStore::merge(std::deque<Packed> &level, const HistorySample &sample)
{
    // Nearly always the newest: from the end.
    auto at = level.end();
    while (at != level.begin() && std::prev(at)->start > sample.start)
        --at;
    if (at != level.begin() && std::prev(at)->start == sample.start) {
        HistorySample merged = unpack(*std::prev(at));
        merged.merge(sample);
        // The start is the sort key, so it is set here whatever merging made of it.
        merged.start = sample.start;
        *std::prev(at) = pack(merged);
        return;
    }
    level.insert(at, pack(sample));
}

// Samples of unknown rooms are skipped without failing the batch. Nothing is rolled up here and
// the done marks stay as they are; write() sees to that after calling this.
bool MemoryHistoryStore::importSamples(HistoryResolution level, const QVector<RoomSample> &batch)
{
    for (const RoomSample &entry : batch) {
        const auto found = all.find(entry.roomId);
        if (found != all.end())
            merge(found->second.levels[slot(level)], entry.sample);
    }
    return true;
}

bool MemoryHistoryStore::write(const QVector<RoomSample> &batch, qint64 now)
{
    // Tells the roll-up how far back the batch reaches. An empty batch leaves it at the maximum,
    // later than any sample.
    qint64 earliest = std::numeric_limits<qint64>::max();
    for (const RoomSample &entry : batch)
        earliest = std::min(earliest, entry.sample.start);
    importSamples(HistoryResolution::Raw, batch);
    bool rolled = false;
    rollUpDue(now, earliest, rolled);
    if (rolled)
        purge(now);
    return true;
}

// Makes the slices from from up to, not including, to for every room. With slices of 300 seconds,
// samples at 600, 610 and 890 join in the slice at 600, and one at 900 opens the next. Both ends
// must lie on slice boundaries: a from inside a slice would leave the old slice in place and add a
// second with the same start. Making a range again counts nothing twice, but needs its samples
// still present in the level below.
void MemoryHistoryStore::rollUp(HistoryResolution level, qint64 from, qint64 to)
{
    const qint64 span = historySpanSeconds(level);
    const int below = slot(historyLevelBelow(level));
    for (auto &entry : all) {
        std::deque<Packed> &source = entry.second.levels[below];
        std::deque<Packed> &target = entry.second.levels[slot(level)];
        // The slices are made anew from the level below, replacing what they held.
        const auto firstOld = std::lower_bound(target.begin(), target.end(), from,
            [](const Packed &p, qint64 time) { return startsBefore(p.start, time); });
        const auto lastOld = std::lower_bound(firstOld, target.end(), to,
            [](const Packed &p, qint64 time) { return startsBefore(p.start, time); });
        std::deque<Packed> made;
        auto in = std::lower_bound(source.begin(), source.end(), from,
            [](const Packed &p, qint64 time) { return startsBefore(p.start, time); });
        for (; in != source.end() && in->start < to; ++in) {
            HistorySample sample = unpack(*in);
            sample.start = historyFloor(sample.start, span);
            // The source is sorted, so samples of one slice are neighbours and comparing with the
            // last slice made is enough.
            if (!made.empty() && made.back().start == sample.start) {
                HistorySample merged = unpack(made.back());
                merged.merge(sample);
                merged.start = sample.start;
                made.back() = pack(merged);
            } else {
                made.push_back(pack(sample));
            }
        }
        // A room with nothing measured in a slice gets no row for it.
        made.erase(std::remove_if(made.begin(), made.end(),
                       [](const Packed &p) { return !unpack(p).isMeasured(); }),
            made.end());
        // Erasing invalidates the other iterators into the deque, so the insertion uses the one
        // erase() returns, which marks the same place in the order.
        const auto at = target.erase(firstOld, lastOld);
        target.insert(at, made.begin(), made.end());
    }
}

// The earliest start at or after from in the level below, over all rooms.
qint64 MemoryHistoryStore::firstBelow(HistoryResolution level, qint64 from) const
{
    // Stands for no sample at all. Half the maximum is still later than any real time, and adding
    // a span to it cannot overflow.
    qint64 first = std::numeric_limits<qint64>::max() / 2;
    const int below = slot(historyLevelBelow(level));
    for (const auto &entry : all) {
        const std::deque<Packed> &source = entry.second.levels[below];
        const auto at = std::lower_bound(source.begin(), source.end(), from,
            [](const Packed &p, qint64 time) { return startsBefore(p.start, time); });
        if (at != source.end())
            first = std::min(first, at->start);
    }
    return first;
}

// Lends rollUpHistory() this store's marks and deques as callbacks. They all return true, as none
// of these steps reports a failure.
void MemoryHistoryStore::rollUpDue(qint64 now, qint64 earliestWritten, bool &rolled)
{
    const auto index = [](HistoryResolution level) {
        return level == HistoryResolution::Hourly ? 1 : 0;
    };
    HistoryRollUpSteps steps;
    steps.doneUntil = [&](HistoryResolution level, qint64 &until) {
        until = done[index(level)];
        return true;
    };
    steps.firstBelow = [this](HistoryResolution level, qint64 from, qint64 &first) {
        first = firstBelow(level, from);
        return true;
    };
    steps.rollUp = [this](HistoryResolution level, qint64 from, qint64 to) {
        rollUp(level, from, to);
        return true;
    };
    steps.setDoneUntil = [&](HistoryResolution level, qint64 until) {
        done[index(level)] = until;
        return true;
    };
    rollUpHistory(now, earliestWritten, steps, rolled);
}

HistoryRetention MemoryHistoryStore::retention() const
{
    HistoryRetention keep = HistoryStore::retention();
    // Retired rooms count until they are purged; the minimum of 1 avoids dividing by zero while
    // there are none.
    const qint64 rooms = std::max<qint64>(qint64(all.size()), 1);
    const auto within = [rooms](qint64 kept, qint64 samples, qint64 span) {
        // With 360,000 raw samples, 50 rooms and an interval of 10 seconds, each room gets 7,200
        // samples, or 72,000 seconds. The division comes first and rounds down, so the rooms
        // together stay within the bound. A kept of 0 or less sets no limit of its own.
        const qint64 most = samples / rooms * span;
        return kept <= 0 ? most : std::min(kept, most);
    };
    keep.raw = within(keep.raw, share.raw, interval);
    keep.fiveMinutes = within(keep.fiveMinutes, share.fiveMinutes, historySpanSeconds(HistoryResolution::FiveMinutes));
    keep.hourly = within(keep.hourly, share.hourly, historySpanSeconds(HistoryResolution::Hourly));
    return keep;
}

void MemoryHistoryStore::purge(qint64 now)
{
    const HistoryRetention keep = retention();
    for (const HistoryResolution level :
        {HistoryResolution::Raw, HistoryResolution::FiveMinutes, HistoryResolution::Hourly}) {
        // A sample that starts exactly at the cutoff stays. The hourly level has none above it and
        // is cut by age alone.
        qint64 cutoff = now - keep.of(level);
        // Nothing goes before it has been rolled up into the level above.
        if (level == HistoryResolution::Raw)
            cutoff = std::min(cutoff, done[0]);
        else if (level == HistoryResolution::FiveMinutes)
            cutoff = std::min(cutoff, done[1]);
        for (auto &entry : all) {
            std::deque<Packed> &samples = entry.second.levels[slot(level)];
            const auto old = std::lower_bound(samples.begin(), samples.end(), cutoff,
                [](const Packed &p, qint64 time) { return startsBefore(p.start, time); });
            // The deque lets go of each block it empties at its front.
            samples.erase(samples.begin(), old);
        }
    }
    // A retired room goes once all three levels are empty, and its alarms go with it. A room in
    // use stays even when empty, as its id is still needed.
    for (auto it = all.begin(); it != all.end();) {
        const Room &room = it->second;
        const bool empty = std::all_of(std::begin(room.levels), std::end(room.levels),
            [](const std::deque<Packed> &level) { return level.empty(); });
        it = room.info.retired != 0 && empty ? all.erase(it) : std::next(it);
    }
}

// Samples that start at from or later and before to, oldest first; an unknown room gives an empty
// list.
QVector<HistorySample> MemoryHistoryStore::samples(
    qint64 roomId, qint64 from, qint64 to, HistoryResolution resolution)
{
    QVector<HistorySample> result;
    const auto found = all.find(roomId);
    if (found == all.end())
        return result;
    const std::deque<Packed> &level = found->second.levels[slot(resolution)];
    auto at = std::lower_bound(level.begin(), level.end(), from,
        [](const Packed &p, qint64 time) { return startsBefore(p.start, time); });
    for (; at != level.end() && at->start < to; ++at)
        result.append(unpack(*at));
    return result;
}

qint64 MemoryHistoryStore::sampleCount() const
{
    qint64 count = 0;
    for (const auto &entry : all) {
        for (const std::deque<Packed> &level : entry.second.levels)
            count += qint64(level.size());
    }
    return count;
}

namespace {

// Far more than a room's air raises in a run, and a bound all the same.
constexpr std::size_t alarmsPerRoom = 1000;

} // namespace

// Start identifies an alarm within its room: recording it again, say with its end now known,
// replaces the earlier entry. Unlike renaming or retiring, this fails for an unknown room.
bool MemoryHistoryStore::recordAlarm(const HistoryAlarm &alarm)
{
    const auto found = all.find(alarm.roomId);
    if (found == all.end())
        return false;
    std::deque<HistoryAlarm> &kept = found->second.alarms;
    const auto at = std::lower_bound(kept.begin(), kept.end(), alarm.start,
        [](const HistoryAlarm &a, qint64 start) { return a.start < start; });
    if (at != kept.end() && at->start == alarm.start)
        *at = alarm;
    else
        kept.insert(at, alarm);
    // At most one alarm was added, so dropping one restores the bound. In a full room, an alarm
    // older than all the others is itself the one dropped.
    if (kept.size() > alarmsPerRoom)
        kept.pop_front();
    return true;
}

QVector<HistoryAlarm> MemoryHistoryStore::alarms(qint64 roomId, qint64 from, qint64 to)
{
    QVector<HistoryAlarm> result;
    const auto found = all.find(roomId);
    if (found == all.end())
        return result;
    for (const HistoryAlarm &alarm : found->second.alarms) {
        // For 100 to 200, an alarm from 50 to 100 is included, one from 50 to 99 is not, nor is
        // one starting at 200. One without an end reaches into any later range.
        if (alarm.start < to && (!alarm.hasEnded() || alarm.end >= from))
            result.append(alarm);
    }
    return result;
}
