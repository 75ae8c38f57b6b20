#include "driverclaim.h"
#include "co2bandcolor.h"
#include "contrast.h"
#include "eventlog.h"
#include "historyrecorder.h"
#include "historystore.h"
#include "liveoptions.h"
#include "liverooms.h"
#include "mainwindow.h"
#include "mosquittobroker.h"
#include "mqttconnection.h"
#include "historyread.h"
#include "mqtttestclient.h"
#include "room.h"
#include "roomchooser.h"
#include "readingsstatus.h"
#include "roomeditor.h"
#include "roomsmodel.h"
#include "sqlitehistorystore.h"
#include "testfiles.h"
#include "testrules.h"
#include "testwidgets.h"

#include <QAction>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>

#include <memory>

// The dashboard in live mode against a real broker that each test starts:
// readings in, fan commands out, hostile payloads, staleness, a broker that
// goes away, credentials, TLS and a view-only second dashboard.
class TestLive : public QObject
{
    Q_OBJECT

private slots:
    void readingsMoveTheFanAndCommandsGoOut();
    void aProportionalRampCommandsEachPercentageOnce();
    void jsonState();
    void hostilePayloads_data();
    void hostilePayloads();
    void theLogTellsWhatHappened();
    void staleRoomsHoldTheirFan();
    void quantityStates_data();
    void quantityStates();
    void aCo2OnlySensorNeverLowersTheFanThroughTemperature();
    void oldReadingsMakeARoomStale();
    void aDatedReadingGrowsOldByItsOwnTime();
    void reconnectsAndResendsTheFans();
    void alertIsRetainedAndPublishedAgainOnReconnect();
    void credentials_data();
    void credentials();
    void tls();
    void viewOnlyShowsAndPublishesNothing();
    void aSecondDrivingDashboardOnlyWatches();
    void twoTakingOverAtOnceSettleOnOne();
    void roomsWithoutIdOrSharingOne();
    void anEditedListIsJoinedAgain();
    void anAddedRoomCommandsNothing();
    void aRenameKeepsTheTopic();
    void theEditorWarnsOfATopicIdInUseOrEmpty_data();
    void theEditorWarnsOfATopicIdInUseOrEmpty();
    void aNameTooLongForATopicIsRefused();
    void fansOutOfRangeAreBroughtIn_data();
    void fansOutOfRangeAreBroughtIn();
    void withoutOptionsNoSocket();
};

namespace {

const QByteArray aula = "climate/aula_1a/";
const QByteArray laboratorio = "climate/laboratorio_de_quimica/";

// Two rooms whose one rule raises the fan above 1000 ppm and lowers it above
// 50 dB otherwise, and one whose name gives no topic id.
QByteArray roomFile(int initialFan = 0)
{
    QJsonArray rooms;
    for (const QString &name : {QStringLiteral("Aula 1A"), QStringLiteral("Laboratorio de Química"),
             QStringLiteral("¿?")}) {
        rooms.append(QJsonObject {
            {QStringLiteral("name"), name},
            {QStringLiteral("co2"), 400},
            {QStringLiteral("temp"), 21},
            {QStringLiteral("noise"), 30},
            {QStringLiteral("fan_percent"), initialFan},
            {QStringLiteral("rules"),
                QJsonArray {TestSupport::alwaysActiveRuleObject(1000, 100, -100, 50)}},
        });
    }
    return QJsonDocument(rooms).toJson();
}

LiveOptions optionsFor(const MosquittoBroker &broker)
{
    LiveOptions options;
    options.enabled = true;
    options.host = QStringLiteral("127.0.0.1");
    options.port = broker.port();
    return options;
}

QString statusText(MainWindow &window)
{
    return window.statusBar()->currentMessage();
}

// A window on the room file, live on the broker, and a client that plays the
// sensors and watches everything published.
struct LiveDashboard
{
    explicit LiveDashboard(const LiveOptions &options, const QByteArray &rooms = roomFile())
    {
        if (!files.isValid() || !files.writeRoomFile(rooms))
            return;
        window = std::make_unique<MainWindow>(nullptr);
        live = std::make_unique<LiveRooms>(window->roomsModel(), options);
        // As the program shows it.
        QObject::connect(live.get(), &LiveRooms::statusUpdated, window.get(), &MainWindow::showStatus);
        window->setTopicIdsShown(true);
    }

    bool watch(quint16 port)
    {
        return peer.connectTo(port) && peer.subscribe("#");
    }

    // Once the dashboard says it is online, its subscriptions are in place:
    // the broker handles one client's packets in order. Then it drives, or
    // watches another that does.
    bool startAndWaitUntilOnline()
    {
        live->start();
        return QTest::qWaitFor([this] {
            return peer.payloadsOn(live->statusTopic()).contains("online")
                && (live->isDriving() || statusText(*window).contains(QStringLiteral("otro panel")));
        });
    }

    QByteArray clientId() const { return live->connection()->settings().clientId.toUtf8(); }
    // Who the last claim the peer saw names; empty for none.
    QByteArray lastClaimHolder() const
    {
        const QList<QByteArray> claims = peer.payloadsOn("climate/_dashboard/driver");
        const std::optional<DriverClaim> claim
            = claims.isEmpty() ? std::nullopt : DriverClaim::fromPayload(claims.constLast());
        return claim ? claim->holder : QByteArray();
    }

    const room &roomAt(int row) const { return window->roomsModel()->at(row); }
    QWidget *panelAt(int row) const { return TestSupport::panelAt(*window, row); }
    QList<QByteArray> fanCommands(const QByteArray &roomTopic) const
    {
        return peer.payloadsOn(roomTopic + "fan/percentage/set");
    }
    // Empty while no command came.
    QByteArray lastFanCommand(const QByteArray &roomTopic) const
    {
        const QList<QByteArray> commands = fanCommands(roomTopic);
        return commands.isEmpty() ? QByteArray() : commands.constLast();
    }

    // Waits for n more ticks of the window.
    bool ticks(int n)
    {
        QSignalSpy spy(window->roomsModel(), &RoomsModel::ticked);
        return QTest::qWaitFor([&spy, n] { return spy.size() >= n; }, 5000);
    }

    TestSupport::WorkingDirectory files;
    MqttTestClient peer;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<LiveRooms> live;
};

#define START_BROKER_WITH(broker, options)                                                         \
    MosquittoBroker broker;                                                                        \
    QVERIFY2(broker.start(options), qPrintable(broker.errorString()))
#define START_BROKER(broker) START_BROKER_WITH(broker, MosquittoBroker::Options())

#define START_DASHBOARD(dashboard, broker, options)                                                \
    LiveDashboard dashboard(options);                                                              \
    QVERIFY(dashboard.window);                                                                     \
    QVERIFY2(dashboard.watch(broker.port()), qPrintable(dashboard.peer.errorString()));           \
    QVERIFY(dashboard.startAndWaitUntilOnline())

} // namespace

