/*
 * Turns the history's command-line options into a HistorySettings and then into a recorder that
 * opens its store later, in its own thread. The options are added to the parser first; once it has
 * parsed, read() checks their values and fills the settings, and simulatedHistoryRefusal() can
 * turn down a file or server for simulated readings. openHistory() copies the settings into a
 * function that the recorder is given, which picks the store by mode and reports a failure through
 * an error text and, where waiting may help, a retry delay.
 */
#include "historyoptions.h"

#include "historyrecorder.h"
#include "memoryhistorystore.h"
#include "postgreshistorystore.h"
#include "sqlitehistorystore.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>

namespace {

// A free function in place of QObject::tr, as nothing here is a QObject. All texts share the
// context "HistoryOptions", under which translations must be filed to be found.
QString tr(const char *text)
{
    return QCoreApplication::translate("HistoryOptions", text);
}

// How often a watching dashboard looks again for a history file not made yet.
constexpr int readerRetryMs = 30000;
// A writer kept out of its file by another program's lock (a backup, a
// database browser in a transaction) tries again this often.
constexpr int lockedRetryMs = 5000;

} // namespace

// The defaults are texts that the parser returns for an option not given, so read() checks them
// just like typed values. A changed default must also be changed in the help text beside it.
HistoryOptions::HistoryOptions()
    : file(QStringLiteral("history"),
        tr("Registra el historial de las salas en el archivo SQLite ARCHIVO (con --broker)."),
        tr("ARCHIVO"))
    , off(QStringLiteral("no-history"), tr("No registra el historial."))
    , interval(QStringLiteral("history-interval"),
          tr("Segundos de cada muestra del historial, divisor de 300 (por omisión, 10)."),
          tr("SEGUNDOS"), QStringLiteral("10"))
    , keepRaw(QStringLiteral("history-keep-raw"),
          tr("Días que se guardan las muestras sin agrupar (por omisión, 2)."), tr("DÍAS"),
          QStringLiteral("2"))
    , keepFiveMinutes(QStringLiteral("history-keep-5min"),
          tr("Días que se guardan las muestras de 5 minutos (por omisión, 90)."), tr("DÍAS"),
          QStringLiteral("90"))
    , keepHourly(QStringLiteral("history-keep-hourly"),
          tr("Días que se guardan las muestras horarias; 0, siempre (por omisión, 0)."),
          tr("DÍAS"), QStringLiteral("0"))
{
}

// Must run before the parser parses, since read() asks it for these same options.
void HistoryOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({file, off, interval, keepRaw, keepFiveMinutes, keepHourly});
}

// Fills settings as it goes: after a false return the mode, path or interval may already be
// changed, so the caller should not use them. It leaves settings.writes as the caller set it.
bool HistoryOptions::read(const QCommandLineParser &parser, const QString &defaultFile,
    HistorySettings &settings, QString &error) const
{
    if (parser.isSet(file) && parser.isSet(off)) {
        error = tr("--history y --no-history no pueden ir juntas.");
        return false;
    }
    if (parser.isSet(off)) {
        settings.mode = HistorySettings::Mode::Off;
    } else if (parser.isSet(file) || !defaultFile.isEmpty()) {
        settings.mode = HistorySettings::Mode::File;
        settings.path = parser.isSet(file) ? parser.value(file) : defaultFile;
        // Only an explicit --history with an empty value gets here, as an empty defaultFile does
        // not enter this branch.
        if (settings.path.isEmpty()) {
            error = tr("--history necesita el nombre de un archivo.");
            return false;
        }
        // Only a value typed by the user may be a server's URL; defaultFile is taken as a path
        // whatever it looks like.
        if (parser.isSet(file) && PostgresAddress::looksLikeUrl(settings.path)) {
            const std::optional<PostgresAddress> address
                = PostgresAddress::parse(settings.path, &error);
            if (!address)
                return false;
            settings.mode = HistorySettings::Mode::Server;
            settings.server.address = *address;
            settings.path.clear();
        }
    } else {
        settings.mode = HistorySettings::Mode::Memory;
    }

    // The interval and the retention are checked in every mode, so a bad number is refused even
    // with --no-history.
    bool ok = false;
    const int seconds = parser.value(interval).toInt(&ok);
    if (!ok || !HistoryRecorder::isValidInterval(seconds)) {
        error = tr("--history-interval: «%1» no es un divisor de 300 segundos.")
                    .arg(parser.value(interval));
        return false;
    }
    settings.intervalSeconds = seconds;

    // Turns days into seconds, so 90 becomes 7776000. Zero passes even where least is 1: for the
    // hourly level it means keeping for ever, and for the other two it is refused below with a
    // message of its own.
    const auto days = [&](const QCommandLineOption &option, int least, qint64 &into) {
        bool valid = false;
        const int value = parser.value(option).toInt(&valid);
        // Ten thousand days is far beyond any building's need and keeps the seconds in range.
        if (!valid || (value != 0 && value < least) || value < 0 || value > 10000) {
            error = tr("--%1: «%2» no es un número de días válido.")
                        .arg(option.names().constFirst(), parser.value(option));
            return false;
        }
        into = qint64(value) * 86400;
        return true;
    };
    HistoryRetention keep;
    // Stops at the first bad option, so error names that one.
    if (!days(keepRaw, 1, keep.raw) || !days(keepFiveMinutes, 1, keep.fiveMinutes)
        || !days(keepHourly, 1, keep.hourly))
        return false;
    // A level is made from the one below, which must last until it is.
    if (keep.raw == 0 || keep.fiveMinutes == 0) {
        error = tr("Las muestras sin agrupar y las de 5 minutos deben guardarse al menos un día.");
        return false;
    }
    settings.retention = keep;
    return true;
}

