/*
 * Builds Home Assistant discovery configs for the rooms and keeps those retained on the broker in
 * step with the model. Changes to rooms, a birth message and activation lead to sync(), which
 * compares the model's devices with two records: announced, what this run has sent or queued, and
 * standing, what the broker was heard to retain. Devices that are gone get empty configs at once;
 * new or renamed ones go through a queue that publishQueued() drains in slices over passes of the
 * event loop. Messages are heard while inactive too, so standing can be filled before the first
 * sync.
 */
#include "hadiscovery.h"

#include "mqttconnection.h"
#include "roomsmodel.h"
#include "roomtopics.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>

namespace {

// Home Assistant's own default birth topic: its discovery prefix can be
// changed without moving it, so it is heard whatever the prefix.
const QByteArray defaultBirthTopic = QByteArrayLiteral("homeassistant/status");
// Written into the alarm's topic by suffix() and cut off again in onMessage() to recover the topic
// id, so both have to use this one constant.
const QByteArray alarmSuffix = QByteArrayLiteral("_alarm");
// Some 3 ms of JSON and publishing per pass of the event loop.
constexpr int devicesPerPass = 50;

// An entity added here also needs a place in the array below, a suffix of its own and a case in
// configs(); component() takes it for a sensor unless told otherwise.
enum class Entity { Co2, Temperature, Noise, Fan, Alarm };
constexpr Entity entities[] = {Entity::Co2, Entity::Temperature, Entity::Noise, Entity::Fan, Entity::Alarm};

QByteArray component(Entity entity)
{
    switch (entity) {
    case Entity::Fan:
        return QByteArrayLiteral("fan");
    case Entity::Alarm:
        return QByteArrayLiteral("binary_sensor");
    default:
        return QByteArrayLiteral("sensor");
    }
}

// The suffix ends both the config topic and the unique_id. Changing one makes Home Assistant see a
// new entity, and the config retained under the old topic is no longer reached by remove().
QByteArray suffix(Entity entity)
{
    switch (entity) {
    case Entity::Co2:
        return QByteArrayLiteral("_co2");
    case Entity::Temperature:
        return QByteArrayLiteral("_temperature");
    case Entity::Noise:
        return QByteArrayLiteral("_noise");
    case Entity::Fan:
        return QByteArrayLiteral("_fan");
    case Entity::Alarm:
        return alarmSuffix;
    }
    return {};
}

// With the default settings and the id "r12", the CO2 sensor gives
// "homeassistant/sensor/climate/r12_co2/config".
QByteArray configTopic(const HaDiscovery::Settings &settings, const QByteArray &node,
    const QByteArray &id, Entity entity)
{
    return settings.discoveryPrefix + '/' + component(entity) + '/' + node + '/' + id + suffix(entity)
        + "/config";
}

// The unit is decoded as UTF-8 because "°C" is not plain ASCII; the device class is ASCII, for
// which Latin-1 is enough.
QJsonObject sensor(const QString &name, const char *deviceClass, const char *unit, const QByteArray &topic)
{
    return {
        {QStringLiteral("name"), name},
        {QStringLiteral("device_class"), QLatin1String(deviceClass)},
        {QStringLiteral("unit_of_measurement"), QString::fromUtf8(unit)},
        {QStringLiteral("state_class"), QStringLiteral("measurement")},
        {QStringLiteral("state_topic"), QString::fromUtf8(topic)},
    };
}

} // namespace

