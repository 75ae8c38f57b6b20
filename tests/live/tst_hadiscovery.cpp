/*
 * Checks the discovery messages first as values returned by HaDiscovery, then as what a real
 * broker holds and delivers while a Driver runs. A Driver ties a RoomsModel to LiveRooms; a test
 * changes the model or publishes a message, and reads the effect through a late client
 * (retainedConfigs) or a subscribed one (payloadsOn). The broker has to be started before the
 * clients and drivers that use its port. Everything behind it is asynchronous, so results are
 * polled for until they match or the time runs out.
 */
#include "hadiscovery.h"
#include "liveoptions.h"
#include "liverooms.h"
#include "mqttconnection.h"
#include "mosquittobroker.h"
#include "mqtttestclient.h"
#include "room.h"
#include "roomsmodel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

// Home Assistant's MQTT discovery: the configs themselves, then what the
// driving dashboard leaves retained on a real broker as rooms come, change
// and go, the re-sending on Home Assistant's birth, and the silence of every
// dashboard that does not drive.
class TestHaDiscovery : public QObject
{
    Q_OBJECT

private slots:
    void configs_data();
    void configs();
    void theNameStaysInNameFields();
    void theDriverLeavesRetainedConfigs();
    void aLargeBuildingIsAnnouncedWhole();
    void removalsAndRenames();
    void resentOnHomeAssistantsBirth_data();
    void resentOnHomeAssistantsBirth();
    void devicesLeftBehindAreRemoved();
    void onlyTheDriverPublishes();
    void theShippedAccessRulesAllowIt();
};

namespace {

// The topic prefix keeps its default, which the expected topics show to be "climate". The 120
// seconds come back as expire_after in the sensor configs.
HaDiscovery::Settings defaultSettings()
{
    HaDiscovery::Settings settings;
    settings.availabilityTopic = "climate/_dashboard/status/climate-dashboard-0123456789abcdef";
    settings.expireAfterSeconds = 120;
    return settings;
}

// A topic that is not there and a payload that is not a JSON object both give an empty object, so
// a caller has to check for emptiness before it trusts a missing field.
QJsonObject configAt(const QVector<HaDiscovery::Config> &configs, const QByteArray &topic)
{
    for (const HaDiscovery::Config &c : configs) {
        if (c.topic == topic)
            return QJsonDocument::fromJson(c.payload).object();
    }
    return {};
}

// Without a topic id the room goes by one made from its name: "Aula 1A" is announced as aula_1a,
// and "¿?" yields none.
room named(const QString &name, const QString &topicId = QString())
{
    room r(name);
    if (!topicId.isEmpty())
        r.setTopicId(topicId);
    return r;
}

// With discovery false the dashboard can still drive the fans but announces nothing, which
// onlyTheDriverPublishes relies on. Accounts and prefixes are set by the tests on the returned
// copy.
LiveOptions optionsFor(const MosquittoBroker &broker, bool discovery = true)
{
    LiveOptions options;
    options.enabled = true;
    options.host = QStringLiteral("127.0.0.1");
    options.port = broker.port();
    options.haDiscovery = discovery;
    return options;
}

// The discovery configs a client that comes now finds retained, by topic.
QHash<QByteArray, QJsonObject> retainedConfigs(const MosquittoBroker &broker, const QByteArray &filter = "homeassistant/#")
{
    QList<MqttTestClient::Message> retained;
    QString error;
    // A failed read is logged and does not end the test, because most callers poll: a later pass
    // may succeed.
    if (!MqttTestClient::retainedNow(broker.port(), retained, error, filter))
        qWarning("%s", qPrintable(error));
    QHash<QByteArray, QJsonObject> configs;
    // A payload that is not a JSON object still takes its key, with an empty object as value. The
    // size of the map therefore counts topics, not readable configs.
    for (const MqttTestClient::Message &message : std::as_const(retained))
        configs.insert(message.topic, QJsonDocument::fromJson(message.payload).object());
    return configs;
}

// A model of rooms driven live on the broker, as the controller drives them.
struct Driver
{
    Driver(const QVector<room> &rooms, const LiveOptions &options)
    {
        model.resetRooms(rooms);
        live = std::make_unique<LiveRooms>(&model, options);
        live->start();
    }
    bool waitUntilDriving()
    {
        // qWaitFor keeps the event loop running, without which the connection in this same thread
        // could not advance. It gives false after five seconds by default, so callers wrap it in
        // QVERIFY.
        return QTest::qWaitFor([this] { return live->isDriving(); });
    }