void TestLive::readingsMoveTheFanAndCommandsGoOut()
{
    START_BROKER(broker);
    LiveDashboard dashboard(optionsFor(broker), roomFile(35));
    QVERIFY(dashboard.window);
    QVERIFY(dashboard.watch(broker.port()));
    QVERIFY(dashboard.startAndWaitUntilOnline());
    // Before any reading no rule acts: the room file's fan value is no
    // command, at the start nor after ticks.
    QVERIFY(dashboard.ticks(5));
    QCOMPARE(dashboard.fanCommands(aula), QList<QByteArray>());
    QCOMPARE(dashboard.roomAt(0).getFanPercent(), 35);

    // 3000 ppm is a real reading, not clamped to the simulation's 2000.
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "3000"));
    QVERIFY(dashboard.peer.publish(aula + "sensor/temperature/state", "22.5"));
    QVERIFY(dashboard.peer.publish(aula + "sensor/noise/state", "40"));
    QTRY_COMPARE(dashboard.roomAt(0).getNoise(), 40.0f);
    QCOMPARE(dashboard.roomAt(0).getCO2(), 3000.0f);
    QCOMPARE(dashboard.roomAt(0).getTemp(), 22.5f);
    QTRY_COMPARE(dashboard.roomAt(0).getFanPercent(), 100);
    QTRY_COMPARE(dashboard.lastFanCommand(aula), QByteArray("100"));
    // One command per change, rising in steps of the rule, none retained.
    const QList<QByteArray> rising = dashboard.fanCommands(aula);
    QCOMPARE(rising.size(), 13);
    for (int i = 0; i < rising.size(); ++i)
        QCOMPARE(rising.at(i), QByteArray::number(40 + 5 * i));
    // The panel tells what was sent, when and by which rule; the status bar counts it.
    QWidget *panel = dashboard.panelAt(0);
    QLabel *percent = TestSupport::labelStartingWith(*panel, QStringLiteral("100%"));
    QVERIFY(percent);
    QTRY_VERIFY(percent->toolTip().startsWith(QStringLiteral("Última orden: 100 % a las ")));
    QVERIFY2(percent->toolTip().endsWith(QStringLiteral("por regla 1 (sube)")), qPrintable(percent->toolTip()));
    QTRY_VERIFY(statusText(*dashboard.window).contains(QStringLiteral("13 órdenes a los ventiladores en el último minuto")));
    for (const MqttTestClient::Message &message : dashboard.peer.messages()) {
        if (message.topic.endsWith("/fan/percentage/set"))
            QVERIFY(!message.retained);
    }
    // The readings stay in the window; the room file is not written.
    QCOMPARE(TestSupport::readFile(dashboard.files.filePath(QStringLiteral("test"))), roomFile(35));

    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "600"));
    QVERIFY(dashboard.peer.publish(aula + "sensor/noise/state", "75"));
    QTRY_COMPARE(dashboard.roomAt(0).getFanPercent(), 0);
    QTRY_COMPARE(dashboard.lastFanCommand(aula), QByteArray("0"));
    QCOMPARE(dashboard.fanCommands(aula).size(), 33);
    QVERIFY(percent->toolTip().endsWith(QStringLiteral("por regla 1 (baja)")));
    // The other room heard nothing and did nothing.
    QCOMPARE(dashboard.roomAt(1).getCO2(), 400.0f);
    QCOMPARE(dashboard.fanCommands(laboratorio), QList<QByteArray>());
}

void TestLive::aProportionalRampCommandsEachPercentageOnce()
{
    // 12.5 points a second is 1.25 a tick: the ramp earns fractions, and the
    // fan must still take each whole percentage once on its way. A hold of a
    // second lets the test turn the ramp round without waiting a minute.
    QJsonObject proportional = TestSupport::alwaysActiveRuleObject(2000, 40, 0, 100);
    proportional.insert(QStringLiteral("kind"), QStringLiteral("co2_proportional"));
    proportional.insert(QStringLiteral("co2_low"), 600);
    proportional.insert(QStringLiteral("co2_high"), 1200);
    proportional.insert(QStringLiteral("min_fan"), 20);
    proportional.insert(QStringLiteral("max_fan"), 80);
    proportional.insert(QStringLiteral("ramp_per_second"), 12.5);
    proportional.insert(QStringLiteral("min_hold_seconds"), 1);
    const QJsonArray rooms {QJsonObject {
        {QStringLiteral("name"), QStringLiteral("Aula 1A")},
        {QStringLiteral("fan_percent"), 20},
        {QStringLiteral("rules"), QJsonArray {proportional}},
    }};
    START_BROKER(broker);
    LiveDashboard dashboard(optionsFor(broker), QJsonDocument(rooms).toJson());
    QVERIFY(dashboard.window);
    QVERIFY(dashboard.watch(broker.port()));
    QVERIFY(dashboard.startAndWaitUntilOnline());
    QCOMPARE(dashboard.roomAt(0).getRule(0).kind, rule::Kind::Co2Proportional);

    // Every command a whole percentage, each one further on than the last:
    // no percentage twice, and none beyond what the time allows.
    const auto expectRamp = [&](int from, int to) {
        QTRY_COMPARE_WITH_TIMEOUT(dashboard.lastFanCommand(aula), QByteArray::number(to), 15000);
        const QList<QByteArray> commands = dashboard.fanCommands(aula);
        QVERIFY(!commands.isEmpty());
        int previous = from;
        for (const QByteArray &command : commands) {
            bool whole = false;
            const int fan = command.toInt(&whole);
            QVERIFY2(whole, command.constData());
            const int step = to > from ? fan - previous : previous - fan;
            QVERIFY2(step >= 1 && step <= 13,
                qPrintable(QStringLiteral("%1 after %2").arg(fan).arg(previous)));
            previous = fan;
        }
        // At 1.25 points a tick, most ticks move the fan one point.
        QVERIFY2(commands.size() >= std::abs(to - from) / 2,
            qPrintable(QString::number(commands.size())));
    };

    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1200"));
    expectRamp(20, 80);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(dashboard.roomAt(0).getFanPercent(), 80);
    // At its target the fan is left alone.
    QVERIFY(dashboard.ticks(5));
    QCOMPARE(dashboard.fanCommands(aula).constLast(), QByteArray("80"));
    const qsizetype rising = dashboard.fanCommands(aula).size();

    dashboard.peer.clear();
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "600"));
    expectRamp(80, 20);
    if (QTest::currentTestFailed())
        return;
    // For the record: a threshold rule sends a command on every tick it acts.
    qInfo("%lld commands up from 20 to 80, %lld down again", qint64(rising),
        qint64(dashboard.fanCommands(aula).size()));
}

void TestLive::jsonState()
{
    START_BROKER(broker);
    START_DASHBOARD(dashboard, broker, optionsFor(broker));

    QVERIFY(dashboard.peer.publish(
        laboratorio + "state", R"({"co2": 1800.5, "temperature": 19, "noise": 45.25})"));
    QTRY_COMPARE(dashboard.roomAt(1).getCO2(), 1800.5f);
    QCOMPARE(dashboard.roomAt(1).getTemp(), 19.0f);
    QCOMPARE(dashboard.roomAt(1).getNoise(), 45.25f);
    QTRY_COMPARE(dashboard.lastFanCommand(laboratorio), QByteArray("100"));

    // A member left out keeps its reading.
    QVERIFY(dashboard.peer.publish(laboratorio + "state", R"({"noise": 60})"));
    QTRY_COMPARE(dashboard.roomAt(1).getNoise(), 60.0f);
    QCOMPARE(dashboard.roomAt(1).getCO2(), 1800.5f);
    QCOMPARE(dashboard.live->rejectedPayloads(), 0u);
}

