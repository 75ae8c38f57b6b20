#ifndef LIVE_MQTTCONNECTION_H
#define LIVE_MQTTCONNECTION_H

#include <QByteArray>
#include <QByteArrayView>
#include <QDeadlineTimer>
#include <QHash>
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
struct mqtt5__property;

// One connection to an MQTT broker through libmosquitto, run on the thread
// that owns it: the library's socket is watched by the event loop, for writing
// only while the library has something to write, and a timer keeps the
// connection alive. The broker's name is looked up off this thread, and every
// address it has is tried in the resolver's order until one answers, so that
// neither a slow name server nor a "localhost" that lists ::1 before 127.0.0.1
// holds anything up. A broker that cannot be reached, refuses the connection or
// drops it is tried again after 1, 2, 4, 8, then every 10 seconds, each wait a
// little shorter at random so that dashboards that lost one broker do not all
// come back at once, each time with a fresh session; connected() then tells
// the owner to subscribe again. It speaks MQTT 5 and tells the broker the
// largest message it takes, so that a larger one is dropped by the broker and
// never read here; a broker that speaks only 3.1.1 is spoken to in that.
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
    enum class Failure {
        None,
        HostNotFound,
        // Nothing listens on the port.
        ConnectionRefused,
        // The broker's address did not answer in time.
        NoAnswer,
        // No route to it, or the network is down.
        Unreachable,
        Lost,
        // The broker refused the user name or the password.
        BadCredentials,
        Refused,
        // The broker's certificate names another host.
        TlsName,
        // Its certificate is signed by none of the authorities given.
        TlsUnknownAuthority,
        // Its certificate is not valid otherwise (expired, not yet valid...).
        TlsCertificate,
        // The TLS handshake failed without a word on the certificate: the
        // broker wants a client certificate, or speaks no TLS.
        TlsHandshake,
        // A file given for TLS cannot be used.
        TlsFiles,
    };

    // The largest packet taken from the broker: the longest topic MQTT has,
    // the largest payload the dashboard reads, and room for the header and
    // properties. The broker drops a larger message instead of sending it.
    static constexpr int largestPayload = 4096;
    static constexpr int largestPacket = 65535 + largestPayload + 1024;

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
    // Why the last attempt failed, in Spanish, for the status bar and the log.
    QString failureReason() const;
    // The broker as host:port ([v6]:port), for messages.
    QString address() const;
    // Whether the connection speaks MQTT 5; false once a broker that speaks
    // only 3.1.1 was found, for the rest of the run.
    bool usesMqtt5() const { return mqtt5; }
    // While waiting to try again, the whole seconds left, rounded up.
    int secondsUntilRetry() const;
    const Settings &settings() const { return config; }

    // All three do nothing and return false unless connected.
    bool subscribe(const QByteArray &topic, int qos);
    bool unsubscribe(const QByteArray &topic);
    bool publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain);
    // While held, what is published is gathered into as few TCP segments as
    // the socket can make of it, and sent when the hold ends: for a burst of
    // small messages, such as a tick's fan commands, that otherwise leave
    // one segment each. Holds nest; each hold must be ended. Only on Linux
    // (TCP_CORK); elsewhere it does nothing.
    void holdWrites(bool hold);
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
    // The broker acknowledged a message of QoS 1 with a refusal (MQTT 5's
    // reason codes; a broker of 3.1.1 answers a refused publish as a taken
    // one): why, in Spanish ("no autorizado" where its access rules refuse).
    void publishRefused(const QByteArray &topic, const QString &reason);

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

    // What keeps the files given for TLS from being used, or nothing.
    QString tlsFilesProblem() const;
    Failure socketFailure(int error) const;
    // Whether another address of the broker's name may do better.
    static bool isAddressFailure(Failure why);
    // How much a failure of one address tells of the broker, to say the most
    // telling of a name's addresses.
    static int tells(Failure why);

    static void onConnectCallback(mosquitto *client, void *self, int code);
    static void onDisconnectCallback(mosquitto *client, void *self, int code);
    static void onMessageCallback(mosquitto *client, void *self, const mosquitto_message *message);
    static void onPublishCallback(mosquitto *client, void *self, int messageId, int reasonCode,
        const mqtt5__property *properties);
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
    // The holdWrites under way; the socket is corked while there is one.
    int writeHolds = 0;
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
    // The reason of a TlsFiles failure, and the certificate check's own
    // error (X509_V_ERR_*) of the attempt under way, 0 when none.
    QString filesProblem;
    int tlsVerifyError = 0;
    // Why the attempts on this round's addresses failed to start.
    Failure attemptFailure = Failure::Unreachable;
    // The most telling failure of this round's addresses so far.
    Failure roundFailure = Failure::None;
    bool mqtt5 = true;
    // The broker refused the protocol's version; set by the library's callback.
    bool pendingProtocolRefusal = false;
    quint64 messagesIn = 0;
    // Of this session: the subscriptions, for the goodbye to take back, the
    // messages of QoS 1 not yet acknowledged with their topics, and the
    // goodbye's unsubscription.
    QList<QByteArray> subscriptions;
    QHash<int, QByteArray> unacknowledged;
    int unsubscribeId = -1;
};

#endif // LIVE_MQTTCONNECTION_H
