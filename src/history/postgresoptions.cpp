/*
 * Defines the command-line options that go with a PostgreSQL history, checks their values into the
 * settings, and carries out the one-off import. addTo has to come before the parser processes the
 * arguments, and read after it. By then settings must already hold the history's mode and server
 * address, because read decides by them. importHistory works from the finished settings and gives
 * back a message and a result of 0 or 1.
 */
#include "postgresoptions.h"

#include "counttext.h"
#include "historyoptions.h"
#include "postgreshistorystore.h"
#include "secrets.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

namespace {

QString say(const char *text)
{
    return QCoreApplication::translate("HistoryOptions", text);
}

} // namespace

// The descriptions are translated here, so a translator has to be installed before this object is
// made. The help of history-backlog spells out 500000 by hand, apart from the constant that
// supplies the default: change them together.
PostgresOptions::PostgresOptions()
    : passwordFile(QStringLiteral("history-password-file"),
        say("Archivo con la contraseña del historial en PostgreSQL, con la forma de ~/.pgpass "
            "(servidor:puerto:base:usuario:contraseña). Sin él, la contraseña sale de "
            "CLIMATE_HISTORY_PASSWORD, y si no, de PGPASSFILE o ~/.pgpass."),
        say("ARCHIVO"))
    , sslMode(QStringLiteral("history-sslmode"),
          say("TLS con el servidor del historial: prefer (si lo ofrece; por omisión), require, "
              "verify-ca, verify-full o disable (sin cifrar). Con prefer, a un servidor de otra "
              "máquina que no ofrece TLS no se le envía ninguna contraseña."),
          say("MODO"), QStringLiteral("prefer"))
    , backlog(QStringLiteral("history-backlog"),
          say("Muestras que se guardan en memoria mientras el servidor del historial no "
              "responde; pasado ese número se descartan las más antiguas (por omisión, 500000)."),
          say("MUESTRAS"), QString::number(PostgresSettings::defaultBacklogLimit))
    , import(QStringLiteral("import-history"),
          say("Copia el historial SQLite ARCHIVO en el servidor de --history y termina. Lo que "
              "ya esté allí no se copia otra vez."),
          say("ARCHIVO"))
{
}

void PostgresOptions::addTo(QCommandLineParser &parser) const
{
    parser.addOptions({passwordFile, sslMode, backlog, import});
}

// On false, error holds the reason and settings.server may be partly filled in, since each value
// is stored as it is reached.
bool PostgresOptions::read(
    const QCommandLineParser &parser, HistorySettings &settings, QString &error) const
{
    if (settings.mode != HistorySettings::Mode::Server) {
        // An option that would have no effect is refused instead of ignored: --history-backlog
        // without a server history stops here, named in the message.
        for (const QCommandLineOption *option : {&passwordFile, &sslMode, &backlog, &import}) {
            if (parser.isSet(*option)) {
                error = say("--%1 solo vale con --history postgresql://USUARIO@SERVIDOR/BASE.")
                            .arg(option->names().constFirst());
                return false;
            }
        }
        return true;
    }
    PostgresSettings &server = settings.server;
    server.passwordFile = parser.value(passwordFile);
    // An empty value is fine when the option was not given, as the password then comes from
    // elsewhere; only an explicit empty name is an error.
    if (parser.isSet(passwordFile) && server.passwordFile.isEmpty()) {
        error = say("--history-password-file necesita el nombre de un archivo.");
        return false;
    }
    // The parser returns the declared default when the option is absent, so this test and the one
    // on the backlog run either way.
    server.sslMode = parser.value(sslMode);
    if (!PostgresSettings::isValidSslMode(server.sslMode)) {
        error = say("--history-sslmode: «%1» no es prefer, require, verify-ca, verify-full ni "
                    "disable.")
                    .arg(server.sslMode);
        return false;
    }
    // Depends on the host alone, not on the TLS mode: a server on this machine may get the
    // password without encryption, another one may not.
    server.passwordOnlyOverTls = !isLoopbackHost(server.address.host);
    bool ok = false;
    // toInt clears ok for text such as "abc" and for numbers too large for an int, such as
    // 3000000000. Both ends of the range, 0 and 10000000, are accepted.
    const int limit = parser.value(backlog).toInt(&ok);
    // Ten million samples is over a gigabyte of memory: more is surely a slip.
    if (!ok || limit < 0 || limit > 10000000) {
        error = say("--history-backlog: «%1» no es un número de muestras entre 0 y 10000000.")
                    .arg(parser.value(backlog));
        return false;
    }
    server.backlogLimit = limit;
    // importFile gives an empty string when there is no import to do, so an empty name given on
    // purpose has to be caught here.
    if (parser.isSet(import) && parser.value(import).isEmpty()) {
        error = say("--import-history necesita el nombre de un archivo.");
        return false;
    }
    return true;
}

QString PostgresOptions::importFile(const QCommandLineParser &parser) const
{
    return parser.value(import);
}

// Opens the history as its writer, so it fails while another dashboard holds that place. The store
// lasts only for this call.
int importHistory(const HistorySettings &settings, const QString &file, QString &message)
{
    QString error;
    const auto store = PostgresHistoryStore::open(
        settings.server, QDateTime::currentSecsSinceEpoch(), &error);
    if (!store) {
        message = error;
        return 1;
    }
    qint64 rooms = 0;
    qint64 samples = 0;
    // The reason is taken from the store, which is still open at this point.
    if (!store->importSqlite(file, &rooms, &samples)) {
        message = say("No se pudo importar «%1» en %2: %3. No se ha copiado nada.")
                      .arg(QDir::toNativeSeparators(file), settings.server.address.toString(),
                          store->errorString());
        return 1;
    }
    message = say("Importado «%1» en %2: %3 y %4.")
                  .arg(QDir::toNativeSeparators(file), settings.server.address.toString(),
                      countText("HistoryStore", "%n sala", "%n salas", rooms),
                      countText("HistoryStore", "%n muestra nueva", "%n muestras nuevas", samples));
    return 0;
}
