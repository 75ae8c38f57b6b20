#ifndef CONTROLLER_METRICSTEXT_H
#define CONTROLLER_METRICSTEXT_H

#include <QByteArray>
#include <QByteArrayView>
#include <QVector>

#include <initializer_list>
#include <utility>

// Prometheus's text exposition format, version 0.0.4: each family once, its
// HELP and TYPE lines first, then its samples. Plain text building, without
// any server, so that the format can be held by a test on its own.
class MetricsText
{
public:
    using Labels = std::initializer_list<std::pair<QByteArrayView, QByteArrayView>>;

    // Starts a family; help is escaped as the format asks.
    void family(QByteArrayView name, QByteArrayView type, QByteArrayView help);
    void sample(QByteArrayView name, Labels labels, double value);
    void sample(QByteArrayView name, double value) { sample(name, {}, value); }
    // A histogram of one family: the buckets' upper bounds, ascending, and
    // the count of observations at or under each, then +Inf, sum and count.
    void histogram(QByteArrayView name, const QVector<double> &bounds,
        const QVector<quint64> &cumulative, double sum, quint64 count);

    const QByteArray &text() const { return out; }

    // A label value as the format quotes it: backslash, double quote and
    // line feed escaped.
    static QByteArray escapeLabel(QByteArrayView value);
    // A value as the format writes it: NaN, +Inf, -Inf, or the shortest decimal
    // that reads back the same.
    static QByteArray number(double value);

private:
    QByteArray out;
};

#endif // CONTROLLER_METRICSTEXT_H