void TestLive::hostilePayloads_data()
{
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<QByteArray>("payload");
    // Larger than the dashboard takes from the broker: dropped there, never read.
    QTest::addColumn<bool>("droppedByBroker");

    const QByteArray co2 = "sensor/co2/state";
    const QByteArray state = "state";
    QTest::newRow("empty") << co2 << QByteArray() << false;
    QTest::newRow("text") << co2 << QByteArray("high") << false;
    QTest::newRow("nan") << co2 << QByteArray("nan") << false;
    QTest::newRow("inf") << co2 << QByteArray("inf") << false;
    QTest::newRow("1e999") << co2 << QByteArray("1e999") << false;
    QTest::newRow("hex") << co2 << QByteArray("0x5DC") << false;
    QTest::newRow("300 KB") << co2 << QByteArray(300 * 1024, '9') << true;
    QTest::newRow("quoted number") << co2 << QByteArray("\"1500\"") << false;
    QTest::newRow("invalid UTF-8") << co2 << QByteArray("\xc3\x28\xff") << false;
    QTest::newRow("out of bounds") << co2 << QByteArray("-40") << false;
    QTest::newRow("JSON empty") << state << QByteArray() << false;
    QTest::newRow("JSON broken") << state << QByteArray(R"({"co2": 1500)") << false;
    QTest::newRow("JSON quoted number") << state << QByteArray(R"({"co2": "1500"})") << false;
    QTest::newRow("JSON nan as text") << state << QByteArray(R"({"co2": NaN})") << false;
    QTest::newRow("JSON 1e999") << state << QByteArray(R"({"co2": 1e999})") << false;
    QTest::newRow("JSON invalid UTF-8") << state << QByteArray("{\"co2\": 1500, \"\xff\": 1}") << false;
    QTest::newRow("JSON 300 KB")
        << state << (QByteArray(R"({"co2": 1500, "x": ")") + QByteArray(300 * 1024, 'x') + "\"}") << true;
    QTest::newRow("JSON time without an offset")
        << state << QByteArray(R"({"co2": 1500, "time": "2026-12-21T10:32:05"})") << false;
    // Further ahead than --stale-after (120 s): a clock that says nothing true.
    QTest::newRow("JSON time a day ahead")
        << state
        << QByteArray(R"({"co2": 1500, "time": )")
            + QByteArray::number(QDateTime::currentSecsSinceEpoch() + 86400) + '}'
        << false;
    QTest::newRow("fan state above 100") << QByteArray("fan/percentage/state") << QByteArray("150") << false;
    QTest::newRow("status neither online nor offline") << QByteArray("status") << QByteArray("maybe") << false;
    QTest::newRow("just over 4 KB") << co2 << QByteArray(4097, '9') << false;
}

void TestLive::hostilePayloads()
{
    QFETCH(QByteArray, tail);
    QFETCH(QByteArray, payload);
    QFETCH(bool, droppedByBroker);

    START_BROKER(broker);
    START_DASHBOARD(dashboard, broker, optionsFor(broker));
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "700"));
    QTRY_COMPARE(dashboard.roomAt(0).getCO2(), 700.0f);

    QVERIFY(dashboard.peer.publish(aula + tail, payload));
    if (droppedByBroker) {
        // What comes after it arrives; it never did.
        QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1500"));
        QTRY_COMPARE(dashboard.roomAt(0).getCO2(), 1500.0f);
        QCOMPARE(dashboard.live->rejectedPayloads(), 0u);
        return;
    }
    QTRY_COMPARE(dashboard.live->rejectedPayloads(), 1u);
    QTRY_VERIFY(statusText(*dashboard.window).contains(QStringLiteral("1 mensaje rechazado")));
    QCOMPARE(dashboard.roomAt(0).getCO2(), 700.0f);
    // Topics of rooms the dashboard does not know are ignored, not counted.
    QVERIFY(dashboard.peer.publish("climate/unknown_room/" + tail, payload));

    // It goes on taking good readings.
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1500"));
    QTRY_COMPARE(dashboard.roomAt(0).getCO2(), 1500.0f);
    QTRY_COMPARE(dashboard.roomAt(0).getFanPercent(), 100);
    QCOMPARE(dashboard.live->rejectedPayloads(), 1u);
}

// What the log window shows: a refused payload with its topic and reason,
// the alarm, the fan's command, the broker lost and why.
void TestLive::theLogTellsWhatHappened()
{
    EventLog log;
    log.install();
    const auto logged = [&log](const QString &category, const QStringList &parts) {
        for (const EventLog::Event &event : log.events()) {
            bool all = event.category == category;
            for (const QString &part : parts)
                all = all && event.text.contains(part);
            if (all)
                return true;
        }
        return false;
    };
    START_BROKER(broker);
    START_DASHBOARD(dashboard, broker, optionsFor(broker));
    QTRY_VERIFY(logged(QStringLiteral("climate.live"),
        {QStringLiteral("Conectado a 127.0.0.1:%1").arg(broker.port())}));

    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "mucho"));
    QTRY_VERIFY(logged(QStringLiteral("climate.live.payloads"),
        {QStringLiteral("«climate/aula_1a/sensor/co2/state»"), QStringLiteral("no es un número entre")}));
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", QByteArray(4097, '1')));
    QTRY_VERIFY(logged(QStringLiteral("climate.live.payloads"), {QStringLiteral("mide 4097 bytes")}));

    // (The CO2 alarms log under climate.alarm, after their delay: tst_co2alarm.)
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1500"));
    // Told once the ramp has settled, with how many commands it took.
    QTRY_COMPARE(dashboard.lastFanCommand(aula), QByteArray("100"));
    QTRY_VERIFY(logged(QStringLiteral("climate.live.fans"),
        {QStringLiteral("Ventilador de «Aula 1A» (aula_1a): 100 %")}));

    broker.kill();
    QTRY_VERIFY(logged(QStringLiteral("climate.live"),
        {QStringLiteral("Sin conexión con 127.0.0.1:%1: ").arg(broker.port())}));
    QTRY_VERIFY_WITH_TIMEOUT(logged(QStringLiteral("climate.live"),
                                 {QStringLiteral("conexión rechazada; reintentando en")}),
        10000);
}

void TestLive::staleRoomsHoldTheirFan()
{
    START_BROKER(broker);
    LiveDashboard dashboard(optionsFor(broker), roomFile(40));
    QVERIFY(dashboard.window);
    QVERIFY(dashboard.watch(broker.port()));
    QVERIFY(dashboard.startAndWaitUntilOnline());
    QWidget *panel = dashboard.panelAt(0);
    QVERIFY(panel);
    QLabel *co2Label = TestSupport::labelStartingWith(*panel, TestSupport::co2Prefix);
    QVERIFY(co2Label);

    // Before its first reading a room is stale: its rules do not run.
    QVERIFY(dashboard.ticks(3));
    QCOMPARE(dashboard.roomAt(0).getFanPercent(), 40);
    QVERIFY(!co2Label->isEnabled());
    QVERIFY(co2Label->toolTip().contains(QStringLiteral("Aún no hay lecturas")));
    QCOMPARE(co2Label->text(), TestSupport::co2Prefix + QStringLiteral("— sin lecturas"));
    QTRY_VERIFY(statusText(*dashboard.window).contains(QStringLiteral("3 salas sin lecturas recientes")));

    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1500"));
    QTRY_VERIFY(co2Label->isEnabled());
    // Measured: the tip names the reading's band, no longer why it is unknown.
    QCOMPARE(co2Label->toolTip(), QStringLiteral("Aire: Mala (más de 1400 ppm)"));
    QTRY_VERIFY(dashboard.roomAt(0).getFanPercent() > 50);

    // The sensor says it is gone: the fan holds where it is.
    QVERIFY(dashboard.peer.publish(aula + "status", "offline", true));
    QTRY_VERIFY(!co2Label->isEnabled());
    const int held = dashboard.roomAt(0).getFanPercent();
    QVERIFY(dashboard.ticks(5));
    QCOMPARE(dashboard.roomAt(0).getFanPercent(), held);
    QVERIFY(co2Label->toolTip().contains(QStringLiteral("desconectado")));
    // Unknown while the sensor is off, and said so beside it.
    QCOMPARE(co2Label->text(), TestSupport::co2Prefix + QStringLiteral("— sensor apagado"));

    // Back online: the fan's value is sent again at once, and the rules resume.
    const int commandsBefore = int(dashboard.fanCommands(aula).size());
    QVERIFY(dashboard.peer.publish(aula + "status", "online", true));
    QTRY_VERIFY(dashboard.fanCommands(aula).size() > commandsBefore);
    QCOMPARE(dashboard.fanCommands(aula).at(commandsBefore), QByteArray::number(held));
    QTRY_COMPARE(dashboard.roomAt(0).getFanPercent(), 100);
}

