#include "alarmnotifier.h"
#include "commandline.h"
#include "desktopidentity.h"
#include "eventlog.h"
#include "eventlogwindow.h"
#include "liveoptions.h"
#include "liverooms.h"
#include "mainwindow.h"
#include "overviewwindow.h"
#include "panelevents.h"
#include "qttranslations.h"
#include "roomsmodel.h"
#include "signalwatcher.h"

#include "historychartwindow.h"
#include "historylog.h"
#include "historyoptions.h"
#include "historyrecorder.h"
#include "historythread.h"
#include "postgresoptions.h"

#include "replaydialog.h"
#include "replayhistory.h"

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>

#include <memory>
#include <optional>

namespace {

int refuse(const QString &message)
{
    return CommandLine::refuse(message, 2);
}

QString tr(const char *text)
{
    return QCoreApplication::translate("main", text);
}

// Whether the run keeps an EventLog: in live mode, or with a history server.
bool logsEvents = false;

// Told without blocking, so that the rooms go on ticking.
void warn(QWidget *parent, const QString &message)
{
    // Under the history's category where there is a log of events to keep it;
    // a simulation's messages stay as they always were.
    if (logsEvents)
        qCWarning(lcHistory, "%s", qPrintable(message));
    else
        qWarning("%s", qPrintable(message));
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Historial"), message, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Ok)->setText(tr("Aceptar"));
    box->open();
}

// The recorder follows the window's rooms and ticks; the charts open from the
// menu and from a double click on a panel, one window per room.
void connectHistory(MainWindow &window, HistoryRecorder &recorder)
{
    const RoomsModel *rooms = window.roomsModel();
    QObject::connect(&recorder, &HistoryRecorder::recordingFailed, &window,
        [&window](const QString &message) { warn(&window, message); });
    recorder.follow(rooms);

    auto charts = std::make_shared<QHash<qint64, QPointer<HistoryChartWindow>>>();
    const auto openChart = [&window, &recorder, rooms, charts](int row) {
        const qint64 id = recorder.roomId(row);
        if (id < 0)
            return;
        if (HistoryChartWindow *open = charts->value(id)) {
            open->raise();
            open->activateWindow();
            return;
        }
        auto *chart = new HistoryChartWindow(
            recorder.history(), id, rooms->at(row).getName(), &window);
        chart->setAttribute(Qt::WA_DeleteOnClose);
        chart->setIntervalSeconds(recorder.intervalSeconds());
        QObject::connect(&recorder, &HistoryRecorder::samplesWritten, chart,
            &HistoryChartWindow::addSamples);
        QObject::connect(&recorder, &HistoryRecorder::alarmWritten, chart,
            &HistoryChartWindow::addAlarm);
        QObject::connect(&recorder, &HistoryRecorder::roomNameChanged, chart,
            [chart](qint64 room, const QString &name) {
                if (room == chart->roomId())
                    chart->setRoomName(name);
            });
        charts->insert(id, chart);
        chart->show();
    };
    QAction *command = window.addRoomCommand(
        tr("Historial…"), tr("Historial de una sala"), tr("Ver historial"), openChart);
    // What a shared history is doing (an outage, the samples held) has a
    // place of its own in the status bar, shown only while there is news.
    auto *status = new QLabel(&window);
    status->setTextFormat(Qt::PlainText);
    // A long message is cut, never a reason for the window to widen; the tip has it whole.
    status->setMinimumWidth(1);
    status->hide();
    window.statusBar()->addPermanentWidget(status);
    const auto showHistoryStatus = [status](const QString &text) {
        status->setText(text);
        status->setToolTip(text);
        status->setVisible(!text.isEmpty());
        if (!text.isEmpty() && logsEvents)
            qCInfo(lcHistory, "%s", qPrintable(text));
    };
    QObject::connect(recorder.history(), &HistoryThread::statusChanged, status, showHistoryStatus);
    // The history is opened in its own thread; one that cannot be is said,
    // and has no charts. The status bar keeps saying it after the message is gone.
    QObject::connect(&recorder, &HistoryRecorder::openFailed, &window,
        [&window, command, showHistoryStatus](const QString &message) {
            command->setVisible(false);
            showHistoryStatus(tr("Sin historial: %1").arg(message));
            warn(&window, message + QLatin1Char(' ') + tr("El panel sigue funcionando sin registrar el historial."));
        });
    QObject::connect(&recorder, &HistoryRecorder::recordingFailed, &window,
        [showHistoryStatus](const QString &message) { showHistoryStatus(message); });
    // A dashboard that only reads follows what the writer commits.
    QObject::connect(recorder.history(), &HistoryThread::historyChanged, &window, [charts] {
        for (HistoryChartWindow *chart : *charts) {
            if (chart)
                chart->setRange(chart->range());
        }
    });
    QObject::connect(window.panelEvents(), &PanelEvents::roomActivated, &window, openChart);
}

// The rules being edited in a room's editor, tried on the room's recorded
// history; nothing is changed unless the editor is saved after.
void connectRuleTrial(MainWindow &window, HistoryRecorder &recorder)
{
    window.setRuleTrial(tr("Probar con el historial"),
        [&recorder](int row, const room &current, const room &edited, QWidget *editor) {
            const HistorySource source = historySourceFor(
                recorder.history(), recorder.roomId(row), recorder.intervalSeconds());
            auto *dialog = new ReplayDialog(current, edited, source, editor);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->open();
        });
}

} // namespace

