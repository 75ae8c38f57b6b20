#include "liverooms.h"

#include "counttext.h"
#include "livelog.h"
#include "hadiscovery.h"
#include "mqttconnection.h"
#include "payload.h"
#include "readingtime.h"
#include "roomsmodel.h"
#include "roomtopics.h"
#include "topicid.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTimer>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// Room ids never begin with '_', so the dashboard's own topics never meet a room's.
const QByteArray dashboardId = QByteArrayLiteral("_dashboard");
const QByteArray claimTail = QByteArrayLiteral("driver");
// Each dashboard that may drive has a status of its own, PREFIX/_dashboard/status/ID.
const QByteArray statusesTail = QByteArrayLiteral("status/");
constexpr int readEveryRooms = 50;
constexpr qint64 minuteMs = 60 * 1000;
// A dead driver's will comes after one and a half keep-alives without a word.
constexpr int keepAliveSeconds = 10;
// Within the 2 s in which a watching dashboard takes over: the driver answers
// a claim or a status that is not its own at once, so that a stray one costs
// no handover.
constexpr int takeOverGraceMs = 1000;
// A broker gives back what a client publishes within milliseconds; what does
// not come back within this was refused by its access rules.
constexpr int echoWaitMs = 5000;

QString randomClientId()
{
    return QStringLiteral("climate-dashboard-%1")
        .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
}

// A topic as the broker gave it, fit for a line of the log: no control
// characters, and no more than a line's worth of it.
QString shownTopic(QByteArrayView topic)
{
    QString text = QString::fromUtf8(topic.first(std::min<qsizetype>(topic.size(), 200)));
    for (QChar &c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QChar::ReplacementCharacter;
    }
    return topic.size() > 200 ? text + QStringLiteral("…") : text;
}

QString readingRefusal(LivePayload::Quantity quantity)
{
    const LivePayload::Bounds bounds = LivePayload::boundsOf(quantity);
    return QStringLiteral("no es un número entre %1 y %2").arg(bounds.lowest).arg(bounds.highest);
}

QString sinceText(qint64 epochMs)
{
    return whenText(QDateTime::fromMSecsSinceEpoch(epochMs), QDate::currentDate());
}

} // namespace

LiveRooms::LiveRooms(RoomsModel *rooms, const LiveOptions &options, QObject *parent)
    : QObject(parent)
    , model(rooms)
    , options(options)
    , prefix(options.topicPrefix.toUtf8())
    , staleAfterMs(qint64(options.staleAfterSeconds * 1000))
{
    clock.start();
    epochMinusClockMs = QDateTime::currentMSecsSinceEpoch() - clock.elapsed();

    MqttConnection::Settings settings;
    settings.host = options.host;
    settings.port = options.port;
    settings.clientId = randomClientId();
    clientId = settings.clientId.toUtf8();
    settings.user = options.user;
    settings.password = options.password;
    settings.caFile = options.caFile;
    settings.certFile = options.certFile;
    settings.keyFile = options.keyFile;
    settings.keepAliveSeconds = keepAliveSeconds;
    // A dashboard that only watches says nothing, not even that it is there.
    // An empty retained will takes the status away rather than leave one
    // topic behind for every run of every dashboard.
    if (!options.viewOnly)
        settings.willTopic = statusTopic();
    mqtt = new MqttConnection(settings, this);
    echoTimer = new QTimer(this);
    echoTimer->setSingleShot(true);
    echoTimer->setInterval(echoWaitMs);
    connect(echoTimer, &QTimer::timeout, this, &LiveRooms::onEchoOverdue);
    connect(mqtt, &MqttConnection::connected, this, &LiveRooms::onConnected);
    if (options.haDiscovery) {
        HaDiscovery::Settings discovery;
        discovery.topicPrefix = prefix;
        discovery.discoveryPrefix = options.haPrefix.toUtf8();
        discovery.availabilityTopic = statusTopic();
        discovery.expireAfterSeconds = int(std::ceil(options.staleAfterSeconds));
        haDiscovery = new HaDiscovery(model, mqtt, discovery, this);
    }
    // Without the broker nothing the dashboard holds is current, at once.
    connect(mqtt, &MqttConnection::disconnected, this, [this] {
        echoTimer->stop();
        if (haDiscovery)
            haDiscovery->setActive(false);
        refreshRooms();
        updateStatus();
        // An outage is logged when it begins and when its reason changes,
        // not at every attempt.
        if (mqtt->failureReason() != loggedProblem) {
            loggedProblem = mqtt->failureReason();
            qCWarning(lcLive, "%s", qPrintable(connectionProblem()));
        }
    });
    connect(mqtt, &MqttConnection::messageReceived, this, &LiveRooms::onMessage);
    connect(mqtt, &MqttConnection::publishRefused, this,
        [this](const QByteArray &topic, const QString &reason) {
            // Said once per topic and reason, not at every message: a fan
            // command, a room's alarm, anything this dashboard publishes.
            if (topic == refusedCommand && reason == refusedCommandReason)
                return;
            refusedCommand = topic;
            refusedCommandReason = reason;
            qCWarning(lcLive, "El broker no acepta lo publicado en «%s»: %s", topic.constData(),
                qPrintable(reason));
            updateStatus();
        });

    model->setTickMode(RoomsModel::TickMode::Live);
    model->setAlarmSettings(options.alarms);
    // A tick over many rooms holds the thread for milliseconds; readings that
    // come meanwhile are taken in between rooms instead of after it.
    model->setWorkBetweenRooms(readEveryRooms, [this] { mqtt->readPending(); });
    connect(model, &RoomsModel::aboutToTick, this, &LiveRooms::refreshRoomsIfDue);
    connect(model, &RoomsModel::alarmRaised, this, [this](int row) { alarmRowsChanged.append(row); });
    connect(model, &RoomsModel::alarmCleared, this, [this](int row) { alarmRowsChanged.append(row); });
    connect(model, &RoomsModel::ticked, this, &LiveRooms::onTick);
    connect(model, &RoomsModel::roomAdded, this, &LiveRooms::mapRooms);
    connect(model, &RoomsModel::roomRemoved, this, [this](int row) {
        onRoomRemoved(row);
        mapRooms();
    });
    connect(model, &RoomsModel::roomEdited, this, &LiveRooms::mapRooms);

    mapRooms();
}

