// libFuzzer target for the addresses a person types: a history server's
// postgresql:// URL, and any URL quoted back in a message.
//
// Each input is read as a URL. Beyond what the sanitizers catch, the target
// traps when a URL shown for a message still has anything but the user name
// before its last '@', or anything after a '?' or '#'; when a refused address's
// message holds the password it carried; and when an accepted address, written
// out again, does not read back as the same one.

#include "postgresaddress.h"
#include "secrets.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// What comes after the first ':' of the part between "://" and the last '@'.
QString passwordIn(const QString &url)
{
    const qsizetype separator = url.indexOf(QLatin1String("://"));
    if (separator < 0)
        return {};
    const QString rest = url.mid(separator + 3);
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at < 0)
        return {};
    const qsizetype colon = rest.left(at).indexOf(u':');
    return colon < 0 ? QString() : rest.mid(colon + 1, at - colon - 1);
}

void checkShown(const QString &url)
{
    const QString shown = urlWithoutPassword(url);
    const qsizetype separator = shown.indexOf(QLatin1String("://"));
    if (separator < 0) {
        check(shown == url);
        return;
    }
    const QString rest = shown.mid(separator + 3);
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at >= 0) {
        const QString userInfo = rest.left(at);
        const qsizetype colon = userInfo.indexOf(u':');
        // The user name, then at most the mark of a hidden password.
        check(colon < 0 || userInfo.mid(colon) == QLatin1String(":***"));
    }
    // The parameters, wherever they begin, are one mark.
    qsizetype cut = -1;
    for (qsizetype i = std::max<qsizetype>(at + 1, 0); i < rest.size() && cut < 0; ++i) {
        if (rest.at(i) == u'?' || rest.at(i) == u'#')
            cut = i;
    }
    check(cut < 0 || rest.mid(cut + 1) == QLatin1String("***"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString url = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    checkShown(url);
    // Quoted in a longer text, as a refusal quotes it.
    const QString message = QStringLiteral("no vale «%1» aquí").arg(url);
    const QString password = passwordIn(url);
    // A URL in a text ends at white space or a quote mark, which this one has none of.
    bool plain = true;
    for (const QChar c : url)
        plain = plain && !c.isSpace() && c != u'"' && c != u'\'' && c != u'«' && c != u'»' && c != u'`';
    if (plain && password.size() >= 8 && !password.contains(u'*')) {
        const QString rest = QString(url).remove(password);
        if (!rest.contains(password))
            check(!textWithoutPasswords(message).contains(password));
    }

    QString error;
    const std::optional<PostgresAddress> address = PostgresAddress::parse(url, &error);
    if (!address) {
        check(!error.isEmpty());
        if (password.size() >= 8 && !QString(url).remove(password).contains(password))
            check(!error.contains(password));
        return 0;
    }
    check(!address->user.isEmpty() && !address->host.isEmpty() && !address->database.isEmpty());
    check(address->port >= 1 && address->port <= 65535);
    const std::optional<PostgresAddress> again = PostgresAddress::parse(address->toString(), nullptr);
    check(again && *again == *address);
    return 0;
}
