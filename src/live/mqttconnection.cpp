#include "mqttconnection.h"

#include <QFile>
#include <QHostInfo>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTimer>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {

// After an outage the broker is back within this, whatever its length.
constexpr int longestRetryDelaySeconds = 10;
// A name lookup, or a connection attempt on one address, that neither succeeds
// nor fails by then is given up.
constexpr int connectTimeoutMs = 10000;
// A broker that has not acknowledged the last messages by then is left.
constexpr int goodbyeTimeoutMs = 2000;
// Messages handled per wake-up of the socket, so that a flood cannot hold the
// event loop: what is left wakes it again at once.
constexpr int maxReadsPerWakeUp = 2000;
// libmosquitto's own bound on the messages of QoS 1 in flight.
constexpr qsizetype libraryInFlight = 20;

void initialiseLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

// A key protected by a passphrase is refused instead of OpenSSL asking for one
// on the terminal, which would stop the window.
int noPassphrase(char *, int, int, void *)
{
    return 0;
}

QByteArray fileName(const QString &path)
{
    return QFile::encodeName(path);
}

// Keeps the certificate check's reason for the connection whose context it
// is: the handshake itself only says that it failed.
int rememberVerifyError(int preverified, X509_STORE_CTX *store)
{
    if (preverified)
        return preverified;
    auto *ssl = static_cast<SSL *>(
        X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (ssl) {
        if (auto *error = static_cast<int *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl))); error && !*error)
            *error = X509_STORE_CTX_get_error(store);
    }
    return preverified;
}

// The library checks the broker's certificate against the host it was given,
// which is now an address. It is handed a context of ours instead, set up in
// full here, on which OpenSSL checks the chain and the name the user gave.
// The library keeps a reference of its own.
bool useTlsContext(mosquitto *client, const QString &host, const QByteArray &caFile,
    const QByteArray &certFile, const QByteArray &keyFile, int *verifyError)
{
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return false;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_app_data(context, verifyError);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &rememberVerifyError);
    SSL_CTX_set_default_passwd_cb(context, &noPassphrase);
    X509_VERIFY_PARAM *param = SSL_CTX_get0_param(context);
    const QByteArray name = host.toUtf8();
    const bool literal = !QHostAddress(host).isNull();
    bool ok = SSL_CTX_load_verify_locations(context, caFile.constData(), nullptr) == 1
        && (literal ? X509_VERIFY_PARAM_set1_ip_asc(param, name.constData())
                    : X509_VERIFY_PARAM_set1_host(param, name.constData(), 0))
            == 1;
    if (ok && !certFile.isEmpty()) {
        ok = SSL_CTX_use_certificate_chain_file(context, certFile.constData()) == 1
            && SSL_CTX_use_PrivateKey_file(
                   context, (keyFile.isEmpty() ? certFile : keyFile).constData(), SSL_FILETYPE_PEM)
                == 1
            && SSL_CTX_check_private_key(context) == 1;
    }
    ok = ok && mosquitto_opts_set(client, MOSQ_OPT_SSL_CTX, context) == MOSQ_ERR_SUCCESS
        && mosquitto_int_option(client, MOSQ_OPT_SSL_CTX_WITH_DEFAULTS, 0) == MOSQ_ERR_SUCCESS
        // Only the library's own comparison with the address is switched off;
        // OpenSSL still refuses a certificate without the name.
        && mosquitto_tls_insecure_set(client, true) == MOSQ_ERR_SUCCESS;
    SSL_CTX_free(context);
    return ok;
}

} // namespace

namespace {

MqttConnection::Failure tlsFailure(int verifyError)
{
    using Failure = MqttConnection::Failure;
    switch (verifyError) {
    case X509_V_OK:
        return Failure::TlsHandshake;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return Failure::TlsName;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return Failure::TlsUnknownAuthority;
    default:
        return Failure::TlsCertificate;
    }
}

} // namespace

