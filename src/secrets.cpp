/*
 * Masks credentials in URLs before they are shown, and answers two questions about where a
 * password goes or rests: whether a host is the local machine and whether a file is closed to
 * other users. The text version finds each URL by its "://" and hands it to the single-URL
 * version, so both mask alike. The host and file checks work on their own, and nothing here keeps
 * state between calls.
 */
#include "secrets.h"

#include <QFileInfo>
#include <QStringList>

namespace {

const QString hidden = QStringLiteral("***");

bool endsUrl(QChar c)
{
    return c.isSpace() || c == u'"' || c == u'\'' || c == u'«' || c == u'»' || c == u'`';
}

} // namespace

QString urlWithoutPassword(const QString &url)
{
    const qsizetype separator = url.indexOf(QLatin1String("://"));
    if (separator < 0)
        return url;
    const qsizetype start = separator + 3;
    QString rest = url.mid(start);
    // A password may hold '/', '?' or '#' itself: the last '@' is the only
    // sure end of what the user typed before the host.
    const qsizetype at = rest.lastIndexOf(u'@');
    QString shown;
    if (at >= 0) {
        const QString userInfo = rest.left(at);
        qsizetype userEnd = 0;
        // Stopping at the first ':' or '@' keeps later pieces of a password that holds these signs
        // out of the user name. With no such sign, the user name stands alone and gets no "***".
        while (userEnd < userInfo.size() && userInfo.at(userEnd) != u':' && userInfo.at(userEnd) != u'@')
            ++userEnd;
        shown = userInfo.left(userEnd);
        if (userEnd < userInfo.size())
            shown += u':' + hidden;
        shown += u'@';
        rest = rest.mid(at + 1);
    }
    // Parameters can name a password too (libpq's ?password=).
    qsizetype cut = -1;
    for (qsizetype i = 0; i < rest.size(); ++i) {
        if (rest.at(i) == u'?' || rest.at(i) == u'#') {
            cut = i;
            break;
        }
    }
    if (cut >= 0)
        rest = rest.left(cut + 1) + hidden;
    return url.left(start) + shown + rest;
}

QString textWithoutPasswords(const QString &text)
{
    QString result;
    qsizetype done = 0;
    qsizetype separator = text.indexOf(QLatin1String("://"));
    while (separator >= 0) {
        qsizetype begin = separator;
        // Walks back to the start of the scheme, but never past done, so text already copied is
        // not copied twice.
        while (begin > done && !endsUrl(text.at(begin - 1)))
            --begin;
        qsizetype end = separator + 3;
        // Runs to the end of the word, so a second "://" inside it belongs to the same URL.
        while (end < text.size() && !endsUrl(text.at(end)))
            ++end;
        result += text.mid(done, begin - done) + urlWithoutPassword(text.mid(begin, end - begin));
        done = end;
        separator = text.indexOf(QLatin1String("://"), done);
    }
    return result + text.mid(done);
}

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Qt Core alone has no address parser: 127.a.b.c in full, and ::1 in any
    // of its spellings.
    QString v4 = host;
    if (v4.startsWith(QLatin1String("::ffff:"), Qt::CaseInsensitive))
        v4 = v4.mid(7);
    const QStringList parts = v4.split(u'.');
    if (parts.size() == 4 && parts.first() == QLatin1String("127")) {
        bool all = true;
        for (const QString &part : parts) {
            bool ok = false;
            const int value = part.toInt(&ok);
            all = all && ok && part.size() <= 3 && value >= 0 && value <= 255;
        }
        if (all)
            return true;
    }
    if (!host.contains(u':') || host.contains(QLatin1String(":::")))
        return false;
    // Expanded, ::1 is seven groups of zeros and a one.
    const QStringList halves = host.split(QLatin1String("::"));
    // "::" may stand only once in an address, or the length of each gap would be unknown.
    if (halves.size() > 2)
        return false;
    QStringList groups = halves.first().isEmpty() ? QStringList() : halves.first().split(u':');
    const QStringList tail = halves.size() == 2 && !halves.last().isEmpty()
        ? halves.last().split(u':')
        : QStringList();
    if (halves.size() == 2) {
        // Fills the gap that "::" leaves: "0::1" has one group on each side, so six zeros go
        // between them.
        for (qsizetype i = groups.size() + tail.size(); i < 8; ++i)
            groups.append(QStringLiteral("0"));
    }
    groups += tail;
    if (groups.size() != 8)
        return false;
    for (int i = 0; i < 8; ++i) {
        bool ok = false;
        const uint value = groups.at(i).toUInt(&ok, 16);
        if (!ok || groups.at(i).size() > 4 || value != (i == 7 ? 1u : 0u))
            return false;
    }
    return true;
}

bool isPrivateFile(const QString &path)
{
#ifdef Q_OS_UNIX
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    // Any single group or other bit is enough to fail: mode 0600 passes, 0640 does not.
    return !(QFileInfo(path).permissions() & others);
#else
    Q_UNUSED(path);
    return true;
#endif
}