namespace {

// What becomes of the one reading a room's sensor sent.
enum class After { NothingSent, StaysFresh, GrowsOld, SensorOff, BrokerGone };

// A history file beside the room file that follows the dashboard's rooms.
std::unique_ptr<HistoryRecorder> recorderFor(LiveDashboard &dashboard)
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const QString path = dashboard.files.path() + QStringLiteral("/history.sqlite");
    auto recorder = std::make_unique<HistoryRecorder>(
        [path, nowMs](QString *error, int *) -> std::unique_ptr<HistoryStore> {
            return SqliteHistoryStore::openFile(path, nowMs / 1000, error);
        },
        10);
    QObject::connect(recorder.get(), &HistoryRecorder::openFailed, recorder.get(),
        [](const QString &error) { qWarning("%s", qPrintable(error)); });
    recorder->follow(dashboard.window->roomsModel());
    return recorder;
}

// The raw samples of a room, read in the recorder's thread once the history
// has given the room its id.
QVector<HistorySample> recordedSamples(HistoryRecorder &recorder, int row, qint64 from, qint64 to)
{
    if (!QTest::qWaitFor([&] { return recorder.roomId(row) >= 0; }))
        return {};
    const qint64 id = recorder.roomId(row);
    return TestSupport::readHistory<QVector<HistorySample>>(*recorder.history(),
        [=](HistoryStore &store) { return store.samples(id, from, to, HistoryResolution::Raw); });
}

} // namespace

void TestLive::quantityStates_data()
{
    QTest::addColumn<After>("after");
    QTest::addColumn<ReadingState>("state");
    // The CO2 label after its prefix.
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("counted");
    // Whether the rule on CO2 moves the fan, and the CO2 goes into the history.
    QTest::addColumn<bool>("measured");

    QTest::newRow("never read") << After::NothingSent << ReadingState::NoReadingYet
                                << QStringLiteral("— sin lecturas") << QStringLiteral("(3 sin lecturas)")
                                << false;
    QTest::newRow("fresh") << After::StaysFresh << ReadingState::Measured << QStringLiteral("1500")
                           << QStringLiteral("2 salas sin lecturas recientes (2 sin lecturas)") << true;
    QTest::newRow("older than --stale-after")
        << After::GrowsOld << ReadingState::Stale << QStringLiteral("— antigua")
        << QStringLiteral("(2 sin lecturas, 1 antigua)") << false;
    QTest::newRow("sensor said offline")
        << After::SensorOff << ReadingState::SensorOffline << QStringLiteral("— sensor apagado")
        << QStringLiteral("(2 sin lecturas, 1 con el sensor apagado)") << false;
    // At once, not --stale-after later.
    QTest::newRow("broker gone") << After::BrokerGone << ReadingState::Disconnected
                                 << QStringLiteral("— desconectado")
                                 << QStringLiteral("(1 sin lecturas, 2 desconectadas)") << false;
}

void TestLive::quantityStates()
{
    QFETCH(After, after);
    QFETCH(ReadingState, state);
    QFETCH(QString, shown);
    QFETCH(QString, counted);
    QFETCH(bool, measured);

    START_BROKER(broker);
    LiveOptions options = optionsFor(broker);
    options.staleAfterSeconds = after == After::GrowsOld ? 0.3 : 3600;
    // The fan at 40 until the rule on CO2 moves it.
    LiveDashboard dashboard(options, roomFile(40));
    QVERIFY(dashboard.window);
    QVERIFY(dashboard.watch(broker.port()));
    QVERIFY(dashboard.startAndWaitUntilOnline());
    const RoomsModel *model = dashboard.window->roomsModel();

    if (after != After::NothingSent) {
        QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1500"));
        QTRY_COMPARE(dashboard.roomAt(0).getCO2(), 1500.0f);
    }
    if (after == After::SensorOff)
        QVERIFY(dashboard.peer.publish(aula + "status", "offline"));
    if (after == After::BrokerGone)
        broker.kill();
    QTRY_COMPARE(model->readingsStatus(0).co2, state);
    // The sensor sent CO2 alone: the room file's temperature and noise are no readings.
    QCOMPARE(model->readingsStatus(0).temperature,
        after == After::StaysFresh || after == After::GrowsOld ? ReadingState::NoReadingYet : state);

    // Recording from now on, into a real SQLite file.
    const std::unique_ptr<HistoryRecorder> recorder = recorderFor(dashboard);
    QVERIFY(recorder);
    const int fanBefore = dashboard.roomAt(0).getFanPercent();
    QVERIFY(dashboard.ticks(5));
    const int fanAfter = dashboard.roomAt(0).getFanPercent();
    if (measured)
        QVERIFY(fanAfter > fanBefore || fanBefore == 100);
    else
        QCOMPARE(fanAfter, fanBefore);

    QLabel *co2Label = TestSupport::labelStartingWith(*dashboard.panelAt(0), TestSupport::co2Prefix);
    QVERIFY(co2Label);
    QTRY_COMPARE(co2Label->text(), TestSupport::co2Prefix + shown);
    QCOMPARE(co2Label->isEnabled(), measured);
    // Measured, the tip names the band; unknown, it says why.
    QCOMPARE(co2Label->toolTip().startsWith(QStringLiteral("Aire: ")), measured);
    if (!measured) {
        // Greyed, not in the colour of a band, and still readable on the window.
        const QColor greyed = co2Label->palette().color(QPalette::Disabled, QPalette::WindowText);
        QVERIFY(contrastRatio(greyed, co2Label->palette().color(QPalette::Window)) >= 4.5);
        for (const Co2Band band : {Co2Band::Good, Co2Band::Moderate, Co2Band::Poor, Co2Band::Bad})
            QVERIFY(co2Label->palette().color(QPalette::WindowText) != co2BandColor(band));
    }
    QTRY_VERIFY2(statusText(*dashboard.window).contains(counted), qPrintable(statusText(*dashboard.window)));

    recorder->flush(QDateTime::currentMSecsSinceEpoch());
    const qint64 from = QDateTime::currentSecsSinceEpoch() - 60;
    const qint64 to = from + 120;
    const QVector<HistorySample> samples = recordedSamples(*recorder, 0, from, to);
    if (!measured) {
        QVERIFY(samples.isEmpty());
    } else {
        QVERIFY(!samples.isEmpty());
        for (const HistorySample &sample : samples) {
            QCOMPARE(sample.co2.mean, 1500.0);
            QVERIFY(!sample.temp.isMeasured());
            QVERIFY(!sample.noise.isMeasured());
        }
    }
    // The room that never heard from its sensor is in no sample either.
    QVERIFY(recordedSamples(*recorder, 1, from, to).isEmpty());
}

