/*
 * Declares the command line options of live mode and turns what was given into a LiveOptions, or
 * into one error message. The parser must have been through addLiveOptions() and have parsed
 * before readLiveOptions() is called. That function fills a local result and stops at the first
 * check that fails; the caller's options are written only on success. Later checks rest on values
 * read earlier, so their order matters: the TLS files before the broker's port, the alarm's
 * threshold before its hysteresis, the password before the plaintext rule.
 */
#include "liveoptions.h"

#include "secrets.h"
#include "topicid.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>
#include <functional>

namespace {

// Written without dashes, as the parser wants them; the messages add "--". The same constant
// declares an option, reads it and names it in most errors.
const QString brokerOption = QStringLiteral("broker");
const QString prefixOption = QStringLiteral("topic-prefix");
const QString viewOnlyOption = QStringLiteral("view-only");
const QString staleOption = QStringLiteral("stale-after");
const QString userOption = QStringLiteral("mqtt-user");
const QString passwordFileOption = QStringLiteral("mqtt-password-file");
const QString caFileOption = QStringLiteral("mqtt-cafile");
const QString certOption = QStringLiteral("mqtt-cert");
const QString keyOption = QStringLiteral("mqtt-key");
const QString alarmCo2Option = QStringLiteral("alarm-co2");
const QString alarmAfterOption = QStringLiteral("alarm-after");
const QString alarmHysteresisOption = QStringLiteral("alarm-hysteresis");
const QString plaintextOption = QStringLiteral("mqtt-allow-plaintext");
const QString haDiscoveryOption = QStringLiteral("ha-discovery");
const QString haPrefixOption = QStringLiteral("ha-prefix");

constexpr double longestStaleAfter = 7 * 24 * 3600;
// Far above anything a room's air reaches, and well within a float's whole numbers.
constexpr double highestAlarmCo2 = 100000;
constexpr double longestAlarmAfter = 24 * 3600;

QString quoted(const QString &text)
{
    return QStringLiteral("«%1»").arg(text);
}

// Group 1 holds an IPv6 address without its brackets, group 2 a name or IPv4 address, group 3 the
// port. "[::1]:1884" gives "::1" and 1884; "broker.lan" gives port 1883, or 8883 with tls. A bare
// "::1" does not match, so an IPv6 address cannot be confused with a host and port.
bool parseBroker(const QString &value, bool tls, QString *host, int *port)
{
    // A name or IPv4 address, or an IPv6 address in brackets, then an optional port.
    static const QRegularExpression pattern(QStringLiteral(
        "^(?:\\[([0-9A-Fa-f:.]+)\\]|([A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?))(?::([0-9]{1,5}))?$"));
    const QRegularExpressionMatch match = pattern.match(value);
    if (!match.hasMatch())
        return false;
    *host = match.captured(1).isEmpty() ? match.captured(2) : match.captured(1);
    *port = tls ? 8883 : 1883;
    if (match.hasCaptured(3) && !match.captured(3).isEmpty()) {
        *port = match.captured(3).toInt();
        // The pattern lets up to five digits through, so 0 and 70000 get this far and are refused
        // here. host and port have been written by then, so a caller must not use them after
        // false.
        if (*port < 1 || *port > 65535)
            return false;
    }
    return true;
}

// Topics are made by adding '/' and further levels, so a prefix ending in '/' would give an empty
// level, as in "climate//a1".
bool isValidPrefix(const QString &prefix)
{
    // Counted in the bytes a topic is measured in, not in characters.
    if (prefix.isEmpty() || prefix.endsWith(QLatin1Char('/'))
        || prefix.toUtf8().size() > longestTopicPrefix)
        return false;
    // '+' and '#' are MQTT's wildcards and cannot stand in a topic that is published to. The loop
    // sees UTF-16 units, so a character beyond U+FFFF is refused for its surrogates, even when
    // they form a valid pair.
    for (const QChar c : prefix) {
        if (c == QLatin1Char('+') || c == QLatin1Char('#') || c.isNull() || c.isSurrogate()
            || c.category() == QChar::Other_Control)
            return false;
    }
    return true;
}

bool readableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isReadable();
}

} // namespace

