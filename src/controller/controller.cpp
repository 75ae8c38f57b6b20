#include "controller.h"

#include "controllerlog.h"
#include "counttext.h"
#include "historyrecorder.h"
#include "liverooms.h"
#include "metricsserver.h"
#include "mqttconnection.h"
#include "historythread.h"
#include "roomfile.h"
#include "topicid.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

// Which old room a room of the file is: its sensor's topic id, or, for a
// room without one, its name.
QString identityOf(const room &r)
{
    const QString id = topicIdForName(r.getName());
    return id.isEmpty() ? QLatin1String("name:") + r.getName() : QLatin1String("id:") + id;
}

} // namespace

Controller::Controller(ControllerSettings controllerSettings, QObject *parent)
    : QObject(parent)
    , settings(std::move(controllerSettings))
{
    ticker.setInterval(100);
    connect(&ticker, &QTimer::timeout, this, &Controller::tickTimed);
    // The watchdog hears from the tick itself: a hung tick goes silent.
    connect(&model, &RoomsModel::ticked, this, [this] { notifier.alive(); });

    settle.setSingleShot(true);
    settle.setInterval(200);
    connect(&settle, &QTimer::timeout, this, &Controller::reload);
    connect(&watcher, &QFileSystemWatcher::fileChanged, this, &Controller::onRoomFileTouched);
    connect(&watcher, &QFileSystemWatcher::directoryChanged, this, &Controller::onRoomFileTouched);
}

Controller::~Controller()
{
    stop();
}

bool Controller::start(QString *error)
{
    // The history is opened in its own thread and says later when it cannot
    // be; only an address for the metrics that cannot be had refuses the start.
    if (settings.metrics) {
        metricsServer = std::make_unique<MetricsServer>([this] { return metricsText(); });
        if (!metricsServer->listen(settings.metricsAddress, settings.metricsPort, error)) {
            *error = QStringLiteral("--metrics-listen: no se puede escuchar en %1:%2 (%3)")
                         .arg(settings.metricsAddress.toString(),
                             QString::number(settings.metricsPort), *error);
            metricsServer.reset();
            return false;
        }
        const QHostAddress bound = metricsServer->address();
        const QString host = bound.protocol() == QAbstractSocket::IPv6Protocol
            ? QStringLiteral("[%1]").arg(bound.toString())
            : bound.toString();
        qCInfo(lcController, "Métricas en http://%s:%u/metrics", qPrintable(host), unsigned(metricsServer->port()));
    }
    const QString shown = RoomFile::shownPath(settings.roomFile);
    QString problem;
    model.resetRooms(loadRoomsFromFile(settings.roomFile, &problem, &loadedText));
    loadedOnce = true;
    // Unreadable at start, the controller still comes up: the file is
    // watched, and the first good version of it is taken.
    if (!problem.isEmpty())
        qCWarning(lcController, "%s: %s", qPrintable(shown), qPrintable(problem));
    qCInfo(lcController, "%s",
        qPrintable(countText("Controller", "%n sala de %1", "%n salas de %1", model.size()).arg(shown)));
    watchRoomFile();

    // The history opens in a thread of its own; the controller is ready once
    // it has, and the broker answered. One that cannot be opened is said, and
    // the fans are driven all the same.
    recorder = openHistory(settings.history);
    historyUp = !recorder;
    if (recorder) {
        connect(recorder.get(), &HistoryRecorder::recordingFailed, this,
            [](const QString &message) { qCCritical(lcHistory, "%s", qPrintable(message)); });
        connect(recorder.get(), &HistoryRecorder::openFailed, this,
            [](const QString &message) { qCCritical(lcHistory, "%s", qPrintable(message)); });
        connect(recorder->history(), &HistoryThread::statusChanged, this, [](const QString &text) {
            if (!text.isEmpty())
                qCWarning(lcHistory, "%s", qPrintable(text));
        });
        connect(recorder.get(), &HistoryRecorder::samplesWritten, this,
            [this](const QVector<RoomSample> &samples) { counters.samplesWritten += quint64(samples.size()); });
        connect(recorder->history(), &HistoryThread::backlogChanged, this, [this](qint64 held, qint64 dropped) {
            counters.samplesHeld = held;
            counters.samplesDropped = dropped;
        });
        connect(recorder->history(), &HistoryThread::opened, this, [this] {
            qCInfo(lcHistory, "Historial abierto");
            historyUp = true;
            tellReadyOnce();
        });
        recorder->follow(&model);
    }

    liveRooms = std::make_unique<LiveRooms>(&model, settings.live);
    // The status line is told after every tick; the journal gets its changes.
    connect(liveRooms.get(), &LiveRooms::statusUpdated, this, [this](const QString &text) {
        if (text == lastStatus)
            return;
        lastStatus = text;
        qCInfo(lcLive, "%s", qPrintable(text));
        notifier.status(text);
    });
    connect(liveRooms->connection(), &MqttConnection::connected, this, [this] {
        brokerUp = true;
        tellReadyOnce();
    });
    liveRooms->start();
    ticker.start();
    return true;
}