LiveRooms::~LiveRooms()
{
    // A goodbye, unlike a lost connection, does not make the broker send the
    // will; empty retained messages take the claim and the status away. The
    // claim is emptied only if it is this one's: another's stays as it is.
    if (!options.viewOnly) {
        if (standingClaim && standingClaim->holder == clientId)
            mqtt->publish(claimTopic(), QByteArray(), 1, true);
        mqtt->publish(statusTopic(), QByteArray(), 1, true);
        if (role == Role::Driving)
            qCInfo(lcLive, "%s stops driving the fans", clientId.constData());
        role = Role::Watching;
    }
    mqtt->close();
    if (model) {
        for (int row = 0; row < model->size(); ++row)
            model->setRulesHeld(row, false);
        model->setWorkBetweenRooms(0, {});
    }
}

void LiveRooms::start()
{
    mqtt->open();
    updateStatus();
}

QByteArray LiveRooms::statusTopic() const
{
    return prefix + '/' + dashboardId + '/' + statusesTail + clientId;
}

QByteArray LiveRooms::claimTopic() const
{
    return prefix + '/' + dashboardId + '/' + claimTail;
}

void LiveRooms::mapRooms()
{
    // The state of each sensor survives edits of the room list; only the
    // rooms that belong to it are found again.
    QHash<QByteArray, Sensor> previous;
    for (const Sensor &sensor : std::as_const(sensors))
        previous.insert(sensor.id, sensor);
    sensors.clear();
    sensorById.clear();

    const int count = model->size();
    roomSensor.fill(-1, count);
    roomShownStates.fill(-1, count);
    roomStates.fill(ReadingState::NoReadingYet, count);
    staleRooms = 0;
    std::fill(std::begin(roomsInState), std::end(roomsInState), 0);
    for (int i = 0; i < count; ++i)
        countRoomState(ReadingState::NoReadingYet, 1);
    roomsWithoutSensor = 0;
    const qsizetype longestId = longestMqttTopic - prefix.size() - 1 - longestTopicTail;
    for (int i = 0; i < count; ++i) {
        // A room file may hold any percentage; what goes to a fan, and into
        // the history, is within 0..100.
        if (const int fan = model->at(i).getFanPercent(); fan < 0 || fan > 100)
            model->setFanPercent(i, std::clamp(fan, 0, 100));
        const QByteArray id = model->at(i).topicId().toUtf8();
        if (id.size() > longestId) {
            // Its topics would be refused by the broker at every publish.
            if (!tooLongIds.contains(id)) {
                tooLongIds.insert(id);
                qCWarning(lcLive,
                    "La sala «%s…» queda sin sensor ni ventilador: su tema MQTT tendría %lld "
                    "bytes, más de los %d que admite MQTT",
                    qPrintable(model->at(i).getName().left(40)),
                    qlonglong(prefix.size() + 1 + id.size() + longestTopicTail), longestMqttTopic);
            }
            ++roomsWithoutSensor;
            continue;
        }
        if (id.isEmpty()) {
            ++roomsWithoutSensor;
            continue;
        }
        auto found = sensorById.constFind(id);
        if (found == sensorById.constEnd()) {
            Sensor sensor = previous.value(id);
            sensor.id = id;
            sensor.rooms.clear();
            sensors.append(sensor);
            found = sensorById.insert(id, int(sensors.size() - 1));
        }
        sensors[*found].rooms.append(i);
        roomSensor[i] = *found;
    }
    sensorsUnlogged.clear();
    for (int index = 0; index < sensors.size(); ++index) {
        Sensor &sensor = sensors[index];
        // A fan that came to another room (its first was deleted, a twin was
        // added before it) is taken as it stands, not as a rule's doing.
        const int first = sensor.rooms.first();
        if (sensor.firstRoom != model->keyAt(first)) {
            sensor.firstRoom = model->keyAt(first);
            sensor.lastFan = model->at(first).getFanPercent();
        }
        sensor.firstName = model->at(first).getName();
        if (sensor.fanCommandsUnlogged > 0)
            sensorsUnlogged.append(index);
    }
    everyFanToCheck = true;
    everyAlertToCheck = true;
    // Rows named before the rooms were joined again may be other rooms now.
    alarmRowsChanged.clear();
    refreshRooms();
    onTick();
}

void LiveRooms::onConnected()
{
    loggedProblem.clear();
    if (mqtt->usesMqtt5()) {
        qCInfo(lcLive, "Conectado a %s", qPrintable(mqtt->address()));
    } else {
        qCWarning(lcLive,
            "Conectado a %s en MQTT 3.1.1: el broker no habla MQTT 5, así que no puede descartar "
            "por su cuenta los mensajes de más de %d bytes; el panel los lee y los rechaza",
            qPrintable(mqtt->address()), MqttConnection::largestPayload);
    }
    const QByteArray base = prefix + "/+/";
    const QByteArray own = prefix + '/' + dashboardId + '/';
    standingClaim.reset();
    onlineDashboards.clear();
    role = Role::Watching;
    // A new session announces again once it drives.
    if (haDiscovery)
        haDiscovery->setActive(false);
    // Readings come often and the next one replaces a lost one; the rest matter each time.
    mqtt->subscribe(base + "sensor/+/state", 0);
    mqtt->subscribe(base + RoomTopics::state, 0);
    mqtt->subscribe(base + RoomTopics::status, 1);
    mqtt->subscribe(base + RoomTopics::fanState, 1);
    // The driver's commands, for a dashboard that watches; the driver itself
    // never reads its commands back as the fans' state.
    mqtt->subscribe(base + RoomTopics::fanSet, 1);
    // A view-only dashboard listens too, to say when nobody drives.
    mqtt->subscribe(own + statusesTail + '+', 1);
    mqtt->subscribe(own + claimTail, 1);
    if (!options.viewOnly)
        announce();
    updateStatus();
}