    // Declared before live and so destroyed after it: LiveRooms is given a pointer to this model,
    // which must not go first.
    RoomsModel model;
    std::unique_ptr<LiveRooms> live;
};

// The levels are the discovery prefix, the component, the topic prefix, and the room's id joined
// to the kind of entity.
const QByteArray aulaCo2 = "homeassistant/sensor/climate/aula_1a_co2/config";
const QByteArray aulaAlarm = "homeassistant/binary_sensor/climate/aula_1a_alarm/config";

} // namespace

void TestHaDiscovery::configs_data()
{
    // One row for each of a room's five configs. A new kind of config needs a row here, and
    // changes the counts of 5 and 10 and the 999 * 5 in the tests below.
    QTest::addColumn<QByteArray>("topic");
    QTest::addColumn<QString>("uniqueId");
    QTest::addColumn<QString>("stateTopic");
    QTest::addColumn<QString>("deviceClass");
    QTest::addColumn<QString>("unit");

    const QByteArray base = "homeassistant/";
    QTest::newRow("CO2 in ppm") << base + "sensor/climate/aula_1a_co2/config" << "climate_climate_aula_1a_co2"
                                << "climate/aula_1a/sensor/co2/state" << "carbon_dioxide" << "ppm";
    QTest::newRow("temperature in degrees Celsius")
        << base + "sensor/climate/aula_1a_temperature/config" << "climate_climate_aula_1a_temperature"
        << "climate/aula_1a/sensor/temperature/state" << "temperature" << "°C";
    QTest::newRow("noise in decibels") << base + "sensor/climate/aula_1a_noise/config" << "climate_climate_aula_1a_noise"
                                       << "climate/aula_1a/sensor/noise/state" << "sound_pressure" << "dB";
    // The empty class and unit match a config without those fields, since toString() of a missing
    // value is an empty string.
    QTest::newRow("the fan, its state as the fan reports it")
        << base + "fan/climate/aula_1a_fan/config" << "climate_climate_aula_1a_fan"
        << "climate/aula_1a/fan/percentage/state" << QString() << QString();
    QTest::newRow("the CO2 alarm, a problem")
        << base + "binary_sensor/climate/aula_1a_alarm/config" << "climate_climate_aula_1a_alarm"
        << "climate/aula_1a/alert/state" << "problem" << QString();
}

