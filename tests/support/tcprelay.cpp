#include "tcprelay.h"

#include <algorithm>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestSupport {

namespace {

int connectTo(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
        return s;
    if (s >= 0)
        ::close(s);
    return -1;
}

// Sets both to -1, so that a second call cannot close a number the system has since given to
// another socket.
void closeBoth(int &a, int &b)
{
    if (a >= 0)
        ::close(a);
    if (b >= 0)
        ::close(b);
    a = b = -1;
}

} // namespace

TcpRelay::TcpRelay(int serverPort)
    : serverPort(serverPort)
{
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in address is 0, so the system picks one and getsockname() reads it back. If a step
    // fails, no thread is started and the destructor closes what was opened.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr *>(&address), length) != 0
        || ::listen(listener, 16) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::pipe2(wake, O_CLOEXEC) != 0)
        return;
    listenPort = ntohs(address.sin_port);
    thread = std::thread([this] { run(); });
}

TcpRelay::~TcpRelay()
{
    // Set before the byte is written, so that the woken thread finds it. The thread is joined
    // before the descriptors it polls are closed.
    quitting = true;
    if (wake[1] >= 0 && ::write(wake[1], "q", 1) < 0) {
        // The thread sees quitting at its next turn all the same.
    }
    if (thread.joinable())
        thread.join();
    for (Pair &pair : pairs)
        closeBoth(pair.client, pair.server);
    for (const int fd : {listener, wake[0], wake[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void TcpRelay::hangAfter(const QByteArray &bytes)
{
    // The relay's thread reads and clears the trigger, hence the lock. It works once: after a hang
    // it has to be set again, and empty bytes switch it off.
    std::lock_guard<std::mutex> guard(mutex);
    trigger = bytes;
}

void TcpRelay::resume()
{
    // The flag comes before the wake-up byte; without that byte the thread sees it when poll()
    // times out, after 500 ms at most.
    resumed = true;
    if (::write(wake[1], "r", 1) < 0) {
        // Seen at the next turn of the thread.
    }
}

bool TcpRelay::asksForMqtt5(const char *bytes, size_t size)
{
    // The fixed header (CONNECT, then the remaining length in one to four
    // bytes), the protocol's name with its length, then its level. A client
    // sends its CONNECT in one go, well within the first read.
    const auto byte = [&](size_t at) { return at < size ? quint8(bytes[at]) : quint8(0); };
    if (byte(0) != 0x10)
        return false;
    size_t at = 1;
    while (at < 5 && (byte(at) & 0x80))
        ++at;
    const size_t nameLength = size_t(byte(at + 1)) << 8 | byte(at + 2);
    return byte(at + 3 + nameLength) == 5;
}

void TcpRelay::run()
{
    char buffer[65536];
    while (!quitting) {
        if (resumed.exchange(false)) {
            // The hang is over: what it held is dropped, as a restarted
            // machine drops its connections, and new ones are served.
            for (Pair &pair : pairs)
                closeBoth(pair.client, pair.server);
            pairs.clear();
            hanging = false;
        }
        std::vector<pollfd> fds {{listener, POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (const Pair &pair : pairs) {
            fds.push_back({pair.client, POLLIN, 0});
            fds.push_back({pair.server, short(hanging ? 0 : POLLIN), 0});
        }
        // The pairs polled: one accepted below waits for the next turn.
        const size_t polled = pairs.size();
        if (::poll(fds.data(), nfds_t(fds.size()), 500) < 0)
            continue;
        if (fds[1].revents & POLLIN) {
            char drained[16];
            if (::read(wake[0], drained, sizeof drained) < 0)
                continue;
        }
        if (fds[0].revents & POLLIN) {
            Pair pair;
            pair.client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            // A connection of the hang is taken and never answered.
            pair.held = hanging;
            pair.server = pair.held ? -1 : connectTo(serverPort);
            if (pair.client >= 0 && (pair.held || pair.server >= 0))
                pairs.push_back(pair);
            else
                closeBoth(pair.client, pair.server);
        }
        for (size_t i = 0; i < polled; ++i) {
            Pair &pair = pairs[i];
            const pollfd &client = fds[2 + 2 * i];
            const pollfd &server = fds[3 + 2 * i];
            bool gone = false;
            if (client.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::read(pair.client, buffer, sizeof buffer);
                const bool firstBytes = got > 0 && !std::exchange(pair.versionSeen, true);
                if (got <= 0) {
                    gone = true;
                } else if (firstBytes && refusingMqtt5 && asksForMqtt5(buffer, size_t(got))) {
                    static const char refusal[] = {0x20, 0x02, 0x00, 0x01};
                    if (::write(pair.client, refusal, sizeof refusal) < 0) {
                        // Closed all the same: the client sees its connection end.
                    }
                    ++refusedMqtt5;
                    closeBoth(pair.client, pair.server);
                    continue;
                } else if (!pair.held && pair.server >= 0) {
                    gone = ::write(pair.server, buffer, size_t(got)) != got;
                    std::lock_guard<std::mutex> guard(mutex);
                    if (!trigger.isEmpty()) {
                        // The last bytes kept, so that the trigger is seen across two reads.
                        pair.seen = pair.seen.right(trigger.size()) + QByteArray(buffer, int(got));
                        if (pair.seen.contains(trigger)) {
                            trigger.clear();
                            hanging = true;
                        }
                    }
                }
            }
            if (!hanging && (server.revents & (POLLIN | POLLHUP | POLLERR))) {
                const ssize_t got = ::read(pair.server, buffer, sizeof buffer);
                gone = gone || got <= 0 || ::write(pair.client, buffer, size_t(got)) != got;
            }
            if (gone && !hanging) {
                closeBoth(pair.client, pair.server);
            } else if (gone && pair.client >= 0) {
                // A client that gave up on the hung server: its session there
                // stays, as on a machine that stopped, until resume().
                ::close(pair.client);
                pair.client = -1;
            }
        }
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                        [](const Pair &pair) { return pair.client < 0 && pair.server < 0; }),
            pairs.end());
    }
}

} // namespace TestSupport