void LiveRooms::announce()
{
    // The broker sends what it retains for a subscription before what is
    // published after it on the same connection: once this status comes
    // back, the standing claim and the statuses, if any, have come too.
    role = Role::Announcing;
    mqtt->publish(statusTopic(), QByteArrayLiteral("online"), 1, true);
    echoTimer->start();
}

void LiveRooms::onEchoOverdue()
{
    if (mqtt->state() != MqttConnection::State::Connected)
        return;
    const QByteArray topic = role == Role::Announcing ? statusTopic()
        : role == Role::Claiming                      ? claimTopic()
                                                      : QByteArray();
    if (topic.isEmpty())
        return;
    // Said once, not at every try.
    if (topic != refused) {
        qCWarning(lcLive, "%s: the broker did not give back %s within %d s; not driving the fans",
            clientId.constData(), topic.constData(), echoWaitMs / 1000);
    }
    refused = topic;
    // A broker whose rules are mended later is tried again, in the same bound.
    ownClaim.sinceMs = 0;
    announce();
    updateStatus();
}

void LiveRooms::onDashboardMessage(QByteArrayView tail, QByteArrayView payload, bool retained)
{
    if (tail == claimTail)
        onClaim(payload, retained);
    else if (tail.startsWith(statusesTail))
        onDashboardStatus(tail.sliced(statusesTail.size()).toByteArray(), payload, retained);
    updateStatus();
}

void LiveRooms::onDashboardStatus(const QByteArray &id, QByteArrayView payload, bool retained)
{
    if (!DriverClaim::isValidHolder(id))
        return;
    const bool online = payload == "online";
    if (online)
        onlineDashboards.insert(id);
    else
        onlineDashboards.remove(id);
    if (id == clientId && !options.viewOnly) {
        if (online && !retained && role == Role::Announcing) {
            echoTimer->stop();
            if (refused == statusTopic())
                refused.clear();
            decideRole();
        } else if (!online && !retained && role != Role::Announcing) {
            // A will of an earlier session of this run, or someone else's
            // doing: this dashboard is here, and says so again.
            mqtt->publish(statusTopic(), QByteArrayLiteral("online"), 1, true);
        }
        return;
    }
    if (!online && standingClaim && standingClaim->holder == id)
        takeOverSoon();
}

void LiveRooms::onClaim(QByteArrayView payload, bool retained)
{
    const std::optional<DriverClaim> claimed = DriverClaim::fromPayload(payload);
    if (!claimed && !payload.isEmpty())
        ++rejected;
    standingClaim = claimed;
    const bool mine = claimed && claimed->holder == clientId;
    if (mine) {
        if (role == Role::Claiming && !retained) {
            echoTimer->stop();
            drive();
        }
        return;
    }
    if (role == Role::Claiming || role == Role::Driving) {
        if (claimed && holderOnline(*claimed) && claimed->beats(ownClaim)) {
            yield(*claimed);
            return;
        }
        // An emptied claim may be the goodbye of the driver this one
        // replaced, arriving after its own claim; anything else is a claim
        // that does not hold against this one.
        if (claimed) {
            qCInfo(lcLive, "%s keeps the fans: the claim of %s does not hold against its own",
                clientId.constData(), qPrintable(claimText(*claimed)));
        } else if (!payload.isEmpty()) {
            qCInfo(lcLive, "%s keeps the fans: a payload on %s that is no claim replaced its own",
                clientId.constData(), claimTopic().constData());
        }
        publishClaim();
        return;
    }
    takeOverSoon();
}

bool LiveRooms::holderOnline(const DriverClaim &claim) const
{
    return onlineDashboards.contains(claim.holder);
}

QString LiveRooms::claimText(const DriverClaim &claim) const
{
    return QStringLiteral("%1 (desde %2)")
        .arg(QString::fromLatin1(claim.holder),
            QDateTime::fromMSecsSinceEpoch(claim.sinceMs, Qt::UTC).toString(Qt::ISODateWithMs));
}

bool LiveRooms::someoneDrives() const
{
    if (role == Role::Driving)
        return true;
    return standingClaim && holderOnline(*standingClaim);
}

void LiveRooms::takeOverSoon()
{
    if (!options.viewOnly && role == Role::Watching)
        QTimer::singleShot(takeOverGraceMs, this, &LiveRooms::takeOverIfNobodyDrives);
}

void LiveRooms::takeOverIfNobodyDrives()
{
    // Of several that take over at once, the claims settle it as at a start.
    if (options.viewOnly || role != Role::Watching || someoneDrives()
        || mqtt->state() != MqttConnection::State::Connected)
        return;
    if (standingClaim) {
        qCInfo(lcLive, "%s takes over the fans: %s is no longer online", clientId.constData(),
            qPrintable(claimText(*standingClaim)));
    } else {
        qCInfo(lcLive, "%s takes over the fans: the claim was emptied", clientId.constData());
    }
    claim();
}

void LiveRooms::publishClaim()
{
    mqtt->publish(claimTopic(), ownClaim.toPayload(), 1, true);
}

