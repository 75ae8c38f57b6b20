#include "replaychart.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLegendMarker>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <cmath>

namespace {

QLineSeries *newSeries(
    const QString &name, const QColor &color, qreal width, Qt::PenStyle style = Qt::SolidLine)
{
    auto *series = new QLineSeries;
    series->setName(name);
    QPen pen(color, width);
    pen.setStyle(style);
    series->setPen(pen);
    return series;
}

} // namespace

ReplayChart::ReplayChart(QWidget *parent)
    : QWidget(parent)
    , chartObject(new QChart)
{
    timeAxis = new QDateTimeAxis;
    timeAxis->setFormat(QStringLiteral("dd/MM HH:mm"));
    timeAxis->setTitleText(tr("Hora local"));
    percentAxis = new QValueAxis;
    percentAxis->setRange(0, 100);
    percentAxis->setLabelFormat(QStringLiteral("%d"));
    percentAxis->setTitleText(tr("[%] · [°C] · [dB]"));
    co2Axis = new QValueAxis;
    co2Axis->setRange(0, 2000);
    co2Axis->setLabelFormat(QStringLiteral("%d"));
    co2Axis->setTitleText(tr("CO2 [ppm]"));

    chartObject->addAxis(timeAxis, Qt::AlignBottom);
    chartObject->addAxis(percentAxis, Qt::AlignLeft);
    chartObject->addAxis(co2Axis, Qt::AlignRight);
    // The readings first, so the two fans are drawn over them.
    lines = {
        {tr("CO2 [ppm]"), QColor(0x2f, 0x6d, 0xb5), 1, Qt::SolidLine, co2Axis, {}},
        {tr("Temperatura [°C]"), QColor(0xc2, 0x8a, 0x0c), 1, Qt::DashLine, percentAxis, {}},
        {tr("Ruido [dB]"), QColor(0x3b, 0x8f, 0x4a), 1, Qt::DotLine, percentAxis, {}},
        {tr("Ventilador registrado [%]"), QColor(0x5a, 0x5a, 0x5a), 2, Qt::SolidLine, percentAxis, {}},
        {tr("Ventilador con estas reglas [%]"), QColor(0xd9, 0x48, 0x1f), 2, Qt::SolidLine,
            percentAxis, {}},
    };
    for (Line &line : lines)
        addSeries(line);
    chartObject->legend()->setAlignment(Qt::AlignBottom);
    chartObject->setMargins(QMargins(4, 4, 4, 4));

    view = new QChartView(chartObject);
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(640, 380);
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view);
    setLayout(layout);
}

void ReplayChart::addSeries(Line &line)
{
    // The first series of a line is the one the legend names.
    QLineSeries *series = newSeries(line.series.isEmpty() ? line.name : QString(), line.color,
        line.width, line.style);
    series->setMarkerSize(4);
    chartObject->addSeries(series);
    series->attachAxis(timeAxis);
    series->attachAxis(line.axis);
    if (!line.series.isEmpty()) {
        for (QLegendMarker *marker : chartObject->legend()->markers(series))
            marker->setVisible(false);
    }
    line.series.append(series);
}

void ReplayChart::setReplay(const QVector<ReplaySample> &samples, const ReplayResult &result)
{
    const int count = int(std::min(samples.size(), result.replayedFan.size()));
    if (count == 0) {
        clear();
        return;
    }

    // The stretches the replay stepped without a gap between them.
    QVector<int> starts{0};
    for (const int first : result.runStarts) {
        if (first > starts.constLast() && first < count)
            starts.append(first);
    }
    starts.append(count);
    QVector<qint64> timesMs(count);
    for (int i = 0; i < count; ++i)
        timesMs[i] = samples.at(i).time.toMSecsSinceEpoch();

    for (int which = 0; which < lines.size(); ++which) {
        const auto value = [&](int i) {
            const ReplaySample &s = samples.at(i);
            switch (which) {
            case 0:
                return double(s.co2);
            case 1:
                return double(s.temp);
            case 2:
                return double(s.noise);
            case 3:
                return s.fanPercent;
            default:
                return result.replayedFan.at(i);
            }
        };
        // Each stretch, and within it each stretch of the line's own that
        // has no gap of unmeasured readings, gets a series of its own.
        QVector<std::pair<int, int>> parts;
        for (int r = 0; r + 1 < starts.size(); ++r) {
            int last = -1;
            for (int i = starts.at(r); i < starts.at(r + 1); ++i) {
                if (!std::isfinite(value(i)))
                    continue;
                const qint64 spanMs = last < 0 ? 0 : samples.at(last).spanMs;
                if (last < 0
                    || (spanMs > 0 && timesMs.at(i) - (timesMs.at(last) + spanMs) > historyGap(spanMs)))
                    parts.append({i, i + 1});
                else
                    parts.last().second = i + 1;
                last = i;
            }
        }
        Line &line = lines[which];
        while (line.series.size() < parts.size())
            addSeries(line);
        for (int p = 0; p < line.series.size(); ++p) {
            QList<QPointF> points;
            if (p < parts.size()) {
                const auto [partFirst, partEnd] = parts.at(p);
                const int size = partEnd - partFirst;
                const int buckets = std::clamp(int(qint64(size) * maxPoints / count), 1, size);
                points.reserve(buckets);
                for (int b = 0; b < buckets; ++b) {
                    // Samples first..last-1 make bucket b, each bucket at its
                    // mean of what was measured.
                    const int first = partFirst + int(qint64(b) * size / buckets);
                    const int last = partFirst + int(qint64(b + 1) * size / buckets);
                    double sum = 0;
                    int measured = 0;
                    for (int i = first; i < last; ++i) {
                        if (std::isfinite(value(i))) {
                            sum += value(i);
                            ++measured;
                        }
                    }
                    const qint64 firstMs = timesMs.at(first);
                    const qreal x = qreal(firstMs + (timesMs.at(last - 1) - firstMs) / 2);
                    if (measured > 0)
                        points.append(QPointF(x, sum / measured));
                }
            }
            line.series.at(p)->replace(points);
            // A stretch of one point has no line to draw: it shows as a point.
            line.series.at(p)->setPointsVisible(points.size() == 1);
        }
    }

    // Shown in local time, as the rules judge it; a single sample gets a minute each side.
    QDateTime from = samples.constFirst().time.toLocalTime();
    QDateTime to = samples.at(count - 1).time.toLocalTime();
    if (from == to) {
        from = from.addSecs(-60);
        to = to.addSecs(60);
    }
    // Within a few hours the minutes differ, not the days.
    timeAxis->setFormat(
        from.secsTo(to) < 6 * 60 * 60 ? QStringLiteral("HH:mm:ss") : QStringLiteral("dd/MM HH:mm"));
    timeAxis->setRange(from, to);
}

void ReplayChart::clear()
{
    for (const Line &line : std::as_const(lines)) {
        for (QLineSeries *series : line.series)
            series->clear();
    }
}
