/*
 * Builds a metrics page by appending to one byte string, out, which text() hands back as it
 * stands. A caller opens a family and then writes its samples; neither that order nor a family
 * opened twice is checked here. histogram() breaks down into plain samples, and a sample passes
 * its label values through escapeLabel() and its number through number().
 */
#include "metricstext.h"

#include <QLocale>

#include <cmath>

QByteArray MetricsText::escapeLabel(QByteArrayView value)
{
    QByteArray escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

QByteArray MetricsText::number(double value)
{
    if (std::isnan(value))
        return QByteArrayLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QByteArrayLiteral("+Inf") : QByteArrayLiteral("-Inf");
    // Whole numbers, the counters above all, without an exponent up to 2^53.
    if (value == std::floor(value) && std::fabs(value) < 9007199254740992.0)
        return QByteArray::number(qint64(value));
    // Fractions land here, and whole numbers from 2^53 up, where a double no longer holds every
    // integer.
    return QByteArray::number(value, 'g', QLocale::FloatingPointShortest);
}

void MetricsText::family(QByteArrayView name, QByteArrayView type, QByteArrayView help)
{
    QByteArray escapedHelp;
    for (const char c : help) {
        // A double quote stays as it is in help text, unlike in a label value. A raw line feed
        // would end the HELP line early.
        if (c == '\\')
            escapedHelp += "\\\\";
        else if (c == '\n')
            escapedHelp += "\\n";
        else
            escapedHelp += c;
    }
    out += "# HELP ";
    out += name;
    out += ' ';
    out += escapedHelp;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

void MetricsText::sample(QByteArrayView name, Labels labels, double value)
{
    out += name;
    if (labels.size() > 0) {
        out += '{';
        bool first = true;
        for (const auto &[label, labelValue] : labels) {
            if (!first)
                out += ',';
            first = false;
            out += label;
            out += "=\"";
            out += escapeLabel(labelValue);
            out += '"';
        }
        out += '}';
    }
    out += ' ';
    out += number(value);
    out += '\n';
}

void MetricsText::histogram(QByteArrayView name, const QVector<double> &bounds,
    const QVector<quint64> &cumulative, double sum, quint64 count)
{
    const QByteArray bucket = name.toByteArray() + "_bucket";
    // The shorter vector sets how many buckets are written. The counts go out as given, so they
    // must already be cumulative: observations 1, 2 and 5 under bounds 1 and 3 need 1 and 2 here,
    // and a count of 3 for +Inf.
    for (int i = 0; i < bounds.size() && i < cumulative.size(); ++i) {
        const QByteArray le = number(bounds.at(i));
        sample(bucket, {{"le", le}}, double(cumulative.at(i)));
    }
    sample(bucket, {{"le", "+Inf"}}, double(count));
    sample(name.toByteArray() + "_sum", sum);
    sample(name.toByteArray() + "_count", double(count));
}
