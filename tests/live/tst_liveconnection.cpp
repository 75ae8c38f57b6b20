#include "mosquittobroker.h"
#include "mqtttestclient.h"
#ifdef Q_OS_UNIX
#include "tcprelay.h"
#endif
#include "mqttconnection.h"

#include <QCoreApplication>
#include <QFile>
#include <QHostInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// The broker connection alone, against a real broker: messages both ways,
// reconnection after the broker went away, credentials and TLS.
class TestLiveConnection : public QObject
{
    Q_OBJECT

private slots:
    void messagesBothWays();
    void aReceiverMayAskToReadOn();
    void heldWritesAllGoOutInOrder();
    void reconnectsAfterTheBrokerCameBack();
    void aBrokerOfMqtt311IsAskedAgainInItsVersion();
    void credentials_data();
    void credentials();
    void tls_data();
    void tls();
    void failuresSayWhy_data();
    void failuresSayWhy();
    void theBrokerDropsOversizedMessages();
    void retriesAreCappedWithJitter();
    void everyResolvedAddressIsTried();
    void namesThatListIpv6First_data();
    void namesThatListIpv6First();
};

namespace {

// Set in the private mount namespace where /etc/hosts lists ::1 first.
constexpr char inHostsNamespace[] = "CLIMATE_TEST_HOSTS_NAMESPACE";

// The port is copied here, so call this after the broker has started. The client id is fixed, and
// a broker drops the older of two clients with the same id, so one broker can serve one such
// connection at a time.
MqttConnection::Settings settingsFor(const MosquittoBroker &broker)
{
    MqttConnection::Settings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = broker.port();
    settings.clientId = QStringLiteral("tst_liveconnection");
    return settings;
}

// Whether the name resolves to ::1, then 127.0.0.1.
bool listsIpv6First(const QString &name)
{
    // This lookup blocks and uses the system resolver, so it sees the hosts file of the mount
    // namespace the process runs in.
    const QList<QHostAddress> addresses = QHostInfo::fromName(name).addresses();
    return addresses.size() >= 2 && addresses.at(0) == QHostAddress(QHostAddress::LocalHostIPv6)
        && addresses.contains(QHostAddress(QHostAddress::LocalHost));
}

// A broker of the test's own, a plain client on its other side that hears what
// comes under out/, and the connection under test to that broker.
struct BrokerWithPeer
{
    MosquittoBroker broker;
    MqttTestClient peer;
    std::unique_ptr<MqttConnection> connection;

    // Empty once the broker runs and the peer listens; else what failed.
    QString start()
    {
        if (!broker.start())
            return broker.errorString();
        if (!peer.connectTo(broker.port()) || !peer.subscribe("out/#"))
            return peer.errorString();
        connection = std::make_unique<MqttConnection>(settingsFor(broker));
        return {};
    }

    // Opens the connection, once the test has joined what it needs to its
    // signals; whether the broker took it.
    bool open()
    {
        QSignalSpy connected(connection.get(), &MqttConnection::connected);
        connection->open();
        return connected.wait();
    }
};

// Connects once: accepted, or given up for the reason expected, said in reason.
void expectConnection(const MqttConnection::Settings &settings, bool accepted,
    MqttConnection::Failure why = MqttConnection::Failure::None, QString *reason = nullptr)
{
    // QVERIFY and QCOMPARE return from this helper alone: after a failure the test is marked
    // failed, but the caller carries on, and reason is left untouched.
    MqttConnection connection(settings);
    // Both spies exist before open(), so no signal of the attempt can be missed.
    QSignalSpy connected(&connection, &MqttConnection::connected);
    QSignalSpy disconnected(&connection, &MqttConnection::disconnected);
    connection.open();
    // An accepted case ends at the first connected signal, so why and reason play no part in it.
    if (accepted) {
        QVERIFY(connected.wait());
        return;
    }
    // Three times the default wait of 5 s, since a failed attempt may include a name lookup,
    // several addresses or a TLS handshake.
    QVERIFY(disconnected.wait(15000));
    // An attempt that connects first and is dropped afterwards does not count as the expected
    // refusal.
    QCOMPARE(connected.size(), 0);
    QCOMPARE(connection.lastFailure(), why);
    QVERIFY(!connection.failureReason().isEmpty());
    if (reason)
        *reason = connection.failureReason();
}

} // namespace