void Controller::stop()
{
    if (stopped)
        return;
    stopped = true;
    notifier.stopping();
    ticker.stop();
    settle.stop();
    watcher.disconnect(this);
    // The goodbye first, while the fans' last values are still the ones sent;
    // then the interval begun, which closes the history file.
    liveRooms.reset();
    recorder.reset();
    metricsServer.reset();
    qCInfo(lcController, "Detenido");
}

void Controller::watchRoomFile()
{
    // An editor or a deployment replaces the file by a rename, which ends a
    // watch on the file itself: its folder is watched too, and the file
    // watched again once it is back.
    const QFileInfo info(settings.roomFile);
    const QString folder = info.absolutePath();
    if (!watcher.directories().contains(folder))
        watcher.addPath(folder);
    if (info.exists() && !watcher.files().contains(info.absoluteFilePath()))
        watcher.addPath(info.absoluteFilePath());
}

void Controller::onRoomFileTouched()
{
    if (!stopped)
        settle.start();
}

void Controller::reload()
{
    if (stopped)
        return;
    watchRoomFile();
    const QString shown = RoomFile::shownPath(settings.roomFile);
    QFile file(settings.roomFile);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcController,
            "No se recargan las salas: no se puede leer %s (%s); se queda con las que tenía (%d)",
            qPrintable(shown), qPrintable(file.errorString()), model.size());
        return;
    }
    const QByteArray text = file.readAll();
    file.close();
    if (loadedOnce && text == loadedText && sender() == &settle)
        return;
    // The rooms of the very text compared, not of a second read that a
    // writer may have changed meanwhile.
    QString problem;
    const QVector<room> fresh = roomsFromText(text, &problem);
    if (!problem.isEmpty()) {
        qCWarning(lcController, "No se recargan las salas de %s: %s; se queda con las que tenía (%d)",
            qPrintable(shown), qPrintable(problem), model.size());
        return;
    }
    loadedText = text;
    applyRooms(fresh);
    qCInfo(lcController, "Salas recargadas de %s: %d", qPrintable(shown), model.size());
    emit roomsReloaded(model.size());
}

void Controller::applyRooms(const QVector<room> &fresh)
{
    // Each room of the file finds the first old room of the same identity
    // that no earlier one took.
    QHash<QString, QVector<int>> oldByIdentity;
    for (int row = 0; row < model.size(); ++row)
        oldByIdentity[identityOf(model.at(row))].append(row);
    QVector<int> match(fresh.size(), -1);
    QVector<bool> kept(model.size(), false);
    for (int i = 0; i < fresh.size(); ++i) {
        QVector<int> &candidates = oldByIdentity[identityOf(fresh.at(i))];
        if (!candidates.isEmpty()) {
            match[i] = candidates.takeFirst();
            kept[match[i]] = true;
        }
    }
    // A staying room is the file's room (name, rules) with the readings and
    // the fan it has now: the fan goes on from where it is.
    const auto merged = [this](const room &fromFile, int oldRow) {
        room r = fromFile;
        const room &now = model.at(oldRow);
        r.setReadings(now.getCO2(), now.getTemp(), now.getNoise());
        r.forceAdjust(now.getFanPercent());
        // A proportional rule the file left as it was keeps its target and
        // its hold: a reload is no reason for the fan to jump.
        r.keepRuleStatesOf(now);
        return r;
    };

    // The model removes and appends rooms, never moves them: a room taken out
    // and added again would be a new room to the history, its past under an
    // id of its own. So the staying rooms keep their place (and key) whatever
    // the file's order, and the new ones come after them in the file's order.
    QVector<room> staying(model.size());
    for (int i = 0; i < fresh.size(); ++i) {
        if (match[i] >= 0)
            staying[match[i]] = merged(fresh.at(i), match[i]);
    }
    for (int row = model.size() - 1; row >= 0; --row) {
        if (!kept[row]) {
            staying.removeAt(row);
            model.removeRoom(row);
        }
    }
    for (int row = 0; row < staying.size(); ++row)
        model.replaceRoom(row, staying.at(row));
    for (int i = 0; i < fresh.size(); ++i) {
        if (match[i] < 0)
            model.appendRoom(fresh.at(i));
    }
}

void Controller::tellReadyOnce()
{
    if (ready || !brokerUp || !historyUp)
        return;
    ready = true;
    notifier.ready();
    qCInfo(lcService, "Listo: broker conectado, historial abierto");
}

void Controller::tickTimed()
{
    QElapsedTimer timer;
    timer.start();
    model.tick();
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    counters.ticks.add(seconds);
}

QByteArray Controller::metricsText() const
{
    return controllerMetricsText(model, liveRooms.get(), counters);
}
