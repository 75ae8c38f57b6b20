#include "commandline.h"
#include "controller.h"
#include "controllerlog.h"
#include "historyoptions.h"
#include "liveoptions.h"
#include "postgresoptions.h"
#include "qttranslations.h"
#include "signalwatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <optional>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("controller", text);
}

} // namespace

int qMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("climate-controller"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CLIMATE_VERSION));
    installQtTranslations(&app);
    // Every line says which part of the controller spoke; QT_MESSAGE_PATTERN still wins.
    qSetMessagePattern(QStringLiteral("%{if-category}%{category}: %{endif}%{message}"));

    CommandLine commandLine(
        tr("Control del clima interior de las salas de un edificio, sin ventanas: mueve los "
           "ventiladores por sus reglas con las lecturas de los sensores (MQTT) y registra el "
           "historial, como lo hace un panel que los maneja.\n"
           "Necesita --broker: sin broker no hay ventiladores que mover, y no simula.\n"
           "Lee las salas de --rooms (por omisión «test» de la carpeta de trabajo, %1) y las "
           "vuelve a leer con SIGHUP o cuando el archivo cambia; nunca lo escribe.")
            .arg(QDir::toNativeSeparators(QDir::current().absoluteFilePath(QStringLiteral("test")))),
        CommandLine::Kind::Service);
    QCommandLineParser &parser = commandLine.parser();
    const QCommandLineOption roomsOption(QStringLiteral("rooms"),
        tr("El archivo de salas; «test» de la carpeta de trabajo si no se da."), tr("ARCHIVO"),
        QStringLiteral("test"));
    parser.addOption(roomsOption);
    const HistoryOptions historyOptions;
    historyOptions.addTo(parser);
    const PostgresOptions postgresOptions;
    postgresOptions.addTo(parser);
    addLiveOptions(parser);

    if (const std::optional<int> status = commandLine.process(QCoreApplication::arguments()))
        return *status;
    ControllerSettings settings;
    settings.roomFile = parser.value(roomsOption);
    QString error;
    if (!readLiveOptions(parser, &settings.live, &error))
        return CommandLine::refuse(error, 2);
    if (!settings.live.enabled)
        return CommandLine::refuse(
            tr("falta --broker: el controlador mueve los ventiladores de un broker y no simula."), 2);
    if (settings.live.viewOnly)
        return CommandLine::refuse(
            tr("--view-only no sirve al controlador, que existe para mover los ventiladores."), 2);
    if (!historyOptions.read(parser, QStringLiteral("history.sqlite"), settings.history, error)
        || !postgresOptions.read(parser, settings.history, error))
        return CommandLine::refuse(error, 1);
    // Asked for in so many words, and said each time the program starts.
    for (const QString &warning :
        {settings.live.plaintextWarning(), settings.history.server.plaintextWarning()}) {
        if (!warning.isEmpty())
            CommandLine::warn(warning);
    }
    settings.history.server.writer = true;
    if (const QString file = postgresOptions.importFile(parser); !file.isEmpty()) {
        const int status = importHistory(settings.history, file, error);
        CommandLine::show(error, status != 0);
        return status;
    }

    // SIGTERM and SIGINT end it cleanly; SIGHUP reads the rooms again.
    SignalWatcher requests(SignalWatcher::Reloads::Watched);
    Controller controller(settings);
    QObject::connect(&requests, &SignalWatcher::stopRequested, &app, [] {
        qCInfo(lcController, "Parada pedida");
        QCoreApplication::exit(0);
    });
    QObject::connect(&requests, &SignalWatcher::reloadRequested, &controller, [&controller] {
        qCInfo(lcController, "SIGHUP: se vuelven a leer las salas");
        controller.reload();
    });
    if (!controller.start(&error)) {
        qCCritical(lcController, "%s", qPrintable(error));
        return 1;
    }
    const int status = app.exec();
    controller.stop();
    return status;
}

// As in the dashboard: where Qt calls qMain it also renames main to qMain.
#ifndef QT_NEEDS_QMAIN
int main(int argc, char **argv)
{
    return qMain(argc, argv);
}
#endif