void TestLiveConnection::messagesBothWays()
{
    BrokerWithPeer link;
    const QString failure = link.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    MqttTestClient &peer = link.peer;
    MqttConnection &connection = *link.connection;
    QList<QPair<QByteArray, QByteArray>> received;
    connect(&connection, &MqttConnection::messageReceived, this,
        [&received](QByteArrayView topic, QByteArrayView payload) {
            if (topic != "in/probe")
                received.append({topic.toByteArray(), payload.toByteArray()});
        });
    QVERIFY(link.open());
    QCOMPARE(connection.state(), MqttConnection::State::Connected);
    QVERIFY(connection.subscribe("in/#", 0));

    // A burst larger than one wake-up handles, so the rest must wake it again.
    constexpr int burst = 3000;
    // The subscription holds once a probe comes through.
    bool probed = false;
    connect(&connection, &MqttConnection::messageReceived, this,
        [&probed](QByteArrayView topic) { probed = probed || topic == "in/probe"; });
    QTRY_VERIFY(peer.publish("in/probe", "x") && probed);
    for (int i = 0; i < burst; ++i)
        QVERIFY(peer.publish("in/" + QByteArray::number(i % 7), QByteArray::number(i)));
    QTRY_COMPARE(received.size(), burst);
    QCOMPARE(received.last(), qMakePair(QByteArray("in/" + QByteArray::number((burst - 1) % 7)),
                                  QByteArray::number(burst - 1)));

    QVERIFY(connection.publish("out/fan", "55", 1, false));
    QTRY_COMPARE(peer.payloadsOn("out/fan"), QList<QByteArray> {"55"});
}

// A tick driven from a message takes input between its rooms: the read it
// asks for from inside the delivery must return, not wait on the library.
void TestLiveConnection::aReceiverMayAskToReadOn()
{
    BrokerWithPeer link;
    const QString failure = link.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    MqttConnection &connection = *link.connection;
    int received = 0;
    connect(&connection, &MqttConnection::messageReceived, this,
        [&connection, &received](QByteArrayView, QByteArrayView) {
            ++received;
            connection.readPending();
        });
    QVERIFY(link.open());
    QVERIFY(connection.subscribe("in/#", 0));
    QTRY_VERIFY_WITH_TIMEOUT(
        (link.peer.publish("in/probe", "1", false), QTest::qWait(50), received >= 3), 10000);
}

// A tick's fan commands are published under a hold, far more than the
// library keeps unacknowledged: every one arrives, in order, those it held
// back and sends as it reads included; holds nest, and one ended too many
// changes nothing.
void TestLiveConnection::heldWritesAllGoOutInOrder()
{
    BrokerWithPeer link;
    const QString failure = link.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(link.open());
    MqttTestClient &peer = link.peer;
    MqttConnection &connection = *link.connection;

    constexpr int commands = 1000;
    QList<QByteArray> sent;
    const auto publish = [&](int count) {
        for (int i = 0; i < count; ++i) {
            sent.append(QByteArray::number(sent.size()));
            if (!connection.publish("out/fan", sent.last(), 1, false))
                return false;
        }
        return true;
    };
    connection.holdWrites(true);
    connection.holdWrites(true);
    QVERIFY(publish(commands / 2));
    connection.holdWrites(false);
    QVERIFY(publish(commands / 2));
    connection.holdWrites(false);
    connection.holdWrites(false);
    QTRY_COMPARE_WITH_TIMEOUT(peer.payloadsOn("out/fan").size(), commands, 20000);
    QCOMPARE(peer.payloadsOn("out/fan"), sent);

    // Unheld, a command still goes out by itself.
    QVERIFY(connection.publish("out/fan", "55", 1, false));
    QTRY_COMPARE(peer.payloadsOn("out/fan").size(), commands + 1);
    QCOMPARE(peer.payloadsOn("out/fan").last(), QByteArray("55"));
}

