#ifndef LIVE_LIVEROOMS_H
#define LIVE_LIVEROOMS_H

#include "driverclaim.h"
#include "liveoptions.h"
#include "readingsstatus.h"
#include "room.h"
#include "roomkey.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTime>
#include <QVector>

#include <limits>
#include <optional>

class HaDiscovery;
class MqttConnection;
class QTimer;
class RoomsModel;

// Joins the rooms of a model to their topics on the broker. The sensors'
// readings replace the random walk; each reading of a room is measured while
// it is recent, its sensor online and the broker reached, and unknown
// otherwise, which the model is told, so that the rules leave it out. A fan is
// commanded only when a rule, acting on measured readings, moved it; on a
// (re)connection only the fans commanded in this run are commanded again. A
// retained reading is old news: shown, of unknown age, unless it carries a
// recent time of its own. In view-only mode no rule runs, the fans take the
// commands that the driving dashboard publishes (never a retained one), and
// nothing at all is published.
class LiveRooms : public QObject
{
    Q_OBJECT

public:
    LiveRooms(RoomsModel *rooms, const LiveOptions &options, QObject *parent = nullptr);
    ~LiveRooms() override;

    void start();

    MqttConnection *connection() const { return mqtt; }
    // Home Assistant's discovery, with --ha-discovery; null otherwise.
    HaDiscovery *discovery() const { return haDiscovery; }
    // This dashboard's own status, "online" while it is connected and may
    // drive, emptied when it goes (its last will empties it too).
    QByteArray statusTopic() const;
    // The standing claim of the dashboard that drives.
    QByteArray claimTopic() const;
    // Whether this dashboard runs the rules and commands the fans: not when
    // view-only, nor while another dashboard already does.
    bool isDriving() const { return role == Role::Driving; }
    // A topic of its own that the broker did not give back within a few
    // seconds of its publishing it, so that this dashboard does not drive;
    // empty while it has every right driving needs.
    QByteArray refusedTopic() const { return refused; }
    // The last topic the broker refused a message of this dashboard's on, in
    // this session; empty when none.
    QByteArray refusedCommandTopic() const { return refusedCommand; }
    // Payloads on a known room's topics, or on the claim's, that were refused.
    quint64 rejectedPayloads() const { return rejected; }
    quint64 acceptedPayloads() const { return accepted; }
    // Payloads taken as readings, and fan commands sent, since the start.
    quint64 readingsTaken() const { return readingPayloads; }
    quint64 fanCommandsSent() const { return commandsSent; }
    // When the room's quantity (0 CO2, 1 temperature, 2 noise) was last
    // validly read, in ms since the epoch; -1 before its first reading or for
    // a room without a sensor.
    qint64 lastReadingEpochMs(int row, int quantity) const;
    int staleRoomCount() const { return staleRooms; }
    // Fan commands sent in the last minute.
    int recentCommandCount() const;
    // Whether, as far as the broker tells, some dashboard drives the fans.
    bool someoneDrives() const;
    // The connection and the counts, in a line for a status bar.
    QString statusText() const;

signals:
    // A reading of the room at row was set from its sensor.
    void readingTaken(int row);
    // The status line, told after every tick and every change of the
    // connection, changed or not, so that a display that lost it gets it back.
    void statusUpdated(const QString &text);

private:
    struct Sensor
    {
        QByteArray id;
        // Rooms with this id, in list order; the first one drives the fan.
        QVector<int> rooms;
        // Per quantity (CO2, temperature, noise), when it was measured on the
        // monotonic clock, which a reading that says its time may put before
        // the clock's start; neverRead before its first valid reading.
        static constexpr qint64 neverRead = std::numeric_limits<qint64>::min();
        qint64 lastValidMs[3] = {neverRead, neverRead, neverRead};
        qint64 lastValidEpochMs[3] = {0, 0, 0};
        // Per quantity: a value the broker kept, of unknown age, and the value.
        bool undated[3] = {false, false, false};
        float lastValue[3] = {0, 0, 0};
        bool offline = false;
        bool online = false;
        // The first of its rooms, whose fan is the one commanded.
        RoomKey firstRoom;
        QString firstName;
        // The fan as last commanded, or as it stood when this dashboard came
        // to it: only a rule that moves it away from this sends a command.
        int lastFan = 0;
        // Whether a command went out for it in this run: only those are sent
        // again after a reconnection, or when the fan controller comes back.
        bool commanded = false;
        // The alert last published for it: -1 none yet in this session, else
        // whether it was ON.
        qint8 alertSent = -1;
        // What the last command said, for the fan's tool tip.
        QString commandNote;
        // What the fan itself last reported, never taken as the fan's value:
        // -1 before it said anything.
        int reportedFan = -1;
        qint64 reportedFanEpochMs = 0;
        bool reportedFanUndated = false;
        // The commands sent and not yet in the log, on the monotonic clock.
        int fanCommandsUnlogged = 0;
        qint64 firstUnloggedMs = 0;
        qint64 lastCommandMs = 0;
        bool lastCommandResent = false;
    };

