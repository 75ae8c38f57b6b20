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

// What comes after the first ':' of the part between "://" and the last '@',
// and where it begins; -1 without one.
struct Password
{
    qsizetype position = -1;
    QString text;
};

Password passwordIn(const QString &url)
{
    const qsizetype separator = url.indexOf(QLatin1String("://"));
    if (separator < 0)
        return {};
    const QString rest = url.mid(separator + 3);
    const qsizetype at = rest.lastIndexOf(u'@');
    if (at < 0)
        return {};
    const qsizetype colon = rest.left(at).indexOf(u':');
    if (colon < 0)
        return {};
    return {separator + 3 + colon + 1, rest.mid(colon + 1, at - colon - 1)};
}

QString quotedInMessage(const QString &url)
{
    return QStringLiteral("no vale «%1» aquí").arg(url);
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
    // A password leaks when a message holds it where the same message for the
    // same address with another password in its place does not: the text
    // around it may well hold the same letters.
    const Password password = passwordIn(url);
    QString other = url;
    if (password.position >= 0)
        other.replace(password.position, password.text.size(), QString(password.text.size(), u'q'));
    const bool checked = password.text.size() >= 4;
    // A URL in a text ends at white space or a quote mark, which this one has none of.
    bool plain = true;
    for (const QChar c : url)
        plain = plain && !c.isSpace() && c != u'"' && c != u'\'' && c != u'«' && c != u'»' && c != u'`';
    if (checked && plain) {
        check(!textWithoutPasswords(quotedInMessage(url)).contains(password.text)
            || textWithoutPasswords(quotedInMessage(other)).contains(password.text));
    }

    QString error;
    const std::optional<PostgresAddress> address = PostgresAddress::parse(url, &error);
    if (!address) {
        check(!error.isEmpty());
        QString otherError;
        PostgresAddress::parse(other, &otherError);
        check(!checked || !error.contains(password.text) || otherError.contains(password.text));
        return 0;
    }
    check(!address->user.isEmpty() && !address->host.isEmpty() && !address->database.isEmpty());
    check(address->port >= 1 && address->port <= 65535);
    const std::optional<PostgresAddress> again = PostgresAddress::parse(address->toString(), nullptr);
    check(again && *again == *address);
    return 0;
}