void LiveRooms::decideRole()
{
    if (standingClaim && standingClaim->holder != clientId && holderOnline(*standingClaim)) {
        role = Role::Watching;
        ownClaim.sinceMs = 0;
        qCInfo(lcLive, "%s watches: %s drives the fans", clientId.constData(),
            qPrintable(claimText(*standingClaim)));
        return;
    }
    claim();
}

void LiveRooms::claim()
{
    role = Role::Claiming;
    ownClaim.holder = clientId;
    // A dashboard back after a lost connection keeps the time it began to
    // drive: the seat is still its own unless another took it meanwhile.
    if (ownClaim.sinceMs == 0)
        ownClaim.sinceMs = QDateTime::currentMSecsSinceEpoch();
    publishClaim();
    echoTimer->start();
}

void LiveRooms::drive()
{
    role = Role::Driving;
    refused.clear();
    refusedCommand.clear();
    refusedCommandReason.clear();
    qCInfo(lcLive, "%s drives the fans, %s", clientId.constData(), qPrintable(claimText(ownClaim)));
    // What it commands, it knows; reading it back would take a stray or a
    // retained command for the fan's state.
    mqtt->unsubscribe(prefix + "/+/" + RoomTopics::fanSet);
    refreshRooms();
    if (haDiscovery)
        haDiscovery->setActive(true);
    // A new session: what was commanded before may never have arrived. A fan
    // this run never commanded is left alone until a rule moves it.
    for (Sensor &sensor : sensors) {
        publishFan(sensor, true);
        publishAlert(sensor, true);
    }
    everyFanToCheck = true;
    everyAlertToCheck = true;
    updateStatus();
}

void LiveRooms::yield(const DriverClaim &to)
{
    qCInfo(lcLive, "%s yields the fans to %s", clientId.constData(), qPrintable(claimText(to)));
    role = Role::Watching;
    ownClaim.sinceMs = 0;
    echoTimer->stop();
    mqtt->subscribe(prefix + "/+/" + RoomTopics::fanSet, 1);
    if (haDiscovery)
        haDiscovery->setActive(false);
    refreshRooms();
    updateStatus();
}

void LiveRooms::onMessage(QByteArrayView topic, QByteArrayView payload, bool retained)
{
    if (!model)
        return;
    if (topic.size() <= prefix.size() || !topic.startsWith(prefix) || topic.at(prefix.size()) != '/')
        return;
    const QByteArrayView rest = topic.sliced(prefix.size() + 1);
    const qsizetype slash = rest.indexOf('/');
    if (slash <= 0)
        return;
    const QByteArrayView tail = rest.sliced(slash + 1);
    // Only looked up, never kept: no copy of the id is needed.
    const QByteArray id = QByteArray::fromRawData(rest.data(), slash);
    if (id == dashboardId)
        return onDashboardMessage(tail, payload, retained);
    const auto found = sensorById.constFind(id);
    if (found == sensorById.constEnd())
        return;
    Sensor &sensor = sensors[*found];

    const auto reject = [&](const QString &why) {
        ++rejected;
        logRefusal(topic, payload.size() > LivePayload::maxPayloadSize
                ? QStringLiteral("mide %1 bytes, más de los %2 que se leen")
                      .arg(payload.size())
                      .arg(LivePayload::maxPayloadSize)
                : why);
    };
    const auto takeReadings = [&](const LivePayload::Readings &readings) {
        const qint64 nowMs = clock.elapsed();
        // Thousands of readings a second: the wall clock is read once a tick.
        const qint64 nowEpochMs = nowMs + epochMinusClockMs;
        // When it was measured: as the payload says, or now; a retained
        // payload that says nothing may be from any time before.
        qint64 measuredMs = nowMs;
        qint64 measuredEpochMs = nowEpochMs;
        const bool undated = retained && !readings.timeMs;
        if (readings.timeMs) {
            const qint64 ageMs = nowEpochMs - *readings.timeMs;
            // A sensor's clock a little ahead is still a clock; one further
            // ahead than a reading may be old says nothing true.
            if (ageMs < -staleAfterMs)
                return reject(QStringLiteral("su hora («time») está más adelantada que --stale-after"));
            measuredMs = nowMs - std::max<qint64>(ageMs, 0);
            measuredEpochMs = std::min(*readings.timeMs, nowEpochMs);
        }
        ++accepted;
        std::optional<float> values[3] = {readings.co2, readings.temperature, readings.noise};
        for (int q = 0; q < 3; ++q) {
            if (!values[q] || sensor.lastValidMs[q] == Sensor::neverRead)
                continue;
            // What is known stays unless this is newer: an undated value is
            // no news beside a dated one, nor an earlier reading beside a later.
            const bool heldDated = !sensor.undated[q];
            if (heldDated && (undated || measuredMs < sensor.lastValidMs[q]))
                values[q].reset();
        }
        if (!values[0] && !values[1] && !values[2])
            return;
        ++readingPayloads;
        for (const int i : std::as_const(sensor.rooms)) {
            const room &r = model->at(i);
            model->setReadings(i, values[0].value_or(r.getCO2()), values[1].value_or(r.getTemp()),
                values[2].value_or(r.getNoise()));
        }
        // Only what the payload held is measured now.
        for (int q = 0; q < 3; ++q) {
            if (values[q]) {
                sensor.lastValidMs[q] = measuredMs;
                sensor.lastValidEpochMs[q] = measuredEpochMs;
                sensor.undated[q] = undated;
                sensor.lastValue[q] = *values[q];
                if (!undated)
                    roomsDueMs = std::min(roomsDueMs, staleFrom(measuredMs));
            }
        }
        // Its rooms' rules judge the reading from the next room of a tick on.
        holdRules(sensor, nowMs);
        for (const int i : std::as_const(sensor.rooms))
            emit readingTaken(i);
    };
    const auto takeOne = [&](LivePayload::Quantity quantity, std::optional<float> LivePayload::Readings::*member) {
        const std::optional<float> value = LivePayload::parseReading(payload, quantity);
        if (!value)
            return reject(readingRefusal(quantity));
        LivePayload::Readings readings;
        readings.*member = value;
        takeReadings(readings);
    };

    if (tail == RoomTopics::co2) {
        takeOne(LivePayload::Quantity::CO2, &LivePayload::Readings::co2);
    } else if (tail == RoomTopics::temperature) {
        takeOne(LivePayload::Quantity::Temperature, &LivePayload::Readings::temperature);
    } else if (tail == RoomTopics::noise) {
        takeOne(LivePayload::Quantity::Noise, &LivePayload::Readings::noise);
    } else if (tail == RoomTopics::state) {
        const std::optional<LivePayload::Readings> readings = LivePayload::parseState(payload);
        if (!readings)
            return reject(QStringLiteral("no es un objeto JSON con co2, temperature o noise válidos"));
        takeReadings(*readings);
    } else if (tail == RoomTopics::status) {
        const std::optional<LivePayload::SensorStatus> status = LivePayload::parseStatus(payload);
        if (!status)
            return reject(QStringLiteral("no es «online» ni «offline»"));
        ++accepted;
        const bool cameBack = *status == LivePayload::SensorStatus::Online && !sensor.online;
        if (*status == LivePayload::SensorStatus::Offline && !sensor.offline)
            qCWarning(lcLive, "El sensor de «%s» (%s) se ha desconectado", qPrintable(sensor.firstName),
                sensor.id.constData());
        else if (cameBack && sensor.offline)
            qCInfo(lcLive, "El sensor de «%s» (%s) ha vuelto", qPrintable(sensor.firstName),
                sensor.id.constData());
        sensor.online = *status == LivePayload::SensorStatus::Online;
        sensor.offline = !sensor.online;
        holdRules(sensor, clock.elapsed());
        // A fan controller that restarted knows nothing of what it was told.
        if (cameBack && role == Role::Driving)
            publishFan(sensor, true);
    } else if (tail == RoomTopics::fanSet && role != Role::Driving) {
        // A retained command is one somebody left on the broker, not the
        // driver's doing now.
        if (retained)
            return;
        const std::optional<int> percent = LivePayload::parseFanPercent(payload);
        if (!percent)
            return reject(QStringLiteral("no es un número entero de 0 a 100"));
        ++accepted;
        for (const int i : std::as_const(sensor.rooms))
            model->setFanPercent(i, *percent);
        // Where the driver left it is where this dashboard finds it, should it take over.
        sensor.lastFan = model->at(sensor.rooms.first()).getFanPercent();
    } else if (tail == RoomTopics::fanState) {
        const std::optional<int> percent = LivePayload::parseFanPercent(payload);
        if (!percent)
            return reject(QStringLiteral("no es un número entero de 0 a 100"));
        ++accepted;
        sensor.reportedFan = *percent;
        sensor.reportedFanEpochMs = QDateTime::currentMSecsSinceEpoch();
        sensor.reportedFanUndated = retained;
        showFanNote(sensor);
    }
}

