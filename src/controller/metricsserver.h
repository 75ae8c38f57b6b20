#ifndef CONTROLLER_METRICSSERVER_H
#define CONTROLLER_METRICSSERVER_H

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

// A small HTTP server for Prometheus to scrape: GET /metrics answers with
// what render() gives, and the connection is closed. It runs on the thread
// that owns it, the controller's, and never waits there: every client is read
// and written as the event loop says it can be. Hostile clients are bounded:
// a request larger than maxRequestBytes is refused, a client that has not
// sent its request and taken the answer within timeoutMs is cut off, and
// beyond maxConnections open at once a new one is closed at once.
class MetricsServer : public QObject
{
    Q_OBJECT

public:
    using Render = std::function<QByteArray()>;

    struct Limits
    {
        int maxRequestBytes = 8 * 1024;
        int timeoutMs = 5000;
        int maxConnections = 16;
        // Scrapes within this long of a rendering share it: at 10,000 rooms a
        // rendering takes some 20 ms of the tick's thread, which a client
        // asking again and again must not take over.
        int renderEveryMs = 1000;
    };

    explicit MetricsServer(Render render, Limits limits, QObject *parent = nullptr);
    explicit MetricsServer(Render render, QObject *parent = nullptr)
        : MetricsServer(std::move(render), Limits(), parent)
    {
    }

    // False, with the reason, when the address cannot be listened on.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return server.serverPort(); }
    QHostAddress address() const { return server.serverAddress(); }
    int openConnections() const { return int(clients.size()); }

    // --metrics-listen: "PORT" (on 127.0.0.1), "ADDRESS:PORT" or "[IPV6]:PORT";
    // port 0 takes a free one. False for anything else.
    static bool parseListen(const QString &text, QHostAddress *address, quint16 *port);

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    // With stillSending, the client is given a moment to take the answer
    // before the connection is closed.
    void respond(QTcpSocket *socket, const QByteArray &status, const QByteArray &body,
        const QByteArray &extraHeaders = {}, bool stillSending = false);

    QByteArray rendered();

    Render render;
    Limits limits;
    QByteArray lastRendering;
    QElapsedTimer sinceRendering;
    QTcpServer server;
    // What each open client has sent of its request; empty once answered.
    QHash<QTcpSocket *, QByteArray> clients;
    QSet<QTcpSocket *> answered;
};

#endif // CONTROLLER_METRICSSERVER_H