    // Exactly one dashboard drives: the one whose claim stands and whose own
    // status says it is online. A newcomer announces itself, and once the
    // broker gives its status back it has heard every retained claim and
    // status, and claims only if nobody online holds the claim; of two
    // claims the one that drove first keeps the fans (DriverClaim::beats).
    // Each step waits for the broker to give back what it published, so a
    // topic the broker refuses is found within a bound and named.
    enum class Role { Watching, Announcing, Claiming, Driving };
    void onDashboardMessage(QByteArrayView tail, QByteArrayView payload, bool retained);
    void onClaim(QByteArrayView payload, bool retained);
    void onDashboardStatus(const QByteArray &id, QByteArrayView payload, bool retained);
    void announce();
    void decideRole();
    void claim();
    void drive();
    void yield(const DriverClaim &to);
    void onEchoOverdue();
    // A watching dashboard drives once nobody else does.
    void takeOverIfNobodyDrives();
    // The same, a moment later: a driver that is still there answers first.
    void takeOverSoon();
    void publishClaim();
    bool holderOnline(const DriverClaim &claim) const;
    QString claimText(const DriverClaim &claim) const;

    void mapRooms();
    void onConnected();
    void onMessage(QByteArrayView topic, QByteArrayView payload, bool retained);
    // After the list, the connection or the role changed: which rooms' rules
    // are held, and which rooms' readings are old.
    void refreshRooms();
    // Before every tick: refreshRooms once a reading may have grown old, or
    // the connection or the role changed since it last ran.
    void refreshRoomsIfDue();
    // The state of room i's readings at nowMs, set in the model when it
    // changed, and its rules held or not; the state of the room as a whole is returned.
    ReadingState refreshRoom(int i, qint64 nowMs);
    // A reading measured at lastMs grows old after this, on the monotonic clock.
    qint64 staleFrom(qint64 lastMs) const { return lastMs + staleAfterMs + 1; }
    // Counts a room's state in, or (with -1) out of, the rooms whose readings
    // are unknown.
    void countRoomState(ReadingState state, int by);
    void holdRules(const Sensor &sensor, qint64 nowMs);
    void onTick();
    ReadingState quantityState(const Sensor *sensor, int quantity, qint64 nowMs) const;
    // Sends the fan's command if a rule moved it, or, with again, if it was
    // commanded in this run. outcomes, when given, are what each rule of its
    // room did in the tick that moved it; else the rules are judged again to
    // tell.
    void publishFan(Sensor &sensor, bool again = false, const room::RuleOutcome *outcomes = nullptr);
    // The note of a command sent at nowMs (UTC).
    QString fanCommandNote(
        int row, int fan, bool again, const room::RuleOutcome *outcomes, qint64 nowMs) const;
    // Publishes the CO2 alarm of the sensor's first room when it changed, or,
    // with again, whatever it is.
    void publishAlert(Sensor &sensor, bool again = false);
    // The command last sent and what the fan reported, as its tool tip says them.
    void showFanNote(const Sensor &sensor);
    void onRoomRemoved(int row);
    void updateStatus();
    // "Sin conexión con HOST:PORT: why; reintentando en N s".
    QString connectionProblem() const;
    // The log's lines of events: a refused payload with its reason, and the
    // fan commands (the CO2 alarms are the rooms model's to log).
    void logRefusal(QByteArrayView topic, const QString &why);
    void logFanCommands(Sensor &sensor, qint64 nowMs);
    QString unknownToolTip(const Sensor *sensor, int quantity, ReadingState state) const;

