// Live mode through a real local broker, side by side with mosquitto_sub.
//
// 1. Ingestion: one publisher floods the sensors' CO2 topics of N rooms as
//    fast as it can; the dashboard (window, rooms and live link, as the
//    program builds them) and mosquitto_sub receive the same stream. Each
//    rate is the messages received over the time from the first to the last.
// 2. Latency and ticks: the publisher sends R readings per second, each value
//    a sequence number whose send time it keeps; the time until the room's
//    reading holds that value gives p50 and p99, and the window's ticks over
//    the run give the tick rate.
//
// Prints figures and never fails on a time.

#include "benchsupport.h"
#include "liveoptions.h"
#include "liverooms.h"
#include "mainwindow.h"
#include "mosquittobroker.h"
#include "mqttconnection.h"
#include "roomsmodel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QEvent>
#include <QTimer>

#include <mosquitto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/resource.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// Values stay below the CO2 bound; the send time of value v is sentAt[v].
constexpr int valueRange = 100000;
std::array<std::atomic<qint64>, valueRange> sentAt;

QByteArray co2Topic(int room)
{
    return "climate/aula_" + QByteArray::number(room + 1) + "/sensor/co2/state";
}

// Runs the event loop, as the program does, until done() holds or the time
// is up; done() is looked at every 10 ms.
bool spinUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || timer.elapsed() > timeoutMs)
            loop.quit();
    });
    check.start(10);
    if (!done())
        loop.exec();
    return done();
}

// A libmosquitto client on a thread of its own, publishing QoS 0 readings.
class Publisher
{
public:
    Publisher(quint16 port, bool noDelay)
    {
        client = mosquitto_new(nullptr, true, nullptr);
        mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, noDelay ? 1 : 0);
        if (mosquitto_connect(client, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS)
            qFatal("the publisher cannot connect");
    }
    ~Publisher()
    {
        stop();
        mosquitto_disconnect(client);
        mosquitto_destroy(client);
    }

    // count messages over rooms, at perSecond (0: as fast as possible).
    void start(int rooms, int count, int perSecond)
    {
        worker = std::thread([this, rooms, count, perSecond] {
            std::vector<QByteArray> topics;
            for (int i = 0; i < rooms; ++i)
                topics.push_back(co2Topic(i));
            const auto begin = Clock::now();
            for (int i = 0; i < count && !stopping; ++i) {
                if (perSecond > 0 && i % 16 == 0) {
                    std::this_thread::sleep_until(
                        begin + std::chrono::nanoseconds(qint64(i) * 1000000000 / perSecond));
                }
                const int value = i % valueRange;
                const QByteArray payload = QByteArray::number(value);
                sentAt[value].store(nowNs(), std::memory_order_relaxed);
                mosquitto_publish(client, nullptr, topics[i % rooms].constData(),
                    int(payload.size()), payload.constData(), 0, false);
                if (i % 64 == 0)
                    mosquitto_loop(client, 0, 1);
            }
            while (mosquitto_want_write(client))
                mosquitto_loop(client, 10, 1);
        });
    }
    // One whole state to every room, so that its temperature and noise are
    // measured too and the rules judge all three, as on a full sensor.
    void sendWholeStates(int rooms)
    {
        const QByteArray payload = R"({"co2": 500, "temperature": 21, "noise": 40})";
        for (int i = 0; i < rooms; ++i) {
            const QByteArray topic = "climate/aula_" + QByteArray::number(i + 1) + "/state";
            mosquitto_publish(client, nullptr, topic.constData(), int(payload.size()),
                payload.constData(), 0, false);
            if (i % 64 == 0)
                mosquitto_loop(client, 0, 1);
        }
        while (mosquitto_want_write(client))
            mosquitto_loop(client, 10, 1);
    }
    void stop()
    {
        stopping = true;
        if (worker.joinable())
            worker.join();
        stopping = false;
    }

private:
    mosquitto *client;
    std::thread worker;
    std::atomic<bool> stopping {false};
};

