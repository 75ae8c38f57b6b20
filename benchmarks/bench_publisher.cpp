// A plain libmosquitto publisher for benchmarks/cpu_controller.sh: readings
// at a steady rate over the CO2, temperature and noise topics of rooms
// "aula_1" to "aula_N", QoS 0, to a broker on 127.0.0.1 only, for a bounded
// time. It prints how many it sent and over how long.
//
// Usage: bench_publisher PORT ROOMS PER_SECOND SECONDS

#include <mosquitto.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

int main(int argc, char **argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PORT ROOMS PER_SECOND SECONDS\n", argv[0]);
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int rooms = std::atoi(argv[2]);
    const long perSecond = std::atol(argv[3]);
    const long seconds = std::atol(argv[4]);
    if (port <= 0 || port > 65535 || rooms <= 0 || perSecond <= 0 || seconds <= 0
        || seconds > 3600) {
        std::fprintf(stderr, "bench_publisher: bad arguments\n");
        return 2;
    }

    // Each reading goes to the next room, the quantities in turn, so that
    // every room gets all three at a third of the rate each.
    static const char *const sensors[] = {"co2", "temperature", "noise"};
    std::vector<std::string> topics;
    for (int i = 0; i < rooms; ++i) {
        for (const char *sensor : sensors)
            topics.push_back("climate/aula_" + std::to_string(i + 1) + "/sensor/" + sensor + "/state");
    }

    mosquitto_lib_init();
    mosquitto *client = mosquitto_new(nullptr, true, nullptr);
    if (!client || mosquitto_connect(client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) {
        std::fprintf(stderr, "bench_publisher: cannot connect to 127.0.0.1:%d\n", port);
        return 1;
    }

    using Clock = std::chrono::steady_clock;
    const long count = perSecond * seconds;
    const auto begin = Clock::now();
    long sent = 0;
    for (; sent < count; ++sent) {
        if (sent % 16 == 0)
            std::this_thread::sleep_until(begin + std::chrono::nanoseconds(sent * 1000000000LL / perSecond));
        // Values in each quantity's ordinary range, moving with the count.
        const std::size_t topic = std::size_t(sent) % topics.size();
        const long step = sent / long(topics.size());
        long value = 0;
        switch (topic % 3) {
        case 0: value = 450 + step % 1200; break;
        case 1: value = 18 + step % 10; break;
        default: value = 35 + step % 40; break;
        }
        const std::string payload = std::to_string(value);
        if (mosquitto_publish(client, nullptr, topics[topic].c_str(), int(payload.size()),
                payload.c_str(), 0, false) != MOSQ_ERR_SUCCESS) {
            mosquitto_loop(client, 10, 1);
        }
        if (sent % 64 == 0)
            mosquitto_loop(client, 0, 1);
        if (Clock::now() - begin > std::chrono::seconds(seconds + 10))
            break;
    }
    while (mosquitto_want_write(client))
        mosquitto_loop(client, 10, 1);
    const double elapsed = std::chrono::duration<double>(Clock::now() - begin).count();
    std::printf("published %ld readings in %.2f s (%.0f/s)\n", sent, elapsed, double(sent) / elapsed);
    mosquitto_disconnect(client);
    mosquitto_destroy(client);
    mosquitto_lib_cleanup();
    return 0;
}