void LiveRooms::showFanNote(const Sensor &sensor)
{
    if (sensor.rooms.isEmpty())
        return;
    QStringList lines;
    if (!sensor.commandNote.isEmpty())
        lines.append(sensor.commandNote);
    if (sensor.reportedFan >= 0) {
        lines.append(sensor.reportedFanUndated
                ? QStringLiteral("El ventilador informó %1 % (guardado por el broker, sin fecha)")
                      .arg(sensor.reportedFan)
                : QStringLiteral("El ventilador informa %1 % (a las %2)")
                      .arg(sensor.reportedFan)
                      .arg(sinceText(sensor.reportedFanEpochMs)));
    }
    model->setFanNote(sensor.rooms.first(), lines.join(QLatin1Char('\n')));
}

ReadingState LiveRooms::quantityState(const Sensor *sensor, int quantity, qint64 nowMs) const
{
    if (!sensor)
        return ReadingState::NoReadingYet;
    // A lost broker makes everything unknown at once, not --stale-after later.
    if (mqtt->state() != MqttConnection::State::Connected)
        return ReadingState::Disconnected;
    if (sensor->offline)
        return ReadingState::SensorOffline;
    const qint64 last = sensor->lastValidMs[quantity];
    if (last == Sensor::neverRead)
        return ReadingState::NoReadingYet;
    if (sensor->undated[quantity])
        return ReadingState::Undated;
    return nowMs - last > staleAfterMs ? ReadingState::Stale : ReadingState::Measured;
}

ReadingState LiveRooms::refreshRoom(int i, qint64 nowMs)
{
    const int index = roomSensor.at(i);
    const Sensor *sensor = index >= 0 ? &sensors.at(index) : nullptr;
    ReadingsStatus status;
    status.co2 = quantityState(sensor, 0, nowMs);
    status.temperature = quantityState(sensor, 1, nowMs);
    status.noise = quantityState(sensor, 2, nowMs);
    // Nothing known, nothing for the rules to judge: held, they cost nothing.
    model->setRulesHeld(i, status.knownQuantities() == 0 || role != Role::Driving);
    // The reasons are worked out only when a state changes: the times they
    // name are those of the last readings, which do not change meanwhile.
    const qint16 packed
        = qint16(int(status.co2) | int(status.temperature) << 3 | int(status.noise) << 6);
    if (roomShownStates.at(i) != packed) {
        roomShownStates[i] = packed;
        countRoomState(roomStates.at(i), -1);
        roomStates[i] = status.roomState();
        countRoomState(roomStates.at(i), 1);
        status.co2Reason = unknownToolTip(sensor, 0, status.co2);
        status.temperatureReason = unknownToolTip(sensor, 1, status.temperature);
        status.noiseReason = unknownToolTip(sensor, 2, status.noise);
        model->setReadingsStatus(i, status);
    }
    return roomStates.at(i);
}

