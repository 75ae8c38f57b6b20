#ifndef CONTROLLER_CONTROLLER_H
#define CONTROLLER_CONTROLLER_H

#include "controllermetrics.h"
#include "historyoptions.h"
#include "liveoptions.h"
#include "roomsmodel.h"
#include "servicenotifier.h"

#include <QByteArray>
#include <QFileSystemWatcher>
#include <QHostAddress>
#include <QObject>
#include <QTimer>

#include <memory>

class HistoryRecorder;
class LiveRooms;
class MetricsServer;

struct ControllerSettings
{
    QString roomFile = QStringLiteral("test");
    LiveOptions live;
    HistorySettings history;
    // Prometheus's metrics on GET /metrics, with --metrics-listen.
    bool metrics = false;
    QHostAddress metricsAddress = QHostAddress(QHostAddress::LocalHost);
    quint16 metricsPort = 0;
};

// The building's ventilation without a window: the rooms of the room file in
// a model ticked every 100 ms, driven over MQTT as a driving dashboard drives
// them (and yielding to one that already does), recorded into the history.
// The room file is only read, again on reload() and whenever it changes on
// disk; a new file that cannot be read leaves the running rooms as they are.
class Controller : public QObject
{
    Q_OBJECT

public:
    explicit Controller(ControllerSettings settings, QObject *parent = nullptr);
    // Stops, as stop() does.
    ~Controller() override;

    // Loads the rooms, opens the history and goes to the broker. False, with
    // the reason in Spanish, when the metrics' address cannot be listened on.
    bool start(QString *error);
    // Reads the room file again. A room that stays (the same topic id, or the
    // same name for a room without one) keeps its readings, its fan, its key
    // and its place; the new ones come after the staying ones.
    void reload();
    // Writes the interval begun, says goodbye to the broker (the claim
    // emptied, "offline"); nothing runs after it.
    void stop();

    const RoomsModel *rooms() const { return &model; }
    LiveRooms *live() const { return liveRooms.get(); }
    // What GET /metrics answers, in Prometheus's text format.
    QByteArray metricsText() const;

signals:
    // After a reload that took the file; not after one that left the rooms.
    void roomsReloaded(int count);

private:
    void watchRoomFile();
    void onRoomFileTouched();
    // The file's rooms merged into the model's, as reload() says.
    void applyRooms(const QVector<room> &fresh);
    // READY=1 for systemd, once both the broker and the history are up.
    void tellReadyOnce();
    void tickTimed();

    ControllerSettings settings;
    RoomsModel model;
    ServiceNotifier notifier;
    QTimer ticker;
    QFileSystemWatcher watcher;
    // An editor's save comes as several events; one read after they settle.
    QTimer settle;
    // What the rooms were last read from, so that a touch that changed
    // nothing (the history's own files beside it) reloads nothing.
    QByteArray loadedText;
    bool loadedOnce = false;
    std::unique_ptr<HistoryRecorder> recorder;
    std::unique_ptr<LiveRooms> liveRooms;
    std::unique_ptr<MetricsServer> metricsServer;
    ControllerCounters counters;
    QString lastStatus;
    bool ready = false;
    bool brokerUp = false;
    bool historyUp = false;
    bool stopped = false;
};

#endif // CONTROLLER_CONTROLLER_H