// The defaults in parentheses are only text: none is registered with the parser, so value() of an
// option not given is empty and the defaults in force are those of LiveOptions. A default changed
// there must be changed here as well. An entry without a value name is a plain switch.
void addLiveOptions(QCommandLineParser &parser)
{
    parser.addOptions({
        {brokerOption,
            QStringLiteral("Modo en vivo: lecturas y ventiladores por MQTT a través del broker "
                           "HOST (puerto 1883, u 8883 con TLS)."),
            QStringLiteral("HOST[:PUERTO]")},
        {prefixOption, QStringLiteral("Prefijo de los temas MQTT (climate)."),
            QStringLiteral("PREFIJO")},
        {viewOnlyOption,
            QStringLiteral("Solo mostrar: no aplicar reglas ni enviar órdenes a los ventiladores.")},
        {staleOption,
            QStringLiteral("Segundos tras los que una lectura se considera antigua (120)."),
            QStringLiteral("SEGUNDOS")},
        {userOption,
            QStringLiteral("Usuario del broker; la contraseña se toma de CLIMATE_MQTT_PASSWORD "
                           "o de --mqtt-password-file."),
            QStringLiteral("NOMBRE")},
        {passwordFileOption, QStringLiteral("Archivo con la contraseña del broker."),
            QStringLiteral("ARCHIVO")},
        {caFileOption, QStringLiteral("Certificado de la autoridad que firma el del broker; "
                                      "activa TLS."),
            QStringLiteral("ARCHIVO")},
        {certOption, QStringLiteral("Certificado de cliente para TLS."), QStringLiteral("ARCHIVO")},
        {keyOption, QStringLiteral("Clave del certificado de cliente."), QStringLiteral("ARCHIVO")},
        {alarmCo2Option,
            QStringLiteral("Alarma cuando el CO2 medido de una sala llega a PPM (1400), salvo "
                           "que la sala tenga un umbral propio."),
            QStringLiteral("PPM")},
        {alarmAfterOption,
            QStringLiteral("Segundos que el CO2 debe seguir sobre el umbral para dar la alarma, y "
                           "bajo él para quitarla (300)."),
            QStringLiteral("SEGUNDOS")},
        {alarmHysteresisOption,
            QStringLiteral("Cuánto debe bajar el CO2 por debajo del umbral para quitar la "
                           "alarma (100)."),
            QStringLiteral("PPM")},
        {plaintextOption,
            QStringLiteral("Enviar la contraseña sin TLS a un broker de otra máquina, que sin "
                           "esta opción se rechaza; solo en una red de confianza.")},
        {haDiscoveryOption,
            QStringLiteral("Anunciar las salas a Home Assistant (descubrimiento MQTT); solo lo "
                           "hace quien maneja los ventiladores.")},
        {haPrefixOption,
            QStringLiteral("Prefijo del descubrimiento de Home Assistant (homeassistant)."),
            QStringLiteral("PREFIJO")},
    });
}

