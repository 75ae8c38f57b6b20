#ifndef LIVE_MQTTCONNECTION_H
#define LIVE_MQTTCONNECTION_H

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

class QHostInfo;
class QSocketNotifier;
class QTimer;
struct mosquitto;
struct mosquitto_message;

// One connection to an MQTT broker through libmosquitto, run on the thread
// that owns it: the library's socket is watched by the event loop, for writing
// only while the library has something to write, and a timer keeps the
// connection alive. The broker's name is looked up off this thread, and every
// address it has is tried in the resolver's order until one answers, so that
// neither a slow name server nor a "localhost" that lists ::1 before 127.0.0.1
// holds anything up. A broker that cannot be reached, refuses the connection or
// drops it is tried again after 1, 2, 4... up to 30 seconds, each time with a
// fresh session; connected() then tells the owner to subscribe again.
class MqttConnection : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QString host;
        int port = 1883;
        QString clientId;
        QString user;
        QString password;
        QString caFile;
        QString certFile;
        QString keyFile;
        // Published by the broker when the connection dies without a goodbye.
        QByteArray willTopic;
        QByteArray willPayload;
        int keepAliveSeconds = 20;
    };

    enum class State {
        Idle,
        Connecting,
        Connected,
        // Waiting to try again; why is in lastFailure().
        WaitingToRetry,
    };
    enum class Failure { None, HostNotFound, Unreachable, Lost, BadCredentials, Refused };

    explicit MqttConnection(Settings settings, QObject *parent = nullptr);
    ~MqttConnection() override;

    // Starts connecting; from then on it keeps trying until close().
    void open();
    // Says goodbye to the broker (no last will is sent) and stops trying.
    // What was published before is delivered first: it waits, up to two
    // seconds, for the broker to acknowledge it.
    void close();

    State state() const { return currentState; }
    Failure lastFailure() const { return failure; }
    // While waiting to try again, the whole seconds left, rounded up.
    int secondsUntilRetry() const;
    const Settings &settings() const { return config; }

    // Both do nothing and return false unless connected.
    bool subscribe(const QByteArray &topic, int qos);
    bool unsubscribe(const QByteArray &topic);
    bool publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain);
    // Takes in what has already arrived, without waiting for the event loop
    // to notice it; for callers that hold the loop for long.
    void readPending();

signals:
    void connected();
    // The connection is gone or could not be made; a retry is scheduled.
    void disconnected();
    // The views are only valid during the call. retained: the broker sent it
    // from its store, as it stood when this subscription was made, not as it
    // was published.
    void messageReceived(QByteArrayView topic, QByteArrayView payload, bool retained);

private:
    void connectNow();
    void onHostLookedUp(const QHostInfo &info);
    // Connects to the next address of the broker's name; false when none is left.
    bool tryNextAddress();
    // An attempt on one address failed: the next one is tried, or, when none
    // is left, the whole connection has failed.
    void attemptFailed(Failure why);
    void watchSocket();
    void updateWriteNotifier();
    // While the socket's connect is under way: false, with the attempt
    // failed, once it ended in an error.
    bool connectEnded();
    void onReadable();
    void onWritable();
    void onHousekeeping();
    // Checks what the last call to the library left; tears down on failure.
    void afterLibraryCall(int result);
    void fail(Failure why);
    void sayGoodbye();
    void destroyClient();

    static void onConnectCallback(mosquitto *client, void *self, int code);
    static void onDisconnectCallback(mosquitto *client, void *self, int code);
    static void onMessageCallback(mosquitto *client, void *self, const mosquitto_message *message);
    static void onPublishCallback(mosquitto *client, void *self, int messageId);
    static void onUnsubscribeCallback(mosquitto *client, void *self, int messageId);

    Settings config;
    // The addresses of config.host, in the resolver's order, and the next to try.
    QList<QHostAddress> addresses;
    qsizetype nextAddress = 0;
    // The lookup under way, or -1.
    int lookupId = -1;
    mosquitto *client = nullptr;
    // Whether the socket's connect has ended well.
    bool socketConnected = false;
    // Within the library's reading, whose callbacks deliver the messages.
    bool reading = false;
    QSocketNotifier *readNotifier = nullptr;
    QSocketNotifier *writeNotifier = nullptr;
    QTimer *housekeeping;
    QTimer *retryTimer;
    QDeadlineTimer retryDeadline;
    State currentState = State::Idle;
    Failure failure = Failure::None;
    // Set by the library's callbacks while it runs; looked at when it returns.
    Failure pendingFailure = Failure::None;
    int nextDelaySeconds = 1;
    quint64 messagesIn = 0;
    // Of this session: the subscriptions, for the goodbye to take back, the
    // messages of QoS 1 not yet acknowledged, and the goodbye's unsubscription.
    QList<QByteArray> subscriptions;
    QSet<int> unacknowledged;
    int unsubscribeId = -1;
};

#endif // LIVE_MQTTCONNECTION_H