MqttConnection::MqttConnection(Settings settings, QObject *parent)
    : QObject(parent)
    , config(std::move(settings))
    , housekeeping(new QTimer(this))
    , retryTimer(new QTimer(this))
{
    housekeeping->setInterval(1000);
    connect(housekeeping, &QTimer::timeout, this, &MqttConnection::onHousekeeping);
    retryTimer->setSingleShot(true);
    connect(retryTimer, &QTimer::timeout, this, &MqttConnection::connectNow);
}

MqttConnection::~MqttConnection()
{
    close();
}

void MqttConnection::open()
{
    if (currentState != State::Idle)
        return;
    nextDelaySeconds = 1;
    connectNow();
}

void MqttConnection::close()
{
    retryTimer->stop();
    housekeeping->stop();
    if (client && currentState == State::Connected)
        sayGoodbye();
    destroyClient();
    currentState = State::Idle;
}

void MqttConnection::sayGoodbye()
{
    // libmosquitto closes the socket as soon as its goodbye is written, and a
    // socket closed with bytes still unread is reset, not closed: the broker
    // then drops what it has not read yet, the last messages and the goodbye
    // among them, and publishes the will. So the broker is first asked to send
    // nothing more, and what it owes (the acknowledgements of the messages
    // published, of the unsubscription) is read before the goodbye.
    mosquitto_message_callback_set(client, nullptr);
    mosquitto_connect_callback_set(client, nullptr);
    mosquitto_disconnect_callback_set(client, nullptr);
    if (!subscriptions.isEmpty()) {
        QVector<char *> topics;
        for (QByteArray &topic : subscriptions)
            topics.append(topic.data());
        if (mosquitto_unsubscribe_multiple(client, &unsubscribeId, int(topics.size()),
                topics.data(), nullptr) != MOSQ_ERR_SUCCESS)
            unsubscribeId = -1;
    }
    const QDeadlineTimer deadline(goodbyeTimeoutMs);
    while ((!unacknowledged.isEmpty() || unsubscribeId >= 0) && mosquitto_socket(client) >= 0
        && !deadline.hasExpired()) {
        const int waitMs = int(std::clamp<qint64>(deadline.remainingTime(), 1, goodbyeTimeoutMs));
        if (mosquitto_loop(client, waitMs, 1) != MOSQ_ERR_SUCCESS)
            break;
    }
    mosquitto_disconnect(client);
}

QString MqttConnection::address() const
{
    return config.host.contains(QLatin1Char(':'))
        ? QStringLiteral("[%1]:%2").arg(config.host, QString::number(config.port))
        : QStringLiteral("%1:%2").arg(config.host, QString::number(config.port));
}

QString MqttConnection::failureReason() const
{
    switch (failure) {
    case Failure::None:
        return {};
    case Failure::HostNotFound:
        return QStringLiteral("servidor desconocido");
    case Failure::ConnectionRefused:
        return QStringLiteral("conexión rechazada");
    case Failure::NoAnswer:
        return QStringLiteral("no responde");
    case Failure::Unreachable:
        return QStringLiteral("inalcanzable");
    case Failure::Lost:
        return QStringLiteral("conexión perdida");
    case Failure::BadCredentials:
        return QStringLiteral("usuario o contraseña rechazados");
    case Failure::Refused:
        return QStringLiteral("el broker rechazó la conexión");
    case Failure::TlsName:
        return QStringLiteral("el certificado del broker no vale para el nombre «%1»").arg(config.host);
    case Failure::TlsUnknownAuthority:
        return QStringLiteral("el certificado del broker no lo firma la autoridad de «%1»")
            .arg(config.caFile);
    case Failure::TlsCertificate:
        return QStringLiteral("el certificado del broker no es válido (%1)")
            .arg(tlsVerifyError == X509_V_ERR_CERT_HAS_EXPIRED ? QStringLiteral("caducado")
                    : tlsVerifyError == X509_V_ERR_CERT_NOT_YET_VALID
                    ? QStringLiteral("aún no vigente")
                    : QStringLiteral("error %1 de la comprobación").arg(tlsVerifyError));
    case Failure::TlsHandshake:
        return QStringLiteral("falló el cifrado TLS con el broker (¿pide un certificado de "
                              "cliente, o no habla TLS en este puerto?)");
    case Failure::TlsFiles:
        return filesProblem;
    }
    return {};
}