void TestLive::aCo2OnlySensorNeverLowersTheFanThroughTemperature()
{
    START_BROKER(broker);
    // 0 °C in the file, below the rule's minimum of 18: it would lower the fan.
    QJsonArray rooms {QJsonObject {
        {QStringLiteral("name"), QStringLiteral("Aula 1A")},
        {QStringLiteral("co2"), 400},
        {QStringLiteral("temp"), 0},
        {QStringLiteral("noise"), 30},
        {QStringLiteral("fan_percent"), 50},
        {QStringLiteral("rules"), QJsonArray {TestSupport::alwaysActiveRuleObject(1000, 100, 18, 90)}},
    }};
    LiveDashboard dashboard(optionsFor(broker), QJsonDocument(rooms).toJson());
    QVERIFY(dashboard.window);
    QVERIFY(dashboard.watch(broker.port()));
    QVERIFY(dashboard.startAndWaitUntilOnline());

    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "600"));
    QTRY_COMPARE(dashboard.window->roomsModel()->readingsStatus(0).co2, ReadingState::Measured);
    QVERIFY(dashboard.ticks(5));
    QCOMPARE(dashboard.roomAt(0).getFanPercent(), 50);
    // Too much CO2 still raises it: the rule's test on a measured quantity acts.
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1500"));
    QTRY_VERIFY(dashboard.roomAt(0).getFanPercent() > 50);
    // A measured cold room lowers it, as the rule says.
    QVERIFY(dashboard.peer.publish(aula + "state", R"({"co2": 600, "temperature": 10})"));
    const int raised = dashboard.roomAt(0).getFanPercent();
    QTRY_VERIFY(dashboard.roomAt(0).getFanPercent() < raised);
}

void TestLive::oldReadingsMakeARoomStale()
{
    START_BROKER(broker);
    LiveOptions options = optionsFor(broker);
    options.staleAfterSeconds = 0.5;
    START_DASHBOARD(dashboard, broker, options);
    QLabel *co2Label
        = TestSupport::labelStartingWith(*dashboard.panelAt(0), TestSupport::co2Prefix);
    QVERIFY(co2Label);

    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1500"));
    QTRY_VERIFY(dashboard.roomAt(0).getFanPercent() > 0);
    // No more readings: within a moment the fan stops short of 100 and holds.
    QTRY_VERIFY(!co2Label->isEnabled());
    const int held = dashboard.roomAt(0).getFanPercent();
    QVERIFY(held < 100);
    QVERIFY(dashboard.ticks(5));
    QCOMPARE(dashboard.roomAt(0).getFanPercent(), held);
    QVERIFY(co2Label->toolTip().contains(QStringLiteral("Lecturas antiguas")));
    QCOMPARE(co2Label->text(), TestSupport::co2Prefix + QStringLiteral("— antigua"));
}

void TestLive::aDatedReadingGrowsOldByItsOwnTime()
{
    START_BROKER(broker);
    LiveOptions options = optionsFor(broker);
    options.staleAfterSeconds = 30;
    START_DASHBOARD(dashboard, broker, options);
    const RoomsModel *model = dashboard.window->roomsModel();

    // A fresh reading first: nothing grows old for 30 s. Then one that says
    // it was measured 29 s ago, which grows old in a second, not in 30.
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "800"));
    QTRY_COMPARE(model->readingsStatus(0).co2, ReadingState::Measured);
    const QString measured
        = QDateTime::currentDateTimeUtc().addSecs(-29).toString(Qt::ISODateWithMs);
    QVERIFY(dashboard.peer.publish(
        laboratorio + "state", QStringLiteral(R"({"co2": 900, "time": "%1"})").arg(measured).toUtf8()));
    QTRY_COMPARE(model->readingsStatus(1).co2, ReadingState::Measured);
    QTRY_COMPARE_WITH_TIMEOUT(model->readingsStatus(1).co2, ReadingState::Stale, 10000);
    QCOMPARE(model->readingsStatus(0).co2, ReadingState::Measured);
    QTRY_VERIFY2(statusText(*dashboard.window).contains(QStringLiteral("1 antigua")),
        qPrintable(statusText(*dashboard.window)));
}