// The node is computed from config, not from settings, which has been moved from by then; this
// relies on config being declared before node in the class. Nothing is subscribed here: that waits
// for the connected signal. The connection is used without a check, unlike the model, so it has to
// outlive this object.
HaDiscovery::HaDiscovery(RoomsModel *rooms, MqttConnection *connection, Settings settings, QObject *parent)
    : QObject(parent)
    , model(rooms)
    , mqtt(connection)
    , config(std::move(settings))
    , node(nodeId(config.topicPrefix))
{
    // Has to match what configTopic() builds for the alarm, since onMessage() recognises the
    // configs by this head.
    alarmConfigHead = config.discoveryPrefix + "/binary_sensor/" + node + '/';
    alarmConfigPattern = alarmConfigHead + "+/config";
    births = birthTopics(config.discoveryPrefix);
    connect(mqtt, &MqttConnection::connected, this, &HaDiscovery::onConnected);
    connect(mqtt, &MqttConnection::messageReceived, this, &HaDiscovery::onMessage);
    connect(model, &RoomsModel::roomAdded, this, &HaDiscovery::roomsChanged);
    connect(model, &RoomsModel::roomRemoved, this, &HaDiscovery::roomsChanged);
    connect(model, &RoomsModel::roomEdited, this, &HaDiscovery::roomsChanged);
    connect(model, &RoomsModel::modelReset, this, &HaDiscovery::roomsChanged);
}

// Works byte by byte, so "casa/planta 1" becomes "casa_planta_1" and a letter that takes two bytes
// in UTF-8 becomes two underscores.
QByteArray HaDiscovery::nodeId(const QByteArray &topicPrefix)
{
    QByteArray id = topicPrefix;
    for (char &c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
            || c == '_' || c == '-';
        if (!allowed)
            c = '_';
    }
    return id;
}

// With the default prefix both topics are the same, and one is returned so that it is not
// subscribed twice.
QVector<QByteArray> HaDiscovery::birthTopics(const QByteArray &discoveryPrefix)
{
    const QByteArray own = discoveryPrefix + "/status";
    if (own == defaultBirthTopic)
        return {own};
    return {own, defaultBirthTopic};
}

QVector<QByteArray> HaDiscovery::configTopics(const Settings &settings, const QByteArray &id)
{
    const QByteArray node = nodeId(settings.topicPrefix);
    QVector<QByteArray> topics;
    for (const Entity entity : entities)
        topics.append(configTopic(settings, node, id, entity));
    return topics;
}

QVector<HaDiscovery::Config> HaDiscovery::configs(
    const Settings &settings, const QByteArray &id, const QString &name)
{
    const QByteArray node = nodeId(settings.topicPrefix);
    // The state and command topics keep the prefix as it was set, and only the discovery names use
    // the node: for the prefix "site/a" and the id "r12" the base is "site/a/r12/", while the
    // device is "climate_site_a_r12".
    const QByteArray base = settings.topicPrefix + '/' + id + '/';
    const QString deviceId = QStringLiteral("climate_%1_%2").arg(QString::fromUtf8(node), QString::fromUtf8(id));
    const QJsonObject device {
        {QStringLiteral("identifiers"), QJsonArray {deviceId}},
        {QStringLiteral("name"), name},
        {QStringLiteral("manufacturer"), QStringLiteral("climate-dashboard")},
        {QStringLiteral("model"), QStringLiteral("Sala")},
    };
    const QString fanSet = QString::fromUtf8(base + RoomTopics::fanSet);
    const QString fanState = QString::fromUtf8(base + RoomTopics::fanState);

    QVector<Config> result;
    for (const Entity entity : entities) {
        QJsonObject object;
        switch (entity) {
        case Entity::Co2:
            object = sensor(QStringLiteral("CO2"), "carbon_dioxide", "ppm", base + RoomTopics::co2);
            break;
        case Entity::Temperature:
            object = sensor(QStringLiteral("Temperatura"), "temperature", "°C", base + RoomTopics::temperature);
            break;
        case Entity::Noise:
            object = sensor(QStringLiteral("Ruido"), "sound_pressure", "dB", base + RoomTopics::noise);
            break;
        // Switching and speed share one command topic and one state topic. A state of 40 shows as
        // on at 40 percent; 0 shows as off, and so does text that is no number, which int(0) turns
        // into 0.
        case Entity::Fan:
            // Home Assistant's fan needs an on/off command as well: on is full
            // speed, off is 0, both as the whole number the fan takes.
            object = {
                {QStringLiteral("name"), QStringLiteral("Ventilador")},
                {QStringLiteral("command_topic"), fanSet},
                {QStringLiteral("command_template"), QStringLiteral("{{ 100 if value == 'ON' else 0 }}")},
                {QStringLiteral("percentage_command_topic"), fanSet},
                {QStringLiteral("percentage_state_topic"), fanState},
                {QStringLiteral("state_topic"), fanState},
                {QStringLiteral("state_value_template"),
                    QStringLiteral("{{ 'ON' if value | int(0) > 0 else 'OFF' }}")},
                {QStringLiteral("speed_range_min"), 1},
                {QStringLiteral("speed_range_max"), 100},
                {QStringLiteral("qos"), 1},
                // A fan that restarts hours later must not obey an old command.
                {QStringLiteral("retain"), false},
            };
            break;
        case Entity::Alarm:
            object = {
                {QStringLiteral("name"), QStringLiteral("Alarma de CO2")},
                {QStringLiteral("device_class"), QStringLiteral("problem")},
                {QStringLiteral("state_topic"), QString::fromUtf8(base + RoomTopics::alert)},
                {QStringLiteral("payload_on"), QStringLiteral("ON")},
                {QStringLiteral("payload_off"), QStringLiteral("OFF")},
            };
            break;
        }
        // Only the three readings expire; the fan and the alarm keep their last state for as long
        // as the driver is available.
        if (component(entity) == "sensor")
            object.insert(QStringLiteral("expire_after"), settings.expireAfterSeconds);
        object.insert(QStringLiteral("unique_id"), deviceId + QString::fromLatin1(suffix(entity)));
        object.insert(QStringLiteral("availability_topic"), QString::fromUtf8(settings.availabilityTopic));
        // The driver's last will, and its goodbye, empty its status rather
        // than say "offline": anything but "online" is taken for not there.
        object.insert(QStringLiteral("availability_template"),
            QStringLiteral("{{ 'online' if value == 'online' else 'offline' }}"));
        // These two words have to be the ones the template above yields, since Home Assistant
        // compares them with its result and not with the raw status.
        object.insert(QStringLiteral("payload_available"), QStringLiteral("online"));
        object.insert(QStringLiteral("payload_not_available"), QStringLiteral("offline"));
        object.insert(QStringLiteral("device"), device);
        result.append({configTopic(settings, node, id, entity), QJsonDocument(object).toJson(QJsonDocument::Compact)});
    }
    return result;
}

