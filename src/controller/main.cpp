/*
 * Declares the command line, checks it into settings and takes one of three paths. With --replay
 * it tries the rules on the recorded history and ends; with a file to import it imports and ends;
 * otherwise it builds a Controller and stays in the event loop until a stop is requested. Options
 * are checked before the Controller exists, so a wrong one is refused with nothing started. Wrong
 * usage is refused with 2, a failed replay or import with its own status, and a controller that
 * cannot start gives 1.
 */
#include "commandline.h"
#include "controller.h"
#include "controllerlog.h"
#include "historyoptions.h"
#include "liveoptions.h"
#include "metricsserver.h"
#include "postgresoptions.h"
#include "qttranslations.h"
#include "replaycommand.h"
#include "signalwatcher.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

#include <optional>
#include <utility>

namespace {

// Gives free functions a tr(), with every text under the one context "controller". The lookup
// happens at the call, so a text asked for before a translator is installed comes back as written
// here.
QString tr(const char *text)
{
    return QCoreApplication::translate("controller", text);
}

// The command line's --replay: the rules of the room file tried on the
// recorded past, printed and done, with no broker and nothing written.
struct ReplayOptions
{
    // The members' texts are translated when the struct is built, so it has to be built after the
    // translators are installed, as qMain does.
    QCommandLineOption replay {QStringLiteral("replay"),
        tr("Prueba las reglas de --rooms con el pasado registrado en --history (un historial "
           "SQLite, que solo se lee, o un CSV exportado) y escribe una línea JSON por sala: lo "
           "registrado, lo que habría pasado con esas reglas según el modelo del aire y la "
           "renovación de aire estimada. No usa el broker ni escribe nada.")};
    QCommandLineOption days {QStringLiteral("days"),
        tr("Con --replay: los últimos N días (por omisión, todo lo registrado)."), tr("N")};
    QCommandLineOption from {QStringLiteral("from"),
        tr("Con --replay: desde esta hora ISO 8601 (en hora local si no lleva desfase)."), tr("ISO")};
    QCommandLineOption to {QStringLiteral("to"),
        tr("Con --replay: hasta esta hora ISO 8601 (en hora local si no lleva desfase)."), tr("ISO")};
    QCommandLineOption roomName {QStringLiteral("room"),
        tr("Con --replay: solo la sala de este nombre."), tr("NOMBRE")};

    void addTo(QCommandLineParser &parser) const { parser.addOptions({replay, days, from, to, roomName}); }
};

// A text without an offset is taken as local time: 10:00 on a machine at UTC+1 becomes 09:00 UTC.
// One that cannot be parsed gives an invalid time, which stays invalid through toUTC() for the
// caller to test.
QDateTime isoTime(const QString &text)
{
    return QDateTime::fromString(text, Qt::ISODate).toUTC();
}

// Checks the combinations of options that parsing alone lets through, fills the replay's settings
// and hands them to runReplayCommand. A bound that was not given keeps its default value.
int runReplay(const QCommandLineParser &parser, const ReplayOptions &options,
    const QCommandLineOption &roomsOption, const HistorySettings &history)
{
    // These options speak of the live service; with a replay they would do nothing, so they are
    // refused instead of being silently ignored.
    for (const QString &live : {QStringLiteral("broker"), QStringLiteral("view-only"),
             QStringLiteral("no-history")}) {
        if (parser.isSet(live))
            return CommandLine::refuse(tr("--%1 no vale con --replay.").arg(live), 2);
    }
    if (!parser.isSet(QStringLiteral("history")))
        return CommandLine::refuse(tr("--replay necesita --history ARCHIVO."), 2);
    if (history.mode != HistorySettings::Mode::File)
        return CommandLine::refuse(
            tr("--replay lee un archivo SQLite o CSV, no un servidor PostgreSQL."), 2);
    ReplayCommandSettings settings;
    settings.historyPath = history.path;
    settings.roomFile = parser.value(roomsOption);
    settings.roomName = parser.value(options.roomName);
    settings.rawIntervalSeconds = history.intervalSeconds;
    // --days sets both ends of the interval, so either of the others would contradict it.
    if (parser.isSet(options.days) && (parser.isSet(options.from) || parser.isSet(options.to)))
        return CommandLine::refuse(tr("--days no va junto con --from ni --to."), 2);
    if (parser.isSet(options.days)) {
        bool ok = false;
        const double days = parser.value(options.days).toDouble(&ok);
        // Written as !(days > 0) because comparisons with NaN are false: NaN is refused along with
        // zero and negatives. The upper limit also keeps the milliseconds below, some 3.2e12 at
        // most, far inside a qint64.
        if (!ok || !(days > 0) || days > 36500)
            return CommandLine::refuse(
                tr("--days: «%1» no es un número de días.").arg(parser.value(options.days)), 2);
        settings.toUtc = QDateTime::currentDateTimeUtc();
        // Fractions of a day count: 1.5 gives 129,600,000 ms before now.
        settings.fromUtc = settings.toUtc.addMSecs(-qint64(days * 86400 * 1000));
    }
    // The pairs hold pointers, so that one loop checks both ends and writes straight into
    // settings.
    for (const auto &[option, into] :
        {std::pair {&options.from, &settings.fromUtc}, std::pair {&options.to, &settings.toUtc}}) {
        if (!parser.isSet(*option))
            continue;
        *into = isoTime(parser.value(*option));
        if (!into->isValid())
            return CommandLine::refuse(tr("--%1: «%2» no es una hora ISO 8601.")
                                           .arg(option->names().constFirst(), parser.value(*option)),
                2);
    }
    // Compared only when both ends are known, and as instants: 10:00+02:00 comes before 09:00Z,
    // being 08:00Z. Equal ends are refused too, as they leave no interval.
    if (settings.fromUtc.isValid() && settings.toUtc.isValid() && settings.fromUtc >= settings.toUtc)
        return CommandLine::refuse(tr("--from tiene que ir antes de --to."), 2);

    QTextStream out(stdout);
    QString error;
    const int status = runReplayCommand(settings, out, &error);
    if (status != 0)
        return CommandLine::refuse(error, status);
    return 0;
}

} // namespace