void TestLive::reconnectsAndResendsTheFans()
{
    START_BROKER(broker);
    LiveDashboard dashboard(optionsFor(broker), roomFile(35));
    QVERIFY(dashboard.window);
    QVERIFY(dashboard.watch(broker.port()));
    QVERIFY(dashboard.startAndWaitUntilOnline());
    const QString connected = QStringLiteral("Conectado a 127.0.0.1:%1").arg(broker.port());
    QTRY_VERIFY(statusText(*dashboard.window).startsWith(connected));
    // Only the classroom's fan is commanded in this run.
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1500"));
    QTRY_COMPARE(dashboard.lastFanCommand(aula), QByteArray("100"));

    broker.kill();
    const QString away = QStringLiteral("Sin conexión con 127.0.0.1:%1: ").arg(broker.port());
    QTRY_VERIFY(statusText(*dashboard.window).startsWith(away));
    // Lost first, then refused by a port where nothing listens.
    QTRY_VERIFY_WITH_TIMEOUT(statusText(*dashboard.window)
                                 .startsWith(away + QStringLiteral("conexión rechazada; reintentando en ")),
        10000);
    // Retried and refused until the next try is seconds away, so that the
    // watching client is there before the dashboard comes back.
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.live->connection()->secondsUntilRetry() >= 2, 10000);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttTestClient after;
    QVERIFY2(after.connectTo(broker.port()) && after.subscribe("#"), qPrintable(after.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(statusText(*dashboard.window).startsWith(connected), 20000);
    // The commanded fan's value goes out again; the laboratory's, never
    // commanded, does not: 35 % is the room file's, not a rule's.
    QTRY_COMPARE(after.payloadsOn(aula + "fan/percentage/set"), QList<QByteArray> {"100"});
    QVERIFY(dashboard.ticks(5));
    QCOMPARE(after.payloadsOn(laboratorio + "fan/percentage/set"), QList<QByteArray>());
    // The subscriptions hold again.
    QTRY_VERIFY(after.publish(laboratorio + "sensor/co2/state", "1500")
        && dashboard.roomAt(1).getCO2() == 1500.0f);
    QTRY_COMPARE(after.payloadsOn(laboratorio + "fan/percentage/set").value(12), QByteArray("100"));
    QCOMPARE(after.payloadsOn(laboratorio + "fan/percentage/set").constFirst(), QByteArray("40"));
}

namespace {

// What a client that subscribes now is told of the topic: its retained message.
QList<MqttTestClient::Message> retainedOn(quint16 port, const QByteArray &topic)
{
    MqttTestClient late;
    if (!late.connectTo(port) || !late.subscribe(topic))
        return {};
    // Nothing may come, which the caller's comparison then says.
    if (!QTest::qWaitFor([&late] { return !late.messages().isEmpty(); }, 2000))
        return {};
    return late.messages();
}

} // namespace

void TestLive::alertIsRetainedAndPublishedAgainOnReconnect()
{
    START_BROKER(broker);
    LiveOptions options = optionsFor(broker);
    options.alarms.delayMs = 300;
    LiveDashboard dashboard(options);
    QVERIFY(dashboard.window);
    QVERIFY(dashboard.watch(broker.port()));
    QVERIFY(dashboard.startAndWaitUntilOnline());
    const QByteArray aulaAlert = aula + "alert/state";
    // Driving, it says at once that no room is in alarm, replacing whatever
    // an earlier run left retained; the room without an id has no topic.
    QTRY_COMPARE(dashboard.peer.payloadsOn(aulaAlert), QList<QByteArray> {"OFF"});
    QTRY_COMPARE(dashboard.peer.payloadsOn(laboratorio + "alert/state"), QList<QByteArray> {"OFF"});

    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1500"));
    QTRY_COMPARE(dashboard.peer.payloadsOn(aulaAlert), (QList<QByteArray> {"OFF", "ON"}));
    QList<MqttTestClient::Message> retained = retainedOn(broker.port(), aulaAlert);
    QCOMPARE(retained.size(), 1);
    QCOMPARE(retained.at(0).payload, QByteArray("ON"));
    QVERIFY(retained.at(0).retained);
    // Published when it changes, not on every tick.
    QVERIFY(dashboard.ticks(5));
    QCOMPARE(dashboard.peer.payloadsOn(aulaAlert).size(), 2);

    // A broker that lost what it retained hears it again on the reconnection.
    broker.kill();
    QTRY_VERIFY_WITH_TIMEOUT(dashboard.live->connection()->secondsUntilRetry() >= 2, 10000);
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttTestClient after;
    QVERIFY2(after.connectTo(broker.port()) && after.subscribe("#"), qPrintable(after.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(after.payloadsOn(aulaAlert).contains("ON"), 20000);

    QTRY_VERIFY(after.publish(aula + "sensor/co2/state", "1250")
        && dashboard.roomAt(0).getCO2() == 1250.0f);
    QTRY_COMPARE(after.payloadsOn(aulaAlert).constLast(), QByteArray("OFF"));
    retained = retainedOn(broker.port(), aulaAlert);
    QCOMPARE(retained.size(), 1);
    QCOMPARE(retained.at(0).payload, QByteArray("OFF"));

    // A room removed in alarm takes its alarm with it, and says so.
    const QByteArray laboratorioAlert = laboratorio + "alert/state";
    QVERIFY(after.publish(laboratorio + "sensor/co2/state", "1600"));
    QTRY_COMPARE(after.payloadsOn(laboratorioAlert).constLast(), QByteArray("ON"));
    dashboard.window->roomsModel()->removeRoom(1);
    QTRY_COMPARE(after.payloadsOn(laboratorioAlert).constLast(), QByteArray("OFF"));
}

void TestLive::credentials_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("status");

    QTest::newRow("right password") << QStringLiteral("pässwörd") << QStringLiteral("Conectado a ");
    QTest::newRow("wrong password") << QStringLiteral("wrong")
                                    << QStringLiteral(": usuario o contraseña rechazados; reintentando en");
}

void TestLive::credentials()
{
    QFETCH(QString, password);
    QFETCH(QString, status);

    MosquittoBroker::Options brokerOptions;
    brokerOptions.user = QStringLiteral("ventilation");
    brokerOptions.password = QStringLiteral("pässwörd");
    START_BROKER_WITH(broker, brokerOptions);
    LiveOptions options = optionsFor(broker);
    options.user = brokerOptions.user;
    options.password = password;
    LiveDashboard dashboard(options);
    QVERIFY(dashboard.window);
    dashboard.live->start();
    QTRY_VERIFY(statusText(*dashboard.window).contains(status));
    // A refused dashboard goes on trying; the password is never shown.
    QTRY_VERIFY(statusText(*dashboard.window).contains(QStringLiteral("reintentando en"))
        || status.startsWith(QStringLiteral("Conectado")));
    QVERIFY(!statusText(*dashboard.window).contains(password));
}

void TestLive::tls()
{
    MosquittoBroker::Options brokerOptions;
    brokerOptions.tls = true;
    brokerOptions.requireClientCertificate = true;
    START_BROKER_WITH(broker, brokerOptions);
    LiveOptions options = optionsFor(broker);
    options.caFile = broker.caFile();
    options.certFile = broker.clientCertFile();
    options.keyFile = broker.clientKeyFile();
    LiveDashboard dashboard(options);
    QVERIFY(dashboard.window);
    dashboard.live->start();
    QTRY_COMPARE(dashboard.live->connection()->state(), MqttConnection::State::Connected);
}

void TestLive::viewOnlyShowsAndPublishesNothing()
{
    START_BROKER(broker);
    LiveOptions options = optionsFor(broker);
    options.viewOnly = true;
    // An alarm raised at once: the viewer shows it and publishes no alert.
    options.alarms.delayMs = 0;
    LiveDashboard viewer(options, roomFile(10));
    QVERIFY(viewer.window);
    QVERIFY(viewer.watch(broker.port()));
    viewer.live->start();
    QTRY_VERIFY(statusText(*viewer.window).contains(QStringLiteral("solo vista")));
    QTRY_COMPARE(viewer.live->connection()->state(), MqttConnection::State::Connected);
    // With no driving dashboard on the broker, it says so.
    QTRY_VERIFY(statusText(*viewer.window).contains(QStringLiteral("Nadie maneja los ventiladores")));

    // It shows the readings, runs no rule, and shows the driver's commands.
    QTRY_VERIFY(viewer.peer.publish(aula + "sensor/co2/state", "1500")
        && viewer.roomAt(0).getCO2() == 1500.0f);
    QVERIFY(viewer.ticks(5));
    QCOMPARE(viewer.roomAt(0).getFanPercent(), 10);
    QCOMPARE(viewer.window->roomsModel()->alarmState(0), AlarmState::On);
    QVERIFY(viewer.peer.publish(aula + "fan/percentage/set", "65"));
    QTRY_COMPARE(viewer.roomAt(0).getFanPercent(), 65);
    QVERIFY(viewer.ticks(5));
    QCOMPARE(viewer.roomAt(0).getFanPercent(), 65);

    // Everything the broker carried came from the test's own client.
    for (const MqttTestClient::Message &message : viewer.peer.messages()) {
        QVERIFY2(message.topic == aula + "sensor/co2/state"
                || (message.topic == aula + "fan/percentage/set" && message.payload == "65"),
            message.topic.constData());
    }
}

void TestLive::aSecondDrivingDashboardOnlyWatches()
{
    START_BROKER(broker);
    START_DASHBOARD(first, broker, optionsFor(broker));
    QVERIFY(first.live->isDriving());

    // Started without --view-only on the same broker, it finds the standing
    // claim and only watches: no rule of its own moves a fan.
    LiveDashboard second(optionsFor(broker), roomFile(20));
    QVERIFY(second.window);
    second.live->start();
    QTRY_VERIFY(statusText(*second.window).contains(QStringLiteral("otro panel maneja los ventiladores")));
    QVERIFY(!second.live->isDriving());
    QVERIFY(first.live->isDriving());

    QVERIFY(first.peer.publish(aula + "sensor/co2/state", "1500"));
    QTRY_COMPARE(first.roomAt(0).getFanPercent(), 100);
    // The second shows the first one's commands, and sends none: every
    // command on the topic is one of the first's rising steps.
    QTRY_COMPARE(second.roomAt(0).getFanPercent(), 100);
    QCOMPARE(second.roomAt(0).getCO2(), 1500.0f);
    QList<QByteArray> expected;
    for (int percent = 5; percent <= 100; percent += 5)
        expected.append(QByteArray::number(percent));
    QCOMPARE(first.fanCommands(aula), expected);

    // Somebody empties the driver's status (or a will of its earlier
    // session comes late): the driver answers it, and nobody takes over.
    QVERIFY(first.peer.publish(first.live->statusTopic(), "", true));
    QTRY_COMPARE(first.peer.payloadsOn(first.live->statusTopic()).constLast(), QByteArray("online"));
    QVERIFY(second.ticks(15));
    QVERIFY(first.live->isDriving());
    QVERIFY(!second.live->isDriving());

    // The first stops cleanly: its claim is emptied and it says offline, and
    // the second takes over within 2 s, sending nothing a rule did not move.
    first.live.reset();
    QTRY_VERIFY_WITH_TIMEOUT(second.live->isDriving(), 2000);
    QTRY_COMPARE(first.lastClaimHolder(), second.clientId());
    QTRY_COMPARE(first.peer.payloadsOn(second.live->statusTopic()).constLast(), QByteArray("online"));
    QVERIFY(second.ticks(5));
    QCOMPARE(first.fanCommands(aula), expected);
    QVERIFY(!statusText(*second.window).contains(QStringLiteral("solo vista")));

    // A newcomer finds the second driving.
    LiveDashboard third(optionsFor(broker));
    QVERIFY(third.window);
    third.live->start();
    QTRY_VERIFY(statusText(*third.window).contains(QStringLiteral("otro panel maneja los ventiladores")));
    QVERIFY(second.live->isDriving());
}

void TestLive::twoTakingOverAtOnceSettleOnOne()
{
    START_BROKER(broker);
    START_DASHBOARD(driver, broker, optionsFor(broker));
    std::vector<std::unique_ptr<LiveDashboard>> watchers;
    for (int i = 0; i < 3; ++i) {
        watchers.push_back(std::make_unique<LiveDashboard>(optionsFor(broker)));
        QVERIFY(watchers.back()->window);
        watchers.back()->live->start();
        QTRY_VERIFY(statusText(*watchers.back()->window).contains(QStringLiteral("otro panel maneja")));
    }
    // All of them see the driver go at the same moment.
    driver.live.reset();
    const auto drivers = [&watchers] {
        return std::count_if(watchers.cbegin(), watchers.cend(),
            [](const std::unique_ptr<LiveDashboard> &w) { return w->live->isDriving(); });
    };
    QTRY_COMPARE_WITH_TIMEOUT(drivers(), 1, 2000);
    // And it stays one: the claim names it, the others watch.
    QVERIFY(watchers.front()->ticks(5));
    QCOMPARE(drivers(), 1);
    for (const auto &w : watchers) {
        if (w->live->isDriving()) {
            QTRY_COMPARE(driver.lastClaimHolder(), w->clientId());
        } else {
            QTRY_VERIFY(statusText(*w->window).contains(QStringLiteral("otro panel maneja")));
        }
    }
}

void TestLive::roomsWithoutIdOrSharingOne()
{
    START_BROKER(broker);
    QJsonArray rooms = QJsonDocument::fromJson(roomFile()).array();
    // A second room named so that it has the same id as the first.
    QJsonObject twin = rooms.at(0).toObject();
    twin.insert(QStringLiteral("name"), QStringLiteral("AULA  1a"));
    rooms.append(twin);
    LiveDashboard dashboard(optionsFor(broker), QJsonDocument(rooms).toJson());
    QVERIFY(dashboard.window);
    QVERIFY(dashboard.watch(broker.port()));
    QVERIFY(dashboard.startAndWaitUntilOnline());

    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1200"));
    QTRY_COMPARE(dashboard.roomAt(3).getCO2(), 1200.0f);
    QCOMPARE(dashboard.roomAt(0).getCO2(), 1200.0f);
    QTRY_VERIFY(statusText(*dashboard.window).contains(QStringLiteral("1 sin sensor")));
    QLabel *co2Label = TestSupport::labelStartingWith(*dashboard.panelAt(2), TestSupport::co2Prefix);
    QVERIFY(co2Label);
    QVERIFY(!co2Label->isEnabled());
    QVERIFY(co2Label->toolTip().contains(QStringLiteral("Sin sensor")));
}

void TestLive::anEditedListIsJoinedAgain()
{
    START_BROKER(broker);
    START_DASHBOARD(dashboard, broker, optionsFor(broker));
    QVERIFY(dashboard.peer.publish(laboratorio + "sensor/co2/state", "1500"));
    QTRY_COMPARE(dashboard.roomAt(1).getCO2(), 1500.0f);
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1500"));
    QTRY_COMPARE(dashboard.lastFanCommand(aula), QByteArray("100"));

    // "Aula 1A" is deleted through the menu: the laboratory becomes room 0.
    TestSupport::expectShowWarnings(2);
    dashboard.window->findChild<QAction *>(QStringLiteral("actionEliminar_2"))->trigger();
    auto *chooser = dashboard.window->findChild<RoomChooser *>();
    QVERIFY(chooser);
    chooser->setChosenIndex(0);
    chooser->accept();
    auto *box = dashboard.window->findChild<QMessageBox *>();
    QVERIFY(box);
    box->button(QMessageBox::Yes)->click();
    QTRY_COMPARE(dashboard.window->roomsModel()->size(), 2);
    QCOMPARE(dashboard.roomAt(0).getName(), QStringLiteral("Laboratorio de Química"));
    // Its fan is not told anything, and the person is told so.
    QTRY_VERIFY(statusText(*dashboard.window).contains(
        QStringLiteral("«Aula 1A» eliminada: su ventilador sigue en su última orden, 100 %")));
    QCOMPARE(dashboard.lastFanCommand(aula), QByteArray("100"));

    // Its sensor's state stays with it, and the deleted room's topics lead nowhere.
    QVERIFY(dashboard.ticks(2));
    QVERIFY(TestSupport::labelStartingWith(*dashboard.panelAt(0), TestSupport::co2Prefix)->isEnabled());
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "2500"));
    QVERIFY(dashboard.peer.publish(laboratorio + "sensor/co2/state", "1700"));
    QTRY_COMPARE(dashboard.roomAt(0).getCO2(), 1700.0f);
    QCOMPARE(dashboard.roomAt(1).getCO2(), 400.0f);
    QCOMPARE(dashboard.live->rejectedPayloads(), 0u);
}

