// The driver's ticks as the building sees them: for benchmarks/tickgap_net.sh,
// a libmosquitto client that keeps the fan of every room "aula_1" to
// "aula_N" ramping and measures the time between one fan command and the
// next. It sends each room readings that make its rules raise the fan (CO2
// high) until the fan it sees commanded reaches 70 %, then readings that
// lower it (noise high) until 30 %, and so on: a driver that ticks every
// 100 ms commands every fan on every tick, and a tick that comes late shows
// as a late command. The readings go again every 20 s, so that they never
// grow old. Broker on 127.0.0.1 only.
//
// Usage: bench_fanwatch PORT ROOMS SECONDS [MARK_FILE]
//
// It prints the commands seen, the longest gap between two commands of one
// room, the 99th and 50th percentile of those gaps, and the longest time in
// which no fan got any command. When MARK_FILE is given, it also prints the
// longest gap of each phase: the script writes a phase's name into the file
// as it begins (a fault, its end), and each gap is counted in the phase in
// which it ended.

#include <mosquitto.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Room
{
    bool raising = true;
    bool seen = false;
    Clock::time_point last;
};

struct Watch
{
    std::mutex lock;
    std::vector<Room> rooms;
    std::vector<double> gapsMs;
    std::map<std::string, double> longestByPhase;
    std::vector<std::string> phaseOrder;
    std::string phase = "start";
    double longestMs = 0;
    double silentMs = 0;
    bool anySeen = false;
    Clock::time_point lastAny;
    long commands = 0;
    // Rooms whose direction changed, for the publishing thread.
    std::vector<int> turned;
};

const char *raisePayload = "{\"co2\": 1500, \"temperature\": 21, \"noise\": 40}";
const char *lowerPayload = "{\"co2\": 600, \"temperature\": 21, \"noise\": 80}";

std::string stateTopic(int room)
{
    return "climate/aula_" + std::to_string(room + 1) + "/state";
}

// "climate/aula_N/fan/percentage/set" -> N - 1, or -1.
int roomOf(const char *topic, int rooms)
{
    static const std::string prefix = "climate/aula_";
    const std::string t(topic);
    if (t.compare(0, prefix.size(), prefix) != 0)
        return -1;
    const int n = std::atoi(t.c_str() + prefix.size());
    return n >= 1 && n <= rooms ? n - 1 : -1;
}

void onMessage(mosquitto *, void *data, const mosquitto_message *message)
{
    auto *watch = static_cast<Watch *>(data);
    const int room = roomOf(message->topic, int(watch->rooms.size()));
    if (room < 0 || message->payloadlen <= 0)
        return;
    const int fan = std::atoi(std::string(static_cast<const char *>(message->payload),
        size_t(message->payloadlen)).c_str());
    const Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(watch->lock);
    ++watch->commands;
    Room &r = watch->rooms[size_t(room)];
    if (r.seen) {
        const double gap = std::chrono::duration<double, std::milli>(now - r.last).count();
        watch->gapsMs.push_back(gap);
        watch->longestMs = std::max(watch->longestMs, gap);
        double &phaseLongest = watch->longestByPhase[watch->phase];
        phaseLongest = std::max(phaseLongest, gap);
    }
    if (watch->anySeen) {
        watch->silentMs = std::max(watch->silentMs,
            std::chrono::duration<double, std::milli>(now - watch->lastAny).count());
    }
    watch->anySeen = true;
    watch->lastAny = now;
    r.seen = true;
    r.last = now;
    if (r.raising && fan >= 70) {
        r.raising = false;
        watch->turned.push_back(room);
    } else if (!r.raising && fan <= 30) {
        r.raising = true;
        watch->turned.push_back(room);
    }
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(double(values.size()) * p))];
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: %s PORT ROOMS SECONDS [MARK_FILE]\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int rooms = std::atoi(argv[2]);
    const long seconds = std::atol(argv[3]);
    const std::string markFile = argc == 5 ? argv[4] : std::string();
    if (port <= 0 || port > 65535 || rooms <= 0 || rooms > 100000 || seconds <= 0
        || seconds > 7200) {
        std::fprintf(stderr, "bench_fanwatch: bad arguments\n");
        return 2;
    }

    Watch watch;
    watch.rooms.resize(size_t(rooms));
    watch.phaseOrder.push_back(watch.phase);

    mosquitto_lib_init();
    mosquitto *client = mosquitto_new(nullptr, true, &watch);
    if (!client) {
        std::fprintf(stderr, "bench_fanwatch: no client\n");
        return 1;
    }
    mosquitto_message_callback_set(client, onMessage);
    if (mosquitto_connect(client, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS
        || mosquitto_subscribe(client, nullptr, "climate/+/fan/percentage/set", 0) != MOSQ_ERR_SUCCESS
        || mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "bench_fanwatch: cannot connect to 127.0.0.1:%d\n", port);
        return 1;
    }

    const auto publish = [&](int room, bool raising) {
        const char *payload = raising ? raisePayload : lowerPayload;
        mosquitto_publish(client, nullptr, stateTopic(room).c_str(), int(std::strlen(payload)),
            payload, 0, false);
    };
    const Clock::time_point begin = Clock::now();
    Clock::time_point refreshed = begin - std::chrono::hours(1);
    while (Clock::now() - begin < std::chrono::seconds(seconds)) {
        std::vector<int> turned;
        std::vector<bool> raising;
        bool refresh = Clock::now() - refreshed >= std::chrono::seconds(20);
        {
            std::lock_guard<std::mutex> guard(watch.lock);
            turned.swap(watch.turned);
            raising.reserve(size_t(rooms));
            for (const Room &r : watch.rooms)
                raising.push_back(r.raising);
            if (!markFile.empty()) {
                std::ifstream in(markFile);
                std::string phase;
                if (in && std::getline(in, phase) && !phase.empty() && phase != watch.phase) {
                    watch.phase = phase;
                    if (std::find(watch.phaseOrder.begin(), watch.phaseOrder.end(), phase)
                        == watch.phaseOrder.end())
                        watch.phaseOrder.push_back(phase);
                }
            }
        }
        if (refresh) {
            for (int room = 0; room < rooms; ++room)
                publish(room, raising[size_t(room)]);
            refreshed = Clock::now();
        } else {
            for (const int room : turned)
                publish(room, raising[size_t(room)]);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();

    std::lock_guard<std::mutex> guard(watch.lock);
    std::printf("%ld commands; gap between two commands of a room: longest %.1f ms, p99 %.1f ms,"
                " median %.1f ms; longest with no command at all %.1f ms\n",
        watch.commands, watch.longestMs, percentile(watch.gapsMs, 0.99),
        percentile(watch.gapsMs, 0.5), watch.silentMs);
    if (!markFile.empty()) {
        for (const std::string &phase : watch.phaseOrder) {
            const auto found = watch.longestByPhase.find(phase);
            std::printf("  phase %-12s longest gap %.1f ms\n", phase.c_str(),
                found == watch.longestByPhase.end() ? 0.0 : found->second);
        }
    }
    return watch.commands > 0 ? 0 : 1;
}
