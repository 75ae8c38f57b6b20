#include "replayrun.h"

#include <utility>

ReplayRun::ReplayRun(Replay replay, QObject *parent)
    : QObject(parent)
    , job(std::move(replay))
{
    // A zero interval runs one chunk on each pass of the event loop, after
    // whatever else is waiting.
    timer.setInterval(0);
    connect(&timer, &QTimer::timeout, this, &ReplayRun::runChunk);
}

void ReplayRun::setChunkSteps(qint64 steps)
{
    chunkSteps = std::max<qint64>(steps, 1);
}

void ReplayRun::start()
{
    timer.start();
}

void ReplayRun::cancel()
{
    if (!timer.isActive())
        return;
    timer.stop();
    emit cancelled();
}

void ReplayRun::runChunk()
{
    const bool done = job.advance(chunkSteps);
    emit progressed(job.stepsDone(), job.totalSteps());
    // A slot of progressed may have cancelled the run.
    if (done && timer.isActive()) {
        timer.stop();
        emit finished();
    }
}