int qMain(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("climate-controller"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CLIMATE_VERSION));
    // Ahead of the option texts below, which are looked up as they are built.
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
    const QCommandLineOption metricsOption(QStringLiteral("metrics-listen"),
        tr("Métricas para Prometheus en http://DIRECCIÓN:PUERTO/metrics; solo el puerto "
           "escucha en 127.0.0.1."),
        tr("[DIRECCIÓN:]PUERTO"));
    parser.addOption(metricsOption);
    const HistoryOptions historyOptions;
    historyOptions.addTo(parser);
    const PostgresOptions postgresOptions;
    postgresOptions.addTo(parser);
    addLiveOptions(parser);
    const ReplayOptions replayOptions;
    replayOptions.addTo(parser);

    // A value here means that the program ends now with that status; an empty optional lets it go
    // on.
    if (const std::optional<int> status = commandLine.process(QCoreApplication::arguments()))
        return *status;
    // Comes before the live options are read, so that a replay is not refused for lacking
    // --broker.
    if (parser.isSet(replayOptions.replay)) {
        HistorySettings history;
        QString error;
        if (!historyOptions.read(parser, QString(), history, error))
            return CommandLine::refuse(error, 2);
        return runReplay(parser, replayOptions, roomsOption, history);
    }
    // Without --replay these would have no effect, and the service would start in place of the
    // replay that was probably meant.
    for (const QCommandLineOption *only : {&replayOptions.days, &replayOptions.from,
             &replayOptions.to, &replayOptions.roomName}) {
        if (parser.isSet(*only))
            return CommandLine::refuse(
                tr("--%1 solo vale con --replay.").arg(only->names().constFirst()), 2);
    }
    ControllerSettings settings;
    settings.roomFile = parser.value(roomsOption);
    QString error;
    // The parse result becomes the flag, and a false one ends the program here; past this point,
    // metrics being true means that the address and port were filled in.
    if (parser.isSet(metricsOption)) {
        settings.metrics = MetricsServer::parseListen(
            parser.value(metricsOption), &settings.metricsAddress, &settings.metricsPort);
        if (!settings.metrics)
            return CommandLine::refuse(tr("--metrics-listen: dirección no válida «%1» (PUERTO, "
                                          "IPV4:PUERTO o [IPV6]:PUERTO)")
                                           .arg(parser.value(metricsOption)),
                2);
    }
    // Has to come before the two checks below, which test what it fills in.
    if (!readLiveOptions(parser, &settings.live, &error))
        return CommandLine::refuse(error, 2);
    if (!settings.live.enabled)
        return CommandLine::refuse(
            tr("falta --broker: el controlador mueve los ventiladores de un broker y no simula."), 2);
    if (settings.live.viewOnly)
        return CommandLine::refuse(
            tr("--view-only no sirve al controlador, que existe para mover los ventiladores."), 2);
    // Both readers fill the same settings.history, and || runs the second only if the first
    // succeeded, so error holds the reason of the one that failed.
    if (!historyOptions.read(parser, QStringLiteral("history.sqlite"), settings.history, error)
        || !postgresOptions.read(parser, settings.history, error))
        return CommandLine::refuse(error, 2);
    // Asked for in so many words, and said each time the program starts.
    for (const QString &warning :
        {settings.live.plaintextWarning(), settings.history.server.plaintextWarning()}) {
        if (!warning.isEmpty())
            CommandLine::warn(warning);
    }
    // Set before either user of these settings, the import or the controller, receives them.
    settings.history.server.writer = true;
    // An import is a run of its own: it returns before signals are watched or a controller is
    // built. With status 0, error carries the text to show and not a failure.
    if (const QString file = postgresOptions.importFile(parser); !file.isEmpty()) {
        const int status = importHistory(settings.history, file, error);
        if (status != 0)
            return CommandLine::refuse(error, status);
        CommandLine::show(error, false);
        return status;
    }

    // SIGTERM and SIGINT end it cleanly; SIGHUP reads the rooms again.
    SignalWatcher requests(SignalWatcher::Reloads::Watched);
    // Declared after app and requests, so it is destroyed before them, on the early return below
    // as well.
    Controller controller(settings);
    // exit() only makes exec() return; the controller is stopped afterwards, outside the signal's
    // handling.
    QObject::connect(&requests, &SignalWatcher::stopRequested, &app, [] {
        qCInfo(lcController, "Parada pedida");
        QCoreApplication::exit(0);
    });
    QObject::connect(&requests, &SignalWatcher::reloadRequested, &controller, [&controller] {
        qCInfo(lcController, "SIGHUP: se vuelven a leer las salas");
        controller.reload();
    });
    // No stop() is needed on this return: the controller's destructor does the same.
    if (!controller.start(&error)) {
        qCCritical(lcController, "%s", qPrintable(error));
        return 1;
    }
    // stop() is called while app still exists, and the status given to exit() is kept to be
    // returned after it.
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