void LiveRooms::refreshRooms()
{
    if (!model)
        return;
    const qint64 now = clock.elapsed();
    const int count = std::min(int(roomSensor.size()), model->size());
    for (int i = 0; i < count; ++i)
        refreshRoom(i, now);
    // Nothing else grows old by itself: until the first measured reading
    // does, every room shows what it showed now.
    roomsDueMs = std::numeric_limits<qint64>::max();
    for (const Sensor &sensor : std::as_const(sensors)) {
        for (int q = 0; q < 3; ++q) {
            const qint64 last = sensor.lastValidMs[q];
            if (last != Sensor::neverRead && !sensor.undated[q] && staleFrom(last) > now)
                roomsDueMs = std::min(roomsDueMs, staleFrom(last));
        }
    }
    roomsRefreshedConnection = int(mqtt->state());
    roomsRefreshedRole = role;
}

void LiveRooms::refreshRoomsIfDue()
{
    if (!model)
        return;
    const qint64 now = clock.elapsed();
    epochMinusClockMs = QDateTime::currentMSecsSinceEpoch() - now;
    if (now >= roomsDueMs || roomsRefreshedConnection != int(mqtt->state())
        || roomsRefreshedRole != role)
        refreshRooms();
}

void LiveRooms::countRoomState(ReadingState state, int by)
{
    if (!isKnown(state)) {
        staleRooms += by;
        roomsInState[int(state)] += by;
    }
}

void LiveRooms::holdRules(const Sensor &sensor, qint64 nowMs)
{
    // Its rooms' rules judge what is now known from the next room of a tick on.
    const int count = std::min(int(roomSensor.size()), model->size());
    for (const int i : sensor.rooms) {
        if (i < count)
            refreshRoom(i, nowMs);
    }
}

void LiveRooms::onTick()
{
    if (!model)
        return;
    const qint64 now = clock.elapsed();
    mqtt->holdWrites(true);
    if (role == Role::Driving && !everyFanToCheck) {
        // A fan moves only by its room's rules: only those the tick moved can
        // stand away from their last command.
        const int count = int(roomSensor.size());
        for (const RoomsModel::FanMove &move : model->fanMoves()) {
            const int index = move.row < count ? roomSensor.at(move.row) : -1;
            if (index < 0)
                continue;
            Sensor &sensor = sensors[index];
            if (sensor.rooms.first() == move.row)
                publishFan(sensor, false, model->fanMoveOutcomes(move));
        }
    }
    const bool everyFan = std::exchange(everyFanToCheck, false);
    const bool everyAlert = std::exchange(everyAlertToCheck, false);
    const QVector<int> alarmRows = std::exchange(alarmRowsChanged, {});
    if (role == Role::Driving) {
        if (everyFan || everyAlert) {
            for (Sensor &sensor : sensors) {
                if (everyFan)
                    publishFan(sensor);
                publishAlert(sensor);
            }
        }
        if (!everyAlert) {
            // An alarm changes only by the tick's step, which named its rows.
            const int count = int(roomSensor.size());
            for (const int row : alarmRows) {
                const int index = row >= 0 && row < count ? roomSensor.at(row) : -1;
                if (index >= 0 && sensors.at(index).rooms.first() == row)
                    publishAlert(sensors[index]);
            }
        }
    }
    // In the order of the sensors, as each tick logs them.
    std::sort(sensorsUnlogged.begin(), sensorsUnlogged.end());
    sensorsUnlogged.removeIf([&](int index) {
        Sensor &sensor = sensors[index];
        logFanCommands(sensor, now);
        return sensor.fanCommandsUnlogged == 0;
    });
    mqtt->holdWrites(false);
    updateStatus();
}

void LiveRooms::publishFan(Sensor &sensor, bool again, const room::RuleOutcome *outcomes)
{
    if (role != Role::Driving || sensor.rooms.isEmpty())
        return;
    const int row = sensor.rooms.first();
    const int fan = model->at(row).getFanPercent();
    // The fans move only by the rules of rooms with current readings, so a
    // fan that differs from where it stood was moved by one.
    if (fan == sensor.lastFan && !(again && sensor.commanded))
        return;
    // Not retained: a fan that restarts hours later must not obey an old command.
    if (mqtt->state() != MqttConnection::State::Connected
        || !mqtt->publish(prefix + '/' + sensor.id + '/' + RoomTopics::fanSet, QByteArray::number(fan), 1, false)) {
        everyFanToCheck = true;
        return;
    }
    const bool resent = fan == sensor.lastFan;
    sensor.lastFan = fan;
    sensor.commanded = true;
    ++commandsSent;
    const qint64 now = clock.elapsed();
    commandTimes.append(now);
    sensor.commandNote = fanCommandNote(row, fan, resent, outcomes, now + epochMinusClockMs);
    showFanNote(sensor);
    if (sensor.fanCommandsUnlogged++ == 0) {
        sensor.firstUnloggedMs = now;
        sensorsUnlogged.append(int(&sensor - sensors.data()));
    }
    sensor.lastCommandMs = now;
    sensor.lastCommandResent = resent;
}

