#ifndef MEMORYHISTORYSTORE_H
#define MEMORYHISTORYSTORE_H

#include "historystore.h"

#include <deque>
#include <map>
#include <memory>

// Samples a MemoryHistoryStore keeps of each level, over all rooms: at 1,000
// rooms an hour of 10-second samples, a day of five-minute slices and six
// days of hours, some 50 MB in all.
struct MemoryHistoryBound
{
    qint64 raw = 360000;
    qint64 fiveMinutes = 288000;
    qint64 hourly = 144000;
};

// The history of a start without options, kept in memory for the run only:
// what its charts and the replay read, within a bound. It does what
// SqliteHistoryStore does (rooms, merges, roll-ups, the purge), and holds no
// more samples of a level than that level's share of the bound: with many
// rooms a level is kept for less time than the retention says, and
// retention() tells how long, so that a chart reads the level that still
// covers its range. Each sample takes 64 bytes; readings are kept as floats,
// as the rooms have them, so a mean loses what a float cannot hold.
class MemoryHistoryStore : public HistoryStore
{
public:
    using Bound = MemoryHistoryBound;

    // The raw samples span intervalSeconds. It cannot fail; error is left alone.
    static std::unique_ptr<MemoryHistoryStore> open(
        int intervalSeconds, qint64 now, QString *error, const Bound &bound = Bound());
    ~MemoryHistoryStore() override;

    QString errorString() const override { return {}; }

    QVector<qint64> attachRooms(const QStringList &names, qint64 now) override;
    qint64 addRoom(const QString &name, qint64 now) override;
    bool renameRoom(qint64 id, const QString &name) override;
    bool retireRoom(qint64 id, qint64 now) override;
    QVector<HistoryRoom> rooms() override;

    bool write(const QVector<RoomSample> &samples, qint64 now) override;
    bool importSamples(HistoryResolution level, const QVector<RoomSample> &samples) override;
    QVector<HistorySample> samples(
        qint64 roomId, qint64 from, qint64 to, HistoryResolution resolution) override;

    bool recordAlarm(const HistoryAlarm &alarm) override;
    QVector<HistoryAlarm> alarms(qint64 roomId, qint64 from, qint64 to) override;

    // As set, each level shortened to what its share of the bound holds for
    // the rooms there are.
    HistoryRetention retention() const override;

    // Samples held, of every level.
    qint64 sampleCount() const;

private:
    // A sample as kept: 64 bytes.
    struct Packed
    {
        qint64 start;
        float values[9]; // mean, minimum, maximum of CO2, temperature and noise
        float fan;
        qint32 ticks;
        qint32 measured[3];
    };
    struct Room
    {
        HistoryRoom info;
        std::deque<Packed> levels[3];
        // In order of start, the oldest dropped past alarmsPerRoom.
        std::deque<HistoryAlarm> alarms;
    };

    MemoryHistoryStore(int intervalSeconds, qint64 now, const Bound &bound);

    static Packed pack(const HistorySample &sample);
    static HistorySample unpack(const Packed &packed);

    // Merges the sample into the one its slice has at the level, or adds it.
    static void merge(std::deque<Packed> &level, const HistorySample &sample);
    void rollUp(HistoryResolution level, qint64 from, qint64 to);
    void rollUpDue(qint64 now, qint64 earliestWritten, bool &rolled);
    void purge(qint64 now);
    qint64 firstBelow(HistoryResolution level, qint64 from) const;

    int interval;
    Bound share;
    std::map<qint64, Room> all;
    qint64 nextId = 1;
    // How far each roll-up level has been made: five minutes, hours.
    qint64 done[2];
};

#endif // MEMORYHISTORYSTORE_H