void TestHaDiscovery::configs()
{
    QFETCH(QByteArray, topic);
    QFETCH(QString, uniqueId);
    QFETCH(QString, stateTopic);
    QFETCH(QString, deviceClass);
    QFETCH(QString, unit);

    const QVector<HaDiscovery::Config> configs = HaDiscovery::configs(defaultSettings(), "aula_1a", QStringLiteral("Aula 1A"));
    QCOMPARE(configs.size(), 5);
    // configTopics() gets no room name, yet has to agree with configs(): the same number of
    // topics, with the row's topic among them.
    QCOMPARE(HaDiscovery::configTopics(defaultSettings(), "aula_1a").size(), 5);
    QVERIFY(HaDiscovery::configTopics(defaultSettings(), "aula_1a").contains(topic));
    const QJsonObject config = configAt(configs, topic);
    QVERIFY2(!config.isEmpty(), topic.constData());
    QCOMPARE(config.value(QStringLiteral("unique_id")).toString(), uniqueId);
    QCOMPARE(config.value(QStringLiteral("state_topic")).toString(), stateTopic);
    QCOMPARE(config.value(QStringLiteral("device_class")).toString(), deviceClass);
    QCOMPARE(config.value(QStringLiteral("unit_of_measurement")).toString(), unit);
    QCOMPARE(config.value(QStringLiteral("availability_topic")).toString(), QStringLiteral("climate/_dashboard/status/climate-dashboard-0123456789abcdef"));
    // "online" is the payload a driver publishes on its status topic, as
    // theShippedAccessRulesAllowIt sees it arrive.
    QVERIFY(config.value(QStringLiteral("availability_template")).toString().contains(QStringLiteral("'online'")));
    // The identifier carries the room but not the kind of entity, so all five configs name the
    // same device and Home Assistant groups them under it.
    const QJsonObject device = config.value(QStringLiteral("device")).toObject();
    QCOMPARE(device.value(QStringLiteral("identifiers")).toArray().first().toString(), QStringLiteral("climate_climate_aula_1a"));
    QCOMPARE(device.value(QStringLiteral("name")).toString(), QStringLiteral("Aula 1A"));
    // The leading slash matters: in "/binary_sensor/climate/" an underscore stands before
    // "sensor", so the alarm is not asked for an expiry.
    if (topic.contains("/sensor/climate/"))
        QCOMPARE(config.value(QStringLiteral("expire_after")).toInt(), 120);
    if (topic.contains("/fan/")) {
        // Commands go to the fan's own topic, never retained.
        QCOMPARE(config.value(QStringLiteral("percentage_command_topic")).toString(),
            QStringLiteral("climate/aula_1a/fan/percentage/set"));
        QCOMPARE(config.value(QStringLiteral("command_topic")).toString(),
            QStringLiteral("climate/aula_1a/fan/percentage/set"));
        // The default of true makes a missing field fail: the config has to say false itself.
        QCOMPARE(config.value(QStringLiteral("retain")).toBool(true), false);
        QCOMPARE(config.value(QStringLiteral("speed_range_max")).toInt(), 100);
    }
}

void TestHaDiscovery::theNameStaysInNameFields()
{
    // A hostile name changes no topic: the topics come from the id alone.
    const QString hostile = QStringLiteral("Sala \"A\" / +#\n{{ 7*7 }}");
    HaDiscovery::Settings settings = defaultSettings();
    // A slash here would add a level to the config topic, so edificio/norte becomes edificio_norte
    // there, while the state topics keep the slash.
    settings.topicPrefix = "edificio/norte";
    const QVector<HaDiscovery::Config> configs = HaDiscovery::configs(settings, "sala_a", hostile);
    for (const HaDiscovery::Config &c : configs) {
        QVERIFY2(c.topic.startsWith("homeassistant/") && c.topic.contains("/edificio_norte/sala_a_"), c.topic.constData());
        const QJsonObject object = QJsonDocument::fromJson(c.payload).object();
        // The name holds quotes and a line break. If they were not escaped, the payload would not
        // parse and the object would be empty.
        QVERIFY(!object.isEmpty());
        QCOMPARE(object.value(QStringLiteral("device")).toObject().value(QStringLiteral("name")).toString(), hostile);
        // Anywhere else than the device's name it would be a topic or a template.
        QJsonObject rest = object;
        rest.remove(QStringLiteral("device"));
        // Only a piece of the name is searched for, because toJson() escapes the quotes and the
        // line break and the full text would never be found.
        QVERIFY(!QJsonDocument(rest).toJson().contains("7*7"));
        QVERIFY(object.value(QStringLiteral("state_topic")).toString().startsWith(QStringLiteral("edificio/norte/sala_a/")));
    }
}