void TestLiveConnection::reconnectsAfterTheBrokerCameBack()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // The connection takes its settings once, so the restarted broker must listen on the same port
    // for the reconnection below to work.
    MqttConnection connection(settingsFor(broker));
    QSignalSpy connected(&connection, &MqttConnection::connected);
    QSignalSpy disconnected(&connection, &MqttConnection::disconnected);
    connection.open();
    QVERIFY(connected.wait());

    broker.kill();
    QVERIFY(disconnected.wait());
    // The retry must already be scheduled when disconnected has been handled, so that the state
    // and the remaining seconds can be read together.
    QCOMPARE(connection.state(), MqttConnection::State::WaitingToRetry);
    QVERIFY(connection.secondsUntilRetry() >= 1);
    // Without a connection publish reports failure to its caller.
    QVERIFY(!connection.publish("out/fan", "1", 1, false));
    // A retry against no broker fails again and waits longer.
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.size() >= 2, 10000);
    // Read after the second failure, so the retry timer must have been set again and not left at
    // zero.
    QVERIFY(connection.secondsUntilRetry() >= 1);

    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // The first connection counts as one, so the total of 2 means exactly one reconnection. The 15
    // s cover the rest of the current wait and, if that attempt comes too early, a longer one.
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, 15000);
    // The peer is created after the restart, because a client of the killed broker would have lost
    // its connection. It subscribes before the publish, or it would miss the message.
    MqttTestClient peer;
    QVERIFY2(peer.connectTo(broker.port()), qPrintable(peer.errorString()));
    QVERIFY(peer.subscribe("out/#"));
    QVERIFY(connection.publish("out/fan", "70", 1, false));
    QTRY_COMPARE(peer.payloadsOn("out/fan"), QList<QByteArray> {"70"});
}

// A broker that speaks only MQTT 3.1.1 refuses version 5 by its return code
// 1: the same address is asked again in 3.1.1 at once, messages go both ways,
// and a later connection of the run asks in 3.1.1 from the start.
void TestLiveConnection::aBrokerOfMqtt311IsAskedAgainInItsVersion()
{
#ifndef Q_OS_UNIX
    QSKIP("The relay that stands for a broker of 3.1.1 is POSIX only");
#else
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttTestClient peer;
    QVERIFY2(peer.connectTo(broker.port()), qPrintable(peer.errorString()));
    QVERIFY(peer.subscribe("out/#"));
    TestSupport::TcpRelay front(broker.port());
    QVERIFY(front.port() > 0);
    front.refuseMqtt5();

    MqttConnection::Settings settings = settingsFor(broker);
    settings.port = front.port();
    MqttConnection connection(settings);
    QSignalSpy connected(&connection, &MqttConnection::connected);
    QSignalSpy disconnected(&connection, &MqttConnection::disconnected);
    connection.open();
    QVERIFY(connected.wait());
    QCOMPARE(front.mqtt5Refused(), 1);
    QVERIFY(!connection.usesMqtt5());
    // The refusal is no outage: nothing was said of one.
    QCOMPARE(disconnected.size(), 0);

    QByteArray received;
    connect(&connection, &MqttConnection::messageReceived, this,
        [&received](QByteArrayView topic, QByteArrayView payload) {
            if (topic == "in/setpoint")
                received = payload.toByteArray();
        });
    QVERIFY(connection.subscribe("in/#", 1));
    QTRY_VERIFY((peer.publish("in/setpoint", "21", false), QTest::qWait(50), received == "21"));
    QVERIFY(connection.publish("out/fan", "55", 1, false));
    QTRY_COMPARE(peer.payloadsOn("out/fan"), QList<QByteArray> {"55"});

    // The relay drops its connections: the next one asks in 3.1.1 at once.
    front.resume();
    QVERIFY(disconnected.wait(15000));
    QVERIFY(connected.wait(20000));
    QCOMPARE(front.mqtt5Refused(), 1);
    QVERIFY(!connection.usesMqtt5());
#endif
}