int qMain(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("climate-dashboard"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CLIMATE_VERSION));

    // Each subsystem adds its options to the parser and reads its own values
    // back; a value it refuses ends the program before any window opens.
    CommandLine commandLine(
        tr("Panel del clima interior de las salas de un edificio.\n"
           "Lee las salas del archivo «test» de la carpeta de trabajo (%1).\n"
           "Sin opciones simula las lecturas de cada sala y sus ventiladores: sin red y sin "
           "escribir ningún archivo.")
            .arg(QDir::toNativeSeparators(QDir::current().absoluteFilePath(QStringLiteral("test")))),
        CommandLine::Kind::Desktop);
    QCommandLineParser &parser = commandLine.parser();
    const HistoryOptions historyOptions;
    historyOptions.addTo(parser);
    const PostgresOptions postgresOptions;
    postgresOptions.addTo(parser);
    addLiveOptions(parser);

    QString error;
    LiveOptions liveOptions;
    HistorySettings historySettings;
    {
        // Read without a window system: the help, the version, a refusal and
        // the import need no display, and end the program here.
        QCoreApplication core(argc, argv);
        installQtTranslations(&core);
        if (const std::optional<int> status = commandLine.process(QCoreApplication::arguments()))
            return *status;
        if (!readLiveOptions(parser, &liveOptions, &error))
            return refuse(error);
        // Live readings are worth keeping: live mode records beside the room file,
        // which is the working directory's, unless told otherwise.
        const QString defaultHistoryFile
            = liveOptions.enabled ? QStringLiteral("history.sqlite") : QString();
        if (!historyOptions.read(parser, defaultHistoryFile, historySettings, error)
            || !postgresOptions.read(parser, historySettings, error))
            return refuse(error);
        // Asked for in so many words, and said each time the program starts.
        for (const QString &warning :
            {liveOptions.plaintextWarning(), historySettings.server.plaintextWarning()}) {
            if (!warning.isEmpty())
                CommandLine::warn(warning);
        }
        // Only the dashboard that drives the rooms records; a view-only one
        // reads what it writes, from a file or from a shared server.
        historySettings.writes = !liveOptions.viewOnly;
        historySettings.server.writer = !liveOptions.viewOnly;
        // A command of its own: the copy is made, said, and the program ends.
        if (const QString file = postgresOptions.importFile(parser); !file.isEmpty()) {
            const int status = importHistory(historySettings, file, error);
            if (status != 0)
                return CommandLine::refuse(error, status);
            CommandLine::show(error, false);
            return status;
        }
        // A simulation's readings are not measurements: they go into no history file.
        if (const QString why
            = liveOptions.enabled ? QString() : simulatedHistoryRefusal(historySettings);
            !why.isEmpty())
            return refuse(why);
    }

    QApplication app(argc, argv);
    installQtTranslations(&app);
    applyDesktopIdentity();
    // What the connections do is kept for the window "Registro" and said on
    // the standard error; a simulation has nothing of the kind to tell, and
    // its messages stay exactly as they were.
    std::unique_ptr<EventLog> events;
    logsEvents = liveOptions.enabled || historySettings.mode == HistorySettings::Mode::Server;
    if (logsEvents) {
        events = std::make_unique<EventLog>();
        events->install();
    }
    // SIGTERM and SIGINT end the program as closing its window does, past any
    // question the window would ask: the interval begun is written, and live
    // mode says goodbye to the broker.
    SignalWatcher stopRequests;
    QObject::connect(&stopRequests, &SignalWatcher::stopRequested, &app, [] { QCoreApplication::exit(0); });
    // Declared before the window, so that it outlives the window and its charts
    // and writes the last interval when they are gone.
    const std::unique_ptr<HistoryRecorder> recorder = openHistory(historySettings);

    MainWindow window(nullptr);
    if (recorder) {
        connectHistory(window, *recorder);
        connectRuleTrial(window, *recorder);
    }
    // Without --broker there is no live mode: no socket, nothing published.
    std::unique_ptr<LiveRooms> liveRooms;
    if (liveOptions.enabled) {
        liveRooms = std::make_unique<LiveRooms>(window.roomsModel(), liveOptions);
        window.setTopicIdsShown(true);
        if (liveOptions.viewOnly)
            window.roomsModel()->setFanDriver(FanDriver::ViewOnly);
        QObject::connect(liveRooms.get(), &LiveRooms::statusUpdated, &window, &MainWindow::showStatus);
        liveRooms->start();
    }
    // A desktop notification of each alarm where the desktop has a tray to
    // show it from; alarms come with live mode alone.
    std::unique_ptr<QSystemTrayIcon> tray;
    std::unique_ptr<AlarmNotifier> alarmNotifier;
    if (liveOptions.enabled && QSystemTrayIcon::isSystemTrayAvailable()) {
        tray = std::make_unique<QSystemTrayIcon>(
            app.style()->standardIcon(QStyle::SP_MessageBoxWarning));
        tray->setToolTip(tr("Panel del clima: alarmas de CO2"));
        tray->show();
        QSystemTrayIcon *icon = tray.get();
        alarmNotifier = std::make_unique<AlarmNotifier>(window.roomsModel(),
            [icon](const QString &title, const QString &text) {
                icon->showMessage(title, text, QSystemTrayIcon::Warning);
            });
    }
    // Every room in one table, opened from the menu, and a room's history
    // from its row as from its panel.
    QPointer<OverviewWindow> overview;
    window.addCommand(tr("Resumen"), QKeySequence(Qt::CTRL | Qt::Key_R), [&window, &overview] {
        if (!overview) {
            overview = new OverviewWindow(window.roomsModel(), &window);
            QObject::connect(overview, &OverviewWindow::roomActivated, window.panelEvents(),
                &PanelEvents::roomActivated);
        }
        overview->show();
        overview->raise();
        overview->activateWindow();
    });
    if (events) {
        window.addCommand(tr("Registro…"), QKeySequence(),
            [&window, log = events.get(), open = QPointer<EventLogWindow>()]() mutable {
                if (!open) {
                    open = new EventLogWindow(log, &window);
                    open->setAttribute(Qt::WA_DeleteOnClose);
                }
                open->show();
                open->raise();
                open->activateWindow();
            });
    }
    window.show();
    return app.exec();
}

// On Windows, Qt's entry point starts the program through qMain or main,
// depending on the toolchain; elsewhere the process starts at main. Both lead
// to the same place. Where Qt calls qMain it also renames main to qMain
// (QT_NEEDS_QMAIN), so there this forwarder would define qMain a second time.
#ifndef QT_NEEDS_QMAIN
int main(int argc, char **argv)
{
    return qMain(argc, argv);
}
#endif
