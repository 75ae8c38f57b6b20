// Resident memory of a shown and painted window, per room. Every window is kept
// until the program ends, so a later, larger window cannot reuse the memory of
// an earlier one and look smaller than it is.

#include "benchsupport.h"
#include "mainwindow.h"

#include <QTimer>

#include <memory>
#include <vector>

namespace {

std::vector<std::unique_ptr<Bench::RoomFileDir>> dirs;
std::vector<std::unique_ptr<MainWindow>> windows;

void BM_ResidentMemory(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    dirs.push_back(std::make_unique<Bench::RoomFileDir>(rooms));
    double kib = 0;
    for (auto _ : state) {
        const double before = Bench::residentKiB();
        auto window = std::make_unique<MainWindow>(nullptr);
        // Ticks would only add time: they allocate nothing that stays.
        for (QTimer *timer : window->findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
            timer->stop();
        Bench::showAndSettle(*window);
        kib = Bench::residentKiB() - before;
        window->hide();
        windows.push_back(std::move(window));
    }
    state.counters["KiB_per_room"] = kib / rooms;
    state.counters["MiB"] = kib / 1024;
}

} // namespace

int main(int argc, char **argv)
{
    // A small window first, so that fonts, styles and the platform's own
    // set-up are in memory before anything is measured.
    benchmark::RegisterBenchmark("BM_WarmUp", BM_ResidentMemory)->Arg(10)->Iterations(1);
    benchmark::RegisterBenchmark("BM_ResidentMemory", BM_ResidentMemory)
        ->ArgName("rooms")
        ->Arg(1000)
        ->Arg(10000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return Bench::runBenchmarks(argc, argv);
}
