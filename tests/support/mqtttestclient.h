#ifndef MQTTTESTCLIENT_H
#define MQTTTESTCLIENT_H

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <functional>
#include <mutex>

struct mosquitto;
struct mosquitto_message;

// A plain MQTT client for the tests' side of a broker: it plays the sensors
// and watches the fans. It runs libmosquitto's own network thread, so it is
// independent of the dashboard's event-loop client it checks.
class MqttTestClient
{
public:
    struct Message
    {
        QByteArray topic;
        QByteArray payload;
        bool retained = false;
    };

    MqttTestClient();
    ~MqttTestClient();
    MqttTestClient(const MqttTestClient &) = delete;
    MqttTestClient &operator=(const MqttTestClient &) = delete;

    // Each waits for the broker's answer; false with a reason in errorString().
    bool connectTo(quint16 port);
    // As an account of the broker's password file.
    bool connectTo(quint16 port, const QByteArray &user, const QByteArray &password);
    bool subscribe(const QByteArray &topic);
    bool publish(const QByteArray &topic, const QByteArray &payload, bool retain = false);

    QList<Message> messages() const;
    // The payloads received on the topic, in order.
    QList<QByteArray> payloadsOn(const QByteArray &topic) const;
    // The messages on the topics that begin with the text, in order.
    QList<Message> messagesUnder(const QByteArray &topicStart) const;
    // Whether a dashboard that may drive said "online" on its own status
    // (PREFIX/_dashboard/status/ID, prefix "climate").
    bool sawDashboardOnline() const;
    void clear();
    QString errorString() const { return error; }

    // What a client that comes now is told of the topics of a filter ending
    // in "/#" (the dashboard's own, prefix "climate", unless given): the
    // retained messages alone.
    static bool retainedNow(quint16 port, QList<Message> &retained, QString &error,
        const QByteArray &filter = "climate/_dashboard/#");

private:
    bool waitFor(const std::function<bool()> &done);

    static void onConnect(mosquitto *, void *self, int code);
    static void onSubscribe(mosquitto *, void *self, int mid, int count, const int *granted);
    static void onPublish(mosquitto *, void *self, int mid);
    static void onMessage(mosquitto *, void *self, const mosquitto_message *message);

    mosquitto *client = nullptr;
    mutable std::mutex mutex;
    std::condition_variable changed;
    int connectCode = -1;
    QList<int> acknowledged;
    QList<Message> received;
    QString error;
};

#endif // MQTTTESTCLIENT_H
