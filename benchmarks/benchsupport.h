#ifndef BENCHSUPPORT_H
#define BENCHSUPPORT_H

#include "room.h"

#include <QTemporaryDir>
#include <QVector>

#include <benchmark/benchmark.h>

class QWidget;

namespace Bench {

// A room like those of a real building: readings inside their ranges, a fan
// somewhere in between and ruleCount rules, the first of them active all day.
room sampleRoom(int index, int ruleCount);
QVector<room> sampleRooms(int count, int ruleCount);

// A temporary working directory holding a room file "test" of count rooms with
// two rules each; the previous working directory comes back on destruction.
class RoomFileDir
{
public:
    explicit RoomFileDir(int count);
    ~RoomFileDir();
    RoomFileDir(const RoomFileDir &) = delete;
    RoomFileDir &operator=(const RoomFileDir &) = delete;

    QString filePath() const;

private:
    QTemporaryDir dir;
    QString previous;
};

// Shows the window and handles events until it is exposed and nothing is left
// to lay out or paint.
void showAndSettle(QWidget &window);

// Delivers posted events, as the event loop would, until a pass finds none:
// a layout request leads to new geometry, which leads to update requests, which
// lead to paint events.
void settle();

// Paint events delivered to any widget since the counter was made.
class PaintCounter
{
public:
    PaintCounter();
    ~PaintCounter();
    PaintCounter(const PaintCounter &) = delete;
    PaintCounter &operator=(const PaintCounter &) = delete;
    int paints() const;

private:
    class Filter;
    Filter *filter;
};

// The resident set size of this process in KiB, from /proc/self/statm.
double residentKiB();

// Time per room: the counter divides the elapsed time of all iterations by
// rooms times iterations.
benchmark::Counter perRoom(int rooms);

// The entry function of every benchmark program: a QApplication on the
// platform of QT_QPA_PLATFORM, then Google Benchmark's usual main.
int runBenchmarks(int argc, char **argv);

} // namespace Bench

#endif // BENCHSUPPORT_H
