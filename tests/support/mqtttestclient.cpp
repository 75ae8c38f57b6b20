/*
 * Turns libmosquitto's callbacks, which run on its network thread, into calls that block the test
 * until the broker answers. The callbacks store the connect code, the acknowledged ids and the
 * messages under one mutex and wake the condition variable on which waitFor sleeps. connectTo
 * starts the network thread, so it has to come before subscribe and publish.
 */
#include "mqtttestclient.h"

#include <mosquitto.h>

#include <QTest>

#include <algorithm>
#include <chrono>

namespace {

constexpr auto answerTimeout = std::chrono::seconds(10);

} // namespace

MqttTestClient::MqttTestClient()
{
    mosquitto_lib_init();
    // With no client id given the library makes one up, so several of these clients can be on one
    // broker without pushing each other off. The last argument comes back to the callbacks as
    // self.
    client = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(client, &MqttTestClient::onConnect);
    mosquitto_subscribe_callback_set(client, &MqttTestClient::onSubscribe);
    mosquitto_publish_callback_set(client, &MqttTestClient::onPublish);
    mosquitto_message_callback_set(client, &MqttTestClient::onMessage);
}

MqttTestClient::~MqttTestClient()
{
    // The loop's thread ends by itself once the disconnect is under way; a
    // forced stop would cancel it in the middle of a message it is reading,
    // and leave that message's memory behind.
    mosquitto_disconnect(client);
    mosquitto_loop_stop(client, false);
    mosquitto_destroy(client);
}

bool MqttTestClient::waitFor(const std::function<bool()> &done)
{
    // The predicate runs with the mutex held: it may read the shared fields directly, but calling
    // a method that locks, such as payloadsOn, would deadlock.
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, answerTimeout, done);
}

bool MqttTestClient::connectTo(quint16 port, const QByteArray &user, const QByteArray &password)
{
    mosquitto_username_pw_set(client, user.constData(), password.constData());
    return connectTo(port);
}

bool MqttTestClient::connectTo(quint16 port)
{
    const int result = mosquitto_connect(client, "127.0.0.1", port, 30);
    if (result != MOSQ_ERR_SUCCESS) {
        error = QStringLiteral("cannot connect to 127.0.0.1:%1: %2")
                    .arg(port)
                    .arg(QString::fromUtf8(mosquitto_strerror(result)));
        return false;
    }
    mosquitto_loop_start(client);
    // The code stays -1 until the broker replies, so a refusal such as 5 ends the wait at once and
    // only 0 counts as connected.
    if (!waitFor([this] { return connectCode >= 0; }) || connectCode != 0) {
        error = QStringLiteral("the broker did not accept the test client (%1)").arg(connectCode);
        return false;
    }
    return true;
}

bool MqttTestClient::subscribe(const QByteArray &topic)
{
    int mid = 0;
    // The id is matched against the acknowledged ones, so an answer to an earlier request cannot
    // end this wait.
    if (mosquitto_subscribe(client, &mid, topic.constData(), 1) != MOSQ_ERR_SUCCESS)
        return false;
    return waitFor([this, mid] { return acknowledged.contains(mid); });
}

bool MqttTestClient::publish(const QByteArray &topic, const QByteArray &payload, bool retain)
{
    int mid = 0;
    // At QoS 1 the publish callback comes with the broker's acknowledgement; at QoS 0 it would
    // come as soon as the message was sent.
    if (mosquitto_publish(client, &mid, topic.constData(), int(payload.size()), payload.constData(),
            1, retain)
        != MOSQ_ERR_SUCCESS)
        return false;
    return waitFor([this, mid] { return acknowledged.contains(mid); });
}

QList<MqttTestClient::Message> MqttTestClient::messages() const
{
    std::lock_guard<std::mutex> lock(mutex);
    return received;
}

QList<MqttTestClient::Message> MqttTestClient::messagesUnder(const QByteArray &topicStart) const
{
    std::lock_guard<std::mutex> lock(mutex);
    QList<Message> under;
    for (const Message &message : received) {
        if (message.topic.startsWith(topicStart))
            under.append(message);
    }
    return under;
}

bool MqttTestClient::sawDashboardOnline() const
{
    // messagesUnder takes the mutex itself, so it must not be held here. An "online" counts even
    // if another status followed it, until clear() is called.
    const QList<Message> statuses = messagesUnder("climate/_dashboard/status/");
    return std::any_of(statuses.cbegin(), statuses.cend(),
        [](const Message &message) { return message.payload == "online"; });
}

QList<QByteArray> MqttTestClient::payloadsOn(const QByteArray &topic) const
{
    std::lock_guard<std::mutex> lock(mutex);
    QList<QByteArray> payloads;
    for (const Message &message : received) {
        if (message.topic == topic)
            payloads.append(message.payload);
    }
    return payloads;
}

void MqttTestClient::clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    received.clear();
}

void MqttTestClient::onConnect(mosquitto *, void *self, int code)
{
    auto *client = static_cast<MqttTestClient *>(self);
    {
        // The lock is dropped before the notification, so the woken thread does not run straight
        // into a held mutex.
        std::lock_guard<std::mutex> lock(client->mutex);
        client->connectCode = code;
    }
    client->changed.notify_all();
}

void MqttTestClient::onSubscribe(mosquitto *, void *self, int mid, int, const int *)
{
    // Subscriptions and publications draw their ids from the same counter of the client, so one
    // list can serve both.
    onPublish(nullptr, self, mid);
}

void MqttTestClient::onPublish(mosquitto *, void *self, int mid)
{
    auto *client = static_cast<MqttTestClient *>(self);
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        client->acknowledged.append(mid);
    }
    client->changed.notify_all();
}

void MqttTestClient::onMessage(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *client = static_cast<MqttTestClient *>(self);
    {
        std::lock_guard<std::mutex> lock(client->mutex);
        // The library frees the message after the callback, so topic and payload are copied; the
        // payload goes by its length, as it may hold zero bytes.
        client->received.append({QByteArray(message->topic),
            QByteArray(static_cast<const char *>(message->payload), message->payloadlen),
            message->retain});
    }
    client->changed.notify_all();
}

bool MqttTestClient::retainedNow(
    quint16 port, QList<Message> &retained, QString &error, const QByteArray &filter)
{
    // The broker sends what it retains before the echo of a message published
    // after the subscription on the same connection.
    MqttTestClient late;
    // Dropping the "#" keeps the probe inside the filter: "climate/_dashboard/#" gives
    // "climate/_dashboard/probe/late-client".
    const QByteArray probe = filter.chopped(1) + "probe/late-client";
    if (!late.connectTo(port) || !late.subscribe(filter)
        || !late.publish(probe, "probe")) {
        error = late.errorString();
        return false;
    }
    if (!QTest::qWaitFor([&] { return !late.payloadsOn(probe).isEmpty(); })) {
        error = QStringLiteral("the probe never came back");
        return false;
    }
    retained.clear();
    for (const Message &message : late.messages()) {
        // The broker sets this flag on what it sends because of the new subscription, not on live
        // messages, so the probe's own echo is left out too.
        if (message.retained)
            retained.append(message);
    }
    return true;
}