    QPointer<RoomsModel> model;
    LiveOptions options;
    MqttConnection *mqtt;
    HaDiscovery *haDiscovery = nullptr;
    Role role = Role::Watching;
    QByteArray clientId;
    // This dashboard's claim while it claims or drives; sinceMs 0 otherwise.
    DriverClaim ownClaim;
    // The standing claim, as retained on the broker, if it is one.
    std::optional<DriverClaim> standingClaim;
    // The client ids whose own status says "online".
    QSet<QByteArray> onlineDashboards;
    QByteArray refused;
    // What the broker last refused of this dashboard's messages in this
    // session (MQTT 5 says so in its acknowledgement), and why: a fan command,
    // a room's alarm. The fans may be driven, and that topic is not.
    QByteArray refusedCommand;
    QString refusedCommandReason;
    // The bounded wait for the broker to give back what was published.
    QTimer *echoTimer;
    QByteArray prefix;
    QElapsedTimer clock;
    qint64 staleAfterMs;
    QVector<Sensor> sensors;
    QHash<QByteArray, int> sensorById;
    // Whether a fan may stand away from its last command other than by the
    // last tick's rules (the rooms were joined again, this dashboard began to
    // drive, a command could not be sent): the next tick then looks at every
    // fan, not only at those its rules moved.
    bool everyFanToCheck = true;
    // The same for the alarms: a publish failed, or the rooms were joined
    // again. Otherwise a tick publishes only the alarms its own step raised
    // or cleared, which it names in alarmRowsChanged.
    bool everyAlertToCheck = true;
    QVector<int> alarmRowsChanged;
    // The sensors whose fan commands are not in the log yet.
    QVector<int> sensorsUnlogged;
    // When refreshRooms must run again, on the monotonic clock: the first time
    // at which a reading it saw measured grows old. With the connection's
    // state and the role it ran in: they change what every room shows.
    qint64 roomsDueMs = std::numeric_limits<qint64>::min();
    int roomsRefreshedConnection = -1;
    Role roomsRefreshedRole = Role::Watching;
    // UTC minus the monotonic clock, read once per tick: what a reading
    // without a time of its own was measured at, in UTC.
    qint64 epochMinusClockMs = 0;

    // For room i, the index of its sensor in sensors, or -1 if it has none.
    QVector<int> roomSensor;
    // For room i, the states the model has for its readings, packed (-1: not yet set).
    QVector<qint16> roomShownStates;
    // For room i, the state of the room as a whole that goes with them.
    QVector<ReadingState> roomStates;
    int staleRooms = 0;
    // Rooms whose readings are unknown, by ReadingState; kept as each
    // room's state changes.
    int roomsInState[7] = {};
    int roomsWithoutSensor = 0;
    quint64 rejected = 0;
    quint64 accepted = 0;
    quint64 readingPayloads = 0;
    quint64 commandsSent = 0;
    // When each command of the last minute went out, on the monotonic clock.
    mutable QVector<qint64> commandTimes;
    // The time of the fan notes, worked out once per second of UTC: a tick
    // can command thousands of fans, and each local time read from a UTC one
    // makes the C library look at the zone's file again.
    mutable qint64 noteSecond = -1;
    mutable QString noteSecondText;
    mutable QTime noteSecondTime;
    // Ids too long for a topic, told once each.
    QSet<QByteArray> tooLongIds;
    // The reason of the outage logged last, so that its retries are not.
    QString loggedProblem;
    static constexpr int refusalsLoggedPerSecond = 10;
    qint64 refusalSecond = -1;
    int refusalsLogged = 0;
    int refusalsUnlogged = 0;
    // A word for the status line that stays there for a while.
    QString notice;
    qint64 noticeUntilMs = 0;
};

#endif // LIVE_LIVEROOMS_H