QString simulatedHistoryRefusal(const HistorySettings &settings)
{
    // Memory and Off pass, since neither leaves simulated readings in a lasting place.
    if (settings.mode != HistorySettings::Mode::File && settings.mode != HistorySettings::Mode::Server)
        return {};
    return tr("--history necesita --broker: sin él las lecturas son simuladas, y el historial "
              "guarda solo medidas. Sin --history, el panel simulado guarda su historial en memoria.");
}

std::unique_ptr<HistoryRecorder> openHistory(const HistorySettings &settings)
{
    if (settings.mode == HistorySettings::Mode::Off)
        return nullptr;
    // Runs in the history's thread, at the start and, while another
    // dashboard has a server's writer's place, now and then after.
    const auto open = [settings](QString *error, int *retryMs) -> std::unique_ptr<HistoryStore> {
        // Taken at each call, so that a later attempt opens with the time of that attempt.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        std::unique_ptr<HistoryStore> store;
        switch (settings.mode) {
        case HistorySettings::Mode::Off:
            return nullptr;
        case HistorySettings::Mode::Memory:
            // Bounded: what a start without options keeps never grows past some 50 MB.
            store = MemoryHistoryStore::open(settings.intervalSeconds, now, error);
            break;
        case HistorySettings::Mode::File:
            if (settings.writes) {
                bool locked = false;
                store = SqliteHistoryStore::openFile(settings.path, now, error,
                    SqliteHistoryStore::defaultBusyTimeoutMs, &locked);
                if (locked) {
                    *retryMs = lockedRetryMs;
                    *error += QLatin1Char(' ')
                        + tr("Se vuelve a intentar cada %1 s; hasta entonces no se registra.")
                              .arg(lockedRetryMs / 1000);
                }
                break;
            }
            {
                bool notYet = false;
                store = SqliteHistoryStore::openForReading(settings.path, error, &notYet);
                // Its writer makes it when it starts, which may be after this one.
                if (notYet) {
                    *retryMs = readerRetryMs;
                    *error += QLatin1Char(' ') + tr("Se vuelve a mirar cada %1 s.").arg(readerRetryMs / 1000);
                }
            }
            break;
        case HistorySettings::Mode::Server: {
            bool anotherWriter = false;
            store = PostgresHistoryStore::open(settings.server, now, error, &anotherWriter);
            if (anotherWriter) {
                *retryMs = PostgresHistoryStore::longestRetryMs;
                *error = PostgresStatus::writerElsewhere(*error, *retryMs);
            }
            break;
        }
        }
        // A failed opening leaves store null, and the null is returned with error and retryMs
        // telling why and when to try again.
        if (store)
            store->setRetention(settings.retention);
        return store;
    };
    // A memory history stays writable even when settings.writes is false, because no other
    // dashboard could fill it.
    auto recorder = std::make_unique<HistoryRecorder>(open, settings.intervalSeconds);
    // Another dashboard drives the rooms and records them; this one reads.
    recorder->setReadOnly(!settings.writes
        && (settings.mode == HistorySettings::Mode::Server || settings.mode == HistorySettings::Mode::File));
    return recorder;
}
