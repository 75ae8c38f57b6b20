#include "driverclaim.h"
#include "liveoptions.h"
#include "liverooms.h"
#include "mosquittobroker.h"
#include "mqttconnection.h"
#include "mqtttestclient.h"
#include "readingsstatus.h"
#include "room.h"
#include "roomsmodel.h"
#include "testfiles.h"
#include "testrooms.h"
#include "testrules.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

// Who drives the fans, and what counts as news, against a real broker run
// with the access rules the README ships and accounts of each kind: a
// sensor's account cannot stop or take the control, dashboards still settle
// who drives, a missing right is named, and retained readings, fan commands
// and fan states are old news or shown only. Run open, a bare or unconfirmed
// claim is seen not to fool a dashboard either.
class TestLiveElection : public QObject
{
    Q_OBJECT

private slots:
    void aSensorCanNeitherStopNorTakeTheControl();
    void hostileClaimsDoNotHold_data();
    void hostileClaimsDoNotHold();
    void anEarlierOnlineClaimWinsAndIsLogged();
    void aBrokerRestartLeavesOneDriver();
    void aMissingRightIsNamed_data();
    void aMissingRightIsNamed();
    void aRefusedFanCommandIsNamed();
    void retainedReadingsAreOldNews_data();
    void retainedReadingsAreOldNews();
    void retainedFanCommandsAndFanStatesAreNotAdopted();
};