void TestLiveConnection::credentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("accepted");

    // The ä makes the password differ between text encodings, so this row passes only if both
    // sides encode it alike.
    QTest::newRow("right password") << QStringLiteral("ventilation") << QStringLiteral("s3cr3t pässword") << true;
    QTest::newRow("wrong password") << QStringLiteral("ventilation") << QStringLiteral("guess") << false;
    // Pairs the right password with a wrong name, so that the name alone is the reason for the
    // refusal.
    QTest::newRow("unknown user") << QStringLiteral("intruder") << QStringLiteral("s3cr3t pässword") << false;
    // Null strings stand for settings without credentials, which this broker must refuse as well.
    QTest::newRow("no user") << QString() << QString() << false;
}

void TestLiveConnection::credentials()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(bool, accepted);

    MosquittoBroker broker;
    MosquittoBroker::Options options;
    options.user = QStringLiteral("ventilation");
    options.password = QStringLiteral("s3cr3t pässword");
    QVERIFY2(broker.start(options), qPrintable(broker.errorString()));
    MqttConnection::Settings settings = settingsFor(broker);
    settings.user = user;
    settings.password = password;
    MqttConnection connection(settings);
    QSignalSpy connected(&connection, &MqttConnection::connected);
    QSignalSpy disconnected(&connection, &MqttConnection::disconnected);
    connection.open();
    if (accepted) {
        QVERIFY(connected.wait());
        return;
    }
    QVERIFY(disconnected.wait());
    // The three refused rows must give the same failure, whether the name, the password or both
    // are at fault.
    QCOMPARE(connection.lastFailure(), MqttConnection::Failure::BadCredentials);
    // Bad credentials do not end the attempts: the connection keeps retrying, so a broker whose
    // accounts are corrected can still be reached.
    QCOMPARE(connection.state(), MqttConnection::State::WaitingToRetry);
    // Refused again on the retry, never connected.
    QTRY_VERIFY_WITH_TIMEOUT(disconnected.size() >= 2, 10000);
    QCOMPARE(connected.size(), 0);
    QCOMPARE(connection.lastFailure(), MqttConnection::Failure::BadCredentials);
}

void TestLiveConnection::tls_data()
{
    QTest::addColumn<bool>("brokerWantsClientCertificate");
    QTest::addColumn<bool>("rightAuthority");
    QTest::addColumn<bool>("clientCertificate");
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<MqttConnection::Failure>("why");

    using F = MqttConnection::Failure;
    // The columns are: broker wants a client certificate, right authority, client certificate
    // given, host, accepted, why. Each refused row departs from an accepted one in a single point,
    // which ties the failure to that point.
    QTest::newRow("server verified") << false << true << false << QStringLiteral("127.0.0.1") << true << F::None;
    QTest::newRow("server verified by its name") << false << true << false << QStringLiteral("localhost") << true << F::None;
    QTest::newRow("client certificate") << true << true << true << QStringLiteral("127.0.0.1") << true << F::None;
    QTest::newRow("other authority") << false << false << false << QStringLiteral("127.0.0.1") << false
                                     << F::TlsUnknownAuthority;
    QTest::newRow("client certificate missing") << true << true << false << QStringLiteral("127.0.0.1") << false
                                                << F::TlsHandshake;
    // The broker's certificate names 127.0.0.1 and localhost: the same address
    // written as IPv6 reaches the broker, and is not the name it holds.
    QTest::newRow("a name the certificate does not hold")
        << false << true << false << QStringLiteral("::ffff:127.0.0.1") << false << F::TlsName;
}