void TestHaDiscovery::theDriverLeavesRetainedConfigs()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // Two rooms share one sensor, one has none.
    Driver driver(
        {named(QStringLiteral("Aula 1A")), named(QStringLiteral("Aula 1A bis"), QStringLiteral("aula_1a")),
            named(QStringLiteral("Laboratorio")), named(QStringLiteral("¿?"))},
        optionsFor(broker));
    QVERIFY(driver.waitUntilDriving());

    QHash<QByteArray, QJsonObject> configs;
    // Five configs for the shared aula_1a, five for laboratorio and none for the room without an
    // id make 10. The assignment inside the condition keeps the last reading for the checks below.
    QVERIFY(QTest::qWaitFor([&] { return (configs = retainedConfigs(broker)).size() == 10; }));
    // Of two rooms with one id, the first in the model gives the device its name.
    QCOMPARE(configs.value(aulaCo2).value(QStringLiteral("device")).toObject().value(QStringLiteral("name")).toString(),
        QStringLiteral("Aula 1A"));
    QVERIFY(configs.contains("homeassistant/fan/climate/laboratorio_fan/config"));
    for (auto it = configs.cbegin(); it != configs.cend(); ++it) {
        QVERIFY2(!it.value().isEmpty(), it.key().constData());
        // Available while this driver is: its own status, which its will empties.
        QCOMPARE(it.value().value(QStringLiteral("availability_topic")).toString(),
            QString::fromUtf8(driver.live->statusTopic()));
    }
}

void TestHaDiscovery::aLargeBuildingIsAnnouncedWhole()
{
    // Mosquitto queues 1000 messages for a client by default, fewer than a
    // late client is sent of what is retained here.
    MosquittoBroker::Options options;
    // The configs alone come to 4995. Messages dropped on the way to the reading client would look
    // like configs the driver left out.
    options.extraConfig = {QStringLiteral("max_queued_messages 100000")};
    MosquittoBroker broker;
    QVERIFY2(broker.start(options), qPrintable(broker.errorString()));
    // Announced over many passes of the event loop, none of them left out;
    // one room renamed and one deleted in the middle of it.
    QVector<room> rooms;
    // Names are numbered from 0, so the row and the number in the id agree: row 999 is aula_999.
    for (int i = 0; i < 1000; ++i)
        rooms.append(named(QStringLiteral("Aula %1").arg(i)));
    Driver driver(rooms, optionsFor(broker));
    QVERIFY(driver.waitUntilDriving());
    room renamed = driver.model.at(999);
    renamed.setName(QStringLiteral("Aula final"));
    // This is the id the old name gave, so the same five topics stay in use and only the device's
    // name changes.
    renamed.setTopicId(QStringLiteral("aula_999"));
    // The last row is replaced before 998 is removed, since the removal moves it up to row 998.
    driver.model.replaceRoom(999, renamed);
    driver.model.removeRoom(998);
    QHash<QByteArray, QJsonObject> configs;
    // 1000 rooms less the deleted one, five configs each, is 4995. Announcing and reading back
    // that many gets 20 seconds instead of the default five.
    QVERIFY(QTest::qWaitFor([&] { return (configs = retainedConfigs(broker)).size() == 999 * 5; }, 20000));
    QVERIFY(!configs.contains("homeassistant/sensor/climate/aula_998_co2/config"));
    QCOMPARE(configs.value("homeassistant/sensor/climate/aula_999_co2/config")
                 .value(QStringLiteral("device")).toObject().value(QStringLiteral("name")).toString(),
        QStringLiteral("Aula final"));
}