namespace {

const QByteArray aula = "climate/aula_1a/";
const QByteArray claimTopic = "climate/_dashboard/driver";
const QByteArray dashboardPassword = "tablero";
const QByteArray sensorPassword = "sensor";
const QByteArray fanPassword = "ventilador";
// Retained messages to leave on the broker, as topic and payload.
using Messages = QList<QPair<QByteArray, QByteArray>>;

QString shippedRules()
{
    QFile file(QStringLiteral(CLIMATE_SOURCE_DIR "/examples/mosquitto.acl"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The accounts of the shipped rules that the tests log in as.
MosquittoBroker::Options accountsWith(const QString &rules)
{
    MosquittoBroker::Options options;
    options.accounts = {
        {QStringLiteral("dashboard"), QString::fromLatin1(dashboardPassword)},
        {QStringLiteral("controller"), QString::fromLatin1(dashboardPassword)},
        {QStringLiteral("viewer"), QString::fromLatin1(dashboardPassword)},
        {QStringLiteral("sensor-aula_1a"), QString::fromLatin1(sensorPassword)},
        {QStringLiteral("fan-aula_1a"), QString::fromLatin1(fanPassword)},
    };
    options.accessRules = rules;
    return options;
}

// A room model ticked every 100 ms as the window ticks it, in live mode.
struct Dashboard
{
    Dashboard(quint16 port, const QString &user = QString(), bool viewOnly = false, int initialFan = 0)
    {
        room aulaRoom = TestSupport::roomAsRead(QStringLiteral("Aula 1A"), 400, 21, 30, initialFan);
        aulaRoom.addRule(TestSupport::alwaysActive(rule(1000, 100, -100, 50, {}, {})));
        model.resetRooms({aulaRoom});
        LiveOptions options;
        options.enabled = true;
        options.host = QStringLiteral("127.0.0.1");
        options.port = port;
        options.viewOnly = viewOnly;
        options.user = user;
        if (!user.isEmpty())
            options.password = QString::fromLatin1(dashboardPassword);
        live = std::make_unique<LiveRooms>(&model, options);
        QObject::connect(live.get(), &LiveRooms::statusUpdated, live.get(),
            [this](const QString &text) { status = text; });
        QObject::connect(&ticker, &QTimer::timeout, &model, &RoomsModel::tick);
        ticker.start(100);
        live->start();
    }

    bool waitUntilDriving(int ms = 5000)
    {
        return QTest::qWaitFor([this] { return live->isDriving(); }, ms);
    }
    bool waitUntilWatching()
    {
        return QTest::qWaitFor([this] { return status.contains(QStringLiteral("otro panel maneja")); });
    }
    QByteArray clientId() const { return live->connection()->settings().clientId.toUtf8(); }

    RoomsModel model;
    QTimer ticker;
    std::unique_ptr<LiveRooms> live;
    QString status;
};

// A client of the test's own on the broker, as the given account or anonymous.
struct Client
{
    bool connect(quint16 port, const QByteArray &user = {}, const QByteArray &password = {})
    {
        return user.isEmpty() ? client.connectTo(port) : client.connectTo(port, user, password);
    }
    QByteArray lastClaimHolder() const
    {
        const QList<QByteArray> claims = client.payloadsOn(claimTopic);
        const std::optional<DriverClaim> claim
            = claims.isEmpty() ? std::nullopt : DriverClaim::fromPayload(claims.constLast());
        return claim ? claim->holder : QByteArray();
    }
    MqttTestClient client;
};

#define START_BROKER_WITH(broker, options)                                                         \
    MosquittoBroker broker;                                                                        \
    QVERIFY2(broker.start(options), qPrintable(broker.errorString()))

// The broker as the README advises it: the shipped rules and an account of each kind.
#define START_BROKER_WITH_SHIPPED_RULES(broker)                                                    \
    const QString rules = shippedRules();                                                          \
    QVERIFY2(!rules.isEmpty(), "examples/mosquitto.acl cannot be read");                         \
    START_BROKER_WITH(broker, accountsWith(rules))

#define CONNECT(c, ...) QVERIFY2((c).connect(__VA_ARGS__), qPrintable((c).client.errorString()))

// A claim older than any a dashboard makes now, by a holder named so.
QByteArray earlyClaim(const QByteArray &holder)
{
    return DriverClaim {holder, QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch()}
        .toPayload();
}

} // namespace

void TestLiveElection::aSensorCanNeitherStopNorTakeTheControl()
{
    START_BROKER_WITH_SHIPPED_RULES(broker);
    Dashboard driver(broker.port(), QStringLiteral("dashboard"));
    QVERIFY2(driver.waitUntilDriving(), qPrintable(driver.status));

    Client watcher;
    CONNECT(watcher, broker.port(), "dashboard", dashboardPassword);
    QVERIFY(watcher.client.subscribe("climate/#"));
    Client fan;
    CONNECT(fan, broker.port(), "fan-aula_1a", fanPassword);
    QVERIFY(fan.client.subscribe(aula + "fan/percentage/set"));

    // What the issue's sensor did, and more: every one of them is dropped by
    // the broker, which acknowledges it all the same.
    Client sensor;
    CONNECT(sensor, broker.port(), "sensor-aula_1a", sensorPassword);
    QVERIFY(sensor.client.publish(claimTopic, "0", true));
    QVERIFY(sensor.client.publish("climate/_dashboard/status", "online", true));
    QVERIFY(sensor.client.publish("climate/_dashboard/status/intruso", "online", true));
    QVERIFY(sensor.client.publish(claimTopic, earlyClaim("intruso"), true));
    QVERIFY(sensor.client.publish(driver.live->statusTopic(), "", true));
    QVERIFY(sensor.client.publish(aula + "fan/percentage/set", "80", true));
    // Its own readings go through, and the driver acts on them.
    QVERIFY(sensor.client.publish(aula + "sensor/co2/state", "1500"));
    QTRY_VERIFY(fan.client.payloadsOn(aula + "fan/percentage/set").contains("5"));
    QVERIFY(!fan.client.payloadsOn(aula + "fan/percentage/set").contains("80"));
    QVERIFY(driver.live->isDriving());
    QCOMPARE(watcher.client.messagesUnder("climate/_dashboard/status/intruso").size(), 0);
    QCOMPARE(watcher.client.payloadsOn("climate/_dashboard/status").size(), 0);

    // A dashboard that comes now finds the real driver and watches.
    Dashboard newcomer(broker.port(), QStringLiteral("dashboard"));
    QVERIFY2(newcomer.waitUntilWatching(), qPrintable(newcomer.status));
    QCOMPARE(watcher.lastClaimHolder(), driver.clientId());
    QVERIFY(driver.live->isDriving());
}

void TestLiveElection::hostileClaimsDoNotHold_data()
{
    QTest::addColumn<Messages>("retained");
    QTest::newRow("a bare \"0\" as the claim") << Messages {{claimTopic, "0"}};
    QTest::newRow("online on the old shared status, and an id as the claim")
        << Messages {{"climate/_dashboard/status", "online"}, {claimTopic, "0"}};
    QTest::newRow("an early claim whose holder never said online")
        << Messages {{claimTopic, earlyClaim("fantasma")}};
    QTest::newRow("an early claim whose holder's status is offline")
        << Messages {{"climate/_dashboard/status/fantasma", "offline"}, {claimTopic, earlyClaim("fantasma")}};
}

void TestLiveElection::hostileClaimsDoNotHold()
{
    QFETCH(Messages, retained);
    // No access rules: anybody may publish anything.
    START_BROKER_WITH(broker, MosquittoBroker::Options());
    Client stranger;
    CONNECT(stranger, broker.port());
    QVERIFY(stranger.client.subscribe(claimTopic));
    for (const auto &[topic, payload] : std::as_const(retained))
        QVERIFY(stranger.client.publish(topic, payload, true));

    // Left there before a dashboard starts, they stop nobody from driving...
    Dashboard dashboard(broker.port());
    QVERIFY2(dashboard.waitUntilDriving(), qPrintable(dashboard.status));
    QTRY_COMPARE(stranger.lastClaimHolder(), dashboard.clientId());

    // ...and published while it drives, they do not make it yield: it puts
    // its claim back at once.
    stranger.client.clear();
    for (const auto &[topic, payload] : std::as_const(retained))
        QVERIFY(stranger.client.publish(topic, payload, true));
    QTRY_COMPARE(stranger.lastClaimHolder(), dashboard.clientId());
    QVERIFY(dashboard.live->isDriving());
    // Nor does a newcomer, which waits no more than a moment after what it
    // hears, take over from it.
    Dashboard newcomer(broker.port());
    QVERIFY2(newcomer.waitUntilWatching(), qPrintable(newcomer.status));
    // Longer than it waits after a stray claim before it takes over.
    QSignalSpy ticked(&newcomer.model, &RoomsModel::ticked);
    QTRY_VERIFY(ticked.size() >= 15);
    QVERIFY(dashboard.live->isDriving());
    QVERIFY(!newcomer.live->isDriving());
}

void TestLiveElection::anEarlierOnlineClaimWinsAndIsLogged()
{
    // The rival is an account of the dashboards' own: the rules keep the
    // election working between those that may drive.
    START_BROKER_WITH_SHIPPED_RULES(broker);
    Dashboard dashboard(broker.port(), QStringLiteral("dashboard"));
    QVERIFY(dashboard.waitUntilDriving());
    Client rival;
    CONNECT(rival, broker.port(), "controller", dashboardPassword);
    QVERIFY(rival.client.subscribe(claimTopic));

    // A later claim of a holder that is online does not hold against the
    // driver's own: it claims again, and says so.
    const qint64 later = QDateTime::currentMSecsSinceEpoch() + 60000;
    QVERIFY(rival.client.publish("climate/_dashboard/status/tarde", "online", true));
    QTest::ignoreMessage(QtInfoMsg,
        QRegularExpression(QStringLiteral("^climate-dashboard-\\w+ keeps the fans: the claim of tarde ")));
    QVERIFY(rival.client.publish(claimTopic, DriverClaim {"tarde", later}.toPayload(), true));
    QTRY_COMPARE(rival.lastClaimHolder(), dashboard.clientId());
    QVERIFY(dashboard.live->isDriving());

    // One that drove earlier and is online takes the fans: the driver yields
    // and names it.
    QVERIFY(rival.client.publish("climate/_dashboard/status/antes", "online", true));
    QTest::ignoreMessage(QtInfoMsg,
        QRegularExpression(QStringLiteral(
            "^climate-dashboard-\\w+ yields the fans to antes \\(desde 2001-01-01T00:00:00.000Z\\)$")));
    QVERIFY(rival.client.publish(claimTopic, earlyClaim("antes"), true));
    QTRY_VERIFY(!dashboard.live->isDriving());
    QTRY_VERIFY(dashboard.status.contains(QStringLiteral("otro panel maneja")));

    // Once its status is emptied (its will), the dashboard takes over again.
    QTest::ignoreMessage(QtInfoMsg,
        QRegularExpression(QStringLiteral("^climate-dashboard-\\w+ takes over the fans: antes .* is no longer online$")));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("^climate-dashboard-\\w+ drives the fans, ")));
    QVERIFY(rival.client.publish("climate/_dashboard/status/antes", "", true));
    QVERIFY(dashboard.waitUntilDriving(3000));
    QTRY_COMPARE(rival.lastClaimHolder(), dashboard.clientId());
}

void TestLiveElection::aBrokerRestartLeavesOneDriver()
{
    START_BROKER_WITH_SHIPPED_RULES(broker);
    Dashboard first(broker.port(), QStringLiteral("dashboard"));
    QVERIFY(first.waitUntilDriving());
    Dashboard second(broker.port(), QStringLiteral("controller"));
    QVERIFY(second.waitUntilWatching());

    // Both come back to a broker that kept the claim and the statuses, each
    // deciding on what it finds, in whichever order they reconnect.
    broker.stop();
    QTRY_VERIFY(!first.status.contains(QStringLiteral("Conectado")));
    QVERIFY2(broker.start(accountsWith(rules)), qPrintable(broker.errorString()));
    const auto drivers = [&] { return int(first.live->isDriving()) + int(second.live->isDriving()); };
    QTRY_COMPARE_WITH_TIMEOUT(drivers(), 1, 10000);
    QTRY_VERIFY(first.status.contains(QStringLiteral("Conectado"))
        && second.status.contains(QStringLiteral("Conectado")));
    QSignalSpy ticked(&first.model, &RoomsModel::ticked);
    QTRY_VERIFY(ticked.size() >= 20);
    QCOMPARE(drivers(), 1);
    // And the claim a newcomer finds names it.
    Client late;
    CONNECT(late, broker.port(), "viewer", dashboardPassword);
    QVERIFY(late.client.subscribe(claimTopic));
    QTRY_COMPARE(late.lastClaimHolder(), first.live->isDriving() ? first.clientId() : second.clientId());
}

void TestLiveElection::aMissingRightIsNamed_data()
{
    QTest::addColumn<QString>("dashboardRights");
    // Empty: the topic the status line names is the dashboard's own status.
    QTest::addColumn<QByteArray>("refusedTopic");
    const QString reads = QStringLiteral(
        "user dashboard\n"
        "topic read climate/+/sensor/+/state\n"
        "topic read climate/+/state\n"
        "topic read climate/+/status\n"
        "topic write climate/+/fan/percentage/set\n");
    QTest::newRow("the claim alone, no status of its own")
        << reads + QStringLiteral("topic readwrite climate/_dashboard/driver\n") << QByteArray();
    QTest::newRow("its status but not the claim")
        << reads + QStringLiteral("topic readwrite climate/_dashboard/status/#\n") << claimTopic;
}

void TestLiveElection::aMissingRightIsNamed()
{
    QFETCH(QString, dashboardRights);
    QFETCH(QByteArray, refusedTopic);
    START_BROKER_WITH(broker, accountsWith(dashboardRights + QStringLiteral(
        "\nuser fan-aula_1a\ntopic read climate/aula_1a/fan/percentage/set\n")));
    Client fan;
    CONNECT(fan, broker.port(), "fan-aula_1a", fanPassword);
    QVERIFY(fan.client.subscribe("climate/#"));

    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("the broker did not give back .* within 5 s; not driving the fans$")));
    Dashboard dashboard(broker.port(), QStringLiteral("dashboard"));
    const QByteArray refused = refusedTopic.isEmpty() ? dashboard.live->statusTopic() : refusedTopic;
    QTRY_VERIFY_WITH_TIMEOUT(!dashboard.live->refusedTopic().isEmpty(), 8000);
    QCOMPARE(dashboard.live->refusedTopic(), refused);
    QVERIFY2(dashboard.status.startsWith(
                 QStringLiteral("Sin permiso en 127.0.0.1:%1 para %2: no maneja los ventiladores")
                     .arg(broker.port())
                     .arg(QString::fromLatin1(refused))),
        qPrintable(dashboard.status));
    QVERIFY(!dashboard.status.contains(QStringLiteral("Conectado")));
    QVERIFY(!dashboard.live->isDriving());
    QCOMPARE(fan.client.payloadsOn(aula + "fan/percentage/set"), QList<QByteArray>());
}