bool readLiveOptions(const QCommandLineParser &parser, LiveOptions *options, QString *error)
{
    const auto fail = [error](const QString &message) {
        *error = message;
        return false;
    };

    LiveOptions result;
    result.enabled = parser.isSet(brokerOption);
    if (!result.enabled) {
        // Without a broker the other options would have no effect, so giving one is an error
        // instead of being passed over. An option added to addLiveOptions() has to be added to
        // this list as well.
        for (const QString &name : {prefixOption, viewOnlyOption, staleOption, userOption,
                 passwordFileOption, caFileOption, certOption, keyOption, alarmCo2Option,
                 alarmAfterOption, alarmHysteresisOption, plaintextOption, haDiscoveryOption,
                 haPrefixOption}) {
            if (parser.isSet(name))
                return fail(QStringLiteral("--%1 solo vale junto con --broker").arg(name));
        }
        *options = result;
        return true;
    }

    // Read before the broker: usesTls() decides between ports 1883 and 8883 when none is given,
    // and parseBroker() needs the answer.
    result.caFile = parser.value(caFileOption);
    result.certFile = parser.value(certOption);
    result.keyFile = parser.value(keyOption);
    const QString broker = parser.value(brokerOption);
    // USER:PASSWORD@HOST is not quoted back: the part before '@' may be a password.
    if (broker.contains(QLatin1Char('@')))
        return fail(QStringLiteral("--broker: la dirección no lleva usuario ni contraseña (HOST[:PUERTO]); "
                                   "el usuario va en --mqtt-user y la contraseña en CLIMATE_MQTT_PASSWORD "
                                   "o en --mqtt-password-file"));
    if (!parseBroker(broker, result.usesTls(), &result.host, &result.port))
        return fail(QStringLiteral("--broker: dirección no válida %1").arg(quoted(broker)));

    if (parser.isSet(prefixOption)) {
        result.topicPrefix = parser.value(prefixOption);
        if (!isValidPrefix(result.topicPrefix))
            return fail(QStringLiteral("--topic-prefix: prefijo no válido %1 (no vacío, sin "
                                       "«+», «#» ni «/» al final)")
                            .arg(quoted(result.topicPrefix)));
    }

    result.viewOnly = parser.isSet(viewOnlyOption);

    result.haDiscovery = parser.isSet(haDiscoveryOption);
    if (parser.isSet(haPrefixOption)) {
        if (!result.haDiscovery)
            return fail(QStringLiteral("--ha-prefix solo vale junto con --ha-discovery"));
        result.haPrefix = parser.value(haPrefixOption);
        if (!isValidPrefix(result.haPrefix))
            return fail(QStringLiteral("--ha-prefix: prefijo no válido %1 (no vacío, sin "
                                       "«+», «#» ni «/» al final)")
                            .arg(quoted(result.haPrefix)));
    }
    // A view-only dashboard publishes nothing at all, the discovery included.
    if (result.haDiscovery && result.viewOnly)
        return fail(QStringLiteral("--ha-discovery no vale con --view-only, que no publica nada"));

    if (parser.isSet(staleOption)) {
        const QString text = parser.value(staleOption);
        bool ok = false;
        const double seconds = text.toDouble(&ok);
        // NaN is neither <= 0 nor above the limit, so without isfinite() it would pass both
        // comparisons. The user's text is filled in last, so that a "%2" typed in it is not taken
        // for a placeholder.
        if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > longestStaleAfter)
            return fail(QStringLiteral("--stale-after: se esperan segundos mayores que 0 y hasta %1 "
                                       "(una semana), no %2")
                            .arg(longestStaleAfter)
                            .arg(quoted(text)));
        result.staleAfterSeconds = seconds;
    }

    // A finite number that passes within, or false with the option's message
    // saying what was expected.
    const auto number = [&parser, &fail](const QString &name, const QString &expected,
                            const std::function<bool(double)> &within, double *value) {
        if (!parser.isSet(name))
            return true;
        const QString text = parser.value(name);
        bool ok = false;
        const double read = text.toDouble(&ok);
        if (!ok || !std::isfinite(read) || !within(read))
            return fail(QStringLiteral("--%1: se espera %2, no %3").arg(name, expected, quoted(text)));
        *value = read;
        return true;
    };
    // These start from the defaults, because number() leaves its value untouched and reports
    // success when the option was not given.
    double alarmCo2 = result.alarms.thresholdPpm;
    double alarmAfter = double(result.alarms.delayMs) / 1000;
    double alarmHysteresis = result.alarms.hysteresisPpm;
    // The chain stops at the first option that fails, and its order is needed: the hysteresis
    // check copies alarmCo2 when its lambda is made, after the first call has stored the
    // threshold. With --alarm-co2 800, a given hysteresis of 799 passes and 800 is refused, with a
    // message that names 800.
    if (!number(alarmCo2Option,
            QStringLiteral("un número de ppm mayor que 0 y hasta %1").arg(highestAlarmCo2),
            [](double ppm) { return ppm > 0 && ppm <= highestAlarmCo2; }, &alarmCo2)
        || !number(alarmAfterOption,
            QStringLiteral("segundos entre 0 y %1").arg(longestAlarmAfter),
            [](double seconds) { return seconds >= 0 && seconds <= longestAlarmAfter; }, &alarmAfter)
        || !number(alarmHysteresisOption,
            QStringLiteral("un número de ppm desde 0 y menor que el umbral (%1)").arg(alarmCo2),
            [alarmCo2](double ppm) { return ppm >= 0 && ppm < alarmCo2; }, &alarmHysteresis))
        return false;
    result.alarms.thresholdPpm = float(alarmCo2);
    // Rounded, not cut: 1.005 * 1000 comes out just below 1005 as a double, and a plain cast would
    // give 1004 ms.
    result.alarms.delayMs = qRound64(alarmAfter * 1000);
    result.alarms.hysteresisPpm = float(alarmHysteresis);

    result.user = parser.value(userOption);
    if (parser.isSet(userOption) && result.user.isEmpty())
        return fail(QStringLiteral("--mqtt-user: falta el nombre"));
    if (parser.isSet(passwordFileOption)) {
        if (result.user.isEmpty())
            return fail(QStringLiteral("--mqtt-password-file necesita --mqtt-user"));
        const QString path = parser.value(passwordFileOption);
        QFile file(path);
        if (!readableFile(path) || !file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("--mqtt-password-file: no se puede leer %1").arg(quoted(path)));
        if (!isPrivateFile(path))
            return fail(QStringLiteral("--mqtt-password-file: otros usuarios pueden leer %1; "
                                       "déjelo solo para su dueño (chmod 600)")
                            .arg(quoted(path)));
        // Its first line; the line break an editor leaves at its end is not part of it.
        QByteArray bytes = file.read(4096);
        // The '\n' goes first, as only then is a '\r' before it the last byte: "abc\r\nxyz"
        // becomes "abc\r" and then "abc". Spaces are kept as part of the password. A file that
        // starts with a line break ends up empty here and is refused below.
        if (const qsizetype end = bytes.indexOf('\n'); end >= 0)
            bytes.truncate(end);
        if (bytes.endsWith('\r'))
            bytes.chop(1);
        if (bytes.isEmpty())
            return fail(QStringLiteral("--mqtt-password-file: el archivo %1 está vacío").arg(quoted(path)));
        result.password = QString::fromUtf8(bytes);
    } else if (!result.user.isEmpty()) {
        // Looked at only when a user is given without a password file, so the file wins over the
        // environment. An unset variable leaves the password empty, which is no error here.
        result.password = qEnvironmentVariable("CLIMATE_MQTT_PASSWORD");
    }

    if (!result.usesTls() && (!result.certFile.isEmpty() || !result.keyFile.isEmpty()))
        return fail(QStringLiteral("--mqtt-cert y --mqtt-key necesitan --mqtt-cafile"));
    if (result.certFile.isEmpty() != result.keyFile.isEmpty())
        return fail(QStringLiteral("--mqtt-cert y --mqtt-key van juntos"));
    for (const auto &[name, path] : {std::pair {caFileOption, result.caFile},
             std::pair {certOption, result.certFile}, std::pair {keyOption, result.keyFile}}) {
        // Asks isSet(), not whether the path is empty: an option given with an empty path must
        // fail here rather than be taken as absent.
        if (parser.isSet(name) && !readableFile(path))
            return fail(QStringLiteral("--%1: no se puede leer %2").arg(name, quoted(path)));
    }

    result.allowPlaintext = parser.isSet(plaintextOption);
    // Comes last because it depends on the host, the TLS files and the password all being settled.
    // A user without a password passes, since there is no password to send.
    if (result.sendsPasswordInClear() && !result.allowPlaintext)
        return fail(QStringLiteral("--mqtt-user: la contraseña iría sin cifrar hasta %1, donde "
                                   "cualquiera en la red puede leerla; use TLS (--mqtt-cafile) o, "
                                   "si la red es de confianza, --mqtt-allow-plaintext")
                        .arg(quoted(result.host)));

    *options = result;
    return true;
}

// Takes no account of allowPlaintext, so it stays true after the user has allowed it;
// plaintextWarning() relies on that. A loopback host is exempt because the traffic does not leave
// the machine.
bool LiveOptions::sendsPasswordInClear() const
{
    return enabled && !usesTls() && !password.isEmpty() && !isLoopbackHost(host);
}

// Empty when there is nothing to warn of. After a successful readLiveOptions() a text comes back
// only if --mqtt-allow-plaintext was given, as the check there refuses the same case without it.
QString LiveOptions::plaintextWarning() const
{
    if (!sendsPasswordInClear())
        return {};
    return QStringLiteral("aviso: con --mqtt-allow-plaintext la contraseña del broker viaja sin "
                          "cifrar hasta %1, donde cualquiera en la red puede leerla")
        .arg(host);
}