// mosquitto_sub in a process of its own; a thread counts the lines it prints
// and notes when the first and the last came.
class MosquittoSub
{
public:
    MosquittoSub(quint16 port, const QByteArray &topic)
    {
        int fds[2];
        if (pipe(fds) != 0)
            qFatal("no pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const QByteArray portText = QByteArray::number(port);
        // stdbuf: each line as it comes, not when stdio's buffer is full.
        const char *argv[] = {"stdbuf", "-oL", "mosquitto_sub", "-h", "127.0.0.1", "-p",
            portText.constData(), "-t", topic.constData(), nullptr};
        if (posix_spawnp(&pid, "stdbuf", &actions, nullptr, const_cast<char **>(argv), environ) != 0)
            qFatal("cannot start mosquitto_sub");
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        reader = std::thread([this, fd = fds[0]] {
            char buffer[65536];
            ssize_t n;
            int value = 0;
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                const qint64 now = nowNs();
                const qint64 lines = std::count(buffer, buffer + n, '\n');
                if (lines > 0) {
                    qint64 expected = 0;
                    firstNs.compare_exchange_strong(expected, now);
                    lastNs = now;
                    received += lines;
                }
                for (ssize_t i = 0; i < n; ++i) {
                    if (buffer[i] >= '0' && buffer[i] <= '9') {
                        value = value * 10 + (buffer[i] - '0');
                    } else if (buffer[i] == '\n') {
                        if (measureLatency && value < valueRange) {
                            std::lock_guard<std::mutex> lock(latencyMutex);
                            latenciesNs.push_back(now - sentAt[value].load(std::memory_order_relaxed));
                        }
                        value = 0;
                    }
                }
            }
            close(fd);
        });
    }
    ~MosquittoSub()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        reader.join();
    }
    void reset()
    {
        received = 0;
        firstNs = 0;
        lastNs = 0;
        std::lock_guard<std::mutex> lock(latencyMutex);
        latenciesNs.clear();
    }
    std::vector<qint64> latencies()
    {
        std::lock_guard<std::mutex> lock(latencyMutex);
        return latenciesNs;
    }

    std::atomic<bool> measureLatency {false};
    std::atomic<qint64> received {0};
    std::atomic<qint64> firstNs {0};
    std::atomic<qint64> lastNs {0};

private:
    pid_t pid = -1;
    std::thread reader;
    std::mutex latencyMutex;
    std::vector<qint64> latenciesNs;
};

struct Dashboard
{
    explicit Dashboard(int rooms, quint16 port)
        : files(rooms)
    {
        window = std::make_unique<MainWindow>(nullptr);
        Bench::showAndSettle(*window);
        LiveOptions options;
        options.enabled = true;
        options.host = QStringLiteral("127.0.0.1");
        options.port = port;
        live = std::make_unique<LiveRooms>(window->roomsModel(), options);
        QObject::connect(live.get(), &LiveRooms::readingTaken, live.get(), [this](int room) {
            const qint64 now = nowNs();
            ++received;
            if (firstNs == 0)
                firstNs = now;
            lastNs = now;
            const int value = int(window->roomsModel()->at(room).getCO2());
            if (measureLatency && value >= 0 && value < valueRange) {
                latenciesNs.push_back(now - sentAt[value].load(std::memory_order_relaxed));
                duringTick.push_back(ticking && *ticking ? 1 : 0);
            }
        });
        live->start();
        if (!spinUntil([this] {
                return live->connection()->state() == MqttConnection::State::Connected;
            }, 10000))
            qFatal("the dashboard did not connect");
    }
    void reset()
    {
        received = 0;
        firstNs = 0;
        lastNs = 0;
        latenciesNs.clear();
        duringTick.clear();
    }

    Bench::RoomFileDir files;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<LiveRooms> live;
    qint64 received = 0;
    qint64 firstNs = 0;
    qint64 lastNs = 0;
    bool measureLatency = false;
    std::vector<qint64> latenciesNs;
    // For each latency, whether the reading was taken while a tick ran.
    std::vector<char> duringTick;
    const bool *ticking = nullptr;
};

// How long each tick of the window takes, from its timer's event to ticked().
class TickTimer : public QObject
{
public:
    explicit TickTimer(MainWindow &window)
    {
        for (QTimer *timer : window.findChildren<QTimer *>(Qt::FindDirectChildrenOnly))
            timer->installEventFilter(this);
    }
    void ended()
    {
        if (startNs > 0)
            durationsNs.push_back(nowNs() - startNs);
        startNs = 0;
        running = false;
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Timer) {
            startNs = nowNs();
            running = true;
        }
        return false;
    }

    qint64 startNs = 0;
    bool running = false;
    std::vector<qint64> durationsNs;
};

double threadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double rate(qint64 count, qint64 firstNs, qint64 lastNs)
{
    return lastNs > firstNs ? double(count) * 1e9 / double(lastNs - firstNs) : 0;
}