// Driving, without the right to command the fans: MQTT 5's acknowledgement
// says the broker refused each command, and the status line names the topic
// (and the log, once).
void TestLiveElection::aRefusedFanCommandIsNamed()
{
    START_BROKER_WITH(broker, accountsWith(QStringLiteral(
        "user dashboard\n"
        "topic read climate/+/sensor/+/state\n"
        "topic read climate/+/state\n"
        "topic read climate/+/status\n"
        "topic readwrite climate/_dashboard/#\n"
        "topic write climate/+/alert/state\n"
        "user sensor-aula_1a\n"
        "topic write climate/aula_1a/sensor/+/state\n")));
    Dashboard dashboard(broker.port(), QStringLiteral("dashboard"));
    QVERIFY2(dashboard.waitUntilDriving(), qPrintable(dashboard.status));
    QVERIFY(dashboard.status.startsWith(QStringLiteral("Conectado a")));
    Client sensor;
    CONNECT(sensor, broker.port(), "sensor-aula_1a", sensorPassword);

    const QByteArray fanTopic = aula + "fan/percentage/set";
    QTest::ignoreMessage(QtWarningMsg,
        QRegularExpression(QStringLiteral("El broker no acepta lo publicado en «%1»: no autorizado$")
                               .arg(QRegularExpression::escape(QString::fromLatin1(fanTopic)))));
    QVERIFY(sensor.client.publish(aula + "sensor/co2/state", "1500"));
    QTRY_COMPARE(dashboard.live->refusedCommandTopic(), fanTopic);
    QTRY_VERIFY2(dashboard.status.startsWith(
                     QStringLiteral("Conectado a 127.0.0.1:%1; el broker no acepta lo publicado en %2 "
                                    "(no autorizado)")
                         .arg(broker.port())
                         .arg(QString::fromLatin1(fanTopic))),
        qPrintable(dashboard.status));
    // It still drives: another room's fan may be its to command.
    QVERIFY(dashboard.live->isDriving());
}