void TestLiveConnection::tls()
{
    QFETCH(bool, brokerWantsClientCertificate);
    QFETCH(bool, rightAuthority);
    QFETCH(bool, clientCertificate);
    QFETCH(QString, host);
    QFETCH(bool, accepted);
    QFETCH(MqttConnection::Failure, why);

    MosquittoBroker broker;
    MosquittoBroker::Options options;
    options.tls = true;
    options.requireClientCertificate = brokerWantsClientCertificate;
    QVERIFY2(broker.start(options), qPrintable(broker.errorString()));
    MqttConnection::Settings settings = settingsFor(broker);
    settings.host = host;
    // The other authority is a CA file of the broker helper too, so that row fails on trust and
    // not on an unreadable file.
    settings.caFile = rightAuthority ? broker.caFile() : broker.otherCaFile();
    // Certificate and key are set together or both left empty.
    if (clientCertificate) {
        settings.certFile = broker.clientCertFile();
        settings.keyFile = broker.clientKeyFile();
    }
    expectConnection(settings, accepted, why);
}

void TestLiveConnection::failuresSayWhy_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<MqttConnection::Failure>("why");
    QTest::addColumn<QString>("reason");

    using F = MqttConnection::Failure;
    // The reason column is a fragment of the Spanish text shown to the user, not the whole
    // sentence. Changing that wording in MqttConnection means changing it here.
    QTest::newRow("nothing listens") << "closed port" << F::ConnectionRefused << "conexión rechazada";
    QTest::newRow("unknown name") << "unknown name" << F::HostNotFound << "servidor desconocido";
    QTest::newRow("wrong password") << "wrong password" << F::BadCredentials
                                    << "usuario o contraseña rechazados";
    QTest::newRow("a CA file that holds no certificate")
        << "garbage CA" << F::TlsFiles << "no contiene ningún certificado válido";
    QTest::newRow("a key that is not the certificate's")
        << "wrong key" << F::TlsFiles << "no es válida";
}

