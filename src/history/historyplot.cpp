#include "historyplot.h"

#include "co2bandcolor.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int baseMargin = 4;

struct Quantity
{
    QChartView *view = nullptr;
    QChart *chart = nullptr;
    QLineSeries *mean = nullptr;
    QLineSeries *min = nullptr;
    QLineSeries *max = nullptr;
    QDateTimeAxis *time = nullptr;
    QValueAxis *values = nullptr;
};

QLineSeries *line(const QColor &colour, qreal width, Qt::PenStyle style = Qt::SolidLine)
{
    auto *series = new QLineSeries;
    QPen pen(colour, width, style);
    series->setPen(pen);
    return series;
}

Quantity makeQuantity(const QString &title, const QColor &colour)
{
    Quantity q;
    q.chart = new QChart;
    q.chart->setMargins(QMargins(baseMargin, baseMargin, baseMargin, baseMargin));
    q.chart->legend()->hide();
    q.time = new QDateTimeAxis;
    q.values = new QValueAxis;
    q.values->setTitleText(title);
    q.values->setLabelFormat(QStringLiteral("%.0f"));
    q.chart->addAxis(q.time, Qt::AlignBottom);
    q.chart->addAxis(q.values, Qt::AlignLeft);

    q.mean = line(colour, 1.5);
    q.min = new QLineSeries;
    q.max = new QLineSeries;
    auto *spread = new QAreaSeries(q.max, q.min);
    // An area does not own its two lines.
    q.max->setParent(spread);
    q.min->setParent(spread);
    QColor fill = colour;
    fill.setAlpha(70);
    spread->setBrush(fill);
    spread->setPen(Qt::NoPen);
    spread->setName(QCoreApplication::translate("HistoryPlot", "Mínimo a máximo"));
    q.mean->setName(QCoreApplication::translate("HistoryPlot", "Media"));
    for (QAbstractSeries *series : {static_cast<QAbstractSeries *>(spread),
             static_cast<QAbstractSeries *>(q.mean)}) {
        q.chart->addSeries(series);
        series->attachAxis(q.time);
        series->attachAxis(q.values);
    }
    q.view = new QChartView(q.chart);
    q.view->setRenderHint(QPainter::Antialiasing);
    return q;
}

} // namespace

struct HistoryPlot::Private
{
    Quantity co2;
    Quantity temp;
    Quantity noise;
    QLineSeries *fan = nullptr;
    QValueAxis *fanAxis = nullptr;
    // Each band a rectangle across the whole range, under the readings.
    struct Band
    {
        QLineSeries *lower;
        QLineSeries *upper;
        float from;
        float to;
    };
    QVector<Band> bands;
    bool aligning = false;
};

void HistoryPlot::alignPlots()
{
    // The three time axes stand one above the other: each chart's margins make
    // up for axis labels narrower than the widest, and for the fan's axis.
    d->aligning = false;
    Quantity *quantities[] = {&d->co2, &d->temp, &d->noise};
    qreal left = 0;
    qreal right = 0;
    for (const Quantity *q : quantities) {
        const QMargins margins = q->chart->margins();
        left = std::max(left, q->chart->plotArea().left() - margins.left());
        right = std::max(right, q->chart->size().width() - q->chart->plotArea().right() - margins.right());
    }
    for (Quantity *q : quantities) {
        const QMargins margins = q->chart->margins();
        const int extraLeft = int(std::lround(left - (q->chart->plotArea().left() - margins.left())));
        const int extraRight = int(std::lround(
            right - (q->chart->size().width() - q->chart->plotArea().right() - margins.right())));
        const QMargins wanted(baseMargin + extraLeft, baseMargin, baseMargin + extraRight, baseMargin);
        if (wanted != margins)
            q->chart->setMargins(wanted);
    }
    emit plotWidthChanged();
}