void LiveRooms::publishAlert(Sensor &sensor, bool again)
{
    if (role != Role::Driving || sensor.rooms.isEmpty())
        return;
    const qint8 on = model->alarmState(sensor.rooms.first()) == AlarmState::On ? 1 : 0;
    if (on == sensor.alertSent && !again)
        return;
    // Retained, so that a display or a building's system that comes later
    // knows at once which rooms are in alarm; OFF replaces an ON of before.
    if (mqtt->state() == MqttConnection::State::Connected
        && mqtt->publish(prefix + '/' + sensor.id + '/' + RoomTopics::alert,
            on ? QByteArrayLiteral("ON") : QByteArrayLiteral("OFF"), 1, true)) {
        sensor.alertSent = on;
    } else {
        // Tried again at every tick until it goes.
        everyAlertToCheck = true;
    }
}

void LiveRooms::logFanCommands(Sensor &sensor, qint64 nowMs)
{
    // A rule moves a fan 5 points a tick: a ramp is told once it has
    // settled for a second, or every few seconds while it goes on.
    if (sensor.fanCommandsUnlogged == 0
        || (nowMs - sensor.lastCommandMs < 1000 && nowMs - sensor.firstUnloggedMs < 5000))
        return;
    if (sensor.fanCommandsUnlogged == 1) {
        qCInfo(lcLiveFans, "Ventilador de «%s» (%s): %d %%%s", qPrintable(sensor.firstName),
            sensor.id.constData(), sensor.lastFan,
            sensor.lastCommandResent ? " (enviada de nuevo al volver la conexión)" : "");
    } else {
        qCInfo(lcLiveFans, "Ventilador de «%s» (%s): %d %%, tras %d órdenes", qPrintable(sensor.firstName),
            sensor.id.constData(), sensor.lastFan, sensor.fanCommandsUnlogged);
    }
    sensor.fanCommandsUnlogged = 0;
}

QString LiveRooms::fanCommandNote(
    int row, int fan, bool again, const room::RuleOutcome *outcomes, qint64 nowMs) const
{
    // Zones change their offset from UTC only at whole seconds, so the local
    // time of the second's start plus the milliseconds since is the local time.
    const qint64 second = nowMs >= 0 ? nowMs / 1000 : (nowMs - 999) / 1000;
    if (second != noteSecond) {
        noteSecond = second;
        noteSecondText = sinceText(second * 1000);
        noteSecondTime = QDateTime::fromMSecsSinceEpoch(second * 1000).time();
    }
    // Put together rather than through arg(), which scans the text for its
    // markers: a tick may command thousands of fans.
    QString note = QStringLiteral("Última orden: ") + QString::number(fan) + QStringLiteral(" % ")
        + noteSecondText;
    if (again)
        return note + QStringLiteral(", enviada de nuevo al volver la conexión");
    const room &r = model->at(row);
    const qsizetype ruleCount = r.ruleCount();
    QVarLengthArray<room::RuleOutcome, 16> judged;
    if (!outcomes) {
        // A fan the last tick did not move: the rules are judged again on
        // the same readings to say which moved it.
        room probe = r;
        judged.resize(ruleCount);
        probe.adjustAt(noteSecondTime.addMSecs(int(nowMs - second * 1000)), judged.data());
        outcomes = judged.constData();
    }
    bool moved = false;
    for (qsizetype i = 0; i < ruleCount; ++i) {
        if (outcomes[i] != room::Raised && outcomes[i] != room::Lowered)
            continue;
        note += moved ? QStringLiteral(", regla ") : QStringLiteral(", por regla ");
        note += QString::number(i + 1);
        note += outcomes[i] == room::Raised ? QStringLiteral(" (sube)") : QStringLiteral(" (baja)");
        moved = true;
    }
    if (!moved)
        note += QStringLiteral(", por las reglas");
    return note;
}

qint64 LiveRooms::lastReadingEpochMs(int row, int quantity) const
{
    if (row < 0 || row >= roomSensor.size() || roomSensor.at(row) < 0 || quantity < 0 || quantity > 2)
        return -1;
    const Sensor &sensor = sensors.at(roomSensor.at(row));
    return sensor.lastValidMs[quantity] == Sensor::neverRead ? -1 : sensor.lastValidEpochMs[quantity];
}

int LiveRooms::recentCommandCount() const
{
    const qint64 since = clock.elapsed() - minuteMs;
    qsizetype old = 0;
    while (old < commandTimes.size() && commandTimes.at(old) < since)
        ++old;
    commandTimes.remove(0, old);
    return int(commandTimes.size());
}

void LiveRooms::onRoomRemoved(int row)
{
    // Called before the rooms are joined again: the row's sensor is still known.
    if (row < 0 || row >= roomSensor.size() || roomSensor.at(row) < 0 || options.viewOnly)
        return;
    Sensor &sensor = sensors[roomSensor.at(row)];
    if (sensor.rooms.size() != 1)
        return;
    // Its alarm ended with it (the model cleared it before the removal): no
    // room of this dashboard will say so again on its topic.
    if (sensor.alertSent == 1 && role == Role::Driving
        && mqtt->state() == MqttConnection::State::Connected
        && mqtt->publish(prefix + '/' + sensor.id + '/' + RoomTopics::alert, QByteArrayLiteral("OFF"), 1, true))
        sensor.alertSent = 0;
    notice = sensor.commanded
        ? QStringLiteral("«%1» eliminada: su ventilador sigue en su última orden, %2 %")
              .arg(sensor.firstName, QString::number(sensor.lastFan))
        : QStringLiteral("«%1» eliminada: su ventilador sigue como estaba; este panel no le dio ninguna orden")
              .arg(sensor.firstName);
    noticeUntilMs = clock.elapsed() + minuteMs;
}