// Setting the same state again does nothing. Both directions start from empty records, so becoming
// active announces every device anew; standing is kept, as it describes the broker and not this
// run.
void HaDiscovery::setActive(bool on)
{
    if (on == active)
        return;
    active = on;
    announced.clear();
    queue.clear();
    queued.clear();
    queueAt = 0;
    if (active)
        publishAll();
}

void HaDiscovery::onConnected()
{
    for (const QByteArray &topic : std::as_const(births))
        mqtt->subscribe(topic, 1);
    // One config per device is enough to find the devices a room file edited
    // while no driver ran left behind; the others would only cost traffic.
    // The broker sends them again for this subscription.
    standing.clear();
    mqtt->subscribe(alarmConfigPattern, 1);
}

void HaDiscovery::onMessage(QByteArrayView topic, QByteArrayView payload, bool retained)
{
    if (!model)
        return;
    // Birth topics are handled first and never reach the parsing of configs below.
    if (std::any_of(births.cbegin(), births.cend(), [topic](const QByteArray &birth) { return topic == birth; })) {
        // Home Assistant came (back) and may have lost what it knew; a
        // retained "online" is old news, not a start.
        if (payload == "online" && !retained && active)
            publishAll();
        return;
    }
    // DISCOVERY/binary_sensor/NODE/ID_alarm/config, with a device's config.
    const QByteArray &head = alarmConfigHead;
    if (!topic.startsWith(head) || !topic.endsWith(alarmSuffix + "/config"))
        return;
    // The 7 is the length of "/config". With the default head of 36 characters, the 52 of
    // ".../r12_alarm/config" leave 9, "r12_alarm", and cutting the suffix leaves the id "r12". An
    // object no longer than the suffix has no id and is passed over.
    const QByteArrayView object = topic.sliced(head.size(), topic.size() - head.size() - 7);
    if (object.contains('/') || object.size() <= alarmSuffix.size())
        return;
    const QByteArray id = object.chopped(alarmSuffix.size()).toByteArray();
    // Those that come before this dashboard drives are kept for when it does.
    if (payload.isEmpty()) {
        standing.remove(id);
        return;
    }
    standing.insert(id);
    // What is announced is what the rooms hold, or will once a queued sync ran.
    if (active && !announced.contains(id))
        remove(id);
}

