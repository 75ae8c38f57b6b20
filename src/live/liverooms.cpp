#include "liverooms.h"

#include "co2band.h"
#include "livelog.h"
#include "mqttconnection.h"
#include "payload.h"
#include "roomsmodel.h"
#include "topicid.h"

#include <QDateTime>
#include <QRandomGenerator>
#include <QTimer>

namespace {

const QByteArray co2Topic = QByteArrayLiteral("sensor/co2/state");
const QByteArray temperatureTopic = QByteArrayLiteral("sensor/temperature/state");
const QByteArray noiseTopic = QByteArrayLiteral("sensor/noise/state");
const QByteArray stateTopic = QByteArrayLiteral("state");
const QByteArray statusTopicTail = QByteArrayLiteral("status");
const QByteArray fanTopic = QByteArrayLiteral("fan/percentage/set");
// Room ids never begin with '_', so the dashboard's own topics never meet a room's.
const QByteArray dashboardId = QByteArrayLiteral("_dashboard");
const QByteArray claimTail = QByteArrayLiteral("driver");
const QByteArray probeTail = QByteArrayLiteral("probe/");
constexpr int readEveryRooms = 50;
constexpr qint64 minuteMs = 60 * 1000;
// A dead driver's will comes after one and a half keep-alives without a word.
constexpr int keepAliveSeconds = 10;
// Within the 2 s in which a watching dashboard takes over.
constexpr int willAnswerMs = 1000;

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
    const QDateTime since = QDateTime::fromMSecsSinceEpoch(epochMs);
    if (since.date() == QDate::currentDate())
        return since.toString(QStringLiteral("HH:mm:ss"));
    return since.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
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
    if (!options.viewOnly) {
        settings.willTopic = statusTopic();
        settings.willPayload = QByteArrayLiteral("offline");
    }
    mqtt = new MqttConnection(settings, this);
    connect(mqtt, &MqttConnection::connected, this, &LiveRooms::onConnected);
    // Without the broker nothing the dashboard holds is current, at once.
    connect(mqtt, &MqttConnection::disconnected, this, [this] {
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

    model->setTickMode(RoomsModel::TickMode::Live);
    // A tick over many rooms holds the thread for milliseconds; readings that
    // come meanwhile are taken in between rooms instead of after it.
    model->setWorkBetweenRooms(readEveryRooms, [this] { mqtt->readPending(); });
    connect(model, &RoomsModel::aboutToTick, this, &LiveRooms::refreshRooms);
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
    // will; an empty retained message takes the claim away.
    if (role == Role::Driving) {
        mqtt->publish(statusTopic(), QByteArrayLiteral("offline"), 1, true);
        mqtt->publish(prefix + '/' + dashboardId + '/' + claimTail, QByteArray(), 1, true);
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
    return prefix + '/' + dashboardId + '/' + statusTopicTail;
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
    for (Sensor &sensor : sensors) {
        // A fan that came to another room (its first was deleted, a twin was
        // added before it) is taken as it stands, not as a rule's doing.
        const int first = sensor.rooms.first();
        if (sensor.firstRoom != model->keyAt(first)) {
            sensor.firstRoom = model->keyAt(first);
            sensor.lastFan = model->at(first).getFanPercent();
        }
        sensor.firstName = model->at(first).getName();
    }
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
    claimedBy.clear();
    driverOnline = false;
    // Readings come often and the next one replaces a lost one; the rest matter each time.
    mqtt->subscribe(base + "sensor/+/state", 0);
    mqtt->subscribe(base + stateTopic, 0);
    mqtt->subscribe(base + statusTopicTail, 1);
    mqtt->subscribe(base + fanTopic, 1);
    // A view-only dashboard listens too, to say when nobody drives.
    mqtt->subscribe(own + statusTopicTail, 1);
    mqtt->subscribe(own + claimTail, 1);
    if (!options.viewOnly) {
        // The broker sends what it retains for a subscription before what is
        // published after it on the same connection: once the probe comes
        // back, the standing claim, if any, has come too.
        mqtt->subscribe(own + probeTail + clientId, 1);
        role = Role::Deciding;
        mqtt->publish(own + probeTail + clientId, QByteArrayLiteral("probe"), 1, false);
    }
    updateStatus();
}

void LiveRooms::onDashboardMessage(QByteArrayView tail, QByteArrayView payload)
{
    if (tail == statusTopicTail) {
        driverOnline = payload == "online";
        // A dashboard that yielded and then went away leaves its will here.
        if (role == Role::Driving && !driverOnline)
            mqtt->publish(statusTopic(), QByteArrayLiteral("online"), 1, true);
        // Such a will says nothing of the driver, which answers it at once:
        // a moment's wait keeps it from being taken for the driver's own.
        if (!driverOnline)
            QTimer::singleShot(willAnswerMs, this, &LiveRooms::takeOverIfNobodyDrives);
    } else if (tail == claimTail) {
        claimedBy = payload.toByteArray();
        if (role == Role::Driving && claimedBy != clientId) {
            // An emptied claim may be the goodbye of the driver this one
            // replaced, arriving after its own claim.
            if (claimedBy.isEmpty() || claimedBy > clientId)
                publishClaim();
            else
                yield();
        }
        takeOverIfNobodyDrives();
    } else if (tail == probeTail + clientId && role == Role::Deciding) {
        decideRole();
    }
    updateStatus();
}

bool LiveRooms::someoneDrives() const
{
    if (role == Role::Driving)
        return true;
    return driverOnline && !claimedBy.isEmpty();
}

void LiveRooms::takeOverIfNobodyDrives()
{
    // Of several that take over at once, the claims settle it as at a start.
    if (!options.viewOnly && role == Role::Watching && !someoneDrives()
        && mqtt->state() == MqttConnection::State::Connected)
        drive();
}

void LiveRooms::publishClaim()
{
    mqtt->publish(prefix + '/' + dashboardId + '/' + claimTail, clientId, 1, true);
}

void LiveRooms::decideRole()
{
    if (driverOnline && !claimedBy.isEmpty() && claimedBy != clientId)
        yield();
    else
        drive();
}

void LiveRooms::drive()
{
    role = Role::Driving;
    refreshRooms();
    publishClaim();
    mqtt->publish(statusTopic(), QByteArrayLiteral("online"), 1, true);
    // A new session: what was commanded before may never have arrived. A fan
    // this run never commanded is left alone until a rule moves it.
    for (Sensor &sensor : sensors)
        publishFan(sensor, true);
    updateStatus();
}

void LiveRooms::yield()
{
    role = Role::Watching;
    refreshRooms();
    updateStatus();
}

void LiveRooms::onMessage(QByteArrayView topic, QByteArrayView payload)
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
        return onDashboardMessage(tail, payload);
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
        for (const int i : std::as_const(sensor.rooms)) {
            const room &r = model->at(i);
            model->setReadings(i, readings.co2.value_or(r.getCO2()),
                readings.temperature.value_or(r.getTemp()), readings.noise.value_or(r.getNoise()));
        }
        ++accepted;
        if (readings.co2)
            watchCo2(sensor, *readings.co2);
        // Only what the payload held is measured now.
        const qint64 nowMs = clock.elapsed();
        const qint64 nowEpochMs = QDateTime::currentMSecsSinceEpoch();
        const bool taken[3] = {bool(readings.co2), bool(readings.temperature), bool(readings.noise)};
        for (int q = 0; q < 3; ++q) {
            if (taken[q]) {
                sensor.lastValidMs[q] = nowMs;
                sensor.lastValidEpochMs[q] = nowEpochMs;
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

    if (tail == co2Topic) {
        takeOne(LivePayload::Quantity::CO2, &LivePayload::Readings::co2);
    } else if (tail == temperatureTopic) {
        takeOne(LivePayload::Quantity::Temperature, &LivePayload::Readings::temperature);
    } else if (tail == noiseTopic) {
        takeOne(LivePayload::Quantity::Noise, &LivePayload::Readings::noise);
    } else if (tail == stateTopic) {
        const std::optional<LivePayload::Readings> readings = LivePayload::parseState(payload);
        if (!readings)
            return reject(QStringLiteral("no es un objeto JSON con co2, temperature o noise válidos"));
        takeReadings(*readings);
    } else if (tail == statusTopicTail) {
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
    } else if (tail == fanTopic && role != Role::Driving) {
        const std::optional<int> percent = LivePayload::parseFanPercent(payload);
        if (!percent)
            return reject(QStringLiteral("no es un número entero de 0 a 100"));
        ++accepted;
        for (const int i : std::as_const(sensor.rooms))
            model->setFanPercent(i, *percent);
        // Where the driver left it is where this dashboard finds it, should it take over.
        sensor.lastFan = model->at(sensor.rooms.first()).getFanPercent();
    }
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
    if (last < 0)
        return ReadingState::NoReadingYet;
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
        roomStates[i] = status.roomState();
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
    staleRooms = 0;
    std::fill(std::begin(roomsInState), std::end(roomsInState), 0);
    const int count = std::min(int(roomSensor.size()), model->size());
    for (int i = 0; i < count; ++i) {
        const ReadingState state = refreshRoom(i, now);
        if (!isKnown(state)) {
            ++staleRooms;
            ++roomsInState[int(state)];
        }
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
    for (Sensor &sensor : sensors) {
        if (role == Role::Driving)
            publishFan(sensor);
        logFanCommands(sensor, now);
    }
    updateStatus();
}

void LiveRooms::publishFan(Sensor &sensor, bool again)
{
    if (role != Role::Driving || sensor.rooms.isEmpty()
        || mqtt->state() != MqttConnection::State::Connected)
        return;
    const int row = sensor.rooms.first();
    const int fan = model->at(row).getFanPercent();
    // The fans move only by the rules of rooms with current readings, so a
    // fan that differs from where it stood was moved by one.
    if (fan == sensor.lastFan && !(again && sensor.commanded))
        return;
    // Not retained: a fan that restarts hours later must not obey an old command.
    if (!mqtt->publish(prefix + '/' + sensor.id + '/' + fanTopic, QByteArray::number(fan), 1, false))
        return;
    const bool resent = fan == sensor.lastFan;
    sensor.lastFan = fan;
    sensor.commanded = true;
    const qint64 now = clock.elapsed();
    commandTimes.append(now);
    model->setFanNote(row, fanCommandNote(row, fan, resent));
    if (sensor.fanCommandsUnlogged++ == 0)
        sensor.firstUnloggedMs = now;
    sensor.lastCommandMs = now;
    sensor.lastCommandResent = resent;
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

QString LiveRooms::fanCommandNote(int row, int fan, bool again) const
{
    // Zones change their offset from UTC only at whole seconds, so the local
    // time of the second's start plus the milliseconds since is the local time.
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = nowMs >= 0 ? nowMs / 1000 : (nowMs - 999) / 1000;
    if (second != noteSecond) {
        noteSecond = second;
        noteSecondText = sinceText(second * 1000);
        noteSecondTime = QDateTime::fromMSecsSinceEpoch(second * 1000).time();
    }
    const QString &when = noteSecondText;
    if (again)
        return QStringLiteral("Última orden: %1 % a las %2, enviada de nuevo al volver la conexión")
            .arg(fan)
            .arg(when);
    // The rules are judged again on the same readings to say which moved it.
    room probe = model->at(row);
    QVector<room::RuleOutcome> outcomes(probe.getRules().size());
    probe.adjustAt(noteSecondTime.addMSecs(int(nowMs - second * 1000)), outcomes.data());
    QStringList movers;
    for (int i = 0; i < outcomes.size(); ++i) {
        if (outcomes.at(i) == room::Raised)
            movers.append(QStringLiteral("regla %1 (sube)").arg(i + 1));
        else if (outcomes.at(i) == room::Lowered)
            movers.append(QStringLiteral("regla %1 (baja)").arg(i + 1));
    }
    const QString by = movers.isEmpty() ? QStringLiteral("por las reglas")
                                        : QStringLiteral("por %1").arg(movers.join(QStringLiteral(", ")));
    return QStringLiteral("Última orden: %1 % a las %2, %3").arg(fan).arg(when, by);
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
    const Sensor &sensor = sensors.at(roomSensor.at(row));
    if (sensor.rooms.size() != 1)
        return;
    notice = sensor.commanded
        ? QStringLiteral("«%1» eliminada: su ventilador sigue en su última orden, %2 %")
              .arg(sensor.firstName)
              .arg(sensor.lastFan)
        : QStringLiteral("«%1» eliminada: su ventilador sigue como estaba; este panel no le dio ninguna orden")
              .arg(sensor.firstName);
    noticeUntilMs = clock.elapsed() + minuteMs;
}

QString LiveRooms::unknownToolTip(const Sensor *sensor, int quantity, ReadingState state) const
{
    if (!sensor)
        return QStringLiteral("Sin sensor: el nombre de la sala no da un identificador de tema");
    const bool read = sensor->lastValidMs[quantity] >= 0;
    const QString since = read ? sinceText(sensor->lastValidEpochMs[quantity]) : QString();
    switch (state) {
    case ReadingState::Simulated:
    case ReadingState::Measured:
        return {};
    case ReadingState::NoReadingYet:
        return QStringLiteral("Aún no hay lecturas del sensor");
    case ReadingState::Stale:
        return QStringLiteral("Lecturas antiguas: la última llegó a las %1").arg(since);
    case ReadingState::SensorOffline:
        return read ? QStringLiteral("El sensor está desconectado; lecturas de las %1").arg(since)
                    : QStringLiteral("El sensor está desconectado y aún no envió lecturas");
    case ReadingState::Disconnected:
        return read ? QStringLiteral("Sin conexión con el broker; lecturas de las %1").arg(since)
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
        connection = QStringLiteral("Conectado a %1").arg(broker);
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
    const auto count = [](quint64 n, const QString &one, const QString &many) {
        return (n == 1 ? one : many).arg(n);
    };
    QString unknown = count(quint64(staleRooms), QStringLiteral("%1 sala sin lecturas recientes"),
        QStringLiteral("%1 salas sin lecturas recientes"));
    // Which of the reasons, as the panels' words say them.
    QStringList reasons;
    const auto reason = [&](ReadingState state, const QString &one, const QString &many) {
        if (const int n = roomsInState[int(state)])
            reasons.append(count(quint64(n), one, many));
    };
    reason(ReadingState::NoReadingYet, QStringLiteral("%1 sin lecturas"), QStringLiteral("%1 sin lecturas"));
    reason(ReadingState::Stale, QStringLiteral("%1 antigua"), QStringLiteral("%1 antiguas"));
    reason(ReadingState::SensorOffline, QStringLiteral("%1 con el sensor apagado"),
        QStringLiteral("%1 con el sensor apagado"));
    reason(ReadingState::Disconnected, QStringLiteral("%1 desconectada"), QStringLiteral("%1 desconectadas"));
    if (!reasons.isEmpty())
        unknown += QStringLiteral(" (%1)").arg(reasons.join(QStringLiteral(", ")));
    parts.append(unknown);
    if (roomsWithoutSensor > 0)
        parts.append(QStringLiteral("%1 sin sensor").arg(roomsWithoutSensor));
    parts.append(count(rejected, QStringLiteral("%1 mensaje rechazado"),
        QStringLiteral("%1 mensajes rechazados")));
    if (role == Role::Driving) {
        parts.append(count(quint64(recentCommandCount()), QStringLiteral("%1 orden a los ventiladores en el último minuto"),
            QStringLiteral("%1 órdenes a los ventiladores en el último minuto")));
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
        if (refusalsUnlogged > 0)
            qCWarning(lcLivePayloads, "y %d mensajes rechazados más, sin anotar uno por uno", refusalsUnlogged);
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

void LiveRooms::watchCo2(Sensor &sensor, float ppm)
{
    const bool bad = co2Band(ppm) == Co2Band::Bad;
    if (bad == sensor.co2Alarm)
        return;
    sensor.co2Alarm = bad;
    if (bad)
        qCWarning(lcAlarm, "«%s»: CO2 de %.0f ppm, aire malo (más de %.0f ppm)",
            qPrintable(sensor.firstName), double(ppm), double(Co2Bands::poorUpTo));
    else
        qCInfo(lcAlarm, "«%s»: CO2 de nuevo en %.0f ppm", qPrintable(sensor.firstName), double(ppm));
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