void TestHaDiscovery::removalsAndRenames()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    Driver driver({named(QStringLiteral("Aula 1A")), named(QStringLiteral("Biblioteca"))}, optionsFor(broker));
    QVERIFY(driver.waitUntilDriving());
    // Both rooms must be retained before anything changes, so that the steps below alter existing
    // devices and are not mistaken for a first announcement.
    QVERIFY(QTest::qWaitFor([&] { return retainedConfigs(broker).size() == 10; }));

    // A rename keeps the device: the same topics and unique ids, a new name.
    // The room keeps its id through the rename, as the editor keeps it.
    room renamed = driver.model.at(1);
    renamed.setName(QStringLiteral("Biblioteca Norte"));
    renamed.setTopicId(QStringLiteral("biblioteca"));
    driver.model.replaceRoom(1, renamed);
    const QByteArray libraryCo2 = "homeassistant/sensor/climate/biblioteca_co2/config";
    const auto deviceName = [&](const QHash<QByteArray, QJsonObject> &configs) {
        return configs.value(libraryCo2).value(QStringLiteral("device")).toObject().value(QStringLiteral("name")).toString();
    };
    QHash<QByteArray, QJsonObject> configs;
    // Waits for the name and not for a number, because there are 10 configs before the rename as
    // well as after it.
    QVERIFY(QTest::qWaitFor([&] { return deviceName(configs = retainedConfigs(broker)) == QStringLiteral("Biblioteca Norte"); }));
    QCOMPARE(configs.size(), 10);
    QCOMPARE(configs.value(libraryCo2).value(QStringLiteral("unique_id")).toString(), QStringLiteral("climate_climate_biblioteca_co2"));

    // A deleted room leaves nothing retained; the other stays.
    driver.model.removeRoom(0);
    // Each of its five configs emptied, one after the other.
    QVERIFY(QTest::qWaitFor([&] { return (configs = retainedConfigs(broker)).size() == 5; }));
    QVERIFY(!configs.contains(aulaCo2));
    QVERIFY(configs.contains(libraryCo2));

    // A new topic id is a new device, the old one removed.
    room moved = driver.model.at(0);
    // Removing row 0 moved the library up from row 1, so it is the room at 0 now.
    moved.setTopicId(QStringLiteral("biblioteca_norte"));
    driver.model.replaceRoom(0, moved);
    const QByteArray movedCo2 = "homeassistant/sensor/climate/biblioteca_norte_co2/config";
    // Neither condition is enough alone: there were five configs before the move too, and the new
    // topic may show up while old ones are still retained.
    QVERIFY(QTest::qWaitFor([&] {
        configs = retainedConfigs(broker);
        return configs.size() == 5 && configs.contains(movedCo2);
    }));
    QVERIFY(!configs.contains(libraryCo2));
}

void TestHaDiscovery::resentOnHomeAssistantsBirth_data()
{
    QTest::addColumn<QString>("discoveryPrefix");
    QTest::addColumn<QByteArray>("birthTopic");

    // With this prefix its own status topic and the default birth topic are the same topic.
    QTest::newRow("the default prefix") << "homeassistant" << QByteArray("homeassistant/status");
    QTest::newRow("another prefix, on its own status") << "casa/ha" << QByteArray("casa/ha/status");
    // Home Assistant keeps its birth topic where it was when only the discovery prefix moves.
    QTest::newRow("another prefix, on Home Assistant's default birth topic") << "casa/ha" << QByteArray("homeassistant/status");
}

void TestHaDiscovery::resentOnHomeAssistantsBirth()
{
    QFETCH(QString, discoveryPrefix);
    QFETCH(QByteArray, birthTopic);

    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttTestClient homeAssistant;
    QVERIFY2(homeAssistant.connectTo(broker.port()), qPrintable(homeAssistant.errorString()));
    const QByteArray prefix = discoveryPrefix.toUtf8();
    // Subscribed before the driver exists, so the first announcement is delivered live and the
    // copies can be counted from zero.
    QVERIFY(homeAssistant.subscribe(prefix + "/#"));
    LiveOptions options = optionsFor(broker);
    options.haPrefix = discoveryPrefix;
    Driver driver({named(QStringLiteral("Aula 1A"))}, options);
    QVERIFY(driver.waitUntilDriving());
    const QByteArray co2 = prefix + "/sensor/climate/aula_1a_co2/config";
    // The first copy has to arrive before the birth is sent, or the two announcements could not be
    // told apart.
    QTRY_COMPARE(homeAssistant.payloadsOn(co2).size(), 1);

    // Anything but "online" (its will says "offline") asks for nothing.
    QVERIFY(homeAssistant.publish(birthTopic, "offline"));
    QVERIFY(homeAssistant.publish(birthTopic, "online"));
    // One copy from the start of driving and one in answer to the birth.
    QTRY_COMPARE(homeAssistant.payloadsOn(co2).size(), 2);
    // The repeat has to match the first copy byte for byte.
    QCOMPARE(homeAssistant.payloadsOn(co2).constLast(), homeAssistant.payloadsOn(co2).constFirst());
    // Another kind of config is counted too, which shows that the answer covers more than the CO2
    // sensor.
    QTRY_COMPARE(homeAssistant.payloadsOn(prefix + "/binary_sensor/climate/aula_1a_alarm/config").size(), 2);
    // Every one of them retained.
    for (const MqttTestClient::Message &message : homeAssistant.messages()) {
        // The filter passes over the status messages this client receives back from its own
        // publishing when the birth topic lies under the prefix.
        if (message.topic.endsWith("/config"))
            QVERIFY(message.topic.startsWith(prefix + '/'));
    }
    // A retained message replaces the earlier one on its topic, so sending everything twice still
    // leaves five.
    QCOMPARE(retainedConfigs(broker, prefix + "/#").size(), 5);
}

