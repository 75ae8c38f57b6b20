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
    addRun();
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

void ReplayChart::setReplay(const QVector<ReplaySample> &samples, const ReplayResult &result)
{
    const int count = int(std::min(samples.size(), result.replayedFan.size()));
    if (count == 0) {
        clear();
        return;
    }

    // Each stretch without a gap its own lines, so that none crosses a gap.
    QVector<int> starts;
    for (const int first : result.runStarts) {
        if (first > 0 && first < count && (starts.isEmpty() || first > starts.constLast()))
            starts.append(first);
    }
    starts.prepend(0);
    while (runs.size() < starts.size())
        addRun();
    for (int r = 0; r < runs.size(); ++r) {
        const int runFirst = r < starts.size() ? starts.at(r) : count;
        const int runEnd = r + 1 < starts.size() ? starts.at(r + 1) : count;
        const int size = runEnd - runFirst;
        const int buckets = size <= 0 ? 0 : std::clamp(int(qint64(size) * maxPoints / count), 1, size);
        QList<QPointF> points[5];
        for (QList<QPointF> &line : points)
            line.reserve(buckets);
        for (int b = 0; b < buckets; ++b) {
            // Samples first..last-1 make bucket b, each bucket at its mean of
            // what was measured.
            const int first = runFirst + int(qint64(b) * size / buckets);
            const int last = runFirst + int(qint64(b + 1) * size / buckets);
            double sums[5] = {};
            int counts[5] = {};
            for (int i = first; i < last; ++i) {
                const ReplaySample &s = samples.at(i);
                const double values[5] = {s.fanPercent, result.replayedFan.at(i), double(s.co2),
                    double(s.temp), double(s.noise)};
                for (int line = 0; line < 5; ++line) {
                    if (std::isfinite(values[line])) {
                        sums[line] += values[line];
                        ++counts[line];
                    }
                }
            }
            const qint64 firstMs = samples.at(first).time.toMSecsSinceEpoch();
            const qint64 lastMs = samples.at(last - 1).time.toMSecsSinceEpoch();
            const qreal x = qreal(firstMs + (lastMs - firstMs) / 2);
            for (int line = 0; line < 5; ++line) {
                if (counts[line] > 0)
                    points[line].append(QPointF(x, sums[line] / counts[line]));
            }
        }
        const Run &run = runs.at(r);
        QLineSeries *lines[5] = {run.recordedFan, run.replayedFan, run.co2, run.temperature, run.noise};
        for (int line = 0; line < 5; ++line) {
            lines[line]->replace(points[line]);
            // A stretch of one point has no line to draw: it shows as a point.
            lines[line]->setPointsVisible(points[line].size() == 1);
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
    for (const Run &run : std::as_const(runs)) {
        for (QLineSeries *series :
            {run.recordedFan, run.replayedFan, run.co2, run.temperature, run.noise})
            series->clear();
    }
}

void ReplayChart::addRun()
{
    Run run;
    const bool named = runs.isEmpty();
    const auto make = [&](const QString &name, const QColor &color, qreal width,
                          Qt::PenStyle style) {
        QLineSeries *series = newSeries(named ? name : QString(), color, width, style);
        series->setMarkerSize(4);
        return series;
    };
    run.recordedFan = make(tr("Ventilador registrado [%]"), QColor(0x5a, 0x5a, 0x5a), 2, Qt::SolidLine);
    run.replayedFan
        = make(tr("Ventilador con estas reglas [%]"), QColor(0xd9, 0x48, 0x1f), 2, Qt::SolidLine);
    run.co2 = make(tr("CO2 [ppm]"), QColor(0x2f, 0x6d, 0xb5), 1, Qt::SolidLine);
    run.temperature = make(tr("Temperatura [°C]"), QColor(0xc2, 0x8a, 0x0c), 1, Qt::DashLine);
    run.noise = make(tr("Ruido [dB]"), QColor(0x3b, 0x8f, 0x4a), 1, Qt::DotLine);
    // The readings first, so the two fans are drawn over them.
    for (QLineSeries *series : {run.co2, run.temperature, run.noise, run.recordedFan, run.replayedFan}) {
        chartObject->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(series == run.co2 ? co2Axis : percentAxis);
        if (!named) {
            for (QLegendMarker *marker : chartObject->legend()->markers(series))
                marker->setVisible(false);
        }
    }
    runs.append(run);
}
