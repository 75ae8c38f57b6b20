// What the "Resumen" window adds to a tick: the dashboard of the offscreen
// platform ticking without the overview, with it shown beside it (sorted
// worst air first as it opens, every tick re-sorting the rows the random
// steps moved) and with it closed but kept. They are measured tick by tick in
// turn, so that whatever drifts (the clock, the caches, the rooms' readings)
// weighs on all alike.

#include "benchsupport.h"
#include "mainwindow.h"
#include "overviewmodel.h"
#include "overviewwindow.h"
#include "roomsmodel.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>

namespace {

void stopTimer(MainWindow &window)
{
    for (QTimer *timer : window.findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
        timer->stop();
}

// Two seconds of the dashboard at 10 ticks a second, back to back: twenty
// ticks, each with the layout and painting it leaves, and then what the
// overview's refresh every two seconds tells (re-sorting and redrawing its
// rows), as its timer would.
constexpr int ticksPerRefresh = 20;

qint64 timedRefresh(MainWindow &window, OverviewModel *overview, qint64 *refresh = nullptr)
{
    QElapsedTimer timer;
    timer.start();
    for (int tick = 0; tick < ticksPerRefresh; ++tick) {
        QMetaObject::invokeMethod(&window, "onTimerTick");
        Bench::settle();
    }
    if (overview) {
        const qint64 ticked = timer.nsecsElapsed();
        overview->flush();
        Bench::settle();
        if (refresh)
            *refresh += timer.nsecsElapsed() - ticked;
    }
    return timer.nsecsElapsed();
}

void BM_TickBesideOverview(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    Bench::RoomFileDir dir(rooms);
    MainWindow window(nullptr);
    stopTimer(window);
    Bench::showAndSettle(window);

    qint64 without = 0;
    qint64 shown = 0;
    qint64 hidden = 0;
    qint64 refresh = 0;
    for (auto _ : state) {
        without += timedRefresh(window, nullptr);
        // Made, shown and drawn before its second is timed, and gone after.
        auto *overview = new OverviewWindow(window.roomsModel(), nullptr);
        overview->resize(1200, 800);
        Bench::showAndSettle(*overview);
        shown += timedRefresh(window, overview->tableModel(), &refresh);
        // Closed by the person, the window is kept, and its model waits.
        overview->hide();
        Bench::settle();
        hidden += timedRefresh(window, overview->tableModel());
        delete overview;
        Bench::settle();
    }
    const double ticks = double(state.iterations()) * ticksPerRefresh;
    state.counters["without_ms"] = double(without) / 1e6 / ticks;
    state.counters["shown_ms"] = double(shown) / 1e6 / ticks;
    state.counters["hidden_ms"] = double(hidden) / 1e6 / ticks;
    // The overview's share of a tick, shown and closed: 0.1 is a tenth more.
    state.counters["shown_share"] = double(shown - without) / double(without);
    state.counters["hidden_share"] = double(hidden - without) / double(without);
    // The refresh alone, every two seconds.
    state.counters["refresh_ms"] = double(refresh) / 1e6 / double(state.iterations());
    state.counters["refresh_share"] = double(refresh) / double(without);
}
BENCHMARK(BM_TickBesideOverview)
    ->ArgName("rooms")
    ->Arg(200)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The refresh alone, over the rooms model without a dashboard: what two
// seconds of ticks leave the overview to re-sort and redraw.
void BM_OverviewRefresh(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    RoomsModel model;
    model.resetRooms(Bench::sampleRooms(rooms, 2));
    OverviewWindow overview(&model, nullptr);
    overview.resize(1200, 800);
    Bench::showAndSettle(overview);
    for (auto _ : state) {
        state.PauseTiming();
        for (int tick = 0; tick < ticksPerRefresh; ++tick)
            model.tick();
        state.ResumeTiming();
        overview.tableModel()->flush();
        Bench::settle();
    }
}
BENCHMARK(BM_OverviewRefresh)
    ->ArgName("rooms")
    ->Arg(200)
    ->Arg(1000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    return Bench::runBenchmarks(argc, argv);
}