void TestHaDiscovery::devicesLeftBehindAreRemoved()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    // A room taken out of the file while no driver ran, and a building of another prefix.
    MqttTestClient before;
    QVERIFY2(before.connectTo(broker.port()), qPrintable(before.errorString()));
    const QByteArray ghost = "homeassistant/binary_sensor/climate/sala_vieja_alarm/config";
    // The same room id under "otro" instead of "climate": only that level tells whose device it
    // is.
    const QByteArray otherBuilding = "homeassistant/binary_sensor/otro/sala_vieja_alarm/config";
    // The last argument asks the broker to retain the message, so the driver can still find it
    // when it connects later.
    QVERIFY(before.publish(ghost, "{\"name\":\"Alarma de CO2\"}", true));
    QVERIFY(before.publish("homeassistant/sensor/climate/sala_vieja_co2/config", "{\"name\":\"CO2\"}", true));
    QVERIFY(before.publish(otherBuilding, "{\"name\":\"Alarma de CO2\"}", true));

    Driver driver({named(QStringLiteral("Aula 1A"))}, optionsFor(broker));
    QVERIFY(driver.waitUntilDriving());
    QHash<QByteArray, QJsonObject> configs;
    // The ghost goes before the rooms are announced, or after: both are waited for.
    QVERIFY(QTest::qWaitFor([&] {
        configs = retainedConfigs(broker);
        return !configs.contains(ghost) && configs.contains(aulaAlarm);
    }));
    QVERIFY(!configs.contains("homeassistant/sensor/climate/sala_vieja_co2/config"));
    // Cleaning up has to stop at the driver's own topic prefix, or two buildings on one broker
    // would delete each other's devices.
    QVERIFY(configs.contains(otherBuilding));
}

