/*
 * Serves scrapes on the owner's event loop. Each accepted socket goes from onNewConnection to
 * onReadyRead, which gathers its bytes in clients until the headers end, and then once through
 * respond, which marks it answered and arranges the close. Its entries in clients and answered go
 * only when the socket is destroyed, so until then it counts against maxConnections.
 */
#include "metricsserver.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

namespace {

// How long a refused client's input is still discarded after the answer has been written.
constexpr int lingerMs = 500;

} // namespace

MetricsServer::MetricsServer(Render renderer, Limits serverLimits, QObject *parent)
    : QObject(parent)
    , render(std::move(renderer))
    , limits(serverLimits)
{
    connect(&server, &QTcpServer::newConnection, this, &MetricsServer::onNewConnection);
}

bool MetricsServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (server.listen(address, port))
        return true;
    *error = server.errorString();
    return false;
}

bool MetricsServer::parseListen(const QString &text, QHostAddress *address, quint16 *port)
{
    static const QRegularExpression pattern(
        QStringLiteral("^(?:(?:\\[([0-9A-Fa-f:.]+)\\]|([0-9.]+|localhost)):)?([0-9]{1,5})$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return false;
    // Five digits cannot overflow an int, but 65536 to 99999 do pass the pattern.
    const int number = match.captured(3).toInt();
    if (number > 65535)
        return false;
    QHostAddress host(QHostAddress::LocalHost);
    if (!match.captured(1).isEmpty()) {
        if (!host.setAddress(match.captured(1)) || host.protocol() != QAbstractSocket::IPv6Protocol)
            return false;
    } else if (!match.captured(2).isEmpty() && match.captured(2) != QLatin1String("localhost")) {
        if (!host.setAddress(match.captured(2)) || host.protocol() != QAbstractSocket::IPv4Protocol)
            return false;
    }
    *address = host;
    *port = quint16(number);
    return true;
}

void MetricsServer::onNewConnection()
{
    while (QTcpSocket *socket = server.nextPendingConnection()) {
        if (clients.size() >= limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        clients.insert(socket, QByteArray());
        // Qt reads no more from the system than a request may hold, so a
        // client that goes on sending once answered costs nothing here.
        socket->setReadBufferSize(limits.maxRequestBytes + 1);
        // One deadline for the whole exchange, not one per byte: a client
        // that sends its request a byte at a time gets no longer.
        auto *deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
        deadline->start(limits.timeoutMs);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // By now the socket is half destroyed and serves only as a key.
        connect(socket, &QObject::destroyed, this, [this, socket] {
            clients.remove(socket);
            answered.remove(socket);
        });
        // Bytes that arrived before readyRead was connected may bring no signal of their own.
        if (socket->bytesAvailable() > 0)
            onReadyRead(socket);
    }
}

void MetricsServer::onReadyRead(QTcpSocket *socket)
{
    auto found = clients.find(socket);
    if (found == clients.end())
        return;
    if (answered.contains(socket)) {
        socket->readAll();
        return;
    }
    QByteArray &request = *found;
    // Gathers one byte over the limit at most; that byte lets the size test below tell that the
    // limit was passed.
    request += socket->read(limits.maxRequestBytes + 1 - request.size());
    qsizetype end = request.indexOf("\r\n\r\n");
    if (end < 0)
        end = request.indexOf("\n\n");
    if (end < 0) {
        if (request.size() > limits.maxRequestBytes)
            respond(socket, "431 Request Header Fields Too Large", "solicitud demasiado grande\n", {}, true);
        return;
    }
    const qsizetype lineEnd = request.indexOf('\n');
    // trimmed() drops the carriage return. A doubled space makes an empty fourth part, hence a
    // 400.
    const QList<QByteArray> parts = request.left(lineEnd).trimmed().split(' ');
    if (parts.size() != 3 || !parts.at(2).startsWith("HTTP/1.")) {
        respond(socket, "400 Bad Request", "solicitud no válida\n");
        return;
    }
    const QByteArray &method = parts.at(0);
    QByteArray path = parts.at(1);
    if (const qsizetype query = path.indexOf('?'); query >= 0)
        path.truncate(query);
    // The path is judged before the method: POST / gets 404, POST /metrics 405.
    if (path != "/metrics") {
        respond(socket, "404 Not Found", "solo /metrics\n");
        return;
    }
    if (method != "GET") {
        respond(socket, "405 Method Not Allowed", "solo GET\n", "Allow: GET\r\n");
        return;
    }
    respond(socket, "200 OK", rendered(), "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n");
}

QByteArray MetricsServer::rendered()
{
    // The timer is invalid until the first rendering. It starts after render() returns, so the
    // rendering's own time does not age the result.
    if (!sinceRendering.isValid() || sinceRendering.elapsed() >= limits.renderEveryMs) {
        lastRendering = render();
        sinceRendering.start();
    }
    return lastRendering;
}

void MetricsServer::respond(QTcpSocket *socket, const QByteArray &status, const QByteArray &body,
    const QByteArray &extraHeaders, bool stillSending)
{
    answered.insert(socket);
    // Emptied but not removed, so the client still counts as open.
    clients[socket].clear();
    QByteArray response = "HTTP/1.1 " + status + "\r\n";
    if (!extraHeaders.contains("Content-Type"))
        response += "Content-Type: text/plain; charset=utf-8\r\n";
    response += extraHeaders;
    // Counted in bytes, as HTTP asks: "solicitud no válida\n" is 20 characters but 21 bytes.
    response += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    response += "Connection: close\r\n\r\n";
    response += body;
    socket->write(response);
    // Closed once written; the deadline still cuts off a client that never
    // takes the answer. A client still sending when it is refused would have
    // the close reset the connection, and the answer lost with it: what it
    // sends is thrown away for a moment before.
    if (!stillSending) {
        socket->disconnectFromHost();
        return;
    }
    // The answer may leave in several pieces; only when none is waiting does the linger begin,
    // while onReadyRead discards what still comes.
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            QTimer::singleShot(lingerMs, socket, [socket] { socket->disconnectFromHost(); });
    });
}