// However many rooms change before the event loop runs again, one sync is queued for them all.
void HaDiscovery::roomsChanged()
{
    if (!active || syncQueued)
        return;
    syncQueued = true;
    QTimer::singleShot(0, this, &HaDiscovery::sync);
}

// Also called directly by publishAll(). The flag is cleared before the check, so that a sync that
// finds the driver inactive does not block later ones.
void HaDiscovery::sync()
{
    syncQueued = false;
    if (!active || !model)
        return;
    const QHash<QByteArray, QString> now = devices();
    for (auto it = announced.cbegin(); it != announced.cend(); ++it) {
        if (!now.contains(it.key()))
            remove(it.key());
    }
    for (auto it = standing.begin(); it != standing.end();) {
        // An id still in announced but gone from the rooms was removed by the loop above, so it is
        // skipped here rather than emptied twice. It leaves standing when the broker delivers the
        // empty config.
        if (now.contains(*it) || announced.contains(*it)) {
            ++it;
            continue;
        }
        remove(*it);
        it = standing.erase(it);
    }
    for (auto it = now.cbegin(); it != now.cend(); ++it) {
        const auto before = announced.constFind(it.key());
        // A device with the same name is left alone; a renamed one is queued again, and its
        // configs replace the old ones on the same topics.
        if (before != announced.cend() && *before == it.value())
            continue;
        if (!queued.contains(it.key())) {
            queued.insert(it.key());
            queue.append(it.key());
        }
    }
    // Replaced only after the loops above have compared against the old state, and before
    // publishing, which takes the names from here.
    announced = now;
    publishQueued();
}

void HaDiscovery::publishQueued()
{
    publishing = false;
    if (!active)
        return;
    // At five configs a device, a pass publishes up to 250 messages. For 120 devices the passes
    // take 50, 50 and 20; ids skipped because their device is gone do not count.
    for (int done = 0; queueAt < queue.size() && done < devicesPerPass; ++queueAt) {
        const QByteArray &id = queue.at(queueAt);
        // Taken out as it is handled, so that a later rename can queue the same id again.
        queued.remove(id);
        // The name as it is now; a device removed meanwhile is not sent.
        const auto name = announced.constFind(id);
        if (name == announced.cend())
            continue;
        for (const Config &c : configs(config, id, *name))
            mqtt->publish(c.topic, c.payload, 1, true);
        ++done;
    }
    if (queueAt < queue.size()) {
        if (!publishing) {
            publishing = true;
            QTimer::singleShot(0, this, &HaDiscovery::publishQueued);
        }
        return;
    }
    // Emptied together with its index: ids appended to a cleared queue with the index left behind
    // would be passed over.
    queue.clear();
    queueAt = 0;
}

// Forgetting what was announced makes every device look new to sync(), which then queues them all,
// unchanged names included.
void HaDiscovery::publishAll()
{
    announced.clear();
    sync();
}

// Empties all five topics, though standing knows a device by its alarm alone. It changes none of
// the records, which lets sync() call it while iterating over them.
void HaDiscovery::remove(const QByteArray &id)
{
    for (const QByteArray &topic : configTopics(config, id))
        mqtt->publish(topic, QByteArray(), 1, true);
}

QHash<QByteArray, QString> HaDiscovery::devices() const
{
    QHash<QByteArray, QString> result;
    if (!model)
        return result;
    for (int row = 0; row < model->size(); ++row) {
        const room &r = model->at(row);
        const QByteArray id = r.topicId().toUtf8();
        // Rooms without a topic id are left out, and of several sharing one the first row gives
        // the name, so removing or renaming that room can rename the device.
        if (!id.isEmpty() && !result.contains(id))
            result.insert(id, r.getName());
    }
    return result;
}
