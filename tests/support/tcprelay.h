#ifndef TCPRELAY_H
#define TCPRELAY_H

#include <QByteArray>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace TestSupport {

// A relay on a free port of 127.0.0.1 to a server on another port there, in
// a thread of its own, that can make the server seem to hang at a chosen
// moment: once a client has sent the bytes it watches for, what it sent goes
// on to the server, and from then on nothing more comes back, on any
// connection, and new connections are taken and left unanswered, as with a
// machine that stopped right after it did what it was asked. resume()
// serves new connections again; those of the hang are closed.
//
// It can also stand for a broker of MQTT 3.1.1 alone: a client whose first
// packet asks for MQTT 5 is refused as such a broker refuses it (a CONNACK
// of return code 1, unacceptable protocol version) and its connection
// closed; any other goes through to the server. POSIX only.
class TcpRelay
{
public:
    explicit TcpRelay(int serverPort);
    ~TcpRelay();
    TcpRelay(const TcpRelay &) = delete;
    TcpRelay &operator=(const TcpRelay &) = delete;

    // Listening; 0 when it could not.
    int port() const { return listenPort; }
    // Hangs once a client's bytes contain these.
    void hangAfter(const QByteArray &bytes);
    bool hung() const { return hanging; }
    // From now on, refuses the clients that ask for MQTT 5.
    void refuseMqtt5() { refusingMqtt5 = true; }
    // How many it refused so.
    int mqtt5Refused() const { return refusedMqtt5; }
    void resume();

private:
    struct Pair
    {
        int client = -1;
        int server = -1;
        QByteArray seen;
        bool held = false;
        // Whether its first bytes were looked at for the protocol it asks for.
        bool versionSeen = false;
    };
    // Whether the client's first bytes are an MQTT CONNECT of version 5.
    static bool asksForMqtt5(const char *bytes, size_t size);
    void run();

    int serverPort;
    int listenPort = 0;
    int listener = -1;
    int wake[2] = {-1, -1};
    std::mutex mutex;
    QByteArray trigger;
    std::atomic<bool> hanging {false};
    std::atomic<bool> resumed {false};
    std::atomic<bool> quitting {false};
    std::atomic<bool> refusingMqtt5 {false};
    std::atomic<int> refusedMqtt5 {0};
    std::vector<Pair> pairs;
    std::thread thread;
};

} // namespace TestSupport

#endif // TCPRELAY_H