// The editor of the room at row, opened by its panel's own button.
static RoomEditor *openEditor(LiveDashboard &dashboard, int row)
{
    QPushButton *modify = nullptr;
    for (QPushButton *button : dashboard.panelAt(row)->findChildren<QPushButton *>()) {
        if (button->text() == QStringLiteral("Modificar"))
            modify = button;
    }
    if (!modify)
        return nullptr;
    TestSupport::expectShowWarnings();
    modify->click();
    return dashboard.window->findChild<RoomEditor *>();
}

static void save(RoomEditor *editor)
{
    editor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
}

void TestLive::anAddedRoomCommandsNothing()
{
    START_BROKER(broker);
    START_DASHBOARD(dashboard, broker, optionsFor(broker));
    TestSupport::expectShowWarnings();
    dashboard.window->findChild<QAction *>(QStringLiteral("actionAgregar"))->trigger();
    auto *editor = dashboard.window->findChild<RoomEditor *>();
    QVERIFY(editor);
    // A new room's topic follows its name until the person changes it.
    editor->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Sala Nueva"));
    QCOMPARE(editor->findChild<QLineEdit *>(QStringLiteral("topicEdit"))->text(), QStringLiteral("sala_nueva"));
    save(editor);
    QTRY_COMPARE(dashboard.window->roomsModel()->size(), 4);
    // Its fan, 0 % in the window, is no command: no rule acted on a reading.
    QVERIFY(dashboard.ticks(5));
    QCOMPARE(dashboard.fanCommands("climate/sala_nueva/"), QList<QByteArray>());
    QVERIFY(!TestSupport::readFile(dashboard.files.filePath(QStringLiteral("test"))).contains("topic_id"));
}

void TestLive::aRenameKeepsTheTopic()
{
    START_BROKER(broker);
    START_DASHBOARD(dashboard, broker, optionsFor(broker));
    RoomEditor *editor = openEditor(dashboard, 0);
    QVERIFY(editor);
    auto *topic = editor->findChild<QLineEdit *>(QStringLiteral("topicEdit"));
    QVERIFY(topic && topic->isVisible());
    QCOMPARE(topic->text(), QStringLiteral("aula_1a"));
    editor->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->setText(QStringLiteral("Aula Norte"));
    QCOMPARE(topic->text(), QStringLiteral("aula_1a"));
    save(editor);
    QTRY_COMPARE(dashboard.roomAt(0).getName(), QStringLiteral("Aula Norte"));

    // The sensor and the fan of the room stay its own.
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", "1500"));
    QTRY_COMPARE(dashboard.roomAt(0).getCO2(), 1500.0f);
    QTRY_COMPARE(dashboard.lastFanCommand(aula), QByteArray("100"));
    QCOMPARE(dashboard.fanCommands("climate/aula_norte/"), QList<QByteArray>());
    // The room file keeps the id, since the name no longer gives it.
    const QJsonObject saved = QJsonDocument::fromJson(
        TestSupport::readFile(dashboard.files.filePath(QStringLiteral("test")))).array().at(0).toObject();
    QCOMPARE(saved.value(QStringLiteral("topic_id")).toString(), QStringLiteral("aula_1a"));
}