void TestLiveElection::retainedReadingsAreOldNews_data()
{
    QTest::addColumn<QByteArray>("topicTail");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("retained");
    QTest::addColumn<ReadingState>("state");
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QByteArray tenMinutesAgo = QByteArray::number(now.addSecs(-600).toSecsSinceEpoch());
    QTest::newRow("a retained plain number") << QByteArray("sensor/co2/state") << QByteArray("1500") << true
                                             << ReadingState::Undated;
    QTest::newRow("a retained state without a time")
        << QByteArray("state") << QByteArray(R"({"co2": 1500})") << true << ReadingState::Undated;
    QTest::newRow("a retained state measured just now, in ISO 8601")
        << QByteArray("state")
        << QByteArray(R"({"co2": 1500, "time": ")") + now.toString(Qt::ISODate).toLatin1() + "\"}" << true
        << ReadingState::Measured;
    QTest::newRow("a retained state ten minutes old, in seconds")
        << QByteArray("state") << QByteArray(R"({"co2": 1500, "time": )") + tenMinutesAgo + "}" << true
        << ReadingState::Stale;
    QTest::newRow("a live state that says it is ten minutes old")
        << QByteArray("state") << QByteArray(R"({"co2": 1500, "time": )") + tenMinutesAgo + "}" << false
        << ReadingState::Stale;
}

