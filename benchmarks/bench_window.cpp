// The dashboard as a person sees it, on the offscreen platform: start-up to the
// first paint, and one tick with the layout and painting it causes.

#include "benchsupport.h"
#include "mainwindow.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

namespace {

// The benchmarks drive the ticks themselves; the window's own timer would add
// ticks whenever 100 ms had passed, and a start-up that takes longer than that
// would be measured with a tick or more in it.
void stopTimer(MainWindow &window)
{
    for (QTimer *timer : window.findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        timer->stop();
}

// Construction, show and the first paint. Destroying the window is not timed.
void BM_StartUp(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    Bench::RoomFileDir dir(rooms);
    int paints = 0;
    for (auto _ : state) {
        Bench::PaintCounter counter;
        auto *window = new MainWindow(nullptr);
        stopTimer(*window);
        Bench::showAndSettle(*window);
        paints = counter.paints();
        state.PauseTiming();
        delete window;
        Bench::settle();
        state.ResumeTiming();
    }
    state.counters["per_room"] = Bench::perRoom(rooms);
    // Widgets painted for the first frame: a sign that a frame was drawn at all.
    state.counters["paints"] = paints;
}
BENCHMARK(BM_StartUp)
    ->ArgName("rooms")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// One tick as the timer would run it: the slot through its meta-object, then
// every event it leaves behind (layout requests, update requests, the paint of
// what is in view), until a pass of the event loop finds nothing to do.
void BM_Tick(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    Bench::RoomFileDir dir(rooms);
    MainWindow window(nullptr);
    stopTimer(window);
    Bench::showAndSettle(window);

    qint64 slotNanoseconds = 0;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        QMetaObject::invokeMethod(&window, "onTimerTick");
        slotNanoseconds += timer.nsecsElapsed();
        Bench::settle();
    }
    state.counters["per_room"] = Bench::perRoom(rooms);
    // The share of the slot itself, in µs per room; the rest is the layout and
    // painting that the event loop does after it.
    state.counters["slot_us"]
        = double(slotNanoseconds) / 1000.0 / double(state.iterations()) / double(rooms);

    // One more tick outside the timed loop, to show that the tick is painted.
    Bench::PaintCounter counter;
    QMetaObject::invokeMethod(&window, "onTimerTick");
    Bench::settle();
    state.counters["paints"] = counter.paints();
}
BENCHMARK(BM_Tick)
    ->ArgName("rooms")
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return Bench::runBenchmarks(argc, argv);
}