void TestLive::theEditorWarnsOfATopicIdInUseOrEmpty_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("warning");
    QTest::newRow("another room's") << "aula_1a"
                                    << "Otra sala ya usa el tema MQTT «aula_1a»: compartirán sensor y ventilador";
    QTest::newRow("empty") << "" << "Sin tema MQTT: la sala no tendrá sensor ni ventilador.";
    QTest::newRow("its own") << "laboratorio_de_quimica" << "";
}

void TestLive::theEditorWarnsOfATopicIdInUseOrEmpty()
{
    QFETCH(QString, id);
    QFETCH(QString, warning);
    START_BROKER(broker);
    START_DASHBOARD(dashboard, broker, optionsFor(broker));
    RoomEditor *editor = openEditor(dashboard, 1);
    QVERIFY(editor);
    auto *topic = editor->findChild<QLineEdit *>(QStringLiteral("topicEdit"));
    topic->setText(QStringLiteral("otro"));
    // The warning grows the dialog, which the offscreen platform remarks on.
    if (!warning.isEmpty())
        TestSupport::expectShowWarnings();
    topic->setText(id);
    auto *label = editor->findChild<QLabel *>(QStringLiteral("warningLabel"));
    if (warning.isEmpty())
        QVERIFY(label->isHidden());
    else
        QVERIFY2(label->text().startsWith(warning), qPrintable(label->text()));
    // A warning, not a refusal: the person may mean it.
    save(editor);
    QTRY_COMPARE(dashboard.roomAt(1).topicId(), id);
}

// MQTT's topics end at 65,535 bytes: a longer one would be refused by the
// broker at every publish, silently.
void TestLive::aNameTooLongForATopicIsRefused()
{
    EventLog log;
    log.install();
    const QString longName = QString(70000, QLatin1Char('a'));
    QJsonArray rooms = QJsonDocument::fromJson(roomFile()).array();
    QJsonObject room = rooms.at(0).toObject();
    room.insert(QStringLiteral("name"), longName);
    rooms.append(room);
    START_BROKER(broker);
    LiveDashboard dashboard(optionsFor(broker), QJsonDocument(rooms).toJson());
    QVERIFY(dashboard.window);
    QVERIFY(dashboard.watch(broker.port()));
    QVERIFY(dashboard.startAndWaitUntilOnline());
    // Loaded, and told to have no sensor, with the reason.
    QCOMPARE(dashboard.window->roomsModel()->size(), 4);
    QTRY_VERIFY(statusText(*dashboard.window).contains(QStringLiteral("2 sin sensor")));
    bool told = false;
    for (const EventLog::Event &event : log.events())
        told = told || (event.text.contains(QStringLiteral("queda sin sensor ni ventilador"))
                           && event.text.contains(QStringLiteral("65535")));
    QVERIFY(told);
    QVERIFY(dashboard.ticks(3));
    for (const MqttTestClient::Message &message : dashboard.peer.messages())
        QVERIFY(message.topic.size() < 1000);

    // The editor refuses such a name for a new room, whose id follows it.
    auto *add = dashboard.window->findChild<QAction *>(QStringLiteral("actionAgregar"));
    QVERIFY(add);
    TestSupport::expectShowWarnings();
    add->trigger();
    auto *editor = dashboard.window->findChild<RoomEditor *>();
    QVERIFY(editor);
    auto *name = editor->findChild<QLineEdit *>(QStringLiteral("nameEdit"));
    auto *topic = editor->findChild<QLineEdit *>(QStringLiteral("topicEdit"));
    QVERIFY(name && topic);
    // The field holds 32767 characters, whose id always fits; one that
    // takes more is held to MQTT's limit all the same.
    name->setMaxLength(100000);
    name->setText(longName);
    auto *saveButton = editor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
    auto *problem = editor->findChild<QLabel *>(QStringLiteral("problemLabel"));
    QVERIFY(!saveButton->isEnabled());
    QVERIFY2(problem->text().contains(QStringLiteral("MQTT no admite")), qPrintable(problem->text()));
    name->setText(QStringLiteral("Aula 1A"));
    QVERIFY(saveButton->isEnabled());
    editor->reject();
}

void TestLive::fansOutOfRangeAreBroughtIn_data()
{
    QTest::addColumn<int>("fan");
    QTest::addColumn<int>("shown");

    QTest::newRow("250") << 250 << 100;
    QTest::newRow("-7") << -7 << 0;
}

void TestLive::fansOutOfRangeAreBroughtIn()
{
    QFETCH(int, fan);
    QFETCH(int, shown);

    START_BROKER(broker);
    LiveDashboard dashboard(optionsFor(broker), roomFile(fan));
    QVERIFY(dashboard.window);
    QVERIFY(dashboard.watch(broker.port()));
    QVERIFY(dashboard.startAndWaitUntilOnline());
    QCOMPARE(dashboard.roomAt(0).getFanPercent(), shown);
    // The first command a rule sends starts from there: 95 or 5, never 245 or -2.
    QVERIFY(dashboard.peer.publish(aula + "sensor/co2/state", shown == 100 ? "400" : "1500"));
    QVERIFY(dashboard.peer.publish(aula + "sensor/noise/state", "60"));
    QTRY_VERIFY(!dashboard.lastFanCommand(aula).isEmpty());
    for (const QByteArray &command : dashboard.fanCommands(aula)) {
        const int value = command.toInt();
        QVERIFY2(value >= 0 && value <= 100, command.constData());
    }
}

void TestLive::withoutOptionsNoSocket()
{
#ifdef Q_OS_LINUX
    const auto sockets = [] {
        int count = 0;
        const QDir fds(QStringLiteral("/proc/self/fd"));
        for (const QFileInfo &fd : fds.entryInfoList(QDir::System | QDir::NoDotAndDotDot)) {
            if (fd.symLinkTarget().contains(QStringLiteral("socket:"))
                || QFile::symLinkTarget(fd.filePath()).startsWith(QStringLiteral("socket:")))
                ++count;
        }
        return count;
    };
    QCommandLineParser parser;
    addLiveOptions(parser);
    QVERIFY(parser.parse({QStringLiteral("climate-dashboard")}));
    LiveOptions options;
    QString error;
    QVERIFY(readLiveOptions(parser, &options, &error));
    QVERIFY(!options.enabled);

    const int before = sockets();
    TestSupport::WorkingDirectory files;
    QVERIFY(files.writeRoomFile(roomFile()));
    MainWindow window(nullptr);
    // A random walk may come back to where it began, so any tick that moved
    // the reading shows that the simulation runs.
    bool moved = false;
    connect(window.roomsModel(), &RoomsModel::ticked, this,
        [&window, &moved] { moved = moved || window.roomsModel()->at(0).getCO2() != 400.0f; });
    QTRY_VERIFY(moved);
    // The simulation runs as ever; no socket was opened and nothing written.
    QCOMPARE(sockets(), before);
    QCOMPARE(QDir(files.path()).entryList(QDir::Files), QStringList {QStringLiteral("test")});
    QCOMPARE(TestSupport::readFile(files.filePath(QStringLiteral("test"))), roomFile());
    QCOMPARE(window.statusBar()->currentMessage(), QString());
#else
    QSKIP("reads the process's open files from /proc");
#endif
}

QTEST_MAIN(TestLive)

#include "tst_live.moc"
