#include "replayhistory.h"

#include "historystore.h"
#include "historythread.h"

#include <QCoreApplication>

namespace {

ReplaySample replaySample(const HistorySample &s, qint64 spanSeconds)
{
    return ReplaySample {QDateTime::fromSecsSinceEpoch(s.start, Qt::UTC), float(s.co2.mean),
        float(s.temp.mean), float(s.noise.mean), s.fan, spanSeconds * 1000};
}

} // namespace

RecordedHistory recordedHistory(HistoryStore &store, qint64 roomId, const QDateTime &fromUtc,
    const QDateTime &toUtc, int rawIntervalSeconds)
{
    const qint64 from = fromUtc.toSecsSinceEpoch();
    qint64 to = toUtc.toSecsSinceEpoch();
    RecordedHistory history;
    bool finerFound = false;
    // Finest first: each coarser level fills in only before what a finer one
    // covers, with slices that end by then: the slice under way when the
    // finer samples began holds them too, and the time before, when nothing
    // may have been recorded at all.
    for (const HistoryResolution level :
        {HistoryResolution::Raw, HistoryResolution::FiveMinutes, HistoryResolution::Hourly}) {
        if (to <= from)
            break;
        const qint64 span
            = level == HistoryResolution::Raw ? rawIntervalSeconds : historySpanSeconds(level);
        const qint64 until = finerFound ? to - span + 1 : to;
        if (until <= from)
            break;
        const QString errorBefore = store.errorString();
        const QVector<HistorySample> samples = store.samples(roomId, from, until, level);
        if (samples.isEmpty()) {
            // The store keeps its last reason; a new one means this read failed.
            if (store.errorString() != errorBefore) {
                history.errorString = store.errorString();
                history.samples.clear();
                return history;
            }
            continue;
        }
        QVector<ReplaySample> coarser;
        coarser.reserve(samples.size());
        for (const HistorySample &s : samples) {
            // Only measurements drive the replay: a sample with none is a gap.
            if (s.isMeasured())
                coarser.append(replaySample(s, span));
        }
        history.samples = coarser + history.samples;
        to = samples.constFirst().start;
        finerFound = true;
    }
    return history;
}

HistorySource historySourceFor(HistoryThread *history, qint64 roomId, int rawIntervalSeconds)
{
    return [history, roomId, rawIntervalSeconds](const QString &, const QDateTime &from,
               const QDateTime &to, QObject *context,
               std::function<void(const RecordedHistory &)> answer) {
        if (roomId < 0 || !history) {
            answer(RecordedHistory());
            return;
        }
        history->read(context, [=](HistoryStore *store) {
            const RecordedHistory recorded = store
                ? recordedHistory(*store, roomId, from, to, rawIntervalSeconds)
                : RecordedHistory{{}, QCoreApplication::translate("ReplayHistory",
                                          "el historial no está abierto")};
            return std::function<void()>([answer, recorded] { answer(recorded); });
        });
    };
}