HistoryPlot::HistoryPlot(QWidget *parent)
    : QWidget(parent)
    , d(std::make_unique<Private>())
{
    d->co2 = makeQuantity(QStringLiteral("CO2 [ppm]"), QColor(0x1f, 0x4e, 0x9c));
    d->temp = makeQuantity(QStringLiteral("t [°C]"), QColor(0xb0, 0x3a, 0x2e));
    d->noise = makeQuantity(QStringLiteral("Ruido [dB]"), QColor(0x6c, 0x3a, 0x9c));

    QChart *chart = d->co2.chart;
    const struct
    {
        Co2Band band;
        float from;
        float to;
    } limits[] = {
        {Co2Band::Good, 0, Co2Bands::goodUpTo},
        {Co2Band::Moderate, Co2Bands::goodUpTo, Co2Bands::moderateUpTo},
        {Co2Band::Poor, Co2Bands::moderateUpTo, Co2Bands::poorUpTo},
        {Co2Band::Bad, Co2Bands::poorUpTo, std::numeric_limits<float>::infinity()},
    };
    // Bands go first, so that they lie beneath the readings.
    const QList<QAbstractSeries *> readings = chart->series();
    for (QAbstractSeries *series : readings)
        chart->removeSeries(series);
    for (const auto &limit : limits) {
        auto *lower = new QLineSeries;
        auto *upper = new QLineSeries;
        auto *area = new QAreaSeries(upper, lower);
        upper->setParent(area);
        lower->setParent(area);
        QColor fill = co2BandColor(limit.band);
        fill.setAlpha(45);
        area->setBrush(fill);
        area->setPen(Qt::NoPen);
        area->setName(co2BandName(limit.band));
        chart->addSeries(area);
        area->attachAxis(d->co2.time);
        area->attachAxis(d->co2.values);
        d->bands.append({lower, upper, limit.from, limit.to});
    }
    for (QAbstractSeries *series : readings) {
        chart->addSeries(series);
        series->attachAxis(d->co2.time);
        series->attachAxis(d->co2.values);
    }

    d->fanAxis = new QValueAxis;
    d->fanAxis->setRange(0, 100);
    d->fanAxis->setLabelFormat(QStringLiteral("%.0f"));
    d->fanAxis->setTitleText(QStringLiteral("Ventilador [%]"));
    chart->addAxis(d->fanAxis, Qt::AlignRight);
    d->fan = line(QColor(0x55, 0x55, 0x55), 1.2, Qt::DashLine);
    d->fan->setName(QCoreApplication::translate("HistoryPlot", "Ventilador"));
    chart->addSeries(d->fan);
    d->fan->attachAxis(d->co2.time);
    d->fan->attachAxis(d->fanAxis);

    // The bands and the two lines are named in the legend; the spread explains itself.
    chart->legend()->show();
    chart->legend()->setAlignment(Qt::AlignTop);
    for (QLegendMarker *marker : chart->legend()->markers()) {
        const auto *area = qobject_cast<QAreaSeries *>(marker->series());
        if (area && area->upperSeries() == d->co2.max)
            marker->setVisible(false);
    }

    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(d->co2.view, 3);
    layout->addWidget(d->temp.view, 2);
    layout->addWidget(d->noise.view, 2);
    setLayout(layout);

    for (const Quantity *q : {&d->co2, &d->temp, &d->noise}) {
        connect(q->chart, &QChart::plotAreaChanged, this, [this] {
            // Once the charts have settled, after the signal's own layout pass.
            if (!d->aligning) {
                d->aligning = true;
                QMetaObject::invokeMethod(this, [this] { alignPlots(); }, Qt::QueuedConnection);
            }
        });
    }
    setSamples({}, 0, 3600);
}

HistoryPlot::~HistoryPlot() = default;

int HistoryPlot::plotWidth() const
{
    int width = std::numeric_limits<int>::max();
    for (const Quantity *q : {&d->co2, &d->temp, &d->noise})
        width = std::min(width, int(q->chart->plotArea().width()));
    // Before the first layout the charts have no area yet.
    return width > 10 ? width : 800;
}

QVector<int> HistoryPlot::pointCounts() const
{
    QVector<int> counts;
    for (const Quantity *q : {&d->co2, &d->temp, &d->noise})
        counts << int(q->mean->count()) << int(q->min->count()) << int(q->max->count());
    counts << int(d->fan->count());
    return counts;
}

void HistoryPlot::setSamples(const QVector<HistorySample> &samples, qint64 from, qint64 to)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(from);
    const QDateTime end = QDateTime::fromSecsSinceEpoch(to);
    const bool days = to - from > 2 * 86400;
    struct Lines
    {
        QList<QPointF> mean, min, max;
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
    };
    Lines lines[3];
    QList<QPointF> fan;
    for (Lines &l : lines) {
        l.mean.reserve(samples.size());
        l.min.reserve(samples.size());
        l.max.reserve(samples.size());
    }
    fan.reserve(samples.size());
    for (const HistorySample &s : samples) {
        // Each sample is drawn at the middle of the time it covers as far as
        // the next one starts; the start is close enough at one per pixel.
        const qreal x = qreal(s.start) * 1000;
        const HistoryValue *values[] = {&s.co2, &s.temp, &s.noise};
        for (int i = 0; i < 3; ++i) {
            if (std::isnan(values[i]->mean))
                continue;
            lines[i].mean.append({x, values[i]->mean});
            lines[i].min.append({x, values[i]->min});
            lines[i].max.append({x, values[i]->max});
            lines[i].low = std::min(lines[i].low, values[i]->min);
            lines[i].high = std::max(lines[i].high, values[i]->max);
        }
        if (!std::isnan(s.fan))
            fan.append({x, s.fan});
    }

    Quantity *quantities[] = {&d->co2, &d->temp, &d->noise};
    for (int i = 0; i < 3; ++i) {
        Quantity &q = *quantities[i];
        q.time->setRange(start, end);
        q.time->setFormat(days ? QStringLiteral("dd/MM") : QStringLiteral("HH:mm"));
        q.time->setTickCount(days ? 8 : 7);
        q.mean->replace(lines[i].mean);
        q.min->replace(lines[i].min);
        q.max->replace(lines[i].max);
        double low = lines[i].low;
        double high = lines[i].high;
        if (!(low <= high)) {
            low = 0;
            high = 1;
        }
        if (i == 0) {
            // CO2 always from 0 and at least to the top of the poor band and a bit more.
            low = 0;
            high = std::max(high * 1.05, 2000.0);
        } else {
            const double pad = std::max((high - low) * 0.1, 0.5);
            low -= pad;
            high += pad;
        }
        q.values->setRange(low, high);
        // Round limits and steps, so that the labels are whole or single-decimal numbers.
        q.values->applyNiceNumbers();
        q.values->setLabelFormat(i != 0 && q.values->max() - q.values->min() < 10
                ? QStringLiteral("%.1f")
                : QStringLiteral("%.0f"));
    }
    d->fan->replace(fan);

    const qreal left = qreal(from) * 1000;
    const qreal right = qreal(to) * 1000;
    const qreal top = d->co2.values->max();
    for (const Private::Band &band : std::as_const(d->bands)) {
        const qreal low = std::min<qreal>(band.from, top);
        const qreal high = std::min<qreal>(band.to, top);
        band.lower->replace({{left, low}, {right, low}});
        band.upper->replace({{left, high}, {right, high}});
    }
}
