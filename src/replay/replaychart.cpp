#include "replaychart.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>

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
    recordedFan = newSeries(tr("Ventilador registrado [%]"), QColor(0x5a, 0x5a, 0x5a), 2);
    replayedFan = newSeries(tr("Ventilador con estas reglas [%]"), QColor(0xd9, 0x48, 0x1f), 2);
    co2 = newSeries(tr("CO2 [ppm]"), QColor(0x2f, 0x6d, 0xb5), 1);
    temperature = newSeries(tr("Temperatura [°C]"), QColor(0xc2, 0x8a, 0x0c), 1, Qt::DashLine);
    noise = newSeries(tr("Ruido [dB]"), QColor(0x3b, 0x8f, 0x4a), 1, Qt::DotLine);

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
    for (QLineSeries *series : {co2, temperature, noise, recordedFan, replayedFan}) {
        chartObject->addSeries(series);
        series->attachAxis(timeAxis);
        series->attachAxis(series == co2 ? co2Axis : percentAxis);
    }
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

    const int buckets = std::min(count, maxPoints);
    QList<QPointF> points[5];
    for (QList<QPointF> &line : points)
        line.reserve(buckets);
    for (int b = 0; b < buckets; ++b) {
        // Samples first..last-1 make bucket b, each bucket at its mean.
        const int first = int(qint64(b) * count / buckets);
        const int last = int(qint64(b + 1) * count / buckets);
        double sums[5] = {};
        for (int i = first; i < last; ++i) {
            const ReplaySample &s = samples.at(i);
            sums[0] += s.fanPercent;
            sums[1] += result.replayedFan.at(i);
            sums[2] += double(s.co2);
            sums[3] += double(s.temp);
            sums[4] += double(s.noise);
        }
        const qint64 firstMs = samples.at(first).time.toMSecsSinceEpoch();
        const qint64 lastMs = samples.at(last - 1).time.toMSecsSinceEpoch();
        const qreal x = qreal(firstMs + (lastMs - firstMs) / 2);
        for (int line = 0; line < 5; ++line)
            points[line].append(QPointF(x, sums[line] / (last - first)));
    }
    recordedFan->replace(points[0]);
    replayedFan->replace(points[1]);
    co2->replace(points[2]);
    temperature->replace(points[3]);
    noise->replace(points[4]);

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
    for (QLineSeries *series : {recordedFan, replayedFan, co2, temperature, noise})
        series->clear();
}