void TestLiveConnection::failuresSayWhy()
{
    QFETCH(QString, fault);
    QFETCH(MqttConnection::Failure, why);
    QFETCH(QString, reason);

    MosquittoBroker broker;
    MosquittoBroker::Options options;
    // TLS is needed just for the two rows about files. Credentials are set in every row, so each
    // one starts from settings that would otherwise be right.
    options.tls = fault == QLatin1String("garbage CA") || fault == QLatin1String("wrong key");
    options.user = QStringLiteral("ventilation");
    options.password = QStringLiteral("right");
    QVERIFY2(broker.start(options), qPrintable(broker.errorString()));
    MqttConnection::Settings settings = settingsFor(broker);
    settings.user = options.user;
    settings.password = options.password;
    QTemporaryDir dir;
    if (fault == QLatin1String("closed port")) {
        // Stopping after settings has copied the port leaves an address where a broker was just
        // listening and now nothing is.
        broker.stop();
    } else if (fault == QLatin1String("unknown name")) {
        // A name of the reserved .invalid domain, which no resolver knows.
        settings.host = QStringLiteral("broker.invalid");
    } else if (fault == QLatin1String("wrong password")) {
        // Changes the client's side alone; the broker goes on expecting the password in options.
        settings.password = QStringLiteral("guess");
    } else if (fault == QLatin1String("garbage CA")) {
        // The file has the frame of a PEM certificate with no certificate in it, so it can be
        // opened and read and the fault lies in its content. QFile closes it at the end of this
        // block, before the connection reads it, and dir lives until the test ends.
        settings.caFile = dir.filePath(QStringLiteral("ca.crt"));
        QFile file(settings.caFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("-----BEGIN CERTIFICATE-----\nbasura\n-----END CERTIFICATE-----\n");
    } else if (fault == QLatin1String("wrong key")) {
        // The CA and the certificate are right, so the key is the one fault: it is the server's
        // and does not belong to the client's certificate.
        settings.caFile = broker.caFile();
        settings.certFile = broker.clientCertFile();
        settings.keyFile = broker.filePath(QStringLiteral("server.key"));
    }
    // Stays empty if expectConnection fails early, and then the check for the fragment fails too.
    QString said;
    expectConnection(settings, false, why, &said);
    QVERIFY2(said.contains(reason), qPrintable(said));
    // The reason is shown to people, so it must not contain the password used, neither the right
    // one nor the wrong one.
    QVERIFY(!said.contains(QLatin1String("right")) && !said.contains(QLatin1String("guess")));
}

// A message larger than the dashboard reads never reaches it: the broker
// drops it for this connection, which goes on with the next.
void TestLiveConnection::theBrokerDropsOversizedMessages()
{
    BrokerWithPeer link;
    const QString failure = link.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    MqttTestClient &peer = link.peer;
    MqttConnection &connection = *link.connection;
    QList<qsizetype> sizes;
    bool probed = false;
    connect(&connection, &MqttConnection::messageReceived, this,
        [&](QByteArrayView topic, QByteArrayView payload) {
            if (topic == "in/probe")
                probed = true;
            else
                sizes.append(payload.size());
        });
    QVERIFY(link.open());
    QVERIFY(connection.usesMqtt5());
    QVERIFY(connection.subscribe("in/#", 0));
    QTRY_VERIFY(peer.publish("in/probe", "x") && probed);

    QVERIFY(peer.publish("in/big", QByteArray(MqttConnection::largestPacket + 1, 'x')));
    QVERIFY(peer.publish("in/huge", QByteArray(8 * 1024 * 1024, 'x')));
    QVERIFY(peer.publish("in/small", QByteArray(MqttConnection::largestPayload, 'x')));
    QTRY_VERIFY(!sizes.isEmpty());
    QCOMPARE(sizes, QList<qsizetype> {MqttConnection::largestPayload});
    QCOMPARE(connection.state(), MqttConnection::State::Connected);
}

// The wait grows 1, 2, 4, 8 and then stays at 10 s, each a little shorter at
// random, never longer.
void TestLiveConnection::retriesAreCappedWithJitter()
{
    MosquittoBroker broker;
    // Starting and stopping the broker yields a port on which nothing answers, so each attempt is
    // refused quickly and the waits make up nearly all of the time.
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    broker.stop();
    MqttConnection connection(settingsFor(broker));
    QSignalSpy disconnected(&connection, &MqttConnection::disconnected);
    QList<int> waits;
    // Reads the wait inside the signal, so the retry has to be scheduled before disconnected is
    // emitted.
    connect(&connection, &MqttConnection::disconnected, this,
        [&] { waits.append(connection.secondsUntilRetry()); });
    connection.open();
    // Six failures lie behind five waits, at most 1 + 2 + 4 + 8 + 10 = 25 s, which leaves room
    // within the 40 s.
    QTRY_VERIFY_WITH_TIMEOUT(waits.size() >= 6, 40000);
    // The comparison is exact, so a wait shortened by the jitter must still read as its full
    // number of seconds: a little under 4 s as 4. mid() ignores a seventh entry.
    QCOMPARE(waits.mid(0, 6), (QList<int> {1, 2, 4, 8, 10, 10}));
    QCOMPARE(connection.lastFailure(), MqttConnection::Failure::ConnectionRefused);
}

// Debian lists "::1 localhost" before "127.0.0.1 localhost", and a broker
// often listens on 127.0.0.1 alone. Where this machine's resolver does not
// already answer so, the machine's own /etc/hosts is left alone: the cases run
// in a mount namespace of their own, which vanishes with them, over a hosts
// file of the test's. A chroot cannot make one (its root is no mount point),
// but a bare Debian root has Debian's own hosts file.
void TestLiveConnection::everyResolvedAddressIsTried()
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Set for both ways of starting the child, also when no namespace is needed, since without it
    // the cases skip themselves.
    environment.insert(QString::fromLatin1(inHostsNamespace), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Joins standard error to standard output, so readAll() below returns both for the failure
    // message.
    child.setProcessChannelMode(QProcess::MergedChannels);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    if (listsIpv6First(QStringLiteral("localhost"))) {
        // The resolver already gives the wanted order, so the child needs neither root nor a
        // mount. It runs just the named test.
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("namesThatListIpv6First")});
    } else {
        const QString hosts = dir.filePath(QStringLiteral("hosts"));
        QFile file(hosts);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("::1 localhost broker.test\n127.0.0.1 localhost broker.test\n") > 0);
        // Closing writes out the buffered lines before the child mounts the file.
        file.close();
        // After the script, sh takes its arguments as $0, $1 and $2: here "sh", the hosts file and
        // this program. Passing the paths this way keeps spaces in them harmless. If the mount
        // fails, && stops the script with an error; otherwise exec puts the test in place of the
        // shell, so the exit code is the test's own.
        child.start(QStringLiteral("unshare"),
            {QStringLiteral("--mount"), QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount --bind \"$1\" /etc/hosts && exec \"$2\" namesThatListIpv6First"),
                QStringLiteral("sh"), hosts, QCoreApplication::applicationFilePath()});
    }
    QVERIFY2(child.waitForStarted(), "unshare could not be started (util-linux)");
    // Allows 120 s because the child goes through several rows, each with a broker of its own and
    // waits of up to 15 s.
    QVERIFY(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    // A Qt Test program exits with 0 when no test failed. Skipped rows count as no failure, so
    // rows that do not apply on this machine do not fail the parent.
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
        qPrintable(QStringLiteral("the cases in a namespace with a hosts file of their own "
                                  "failed (making one needs root):\n")
            + QString::fromLocal8Bit(output)));
}

