#ifndef LIVE_HADISCOVERY_H
#define LIVE_HADISCOVERY_H

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVector>

class MqttConnection;
class RoomsModel;

// Home Assistant's MQTT discovery: one device per topic id, with its CO2,
// temperature and noise sensors, its fan and its CO2 alarm, announced by
// retained configs under the discovery prefix. Only while active (the owner
// drives the fans and is connected) is anything published: the configs of
// every room on becoming active and again on Home Assistant's birth message,
// those of a room added or renamed, and an empty retained config, which Home
// Assistant takes as a removal, for a topic id no room has any more. The
// room's name is only ever a "name" in the JSON; topics and unique ids come
// from the topic id alone, so a renamed room stays the same device.
class HaDiscovery : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        QByteArray topicPrefix = QByteArrayLiteral("climate");
        QByteArray discoveryPrefix = QByteArrayLiteral("homeassistant");
        // The driver's own status, "online" while it drives and emptied when
        // it goes: every entity's availability.
        QByteArray availabilityTopic;
        // Seconds after which Home Assistant shows a reading that did not
        // come again as unavailable, as the dashboard takes it for old.
        int expireAfterSeconds = 120;
    };

    struct Config
    {
        QByteArray topic;
        QByteArray payload;
    };

    HaDiscovery(RoomsModel *rooms, MqttConnection *connection, Settings settings,
        QObject *parent = nullptr);

    // Active: everything is announced at once, and kept so. Inactive: nothing
    // is published, and what stands on the broker is left for the next driver.
    void setActive(bool active);
    bool isActive() const { return active; }

    // The configs of the device of one topic id, named as its room; plain data.
    static QVector<Config> configs(const Settings &settings, const QByteArray &id, const QString &name);
    // Where they go, in the same order; an empty retained payload there removes them.
    static QVector<QByteArray> configTopics(const Settings &settings, const QByteArray &id);
    // The level of the discovery topics that stands for this building: the
    // topic prefix with every character Home Assistant does not take there as '_'.
    static QByteArray nodeId(const QByteArray &topicPrefix);
    // The topics on which Home Assistant says it (re)started.
    static QVector<QByteArray> birthTopics(const QByteArray &discoveryPrefix);

private:
    void onConnected();
    void onMessage(QByteArrayView topic, QByteArrayView payload, bool retained);
    // The rooms changed: their devices are compared with those announced
    // once the changes settle, so that a reload of thousands costs one pass.
    void roomsChanged();
    void sync();
    // Publishes the configs of the queued devices, a few at a time: a
    // building's thousands of rooms would hold the tick for most of a second.
    void publishQueued();
    void publishAll();
    void remove(const QByteArray &id);
    // Topic id to the name of its first room, the one that drives its fan.
    QHash<QByteArray, QString> devices() const;

    QPointer<RoomsModel> model;
    MqttConnection *mqtt;
    Settings config;
    QByteArray node;
    QByteArray alarmConfigPattern;
    // Looked at for every message of the connection, the readings' too: made once.
    QVector<QByteArray> births;
    QByteArray alarmConfigHead;
    bool active = false;
    bool syncQueued = false;
    // What this run announced, by topic id, while active, or has queued to.
    QHash<QByteArray, QString> announced;
    QVector<QByteArray> queue;
    qsizetype queueAt = 0;
    QSet<QByteArray> queued;
    // The topic ids of the devices whose configs the broker retains, as far
    // as their alarm's config tells.
    QSet<QByteArray> standing;
    bool publishing = false;
};

#endif // LIVE_HADISCOVERY_H