double percentileMs(std::vector<qint64> values, double fraction)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const auto index = std::min(values.size() - 1, std::size_t(fraction * double(values.size())));
    return double(values[index]) / 1e6;
}

// Both subscribers take part in the stream before it is measured, and every
// room has had its first reading: what is measured is the steady state, not
// the start, when every room's panel and the status bar change at once.
void warmUp(Publisher &publisher, Dashboard &dashboard, MosquittoSub &sub, int rooms)
{
    spinUntil([&] {
        publisher.start(rooms, 10, 0);
        publisher.stop();
        spinUntil([] { return false; }, 20);
        return dashboard.received > 0 && sub.received > 0;
    }, 20000);
    publisher.start(rooms, rooms, 20000);
    publisher.stop();
    publisher.sendWholeStates(rooms);
    spinUntil([&] { return dashboard.live->staleRoomCount() == 0; }, 20000);
    spinUntil([] { return false; }, 300);
}

void ingestion(quint16 port, int rooms, int messages)
{
    Dashboard dashboard(rooms, port);
    MosquittoSub sub(port, "climate/+/sensor/+/state");
    // Like a gateway that forwards many sensors: throughput before latency.
    Publisher publisher(port, false);
    warmUp(publisher, dashboard, sub, rooms);
    spinUntil([] { return false; }, 300);
    dashboard.reset();
    sub.reset();

    const double cpuBefore = threadCpuSeconds();
    publisher.start(rooms, messages, 0);
    // Done when neither has received anything for half a second.
    qint64 seen = -1;
    QElapsedTimer quiet;
    quiet.start();
    spinUntil([&] {
        const qint64 total = dashboard.received + sub.received;
        if (total != seen) {
            seen = total;
            quiet.restart();
        }
        return quiet.elapsed() > 500;
    }, 120000);
    publisher.stop();
    // The window's thread: the dashboard's own work, its ticks included.
    const double cpu = threadCpuSeconds() - cpuBefore;

    const double dashboardRate = rate(dashboard.received, dashboard.firstNs, dashboard.lastNs);
    const double subRate = rate(sub.received, sub.firstNs, sub.lastNs);
    std::printf("ingestion, %6d rooms: sent %d; dashboard %lld at %.0f/s, mosquitto_sub %lld at "
                "%.0f/s; ratio %.2f; window thread %.2f us CPU per reading\n",
        rooms, messages, static_cast<long long>(dashboard.received), dashboardRate,
        static_cast<long long>(sub.received.load()), subRate,
        subRate > 0 ? dashboardRate / subRate : 0,
        dashboard.received > 0 ? cpu * 1e6 / double(dashboard.received) : 0);
}

void paced(quint16 port, const char *brokerName, int rooms, int perSecond, int seconds)
{
    Dashboard dashboard(rooms, port);
    MosquittoSub sub(port, "climate/+/sensor/+/state");
    Publisher publisher(port, true);
    warmUp(publisher, dashboard, sub, rooms);
    dashboard.reset();
    sub.reset();
    dashboard.measureLatency = true;
    sub.measureLatency = true;

    int ticks = 0;
    TickTimer tickTimer(*dashboard.window);
    dashboard.ticking = &tickTimer.running;
    const auto connection = QObject::connect(dashboard.window->roomsModel(), &RoomsModel::ticked,
        dashboard.window.get(), [&ticks, &tickTimer] {
            ++ticks;
            tickTimer.ended();
        });
    QElapsedTimer run;
    run.start();
    publisher.start(rooms, perSecond * seconds, perSecond);
    spinUntil([&] { return run.elapsed() >= qint64(seconds) * 1000; }, seconds * 1000 + 5000);
    const double elapsed = double(run.elapsed()) / 1000;
    publisher.stop();
    QObject::disconnect(connection);

    const std::vector<qint64> subLatencies = sub.latencies();
    qint64 slow = 0;
    qint64 takenDuringTicks = 0;
    qint64 slowDuringTicks = 0;
    for (std::size_t i = 0; i < dashboard.latenciesNs.size(); ++i) {
        const bool duringTick = dashboard.duringTick.at(i) != 0;
        const bool isSlow = dashboard.latenciesNs.at(i) > 5000000;
        slow += isSlow;
        takenDuringTicks += duringTick;
        slowDuringTicks += duringTick && isSlow;
    }
    std::printf("paced %6d/s, %5d rooms, %d s, %s broker: dashboard %lld, mosquitto_sub %lld "
                "readings\n"
                "    latency p50 %.3f ms, p99 %.3f ms, max %.3f ms; over 5 ms: %lld, of them %lld "
                "taken during a tick (of %lld taken during ticks)\n"
                "    mosquitto_sub beside it: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n"
                "    %.2f ticks/s, tick p50 %.2f ms, p99 %.2f ms, max %.2f ms\n",
        perSecond, rooms, seconds, brokerName, static_cast<long long>(dashboard.received),
        static_cast<long long>(sub.received.load()), percentileMs(dashboard.latenciesNs, 0.5),
        percentileMs(dashboard.latenciesNs, 0.99), percentileMs(dashboard.latenciesNs, 1.0),
        static_cast<long long>(slow), static_cast<long long>(slowDuringTicks),
        static_cast<long long>(takenDuringTicks), percentileMs(subLatencies, 0.5),
        percentileMs(subLatencies, 0.99), percentileMs(subLatencies, 1.0), double(ticks) / elapsed,
        percentileMs(tickTimer.durationsNs, 0.5), percentileMs(tickTimer.durationsNs, 0.99),
        percentileMs(tickTimer.durationsNs, 1.0));
}

} // namespace