QString LiveRooms::unknownToolTip(const Sensor *sensor, int quantity, ReadingState state) const
{
    if (!sensor)
        return QStringLiteral("Sin sensor: el nombre de la sala no da un identificador de tema");
    const bool read = sensor->lastValidMs[quantity] != Sensor::neverRead;
    const QString since = read ? sinceText(sensor->lastValidEpochMs[quantity]) : QString();
    switch (state) {
    case ReadingState::Simulated:
    case ReadingState::Measured:
        return {};
    case ReadingState::NoReadingYet:
        return QStringLiteral("Aún no hay lecturas del sensor");
    case ReadingState::Stale:
        return QStringLiteral("Lecturas antiguas: la última llegó %1").arg(since);
    case ReadingState::Undated: {
        static const char *const units[3] = {"ppm", "°C", "dB"};
        return QStringLiteral("Último valor conocido, %1 %2, guardado por el broker: no se sabe cuándo se midió")
            .arg(QString::number(double(sensor->lastValue[quantity]), 'g', 6), QString::fromUtf8(units[quantity]));
    }
    case ReadingState::SensorOffline:
        return read ? QStringLiteral("El sensor está desconectado; la última lectura llegó %1").arg(since)
                    : QStringLiteral("El sensor está desconectado y aún no envió lecturas");
    case ReadingState::Disconnected:
        return read ? QStringLiteral("Sin conexión con el broker; la última lectura llegó %1").arg(since)
                    : QStringLiteral("Sin conexión con el broker y aún sin lecturas del sensor");
    }
    return {};
}

QString LiveRooms::statusText() const
{
    const QString broker = mqtt->address();
    QString connection;
    switch (mqtt->state()) {
    case MqttConnection::State::Idle:
    case MqttConnection::State::Connecting:
        connection = QStringLiteral("Conectando a %1…").arg(broker);
        break;
    case MqttConnection::State::Connected:
        // Connected, yet of no use for driving: saying "Conectado" would hide it.
        connection = !refused.isEmpty()
            ? QStringLiteral("Sin permiso en %1 para %2: no maneja los ventiladores")
                  .arg(broker, QString::fromUtf8(refused))
            : !refusedCommand.isEmpty()
            ? QStringLiteral("Conectado a %1; el broker no acepta lo publicado en %2 (%3)")
                  .arg(broker, QString::fromUtf8(refusedCommand), refusedCommandReason)
            : QStringLiteral("Conectado a %1").arg(broker);
        break;
    case MqttConnection::State::WaitingToRetry:
        connection = connectionProblem();
        break;
    }
    QStringList parts {connection};
    const bool connected = mqtt->state() == MqttConnection::State::Connected;
    if (options.viewOnly)
        parts.append(QStringLiteral("solo vista"));
    if (connected && !someoneDrives())
        parts.append(QStringLiteral("Nadie maneja los ventiladores"));
    else if (!options.viewOnly && role == Role::Watching && connected)
        parts.append(QStringLiteral("solo vista: otro panel maneja los ventiladores"));
    const auto count = [](qint64 n, const char *one, const char *many) {
        return countText("LiveRooms", one, many, n);
    };
    QString unknown = count(staleRooms, "%n sala sin lecturas recientes", "%n salas sin lecturas recientes");
    // Which of the reasons, as the panels' words say them.
    QStringList reasons;
    const auto reason = [&](ReadingState state, const char *one, const char *many) {
        if (const int n = roomsInState[int(state)])
            reasons.append(count(n, one, many));
    };
    reason(ReadingState::NoReadingYet, "%n sin lecturas", "%n sin lecturas");
    reason(ReadingState::Stale, "%n antigua", "%n antiguas");
    reason(ReadingState::Undated, "%n sin fecha", "%n sin fecha");
    reason(ReadingState::SensorOffline, "%n con el sensor apagado", "%n con el sensor apagado");
    reason(ReadingState::Disconnected, "%n desconectada", "%n desconectadas");
    if (!reasons.isEmpty())
        unknown += QStringLiteral(" (%1)").arg(reasons.join(QStringLiteral(", ")));
    parts.append(unknown);
    if (roomsWithoutSensor > 0)
        parts.append(QStringLiteral("%1 sin sensor").arg(roomsWithoutSensor));
    parts.append(count(qint64(rejected), "%n mensaje rechazado", "%n mensajes rechazados"));
    if (role == Role::Driving) {
        parts.append(count(recentCommandCount(), "%n orden a los ventiladores en el último minuto",
            "%n órdenes a los ventiladores en el último minuto"));
    }
    if (!notice.isEmpty() && clock.elapsed() < noticeUntilMs)
        parts.append(notice);
    return parts.join(QStringLiteral(" · "));
}

void LiveRooms::logRefusal(QByteArrayView topic, const QString &why)
{
    // A sensor gone wrong may send many a second: a handful of lines a
    // second say so, and the rest are counted in the next one.
    const qint64 second = clock.elapsed() / 1000;
    if (second != refusalSecond) {
        if (refusalsUnlogged > 0) {
            qCWarning(lcLivePayloads, "%s",
                qPrintable(countText("LiveRooms", "y %n mensaje rechazado más, sin anotar",
                    "y %n mensajes rechazados más, sin anotar uno por uno", refusalsUnlogged)));
        }
        refusalSecond = second;
        refusalsLogged = 0;
        refusalsUnlogged = 0;
    }
    if (refusalsLogged >= refusalsLoggedPerSecond) {
        ++refusalsUnlogged;
        return;
    }
    ++refusalsLogged;
    qCWarning(lcLivePayloads, "Mensaje rechazado en «%s»: %s", qPrintable(shownTopic(topic)), qPrintable(why));
}

QString LiveRooms::connectionProblem() const
{
    // In one pass: a reason may name a file whose name holds "%3".
    return QStringLiteral("Sin conexión con %1: %2; reintentando en %3 s")
        .arg(mqtt->address(), mqtt->failureReason(), QString::number(mqtt->secondsUntilRetry()));
}

void LiveRooms::updateStatus()
{
    emit statusUpdated(statusText());
}
