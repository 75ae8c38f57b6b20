#include "historycsv.h"

#include "atomicfile.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cmath>

namespace {

struct Style
{
    QChar separator;
    QChar decimal;
};

Style styleOf(HistoryCsvForm form)
{
    return form == HistoryCsvForm::Spreadsheet ? Style{QLatin1Char(';'), QLatin1Char(',')}
                                               : Style{QLatin1Char(','), QLatin1Char('.')};
}

// Rounded at the value itself, not by the text: a float read back as a double
// (23.39999962) or a mean of many ticks (1197.938776) says nothing a sensor
// measured beyond its resolution.
QString number(double value, int decimals, const Style &style)
{
    if (std::isnan(value))
        return QString();
    const double scale = std::pow(10.0, decimals);
    double rounded = std::round(value * scale) / scale;
    // -0.04 is no reason to write "-0.0".
    if (rounded == 0)
        rounded = 0;
    QString text = QString::number(rounded, 'f', decimals);
    if (style.decimal != QLatin1Char('.'))
        text.replace(QLatin1Char('.'), style.decimal);
    return text;
}

// RFC 4180 quoting. Room names come from outside: one that begins as a
// formula would (=, +, -, @, or a tab or carriage return before one) is
// written as text, with a quote mark before it inside quotes, as OWASP
// advises against CSV injection.
QString field(const QString &text, const Style &style)
{
    QString value = text;
    bool quoted = false;
    if (startsAsFormula(value)) {
        value.prepend(QLatin1Char('\''));
        quoted = true;
    }
    if (quoted || value.contains(style.separator) || value.contains(QLatin1Char('"'))
        || value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) {
        value.replace(QLatin1String("\""), QLatin1String("\"\""));
        value = QLatin1Char('"') + value + QLatin1Char('"');
    }
    return value;
}

QString localTime(qint64 utcSeconds)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(utcSeconds);
    const int offset = local.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    return local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"))
        + QStringLiteral("%1%2:%3")
              .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
              .arg(minutes / 60, 2, 10, QLatin1Char('0'))
              .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

bool startsAsFormula(const QString &text)
{
    return !text.isEmpty() && QStringLiteral("=+-@\t\r").contains(text.front());
}

QByteArray historyCsv(const QString &roomName, const QVector<HistorySample> &samples,
    HistoryCsvForm form)
{
    const Style style = styleOf(form);
    QString text = QString::fromLatin1(historyCsvHeader);
    text.replace(QLatin1Char(','), style.separator);
    text += QLatin1String("\r\n");
    const QString name = field(roomName, style);
    for (const HistorySample &s : samples) {
        // Only measurements: a sample with nothing measured is no row, as a gap is none.
        if (!s.isMeasured())
            continue;
        QStringList row{localTime(s.start), name};
        const std::pair<const HistoryValue *, int> values[]
            = {{&s.co2, 0}, {&s.temp, 1}, {&s.noise, 1}};
        for (const auto &[value, decimals] : values) {
            row << number(value->mean, decimals, style) << number(value->min, decimals, style)
                << number(value->max, decimals, style);
        }
        row << number(s.fan, 1, style);
        text += row.join(style.separator) + QLatin1String("\r\n");
    }
    QByteArray bytes = text.toUtf8();
    if (form == HistoryCsvForm::Spreadsheet)
        bytes.prepend("\xEF\xBB\xBF");
    return bytes;
}

bool saveHistoryCsv(const QString &path, const QString &roomName,
    const QVector<HistorySample> &samples, QString *errorString, HistoryCsvForm form)
{
    return writeFileAtomically(path, historyCsv(roomName, samples, form), errorString);
}

QString historyCsvFileName(const QString &roomName)
{
    // Long enough to tell rooms apart, short enough for any folder's path.
    constexpr int longest = 60;
    QString base;
    bool replaced = false;
    for (const QChar c : roomName) {
        // Separators of both systems, what Windows refuses, and control characters.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || QStringLiteral("/\\<>:\"|?*").contains(c)) {
            if (!replaced)
                base += QLatin1Char('_');
            replaced = true;
            continue;
        }
        replaced = false;
        base += c;
    }
    if (base.size() > longest) {
        // Never half of a character outside the Basic Multilingual Plane.
        base.truncate(base.at(longest - 1).isHighSurrogate() ? longest - 1 : longest);
    }
    // Windows drops a trailing dot or blank from a name, so that the file would not be the one asked for.
    while (!base.isEmpty() && (base.back() == QLatin1Char('.') || base.back().isSpace()))
        base.chop(1);
    if (base.trimmed().isEmpty())
        return QCoreApplication::translate("HistoryChartWindow", "historial.csv");
    return QCoreApplication::translate("HistoryChartWindow", "historial %1.csv").arg(base);
}
