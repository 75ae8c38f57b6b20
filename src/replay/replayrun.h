#ifndef REPLAYRUN_H
#define REPLAYRUN_H

#include "replay.h"

#include <QObject>
#include <QTimer>

// Runs a replay in chunks on the event loop, so that the window goes on
// ticking and drawing, progress can be shown and the user can cancel.
class ReplayRun : public QObject
{
    Q_OBJECT

public:
    explicit ReplayRun(Replay replay, QObject *parent = nullptr);

    // The steps of one chunk; a few milliseconds' worth by default.
    void setChunkSteps(qint64 steps);

    // From the next pass of the event loop on; finished or cancelled follows.
    void start();
    // Stops before the next chunk; finished is then never emitted.
    void cancel();
    bool isRunning() const { return timer.isActive(); }

    const Replay &replay() const { return job; }

signals:
    void progressed(qint64 stepsDone, qint64 totalSteps);
    void finished();
    void cancelled();

private:
    void runChunk();

    Replay job;
    QTimer timer;
    qint64 chunkSteps = 200000;
};

#endif // REPLAYRUN_H