bool MqttConnection::isAddressFailure(Failure why)
{
    switch (why) {
    case Failure::ConnectionRefused:
    case Failure::NoAnswer:
    case Failure::Unreachable:
    case Failure::TlsName:
    case Failure::TlsUnknownAuthority:
    case Failure::TlsCertificate:
    case Failure::TlsHandshake:
        return true;
    default:
        return false;
    }
}

int MqttConnection::tells(Failure why)
{
    switch (why) {
    case Failure::Unreachable:
        return 0;
    case Failure::NoAnswer:
        return 1;
    case Failure::ConnectionRefused:
        return 2;
    default:
        // The broker answered: a certificate, a handshake.
        return 3;
    }
}

MqttConnection::Failure MqttConnection::socketFailure(int error) const
{
#ifdef Q_OS_WIN
    if (error == WSAECONNREFUSED)
        return Failure::ConnectionRefused;
    if (error == WSAETIMEDOUT)
        return Failure::NoAnswer;
#else
    if (error == ECONNREFUSED)
        return Failure::ConnectionRefused;
    if (error == ETIMEDOUT)
        return Failure::NoAnswer;
#endif
    return Failure::Unreachable;
}

QString MqttConnection::tlsFilesProblem() const
{
    // Each file is tried on a context of its own, so that the person is told
    // which one is wrong; the connection's context then loads them all again.
    SSL_CTX *context = SSL_CTX_new(TLS_client_method());
    if (!context)
        return QStringLiteral("no se pudo preparar TLS");
    SSL_CTX_set_default_passwd_cb(context, &noPassphrase);
    QString problem;
    if (SSL_CTX_load_verify_locations(context, fileName(config.caFile).constData(), nullptr) != 1) {
        problem = QStringLiteral("el archivo de la autoridad «%1» no contiene ningún certificado "
                                 "válido")
                      .arg(config.caFile);
    } else if (!config.certFile.isEmpty()
        && SSL_CTX_use_certificate_chain_file(context, fileName(config.certFile).constData()) != 1) {
        problem = QStringLiteral("el certificado de cliente «%1» no es válido").arg(config.certFile);
    } else if (!config.certFile.isEmpty()
        && (SSL_CTX_use_PrivateKey_file(context,
                fileName(config.keyFile.isEmpty() ? config.certFile : config.keyFile).constData(),
                SSL_FILETYPE_PEM)
                != 1
            || SSL_CTX_check_private_key(context) != 1)) {
        problem = QStringLiteral("la clave «%1» no es válida, no es la del certificado o tiene "
                                 "contraseña")
                      .arg(config.keyFile);
    }
    SSL_CTX_free(context);
    // What OpenSSL kept of the failure is of no further use.
    ERR_clear_error();
    return problem;
}

int MqttConnection::secondsUntilRetry() const
{
    if (currentState != State::WaitingToRetry)
        return 0;
    return int((std::max<qint64>(retryDeadline.remainingTime(), 0) + 999) / 1000);
}

bool MqttConnection::subscribe(const QByteArray &topic, int qos)
{
    if (!client || currentState != State::Connected)
        return false;
    const int result = mosquitto_subscribe(client, nullptr, topic.constData(), qos);
    updateWriteNotifier();
    if (result != MOSQ_ERR_SUCCESS)
        return false;
    subscriptions.append(topic);
    return true;
}

bool MqttConnection::unsubscribe(const QByteArray &topic)
{
    if (!client || currentState != State::Connected)
        return false;
    const int result = mosquitto_unsubscribe(client, nullptr, topic.constData());
    updateWriteNotifier();
    if (result != MOSQ_ERR_SUCCESS)
        return false;
    subscriptions.removeAll(topic);
    return true;
}

bool MqttConnection::publish(const QByteArray &topic, const QByteArray &payload, int qos, bool retain)
{
    if (!client || currentState != State::Connected)
        return false;
    // Outside the library's callbacks it writes at once what the socket takes.
    int messageId = 0;
    const int result = mosquitto_publish(
        client, &messageId, topic.constData(), int(payload.size()), payload.constData(), qos, retain);
    updateWriteNotifier();
    if (result != MOSQ_ERR_SUCCESS)
        return false;
    if (qos > 0)
        unacknowledged.insert(messageId, topic);
    return true;
}