void TestHaDiscovery::onlyTheDriverPublishes()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttTestClient homeAssistant;
    QVERIFY2(homeAssistant.connectTo(broker.port()), qPrintable(homeAssistant.errorString()));
    QVERIFY(homeAssistant.subscribe("homeassistant/#"));
    const QVector<room> rooms {named(QStringLiteral("Aula 1A"))};

    // A first driver without discovery; a view-only dashboard and a watcher with it.
    auto first = std::make_unique<Driver>(rooms, optionsFor(broker, false));
    // The first driver must hold the fans before the others start, so that the watcher finds them
    // taken.
    QVERIFY(first->waitUntilDriving());
    LiveOptions viewOnly = optionsFor(broker);
    viewOnly.viewOnly = true;
    Driver viewer(rooms, viewOnly);
    Driver watcher(rooms, optionsFor(broker));
    // Each dashboard has to have settled in its role before the birth is sent. Silence from one
    // that is not yet connected would prove nothing.
    QTRY_VERIFY(watcher.live->statusText().contains(QStringLiteral("otro panel maneja")));
    QTRY_VERIFY(viewer.live->statusText().contains(QStringLiteral("Conectado")));
    // A reading after the birth: once both took it, both heard the birth too.
    QVERIFY(homeAssistant.publish("homeassistant/status", "online"));
    QVERIFY(homeAssistant.publish("climate/aula_1a/sensor/co2/state", "500"));
    QTRY_VERIFY(watcher.live->readingsTaken() > 0 && viewer.live->readingsTaken() > 0);
    // The probe comes back through the same subscription as the configs, so whatever the broker
    // forwarded to this client earlier has arrived by then. Only after that does an empty list
    // mean something.
    QVERIFY(homeAssistant.publish("homeassistant/probe", "probe"));
    QTRY_COMPARE(homeAssistant.payloadsOn("homeassistant/probe").size(), 1);
    QCOMPARE(homeAssistant.payloadsOn(aulaCo2), QList<QByteArray>());

    // The watcher takes over, and announces; the view-only one never does.
    first.reset();
    QVERIFY(watcher.waitUntilDriving());
    // This single copy is the watcher's, since the first driver ran with discovery off.
    QTRY_COMPARE(homeAssistant.payloadsOn(aulaCo2).size(), 1);
    // The availability must follow the dashboard that drives now. A topic of the departed one
    // would leave the devices unavailable.
    QCOMPARE(QJsonDocument::fromJson(homeAssistant.payloadsOn(aulaCo2).constFirst())
                 .object().value(QStringLiteral("availability_topic")).toString(),
        QString::fromUtf8(watcher.live->statusTopic()));
    // The viewer has the same discovery setting as the watcher and was connected when the fans
    // came free, but viewOnly keeps it from driving.
    QVERIFY(!viewer.live->isDriving());
}

void TestHaDiscovery::theShippedAccessRulesAllowIt()
{
    // CLIMATE_SOURCE_DIR has to be a string literal given by the build. It joins the path at
    // compile time, so the rules are read from the source tree.
    QFile file(QStringLiteral(CLIMATE_SOURCE_DIR "/examples/mosquitto.acl"));
    QVERIFY2(file.open(QIODevice::ReadOnly), "examples/mosquitto.acl cannot be read");
    MosquittoBroker::Options rules;
    // The rules are applied by account name, so these names must be ones they grant access to. The
    // passwords matter only to this broker.
    rules.accounts = {{QStringLiteral("controller"), QStringLiteral("control")},
        {QStringLiteral("homeassistant"), QStringLiteral("casa")}};
    rules.accessRules = QString::fromUtf8(file.readAll());
    MosquittoBroker broker;
    QVERIFY2(broker.start(rules), qPrintable(broker.errorString()));
    MqttTestClient homeAssistant;
    QVERIFY2(homeAssistant.connectTo(broker.port(), "homeassistant", "casa"), qPrintable(homeAssistant.errorString()));
    QVERIFY(homeAssistant.subscribe("homeassistant/#"));
    QVERIFY(homeAssistant.subscribe("climate/#"));

    LiveOptions options = optionsFor(broker);
    options.user = QStringLiteral("controller");
    options.password = QStringLiteral("control");
    Driver driver({named(QStringLiteral("Aula 1A"))}, options);
    // MQTT 3.1.1 has no error reply for a publish that the rules refuse, so the checks below look
    // at what reaches the other account.
    QVERIFY(driver.waitUntilDriving());
    // Its configs, its status for their availability, and again on the birth.
    QTRY_COMPARE(homeAssistant.payloadsOn(aulaCo2).size(), 1);
    QTRY_VERIFY(homeAssistant.payloadsOn(driver.live->statusTopic()).contains("online"));
    QVERIFY(homeAssistant.publish("homeassistant/status", "online"));
    // The second copy needs three grants together: homeassistant may write its status, controller
    // may read it, and controller may write the configs.
    QTRY_COMPARE(homeAssistant.payloadsOn(aulaCo2).size(), 2);
    // The alarm the binary sensor reads comes through as well.
    QTRY_VERIFY(homeAssistant.payloadsOn("climate/aula_1a/alert/state").contains("OFF"));
}

// Gives the tests a QCoreApplication, whose event loop the sockets need, without asking for a
// display.
QTEST_GUILESS_MAIN(TestHaDiscovery)
#include "tst_hadiscovery.moc"