void TestLiveConnection::namesThatListIpv6First_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("accepted");

    // Both names list ::1 first, so an accepted row shows that the connection gets through
    // whichever of the two addresses the broker listens on.
    QTest::newRow("plain, by a name") << QStringLiteral("broker.test") << false << true;
    QTest::newRow("plain, localhost") << QStringLiteral("localhost") << false << true;
    QTest::newRow("TLS, server verified by its name") << QStringLiteral("localhost") << true << true;
    // Connecting to an address must not mean checking the certificate against it.
    QTest::newRow("TLS, a name the certificate does not hold")
        << QStringLiteral("broker.test") << true << false;
}

void TestLiveConnection::namesThatListIpv6First()
{
    if (!qEnvironmentVariableIsSet(inHostsNamespace))
        QSKIP("runs in the namespace that everyResolvedAddressIsTried makes");
    QFETCH(QString, host);
    QFETCH(bool, tls);
    QFETCH(bool, accepted);

    // The name is checked again inside the child, as the test would prove nothing if the resolver
    // gave another order. A localhost that fails here is an error, because the parent either saw
    // the order itself or mounted a file that sets it.
    if (!listsIpv6First(host)) {
        // Only the test's own hosts file knows this name.
        QVERIFY2(host != QLatin1String("localhost"), "the hosts file is not the one being read");
        // Reached for broker.test when the parent started the child without a namespace; the
        // localhost rows still run then.
        QSKIP("this name is in the test's own hosts file, not in this machine's");
    }

    MosquittoBroker broker;
    MosquittoBroker::Options options;
    options.tls = tls;
    QVERIFY2(broker.start(options), qPrintable(broker.errorString()));
    MqttConnection::Settings settings = settingsFor(broker);
    settings.host = host;
    if (tls)
        settings.caFile = broker.caFile();
    // Refused, both addresses are tried before the attempt counts as failed.
    expectConnection(settings, accepted,
        accepted ? MqttConnection::Failure::None : MqttConnection::Failure::TlsName);
}

// Makes a main() with a QCoreApplication, so no display is needed, while the event loop and
// applicationFilePath() work. The moc file is included below because the Q_OBJECT class is
// declared in a source file and not in a header.
QTEST_GUILESS_MAIN(TestLiveConnection)

#include "tst_liveconnection.moc"