void MqttConnection::holdWrites(bool hold)
{
    // Holds nest: the socket is corked by the first and uncorked by the last.
    if (!hold && writeHolds == 0)
        return;
    if (hold ? ++writeHolds != 1 : --writeHolds != 0)
        return;
#ifdef Q_OS_LINUX
    // With TCP_NODELAY every write is a segment of its own, and on loopback
    // the sender pays for the receiver's handling of each too. A cork keeps
    // them until it is taken out, then sends them in full segments.
    const int socket = client ? mosquitto_socket(client) : -1;
    const int on = hold ? 1 : 0;
    if (socket >= 0)
        setsockopt(socket, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
#endif
}

void MqttConnection::readPending()
{
    if (client && currentState == State::Connected)
        onReadable();
}

void MqttConnection::connectNow()
{
    initialiseLibrary();
    destroyClient();
    pendingFailure = Failure::None;
    addresses.clear();
    nextAddress = 0;
    currentState = State::Connecting;
    retryDeadline = QDeadlineTimer(connectTimeoutMs);
    housekeeping->start();
    attemptFailure = Failure::Unreachable;
    roundFailure = Failure::None;

    if (!config.caFile.isEmpty()) {
        filesProblem = tlsFilesProblem();
        if (!filesProblem.isEmpty()) {
            fail(Failure::TlsFiles);
            return;
        }
    }
    if (const QHostAddress literal(config.host); !literal.isNull()) {
        addresses.append(literal);
        if (!tryNextAddress())
            fail(attemptFailure);
        return;
    }
    // Looked up on Qt's own threads: a name server that does not answer holds
    // only this connection, which the deadline gives up.
    lookupId = QHostInfo::lookupHost(config.host, this, &MqttConnection::onHostLookedUp);
}

void MqttConnection::onHostLookedUp(const QHostInfo &info)
{
    if (info.lookupId() != lookupId)
        return;
    lookupId = -1;
    addresses = info.addresses();
    if (info.error() != QHostInfo::NoError || addresses.isEmpty()) {
        fail(Failure::HostNotFound);
        return;
    }
    if (!tryNextAddress())
        fail(attemptFailure);
}

bool MqttConnection::tryNextAddress()
{
    destroyClient();
    while (nextAddress < addresses.size()) {
        const QByteArray address = addresses.at(nextAddress++).toString().toLatin1();
        pendingFailure = Failure::None;

        const QByteArray clientId = config.clientId.toUtf8();
        client = mosquitto_new(clientId.isEmpty() ? nullptr : clientId.constData(), true, this);
        if (!client)
            return false;
        mosquitto_int_option(
            client, MOSQ_OPT_PROTOCOL_VERSION, mqtt5 ? MQTT_PROTOCOL_V5 : MQTT_PROTOCOL_V311);
        // A reading is a few bytes: it must leave at once, not wait to be joined by more.
        mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
        mosquitto_connect_callback_set(client, &MqttConnection::onConnectCallback);
        mosquitto_disconnect_callback_set(client, &MqttConnection::onDisconnectCallback);
        mosquitto_message_callback_set(client, &MqttConnection::onMessageCallback);
        mosquitto_publish_v5_callback_set(client, &MqttConnection::onPublishCallback);
        mosquitto_unsubscribe_callback_set(client, &MqttConnection::onUnsubscribeCallback);
        // A fresh session: nothing subscribed, nothing owed.
        subscriptions.clear();
        unacknowledged.clear();
        unsubscribeId = -1;
        if (!config.willTopic.isEmpty()) {
            mosquitto_will_set(client, config.willTopic.constData(), int(config.willPayload.size()),
                config.willPayload.constData(), 1, true);
        }
        if (!config.user.isEmpty()) {
            const QByteArray user = config.user.toUtf8();
            const QByteArray password = config.password.toUtf8();
            mosquitto_username_pw_set(
                client, user.constData(), password.isEmpty() ? nullptr : password.constData());
        }
        if (!config.caFile.isEmpty()) {
            const QByteArray ca = fileName(config.caFile);
            const QByteArray cert = fileName(config.certFile);
            const QByteArray key = fileName(config.keyFile);
            const int result = mosquitto_tls_set(client, ca.constData(), nullptr,
                cert.isEmpty() ? nullptr : cert.constData(),
                key.isEmpty() ? nullptr : key.constData(), &noPassphrase);
            // The broker's certificate is verified, its name included.
            tlsVerifyError = 0;
            if (result != MOSQ_ERR_SUCCESS
                || mosquitto_tls_opts_set(client, 1, nullptr, nullptr) != MOSQ_ERR_SUCCESS
                || !useTlsContext(client, config.host, ca, cert, key, &tlsVerifyError)) {
                destroyClient();
                return false;
            }
        }
        if (mqtt5) {
            // The library takes a CONNECT's properties only through its
            // blocking connect, which would hold the thread on an address
            // that does not answer. Given no host, that call keeps the
            // properties and returns before connecting; the asynchronous
            // connect below sends them.
            mosquitto_property *properties = nullptr;
            mosquitto_property_add_int32(
                &properties, MQTT_PROP_MAXIMUM_PACKET_SIZE, uint32_t(largestPacket));
            mosquitto_connect_bind_v5(
                client, nullptr, config.port, config.keepAliveSeconds, nullptr, properties);
            mosquitto_property_free_all(&properties);
        }

        retryDeadline = QDeadlineTimer(connectTimeoutMs);
        // A numeric address: the library's own lookup of it does not wait.
        errno = 0;
        const int result = mosquitto_connect_async(
            client, address.constData(), config.port, config.keepAliveSeconds);
        if (result != MOSQ_ERR_SUCCESS || mosquitto_socket(client) < 0) {
            if (result == MOSQ_ERR_ERRNO)
                attemptFailure = socketFailure(errno);
            // On the loopback the handshake may be over within the call.
            else if (result == MOSQ_ERR_TLS)
                attemptFailure = tlsFailure(tlsVerifyError);
            destroyClient();
            continue;
        }
        watchSocket();
        afterLibraryCall(MOSQ_ERR_SUCCESS);
        return true;
    }
    return false;
}

void MqttConnection::watchSocket()
{
    const qintptr socket = mosquitto_socket(client);
    readNotifier = new QSocketNotifier(socket, QSocketNotifier::Read, this);
    connect(readNotifier, &QSocketNotifier::activated, this, &MqttConnection::onReadable);
    writeNotifier = new QSocketNotifier(socket, QSocketNotifier::Write, this);
    connect(writeNotifier, &QSocketNotifier::activated, this, &MqttConnection::onWritable);
    updateWriteNotifier();
}

void MqttConnection::updateWriteNotifier()
{
    // Until the socket is connected, writable means that the connect ended.
    if (writeNotifier && client)
        writeNotifier->setEnabled(!socketConnected || mosquitto_want_write(client));
}

bool MqttConnection::connectEnded()
{
    if (socketConnected)
        return true;
    const auto socket = mosquitto_socket(client);
    int error = 0;
    sockaddr_storage peer {};
#ifdef Q_OS_WIN
    int length = sizeof error;
    int peerLength = sizeof peer;
    const int got = getsockopt(
        SOCKET(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char *>(&error), &length);
#else
    socklen_t length = sizeof error;
    socklen_t peerLength = sizeof peer;
    const int got = getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length);
#endif
    // The socket says something only once its connect has ended; without a
    // peer it ended in an error, which the library may have taken already
    // without noticing (over TLS it then waits for the connect timeout, and
    // the broker's next address as long).
    socketConnected = got == 0 && error == 0
        && getpeername(socket, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0;
    if (!socketConnected)
        fail(socketFailure(error));
    return socketConnected;
}

void MqttConnection::onReadable()
{
    // A message's receiver may ask to read on (a tick it drives takes input
    // between rooms), but the library holds its own lock while it delivers:
    // reading again from inside would wait on that lock for ever.
    if (reading || (client && !connectEnded()))
        return;
    reading = true;
    // The library keeps at most 20 messages of QoS 1 unacknowledged and holds
    // the rest back, each sent alone as an acknowledgement comes in: while
    // some are held back (a tick commanded many fans), what it sends as it
    // reads leaves together.
    const bool heldBack = unacknowledged.size() > libraryInFlight;
    if (heldBack)
        holdWrites(true);
    int result = MOSQ_ERR_SUCCESS;
    for (int i = 0; i < maxReadsPerWakeUp && client; ++i) {
        const quint64 before = messagesIn;
        result = mosquitto_loop_read(client, 1);
        // No whole message this time: the socket is drained or holds only a part.
        if (result != MOSQ_ERR_SUCCESS || pendingFailure != Failure::None || messagesIn == before)
            break;
    }
    if (heldBack)
        holdWrites(false);
    reading = false;
    afterLibraryCall(result);
}

void MqttConnection::onWritable()
{
    if (!client || !connectEnded())
        return;
    afterLibraryCall(mosquitto_loop_write(client, 1));
}

void MqttConnection::onHousekeeping()
{
    if (currentState == State::Connecting && retryDeadline.hasExpired()) {
        fail(lookupId != -1 ? Failure::HostNotFound : Failure::NoAnswer);
        return;
    }
    if (client)
        afterLibraryCall(mosquitto_loop_misc(client));
}

void MqttConnection::afterLibraryCall(int result)
{
    if (!client)
        return;
    if (pendingFailure != Failure::None) {
        fail(pendingFailure);
        return;
    }
    if (result != MOSQ_ERR_SUCCESS) {
        // Whether or not the library told of a broker of 3.1.1 refusing
        // version 5 in its callback, what it read made no MQTT 5 answer.
        if (result == MOSQ_ERR_PROTOCOL && mqtt5 && currentState == State::Connecting) {
            pendingProtocolRefusal = true;
            fail(Failure::Refused);
            return;
        }
        fail(currentState == State::Connected ? Failure::Lost : Failure::Unreachable);
        return;
    }
    updateWriteNotifier();
}



void MqttConnection::fail(Failure why)
{
    // A connection dropped before the broker accepted it was never made. The
    // certificate check may have ended it before the socket was even seen
    // connected: what it found is the reason, however the end looked.
    const bool dropped = why == Failure::Lost || why == Failure::Unreachable;
    if (dropped && currentState != State::Connected && !config.caFile.isEmpty()
        && (socketConnected || tlsVerifyError != X509_V_OK))
        why = tlsFailure(tlsVerifyError);
    else if (dropped && currentState != State::Connected && socketConnected)
        why = Failure::Lost;
    if (why == Failure::Lost && currentState != State::Connected)
        why = Failure::Unreachable;
    // A broker of MQTT 3.1.1 refuses version 5 by name: the same address is
    // asked again at once in its version, and so on for the rest of the run.
    if (why == Failure::Refused && mqtt5 && currentState == State::Connecting && client
        && pendingProtocolRefusal) {
        mqtt5 = false;
        pendingProtocolRefusal = false;
        --nextAddress;
        if (tryNextAddress())
            return;
    }
    pendingProtocolRefusal = false;
    // The broker's name may have another address that answers; a broker that
    // answered and refused is not asked again through another one. Of the
    // addresses' failures, the one that tells most is said: a certificate for
    // another name on 127.0.0.1 rather than nothing listening on ::1.
    if (isAddressFailure(why) && currentState == State::Connecting) {
        roundFailure = roundFailure == Failure::None || tells(why) >= tells(roundFailure)
            ? why
            : roundFailure;
        if (client && tryNextAddress())
            return;
        why = tells(attemptFailure) > tells(roundFailure) ? attemptFailure : roundFailure;
    }
    roundFailure = Failure::None;
    destroyClient();
    housekeeping->stop();
    failure = why;
    currentState = State::WaitingToRetry;
    const int delaySeconds = nextDelaySeconds;
    nextDelaySeconds = std::min(2 * nextDelaySeconds, longestRetryDelaySeconds);
    // Up to a tenth shorter: the seconds shown stay those of the step.
    const int delayMs = delaySeconds * 1000 - int(QRandomGenerator::global()->bounded(delaySeconds * 100));
    retryDeadline = QDeadlineTimer(delayMs);
    retryTimer->start(delayMs);
    emit disconnected();
}

void MqttConnection::destroyClient()
{
    if (lookupId != -1) {
        QHostInfo::abortHostLookup(lookupId);
        lookupId = -1;
    }
    // The notifiers may be the very ones whose signal runs now.
    for (QSocketNotifier **notifier : {&readNotifier, &writeNotifier}) {
        if (*notifier) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
            *notifier = nullptr;
        }
    }
    if (client) {
        mosquitto_destroy(client);
        client = nullptr;
    }
    socketConnected = false;
    // A new socket starts uncorked; a hold begun on this one ends with it.
    writeHolds = 0;
}

void MqttConnection::onConnectCallback(mosquitto *, void *self, int code)
{
    auto *connection = static_cast<MqttConnection *>(self);
    switch (code) {
    case 0:
        connection->currentState = State::Connected;
        connection->failure = Failure::None;
        connection->nextDelaySeconds = 1;
        emit connection->connected();
        break;
    // Bad user name or password, in MQTT 3.1.1 and 5, and not authorised,
    // which is what Mosquitto answers to a wrong password in either.
    case 4:
    case 5:
    case MQTT_RC_BAD_USERNAME_OR_PASSWORD:
    case MQTT_RC_NOT_AUTHORIZED:
        connection->pendingFailure = Failure::BadCredentials;
        break;
    // An unacceptable protocol version: 1 from a broker of 3.1.1, which the
    // library also passes on as its MQTT 5 code.
    case 1:
    case MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION:
        connection->pendingProtocolRefusal = true;
        connection->pendingFailure = Failure::Refused;
        break;
    default:
        connection->pendingFailure = Failure::Refused;
        break;
    }
}

void MqttConnection::onDisconnectCallback(mosquitto *, void *self, int code)
{
    auto *connection = static_cast<MqttConnection *>(self);
    // The library may have closed the socket already: it must not be watched
    // again, not even once, since its number may be given to another file.
    for (QSocketNotifier *notifier : {connection->readNotifier, connection->writeNotifier}) {
        if (notifier)
            notifier->setEnabled(false);
    }
    if (code != 0 && connection->pendingFailure == Failure::None)
        connection->pendingFailure = Failure::Lost;
}

void MqttConnection::onMessageCallback(mosquitto *, void *self, const mosquitto_message *message)
{
    auto *connection = static_cast<MqttConnection *>(self);
    ++connection->messagesIn;
    emit connection->messageReceived(QByteArrayView(message->topic),
        QByteArrayView(static_cast<const char *>(message->payload), message->payloadlen),
        message->retain);
}

void MqttConnection::onPublishCallback(
    mosquitto *, void *self, int messageId, int reasonCode, const mqtt5__property *)
{
    auto *connection = static_cast<MqttConnection *>(self);
    const QByteArray topic = connection->unacknowledged.take(messageId);
    // Below 0x80 a message was taken (0x10: nobody subscribes to it, which is no fault).
    if (reasonCode < 0x80 || topic.isEmpty())
        return;
    const QString reason = reasonCode == MQTT_RC_NOT_AUTHORIZED
        ? QStringLiteral("no autorizado")
        : reasonCode == MQTT_RC_TOPIC_NAME_INVALID ? QStringLiteral("tema no válido")
        : reasonCode == MQTT_RC_QUOTA_EXCEEDED     ? QStringLiteral("cuota superada")
        : reasonCode == MQTT_RC_PAYLOAD_FORMAT_INVALID
        ? QStringLiteral("formato no válido")
        : QStringLiteral("código %1").arg(reasonCode);
    emit connection->publishRefused(topic, reason);
}

void MqttConnection::onUnsubscribeCallback(mosquitto *, void *self, int messageId)
{
    auto *connection = static_cast<MqttConnection *>(self);
    if (messageId == connection->unsubscribeId)
        connection->unsubscribeId = -1;
}
