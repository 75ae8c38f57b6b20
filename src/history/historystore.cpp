/*
 * Database-independent helpers: they match room names to ids, choose the level a chart reads, and
 * complete a roll-up series with finer samples. They keep no state of their own; the one that
 * needs samples is handed the store and reads it level by level. The retention passed to the level
 * choice comes from the caller.
 */
#include "historystore.h"

HistoryStore::~HistoryStore() = default;

qint64 HistoryRetention::of(HistoryResolution resolution) const
{
    switch (resolution) {
    case HistoryResolution::Raw:
        return raw;
    case HistoryResolution::FiveMinutes:
        return fiveMinutes;
    case HistoryResolution::Hourly:
        return hourly;
    }
    return 0;
}

QVector<qint64> matchRoomsByName(
    const QStringList &names, const QHash<QString, QVector<qint64>> &known)
{
    QVector<qint64> ids;
    ids.reserve(names.size());
    QHash<QString, int> used;
    for (const QString &name : names) {
        // The count of earlier equal names picks the candidate: for names A, B, A with A known as
        // 4 and 9 and B unknown, the result is 4, -1, 9.
        const int occurrence = used[name]++;
        const QVector<qint64> candidates = known.value(name);
        ids.append(occurrence < candidates.size() ? candidates.at(occurrence) : -1);
    }
    return ids;
}

HistoryResolution historyLevelFor(
    qint64 lengthSeconds, const HistoryRetention &retention, int intervalSeconds)
{
    // More than this many samples for one length, and the next level is read.
    constexpr qint64 mostSamples = 10000;
    for (const HistoryResolution level :
        {HistoryResolution::Raw, HistoryResolution::FiveMinutes}) {
        // The lower bound of 1 keeps an interval of 0 from dividing by zero below.
        const qint64 span = level == HistoryResolution::Raw ? std::max(intervalSeconds, 1)
                                                            : historySpanSeconds(level);
        const qint64 kept = retention.of(level);
        // A day at a 5 s interval is 86400 / 5 = 17280 samples, too many, so five-minute slices
        // are tried: 86400 / 300 = 288.
        if (lengthSeconds / span <= mostSamples && (kept <= 0 || kept >= lengthSeconds))
            return level;
    }
    return HistoryResolution::Hourly;
}

QVector<HistorySample> samplesWithNewest(
    HistoryStore &store, qint64 roomId, qint64 from, qint64 to, HistoryResolution level)
{
    QVector<HistorySample> result = store.samples(roomId, from, to, level);
    const qint64 span = historySpanSeconds(level);
    if (span <= 0)
        return result;
    // With no slice at this level yet, the finer levels are read from the start of the range.
    qint64 covered = result.isEmpty() ? from : result.constLast().start + span;
    // From the coarsest level below to the finest, each after what the one
    // before it covers.
    for (int below = int(level) - 1; below >= int(HistoryResolution::Raw); --below) {
        const auto finer = HistoryResolution(below);
        const QVector<HistorySample> newest = store.samples(roomId, covered, to, finer);
        for (HistorySample sample : newest) {
            // Rounds down to the slice's start, so that samples of one slice get equal starts and
            // merge: with span 3600, 7500 becomes 7200. Adding span keeps the remainder from being
            // negative.
            sample.start -= ((sample.start % span) + span) % span;
            if (!result.isEmpty() && result.constLast().start == sample.start)
                result.last().merge(sample);
            else
                result.append(sample);
        }
        if (!newest.isEmpty())
            covered = newest.constLast().start + std::max<qint64>(historySpanSeconds(finer), 1);
    }
    return result;
}
