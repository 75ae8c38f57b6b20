/*
 * Splits a PostgreSQL URL into its parts, writes the parts back as a URL, and finds the password
 * for them in the contents of a password file. Parsing refuses at the first check that fails,
 * leaving a reason in Spanish in error, and fills an address only when the parts have passed.
 * Messages quote the URL through urlWithoutPassword(). User and database are decoded only after
 * the text has been split, so an encoded separator inside them stays part of the name.
 */
#include "postgresaddress.h"

#include "secrets.h"

#include <QCoreApplication>
#include <QList>
#include <QStringConverter>
#include <QStringDecoder>
#include <QUrl>

#include <algorithm>

namespace {

// Free functions have no tr() of their own; these texts are looked up in the HistoryStore context.
QString tr(const char *text)
{
    return QCoreApplication::translate("HistoryStore", text);
}

// error may be null, and the reason is then dropped.
bool fails(QString *error, const QString &message)
{
    if (error)
        *error = message;
    return false;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A percent-encoded part, decoded; every % must begin an escape, and the
// bytes must be UTF-8 without control characters.
std::optional<QString> decodePart(const QString &part)
{
    const QByteArray bytes = part.toUtf8();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Checked before decoding, which reports no errors: "a%4" ends too early and "a%zz" has no
        // hex digits.
        if (bytes.at(i) == '%'
            && (i + 2 >= bytes.size() || !isHex(bytes.at(i + 1)) || !isHex(bytes.at(i + 2))))
            return std::nullopt;
    }
    QStringDecoder decoder(QStringConverter::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder(QByteArray::fromPercentEncoding(bytes));
    // Empty text is refused as well, which is how parse() notices a missing user or database name.
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    // "%0A" is a valid escape and valid UTF-8, so it gets this far and is refused only here.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control)
            return std::nullopt;
    }
    return text;
}

// Checks characters, not structure; an IPv4 address passes too, being digits and dots.
bool isHostName(const QString &host)
{
    if (host.isEmpty() || host.size() > 253 || host.startsWith(u'-') || host.startsWith(u'.'))
        return false;
    for (const QChar c : host) {
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
            || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.' || c == u'_';
        if (!allowed)
            return false;
    }
    return true;
}

// The characters of an IPv6 address, with the colons it needs; libpq judges the rest.
bool isIpv6(const QString &host)
{
    if (host.count(u':') < 2 || host.size() > 45)
        return false;
    for (const QChar c : host) {
        const bool allowed = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')
            || (c >= u'A' && c <= u'F') || c == u':' || c == u'.';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

bool PostgresAddress::looksLikeUrl(const QString &text)
{
    const qsizetype separator = text.indexOf(QLatin1String("://"));
    // Covers both a missing separator (-1) and an empty scheme (0).
    if (separator <= 0)
        return false;
    for (qsizetype i = 0; i < separator; ++i) {
        const QChar c = text.at(i);
        const bool allowed = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')
            || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.'));
        if (!allowed)
            return false;
    }
    return true;
}

std::optional<PostgresAddress> PostgresAddress::parse(const QString &url, QString *error)
{
    const auto refuse = [&](const QString &reason) {
        fails(error, tr("«%1» no es una dirección de PostgreSQL válida (%2); la forma es "
                        "postgresql://USUARIO@SERVIDOR[:PUERTO]/BASE_DE_DATOS")
                         .arg(urlWithoutPassword(url), reason));
        return std::nullopt;
    };
    const qsizetype separator = url.indexOf(QLatin1String("://"));
    // Without a separator, left(-1) returns the whole text; the test of separator below refuses
    // that case.
    const QString scheme = url.left(separator).toLower();
    if (separator <= 0 || (scheme != QLatin1String("postgresql") && scheme != QLatin1String("postgres")))
        return refuse(tr("no empieza por postgresql://"));
    const QString rest = url.mid(separator + 3);
    // Before anything else, so that no other reason is given for it: a
    // password may hold '/', '?' or '@', and only the last '@' ends it.
    if (rest.left(std::max<qsizetype>(rest.lastIndexOf(u'@'), 0)).contains(u':')) {
        // "u:p/q@h/db" ends here, because a colon stands before the last "@". A colon that belongs
        // to the user name must therefore be written "%3A". With no "@" the part examined is
        // empty, and the URL goes on to the later checks.
        fails(error, tr("La dirección «%1» lleva una contraseña: no se admite en la línea de "
                        "órdenes, donde otros la pueden leer. Désela en la variable de entorno "
                        "CLIMATE_HISTORY_PASSWORD o en un archivo de contraseñas "
                        "(--history-password-file).")
                         .arg(urlWithoutPassword(url)));
        return std::nullopt;
    }
    if (rest.contains(u'?') || rest.contains(u'#'))
        return refuse(tr("no admite parámetros tras «?» ni «#»"));
    const qsizetype slash = rest.indexOf(u'/');
    if (slash < 0)
        return refuse(tr("falta /BASE_DE_DATOS"));
    const QString authority = rest.left(slash);
    const QString path = rest.mid(slash + 1);

    // Two are refused like none: an "@" in the user name must come as "%40".
    if (authority.count(u'@') != 1)
        return refuse(tr("falta USUARIO@ delante del servidor"));
    const qsizetype at = authority.indexOf(u'@');
    const QString userPart = authority.left(at);
    const std::optional<QString> user = decodePart(userPart);
    if (!user)
        return refuse(tr("el usuario está vacío o mal codificado"));

    QString hostPort = authority.mid(at + 1);
    QString host;
    QString port;
    // The brackets keep the colons of the address apart from the one before the port. In
    // "[a::b]:5433" the "]" is at 5, so the host is the 4 characters from 1, "a::b", and what
    // follows is ":5433".
    if (hostPort.startsWith(u'[')) {
        const qsizetype close = hostPort.indexOf(u']');
        if (close < 0)
            return refuse(tr("falta el «]» de la dirección IPv6"));
        host = hostPort.mid(1, close - 1);
        const QString after = hostPort.mid(close + 1);
        if (!after.isEmpty() && !after.startsWith(u':'))
            return refuse(tr("sobra texto tras la dirección IPv6"));
        port = after.mid(1);
        if (after.startsWith(u':') && port.isEmpty())
            return refuse(tr("falta el número de puerto tras «:»"));
        if (!isIpv6(host))
            return refuse(tr("«%1» no es una dirección IPv6").arg(host));
    } else {
        // An IPv6 address without brackets is cut at its first colon: "a::b" gives host "a" and
        // port ":b", which the port check refuses.
        const qsizetype colon = hostPort.indexOf(u':');
        host = colon < 0 ? hostPort : hostPort.left(colon);
        if (colon >= 0) {
            port = hostPort.mid(colon + 1);
            if (port.isEmpty())
                return refuse(tr("falta el número de puerto tras «:»"));
        }
        if (!isHostName(host))
            return refuse(host.isEmpty() ? tr("falta el servidor")
                                         : tr("«%1» no es un nombre de servidor").arg(host));
    }

    PostgresAddress address;
    if (!port.isEmpty()) {
        // At most five digits, so toInt() cannot overflow. Testing for 0 to 9 also refuses signs
        // and spaces. Text that fails becomes 0, which the range test refuses, as it does 99999.
        // With no port given, the default stays.
        bool digits = port.size() <= 5;
        for (const QChar c : port)
            digits = digits && c >= u'0' && c <= u'9';
        const int number = digits ? port.toInt() : 0;
        if (number < 1 || number > 65535)
            return refuse(tr("el puerto «%1» no es un número entre 1 y 65535").arg(port));
        address.port = number;
    }
    if (path.contains(u'/'))
        return refuse(tr("el nombre de la base de datos no puede llevar «/»"));
    const std::optional<QString> database = decodePart(path);
    if (!database)
        return refuse(tr("falta el nombre de la base de datos o está mal codificado"));

    address.user = *user;
    address.host = host;
    address.database = *database;
    return address;
}

// Puts back the brackets and the escapes that parse() removed. The port is written even when it is
// the default.
QString PostgresAddress::toString() const
{
    const QString shownHost = host.contains(u':') ? u'[' + host + u']' : host;
    // In one pass: an encoded part holds '%' signs ("%2C") that a later
    // arg() would take for its own place markers.
    return QStringLiteral("postgresql://%1@%2:%3/%4")
        .arg(QString::fromUtf8(QUrl::toPercentEncoding(user)), shownHost, QString::number(port),
            QString::fromUtf8(QUrl::toPercentEncoding(database)));
}

std::optional<QString> passwordFromPassFile(const QByteArray &contents,
    const PostgresAddress &address)
{
    // In the order of the file's fields, which are compared by index. The port is compared as
    // text, so "05432" does not match 5432.
    const QString wanted[] = {address.host, QString::number(address.port), address.database,
        address.user};
    const QList<QByteArray> lines = contents.split('\n');
    for (QByteArray line : lines) {
        // A file with Windows line ends would otherwise leave the carriage return at the end of
        // the password.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Split on the colons that are not escaped, unescaping as we go.
        QList<QByteArray> fields(1);
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char c = line.at(i);
            // A backslash at the very end of the line escapes nothing and is kept as it is.
            if (c == '\\' && i + 1 < line.size()) {
                // Skips the escaped character too, so that an escaped colon does not end the
                // field.
                fields.last().append(line.at(++i));
            } else if (c == ':' && fields.size() < 5) {
                // Once the fifth field has begun, colons belong to the password: "h:5432:db:u:a:b"
                // gives "a:b".
                fields.append(QByteArray());
            } else {
                fields.last().append(c);
            }
        }
        // A line with fewer than four separating colons is passed over, not treated as an error.
        if (fields.size() != 5)
            continue;
        bool matches = true;
        for (int i = 0; i < 4 && matches; ++i)
            matches = fields.at(i) == "*" || QString::fromUtf8(fields.at(i)) == wanted[i];
        if (matches)
            return QString::fromUtf8(fields.at(4));
    }
    return std::nullopt;
}