void TestLiveElection::retainedReadingsAreOldNews()
{
    QFETCH(QByteArray, topicTail);
    QFETCH(QByteArray, payload);
    QFETCH(bool, retained);
    QFETCH(ReadingState, state);
    START_BROKER_WITH_SHIPPED_RULES(broker);
    Client sensor;
    CONNECT(sensor, broker.port(), "sensor-aula_1a", sensorPassword);
    Client fan;
    CONNECT(fan, broker.port(), "fan-aula_1a", fanPassword);
    QVERIFY(fan.client.subscribe(aula + "fan/percentage/set"));
    // A retained message is there before the dashboard; a live one comes after.
    if (retained)
        QVERIFY(sensor.client.publish(aula + topicTail, payload, true));
    Dashboard dashboard(broker.port(), QStringLiteral("dashboard"));
    QVERIFY(dashboard.waitUntilDriving());
    if (!retained)
        QVERIFY(sensor.client.publish(aula + topicTail, payload));

    QTRY_COMPARE(dashboard.model.readingsStatus(0).co2, state);
    // Its value is the last known one, shown whatever its state.
    QCOMPARE(dashboard.model.at(0).getCO2(), 1500.0f);
    QSignalSpy ticked(&dashboard.model, &RoomsModel::ticked);
    QVERIFY(ticked.wait(1000) && ticked.wait(1000));
    const QList<QByteArray> commands = fan.client.payloadsOn(aula + "fan/percentage/set");
    if (state == ReadingState::Measured) {
        QTRY_VERIFY(!fan.client.payloadsOn(aula + "fan/percentage/set").isEmpty());
    } else {
        // Old news moves no fan.
        QCOMPARE(commands, QList<QByteArray>());
        QCOMPARE(dashboard.model.at(0).getFanPercent(), 0);
    }
    if (state == ReadingState::Undated) {
        QCOMPARE(dashboard.model.readingsStatus(0).co2Reason,
            QStringLiteral("Último valor conocido, 1500 ppm, guardado por el broker: no se sabe cuándo se midió"));
        QVERIFY(dashboard.status.contains(QStringLiteral("1 sin fecha")));
        // A reconnection brings it again, and it stays what it was.
        broker.stop();
        QVERIFY2(broker.start(accountsWith(rules)), qPrintable(broker.errorString()));
        QTRY_COMPARE_WITH_TIMEOUT(dashboard.model.readingsStatus(0).co2, ReadingState::Disconnected, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(dashboard.model.readingsStatus(0).co2, ReadingState::Undated, 10000);
    }
}

void TestLiveElection::retainedFanCommandsAndFanStatesAreNotAdopted()
{
    START_BROKER_WITH_SHIPPED_RULES(broker);
    // A command left retained by a dashboard's account (as an older version
    // or a hand with mosquitto_pub might have done).
    Client someone;
    CONNECT(someone, broker.port(), "dashboard", dashboardPassword);
    QVERIFY(someone.client.subscribe(aula + "fan/percentage/set"));
    QVERIFY(someone.client.publish(aula + "fan/percentage/set", "80", true));
    Client sensor;
    CONNECT(sensor, broker.port(), "sensor-aula_1a", sensorPassword);
    Client fan;
    CONNECT(fan, broker.port(), "fan-aula_1a", fanPassword);

    Dashboard driver(broker.port(), QStringLiteral("dashboard"), false, 35);
    QVERIFY(driver.waitUntilDriving());
    Dashboard viewer(broker.port(), QStringLiteral("viewer"), true, 35);
    QTRY_VERIFY(viewer.status.contains(QStringLiteral("Conectado")));
    QSignalSpy ticked(&driver.model, &RoomsModel::ticked);
    QVERIFY(ticked.wait(1000) && ticked.wait(1000));
    // Somebody's old command is neither the fan's value nor sent again.
    QCOMPARE(driver.model.at(0).getFanPercent(), 35);
    QCOMPARE(viewer.model.at(0).getFanPercent(), 35);
    QCOMPARE(someone.client.payloadsOn(aula + "fan/percentage/set"), QList<QByteArray> {"80"});

    // What the fan says of itself is shown beside the commands, not taken.
    QVERIFY(fan.client.publish(aula + "fan/percentage/state", "40"));
    QTRY_VERIFY(driver.model.fanNote(0).startsWith(QStringLiteral("El ventilador informa 40 % (a las ")));
    QTRY_VERIFY(viewer.model.fanNote(0).startsWith(QStringLiteral("El ventilador informa 40 %")));
    QCOMPARE(driver.model.at(0).getFanPercent(), 35);

    // The driver's own commands: the viewer takes them, the driver does not
    // read them back, and the fan's report stays under the command.
    QVERIFY(sensor.client.publish(aula + "sensor/co2/state", "1500"));
    QTRY_COMPARE(viewer.model.at(0).getFanPercent(), 100);
    QTRY_COMPARE(driver.model.at(0).getFanPercent(), 100);
    QTRY_VERIFY(driver.model.fanNote(0).contains(QStringLiteral("\nEl ventilador informa 40 %")));
    QVERIFY(driver.model.fanNote(0).startsWith(QStringLiteral("Última orden: ")));
}

QTEST_GUILESS_MAIN(TestLiveElection)

#include "tst_liveelection.moc"
