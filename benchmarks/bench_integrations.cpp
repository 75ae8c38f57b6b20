// What the building's tools cost the controller: a scrape of its metrics,
// rendered on the thread that ticks the rooms, and the Home Assistant
// discovery configs it builds on coming to drive, at a building's sizes.

#include "benchsupport.h"
#include "controllermetrics.h"
#include "hadiscovery.h"
#include "roomsmodel.h"

namespace {

// Every room measured, as in a simulation: the worst case, every series there.
void BM_ControllerMetricsText(benchmark::State &state)
{
    const int rooms = int(state.range(0));
    RoomsModel model;
    model.resetRooms(Bench::sampleRooms(rooms, 2));
    ControllerCounters counters;
    for (int i = 0; i < 1000; ++i)
        counters.ticks.add(0.002);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray text = controllerMetricsText(model, nullptr, counters);
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.counters["bytes"] = double(bytes);
    state.counters["per_room"] = Bench::perRoom(rooms);
}
BENCHMARK(BM_ControllerMetricsText)->ArgName("rooms")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The five configs of each device, as published on coming to drive.
void BM_HaDiscoveryConfigs(benchmark::State &state)
{
    const int devices = int(state.range(0));
    HaDiscovery::Settings settings;
    settings.availabilityTopic = "climate/_dashboard/status/climate-dashboard-0123456789abcdef";
    QVector<QByteArray> ids;
    for (int i = 0; i < devices; ++i)
        ids.append("aula_" + QByteArray::number(i));
    qint64 bytes = 0;
    for (auto _ : state) {
        bytes = 0;
        for (const QByteArray &id : std::as_const(ids)) {
            for (const HaDiscovery::Config &config : HaDiscovery::configs(settings, id, QStringLiteral("Aula")))
                bytes += config.payload.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
    state.counters["per_room"] = Bench::perRoom(devices);
}
BENCHMARK(BM_HaDiscoveryConfigs)->ArgName("rooms")->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    return Bench::runBenchmarks(argc, argv);
}