// The live tick alone, as the window runs it with no reading arriving: the
// readings' states worked out before it, the rules of every room, the panels
// redrawn. Every room has a whole state, so that all three readings are
// measured; the median and p90 over many ticks, on a quiet thread.
void tickCost(quint16 port, int rooms, int ticks)
{
    Dashboard dashboard(rooms, port);
    Publisher publisher(port, true);
    dashboard.live->start();
    spinUntil([&] {
        publisher.sendWholeStates(rooms);
        spinUntil([] { return false; }, 50);
        return dashboard.live->staleRoomCount() == 0;
    }, 20000);
    spinUntil([] { return false; }, 300);
    RoomsModel *model = dashboard.window->roomsModel();
    std::vector<qint64> durations;
    durations.reserve(size_t(ticks));
    for (int i = 0; i < ticks; ++i) {
        const qint64 start = nowNs();
        model->tick();
        durations.push_back(nowNs() - start);
    }
    std::printf("live tick, %5d rooms, all measured, %d ticks: p50 %.3f ms, p90 %.3f ms (%.2f us per room)\n",
        rooms, ticks, percentileMs(durations, 0.5), percentileMs(durations, 0.9),
        percentileMs(durations, 0.5) * 1000.0 / rooms);
    std::fflush(stdout);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // Each figure as soon as it is known, also into a pipe or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    mosquitto_lib_init();
    // For the flood, a broker as it comes; for the latency, one whose own
    // sockets send small messages at once too.
    MosquittoBroker bulkBroker;
    MosquittoBroker::Options options;
    options.extraConfig = QStringList {QStringLiteral("max_queued_messages 0")};
    if (!bulkBroker.start(options))
        qFatal("%s", qPrintable(bulkBroker.errorString()));
    MosquittoBroker quickBroker;
    options.extraConfig.append(QStringLiteral("set_tcp_nodelay true"));
    if (!quickBroker.start(options))
        qFatal("%s", qPrintable(quickBroker.errorString()));

    // Without arguments everything runs; "ingestion", "latency" or "load" pick parts.
    // Options meant for the Google Benchmark programs beside it are ignored.
    QStringList arguments = QCoreApplication::arguments().mid(1);
    arguments.removeIf([](const QString &argument) { return argument.startsWith(QLatin1Char('-')); });
    const auto runs = [&arguments](const char *part) {
        return arguments.isEmpty() || arguments.contains(QLatin1String(part));
    };
    if (runs("ingestion")) {
        ingestion(bulkBroker.port(), 1000, 500000);
        ingestion(bulkBroker.port(), 10000, 500000);
    }
    if (runs("latency")) {
        paced(quickBroker.port(), "quick", 1000, 1000, 5);
        paced(quickBroker.port(), "quick", 10000, 1000, 5);
    }
    if (runs("tick"))
        tickCost(quickBroker.port(), 1000, 500);
    if (runs("load")) {
        // Readings at 30,000 per second need the broker that joins small messages.
        paced(bulkBroker.port(), "bulk", 1000, 30000, 10);
        paced(quickBroker.port(), "quick", 1000, 30000, 10);
    }
    mosquitto_lib_cleanup();
    return 0;
}
