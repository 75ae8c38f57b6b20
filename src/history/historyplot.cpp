/*
 * Draws a range of samples as three charts, one above the other: CO2 with its bands, alarms and
 * the fan, then temperature, then noise. setSamples() splits the samples into runs, thins each to
 * the pixel width and refills a pool of series that grows but does not shrink, so gaps stay open
 * between lines. setAlarmSpans() shades up to the top of the CO2 axis as setSamples() last left
 * it, and so has to follow it. When a chart's plot area changes, a queued alignPlots() evens out
 * the margins and then announces the width through plotWidthChanged().
 */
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

// In pixels, on each side; alignPlots() adds to it on the left and right and never goes below it.
constexpr int baseMargin = 4;

// One run of a quantity: its mean, and the spread from minimum to maximum.
struct Track
{
    // Only the mean and the spread are added to the chart. The minimum and maximum are the edges
    // of the spread, which redraws itself when they are refilled.
    QLineSeries *mean = nullptr;
    QLineSeries *min = nullptr;
    QLineSeries *max = nullptr;
    QAreaSeries *spread = nullptr;
};

// One chart with its axes and tracks. The pointers do not own: the chart owns its axes and series,
// and the view owns the chart, so a copy of this struct refers to the same objects.
struct Quantity
{
    QChartView *view = nullptr;
    QChart *chart = nullptr;
    QColor colour;
    // The first track is the one the legend names; the others are added as
    // the runs need them and kept, emptied, for the next drawing.
    QVector<Track> tracks;
    QDateTimeAxis *time = nullptr;
    QValueAxis *values = nullptr;
};

QLineSeries *line(const QColor &colour, qreal width, Qt::PenStyle style = Qt::SolidLine)
{
    auto *series = new QLineSeries;
    QPen pen(colour, width, style);
    series->setPen(pen);
    // Matters only when showRun() makes the points visible, for a run of one sample.
    series->setMarkerSize(4);
    return series;
}

// The order is needed: a series can be attached only to axes of the chart it already belongs to,
// so the axes must have been added to the chart before this is called. The chart takes ownership
// of the series.
void attach(QChart *chart, QAbstractSeries *series, QAbstractAxis *time, QAbstractAxis *values)
{
    chart->addSeries(series);
    series->attachAxis(time);
    series->attachAxis(values);
}

// A series gets its legend marker when it is added to a chart, so this has no effect before that,
// and has to be repeated if the series is removed and added again.
void hideFromLegend(QChart *chart, QAbstractSeries *series)
{
    for (QLegendMarker *marker : chart->legend()->markers(series))
        marker->setVisible(false);
}

// Needs the chart and both axes of q in place.
Track addTrack(Quantity &q)
{
    Track t;
    t.mean = line(q.colour, 1.5);
    t.min = new QLineSeries;
    t.max = new QLineSeries;
    t.spread = new QAreaSeries(t.max, t.min);
    // An area does not own its two lines.
    t.max->setParent(t.spread);
    t.min->setParent(t.spread);
    QColor fill = q.colour;
    fill.setAlpha(70);
    t.spread->setBrush(fill);
    t.spread->setPen(Qt::NoPen);
    // The spread is added before the mean, so that the line is painted over the area.
    attach(q.chart, t.spread, q.time, q.values);
    attach(q.chart, t.mean, q.time, q.values);
    // Tested before the append below, so the first track keeps its markers and later ones do not
    // repeat them in the legend.
    if (!q.tracks.isEmpty()) {
        hideFromLegend(q.chart, t.spread);
        hideFromLegend(q.chart, t.mean);
    }
    q.tracks.append(t);
    return t;
}

Quantity makeQuantity(const QString &title, const QColor &colour)
{
    Quantity q;
    q.colour = colour;
    q.chart = new QChart;
    q.chart->setMargins(QMargins(baseMargin, baseMargin, baseMargin, baseMargin));
    q.chart->legend()->hide();
    q.time = new QDateTimeAxis;
    q.values = new QValueAxis;
    q.values->setTitleText(title);
    q.values->setLabelFormat(QStringLiteral("%.0f"));
    q.chart->addAxis(q.time, Qt::AlignBottom);
    q.chart->addAxis(q.values, Qt::AlignLeft);
    // A copy, but its pointers lead to the series in the chart, so the names reach the legend.
    const Track first = addTrack(q);
    first.spread->setName(QCoreApplication::translate("HistoryPlot", "Mínimo a máximo"));
    first.mean->setName(QCoreApplication::translate("HistoryPlot", "Media"));
    q.view = new QChartView(q.chart);
    q.view->setRenderHint(QPainter::Antialiasing);
    return q;
}

// The points of each run of a line, one per pixel column at most.
template<typename Point>
QVector<QList<QPointF>> runPoints(const QVector<HistorySample> &samples, qint64 spanSeconds,
    qint64 from, qint64 to, int buckets, HistoryLine which, Point point)
{
    QVector<QList<QPointF>> runs;
    // Seconds that one pixel column covers, rounded up: a day over 800 columns gives 108, an hour
    // gives (3600 + 799) / 800 = 5. Zero when there are no columns.
    const qint64 column = buckets > 0 ? (to - from + buckets - 1) / buckets : 0;
    for (const HistoryRun &run : historyRuns(samples, spanSeconds, which, column)) {
        // A run may hold samples without this quantity; they are dropped before the thinning, so
        // that they add no points.
        QVector<HistorySample> part;
        part.reserve(run.end - run.begin);
        for (qsizetype i = run.begin; i < run.end; ++i) {
            if (historyHas(samples.at(i), which))
                part.append(samples.at(i));
        }
        // The time axis counts in milliseconds since the epoch, hence the factor of 1000 on the
        // start.
        QList<QPointF> points;
        // Each sample is drawn at the middle of the time it covers as far as
        // the next one starts; the start is close enough at one per pixel.
        for (const HistorySample &s : downsampleHistory(part, from, to, buckets))
            points.append(point(qreal(s.start) * 1000, s));
        // Appended even when empty, so that the index of a run is the same in the lists made for
        // mean, minimum and maximum.
        runs.append(points);
    }
    return runs;
}

// A run of a single sample has no line to draw: it shows as a point.
void showRun(QLineSeries *series, const QList<QPointF> &points)
{
    series->replace(points);
    // Set on each drawing, also back to false, because a reused series may have shown a single
    // point the last time.
    series->setPointsVisible(points.size() == 1);
}

} // namespace

struct HistoryPlot::Private
{
    Quantity co2;
    Quantity temp;
    Quantity noise;
    // One line a run, the first the one the legend names.
    QVector<QLineSeries *> fans;
    // On the right of the CO2 chart; it must exist before addFanLine() is called.
    QValueAxis *fanAxis = nullptr;
    // Each band a rectangle across the whole range, under the readings.
    struct Band
    {
        // The edges are refilled by setSamples(), while from and to keep the limits in ppm; the
        // topmost band has an infinite `to`.
        QLineSeries *lower;
        QLineSeries *upper;
        float from;
        float to;
    };
    QVector<Band> bands;
    // One area a stretch of alarm, kept, emptied, for the next drawing.
    QVector<QAreaSeries *> alarms;
    QVector<HistorySpan> alarmSpans;
    // True while an alignPlots() is queued, so that the signals of three charts lead to one pass.
    // It is cleared at the start of that pass, so a change the pass itself causes can queue
    // another.
    bool aligning = false;
};

void HistoryPlot::alignPlots()
{
    // The three time axes stand one above the other: each chart's margins make
    // up for axis labels narrower than the widest, and for the fan's axis.
    d->aligning = false;
    Quantity *quantities[] = {&d->co2, &d->temp, &d->noise};
    // The room taken by labels and titles, measured without the chart's own margin. Leaving the
    // margin out makes the result independent of what an earlier pass added; otherwise the margins
    // would grow from pass to pass.
    qreal left = 0;
    qreal right = 0;
    for (const Quantity *q : quantities) {
        const QMargins margins = q->chart->margins();
        left = std::max(left, q->chart->plotArea().left() - margins.left());
        right = std::max(right, q->chart->size().width() - q->chart->plotArea().right() - margins.right());
    }
    for (Quantity *q : quantities) {
        const QMargins margins = q->chart->margins();
        // The widest chart gets nothing extra. With labels 40, 30 and 35 pixels wide, the extras
        // are 0, 10 and 5 and the left margins 4, 14 and 9, so each plot area starts at 44.
        const int extraLeft = int(std::lround(left - (q->chart->plotArea().left() - margins.left())));
        const int extraRight = int(std::lround(
            right - (q->chart->size().width() - q->chart->plotArea().right() - margins.right())));
        const QMargins wanted(baseMargin + extraLeft, baseMargin, baseMargin + extraRight, baseMargin);
        // New margins change the plot area and so queue another pass; leaving equal ones alone
        // lets the passes come to an end.
        if (wanted != margins)
            q->chart->setMargins(wanted);
    }
    // Sent after each pass, whether or not the width is a new one.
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
    // Each band starts where the one before ends, so they cover the axis without a gap.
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
    // Removing a series hands its ownership back to the caller, so the loop after the bands must
    // add each one again and attach its axes anew.
    for (QAbstractSeries *series : readings)
        chart->removeSeries(series);
    for (const auto &limit : limits) {
        // Both edges stay empty until setSamples() knows the range and the top of the axis.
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
    // The first fan line is the one named here and kept in the legend; those setSamples() adds
    // later are hidden from it.
    QLineSeries *fan = addFanLine();
    fan->setName(QCoreApplication::translate("HistoryPlot", "Ventilador"));

    // The bands and the two lines are named in the legend; the spread explains itself.
    chart->legend()->show();
    chart->legend()->setAlignment(Qt::AlignTop);
    // Has to come after the readings were added back, as that gave the spread a new marker.
    hideFromLegend(chart, d->co2.tracks.constFirst().spread);

    // The heights are shared 3 to 2 to 2, the CO2 chart getting the most as it also carries the
    // bands, the fan and the legend.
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
                // Set before the call is queued, so that further signals until it runs are
                // ignored.
                d->aligning = true;
                QMetaObject::invokeMethod(this, [this] { alignPlots(); }, Qt::QueuedConnection);
            }
        });
    }
    // An empty hour gives the axes, their format and the bands a valid state before the first
    // samples, including the axis top that setAlarmSpans() reads.
    setSamples({}, 0, 0, 3600);
}

// Defined here because the unique_ptr needs the complete Private to delete it.
HistoryPlot::~HistoryPlot() = default;

QLineSeries *HistoryPlot::addFanLine()
{
    QLineSeries *fan = line(QColor(0x55, 0x55, 0x55), 1.2, Qt::DashLine);
    attach(d->co2.chart, fan, d->co2.time, d->fanAxis);
    if (!d->fans.isEmpty())
        hideFromLegend(d->co2.chart, fan);
    d->fans.append(fan);
    return fan;
}

// The narrowest of the three charts decides, so that none gets more points than it has pixel
// columns. setSamples() uses the result as its number of buckets.
int HistoryPlot::plotWidth() const
{
    int width = std::numeric_limits<int>::max();
    for (const Quantity *q : {&d->co2, &d->temp, &d->noise})
        width = std::min(width, int(q->chart->plotArea().width()));
    // Before the first layout the charts have no area yet.
    return width > 10 ? width : 800;
}

QString HistoryPlot::timeFormat(qint64 from, qint64 to)
{
    // Exactly two days still show the hour; a week shows dates alone. setSamples() chooses its
    // number of ticks by the same limit, so the two must change together.
    if (to - from > 2 * 86400)
        return QStringLiteral("dd/MM");
    // Without the date, the two ends of a day read alike ("15:04 … 15:04"),
    // and the hours after midnight seem to come before those of the evening.
    if (QDateTime::fromSecsSinceEpoch(from).date() != QDateTime::fromSecsSinceEpoch(to).date())
        return QStringLiteral("dd/MM HH:mm");
    return QStringLiteral("HH:mm");
}

// The three time axes are given the same format, so the one of the CO2 chart speaks for all.
QString HistoryPlot::shownTimeFormat() const
{
    return d->co2.time->format();
}

// Ten numbers: mean, minimum and maximum for CO2, then for temperature, then for noise, and the
// fan last. Each is a sum over the runs, to which emptied tracks add nothing.
QVector<int> HistoryPlot::pointCounts() const
{
    QVector<int> counts;
    for (const Quantity *q : {&d->co2, &d->temp, &d->noise}) {
        int mean = 0;
        int min = 0;
        int max = 0;
        for (const Track &t : q->tracks) {
            mean += int(t.mean->count());
            min += int(t.min->count());
            max += int(t.max->count());
        }
        counts << mean << min << max;
    }
    int fan = 0;
    for (const QLineSeries *series : d->fans)
        fan += int(series->count());
    counts << fan;
    return counts;
}

// Four numbers, for CO2, temperature, noise and fan. Tracks kept from an earlier drawing are empty
// and not counted.
QVector<int> HistoryPlot::runCounts() const
{
    QVector<int> counts;
    for (const Quantity *q : {&d->co2, &d->temp, &d->noise}) {
        counts << int(std::count_if(q->tracks.cbegin(), q->tracks.cend(),
            [](const Track &t) { return t.mean->count() > 0; }));
    }
    counts << int(std::count_if(
        d->fans.cbegin(), d->fans.cend(), [](const QLineSeries *s) { return s->count() > 0; }));
    return counts;
}

void HistoryPlot::setSamples(
    const QVector<HistorySample> &samples, qint64 spanSeconds, qint64 from, qint64 to)
{
    const QDateTime start = QDateTime::fromSecsSinceEpoch(from);
    const QDateTime end = QDateTime::fromSecsSinceEpoch(to);
    const QString format = timeFormat(from, to);
    const bool days = to - from > 2 * 86400;
    // Taken once, so that all the lines of this drawing are thinned to the same columns.
    const int buckets = plotWidth();

    Quantity *quantities[] = {&d->co2, &d->temp, &d->noise};
    // In step with quantities above; the code below also relies on CO2 being at index 0.
    const HistoryLine lines[] = {HistoryLine::Co2, HistoryLine::Temperature, HistoryLine::Noise};
    for (int i = 0; i < 3; ++i) {
        Quantity &q = *quantities[i];
        const HistoryLine which = lines[i];
        const auto valueOf = [which](const HistorySample &s) -> const HistoryValue & {
            return which == HistoryLine::Co2 ? s.co2
                : which == HistoryLine::Temperature ? s.temp
                                                    : s.noise;
        };
        // Starting from opposite infinities leaves low above high when no point is drawn, which is
        // tested further down.
        double low = std::numeric_limits<double>::infinity();
        double high = -std::numeric_limits<double>::infinity();
        const auto pointsOf = [&](const auto &pick) {
            return runPoints(samples, spanSeconds, from, to, buckets, which,
                [&](qreal x, const HistorySample &s) { return QPointF(x, pick(valueOf(s))); });
        };
        const QVector<QList<QPointF>> means = pointsOf([](const HistoryValue &v) { return v.mean; });
        // Picking the value also gathers the lowest one for the axis, and the next call the
        // highest. They are taken from the thinned points, the ones really drawn. As the running
        // value is the first argument, a NaN would leave it as it was.
        const QVector<QList<QPointF>> mins = pointsOf([&low](const HistoryValue &v) {
            low = std::min(low, v.min);
            return v.min;
        });
        const QVector<QList<QPointF>> maxes = pointsOf([&high](const HistoryValue &v) {
            high = std::max(high, v.max);
            return v.max;
        });
        while (q.tracks.size() < means.size())
            addTrack(q);
        // Goes over the tracks and not the runs, so that tracks left from a drawing with more runs
        // are emptied. Five tracks and two runs leave three of them blank.
        for (int r = 0; r < q.tracks.size(); ++r) {
            const Track &t = q.tracks.at(r);
            const bool drawn = r < means.size();
            showRun(t.mean, drawn ? means.at(r) : QList<QPointF>());
            t.min->replace(drawn ? mins.at(r) : QList<QPointF>());
            t.max->replace(drawn ? maxes.at(r) : QList<QPointF>());
        }

        q.time->setRange(start, end);
        q.time->setFormat(format);
        // Eight ticks make seven steps, one day each over a week. Seven ticks make six: ten
        // minutes each over an hour, four hours over a day.
        q.time->setTickCount(days ? 8 : 7);
        // Written as a negation so that it holds with no points and would also hold for a NaN. The
        // stand-by range of 0 to 1 is then widened like any other.
        if (!(low <= high)) {
            low = 0;
            high = 1;
        }
        if (i == 0) {
            // CO2 always from 0 and at least to the top of the poor band and a bit more.
            low = 0;
            // A highest value of 1200 gives 1260 and so an axis up to 2000; one of 2500 gives
            // 2625.
            high = std::max(high * 1.05, 2000.0);
        } else {
            // A tenth of the spread on each side, but at least half a unit, so that a flat line
            // still gets an axis of some height: 20 to 24 becomes 19.5 to 24.5.
            const double pad = std::max((high - low) * 0.1, 0.5);
            low -= pad;
            high += pad;
        }
        q.values->setRange(low, high);
        // Round limits and steps, so that the labels are whole or single-decimal numbers.
        q.values->applyNiceNumbers();
        // Decided after the rounding of the limits, since that can widen the axis to 10 or more.
        q.values->setLabelFormat(i != 0 && q.values->max() - q.values->min() < 10
                ? QStringLiteral("%.1f")
                : QStringLiteral("%.0f"));
    }
    // The fan has a single value per sample, so there is no spread, and its axis stays at 0 to
    // 100.
    const QVector<QList<QPointF>> fans = runPoints(samples, spanSeconds, from, to, buckets,
        HistoryLine::Fan, [](qreal x, const HistorySample &s) { return QPointF(x, s.fan); });
    while (d->fans.size() < fans.size())
        addFanLine();
    for (int r = 0; r < d->fans.size(); ++r)
        showRun(d->fans.at(r), r < fans.size() ? fans.at(r) : QList<QPointF>());

    const qreal left = qreal(from) * 1000;
    const qreal right = qreal(to) * 1000;
    // Read only now, when the loop above has rounded the CO2 axis to its final limits.
    const qreal top = d->co2.values->max();
    for (const Private::Band &band : std::as_const(d->bands)) {
        // Clipped to the axis: the infinite upper limit becomes the top, and a band wholly above
        // the top shrinks to no height.
        const qreal low = std::min<qreal>(band.from, top);
        const qreal high = std::min<qreal>(band.to, top);
        band.lower->replace({{left, low}, {right, low}});
        band.upper->replace({{left, high}, {right, high}});
    }
}

// Has to be called again after setSamples(), which may move the top of the CO2 axis but leaves the
// alarm areas as they are. An empty list clears the shading.
void HistoryPlot::setAlarmSpans(const QVector<HistorySpan> &spans)
{
    d->alarmSpans = spans;
    while (d->alarms.size() < spans.size()) {
        auto *lower = new QLineSeries;
        auto *upper = new QLineSeries;
        auto *area = new QAreaSeries(upper, lower);
        lower->setParent(area);
        upper->setParent(area);
        // The alarms' colour of the panels, light enough to read the CO2 through.
        QColor fill(0xb0, 0x00, 0x58, 45);
        area->setBrush(QBrush(fill, Qt::SolidPattern));
        area->setPen(QPen(QColor(0xb0, 0x00, 0x58, 120), 1));
        area->setName(QCoreApplication::translate("HistoryPlot", "Alarma de CO2"));
        attach(d->co2.chart, area, d->co2.time, d->co2.values);
        // Only the first area keeps its marker, so the legend names the alarm once however many
        // there are.
        if (!d->alarms.isEmpty())
            hideFromLegend(d->co2.chart, area);
        d->alarms.append(area);
    }
    const qreal top = d->co2.values->max();
    for (int i = 0; i < d->alarms.size(); ++i) {
        QAreaSeries *area = d->alarms.at(i);
        // Areas beyond the spans given stay in the chart without points, ready for a later call.
        if (i >= spans.size()) {
            area->upperSeries()->clear();
            area->lowerSeries()->clear();
            continue;
        }
        const qreal left = qreal(spans.at(i).from) * 1000;
        const qreal right = qreal(spans.at(i).to) * 1000;
        // The CO2 axis starts at 0, so each area runs over the full height of the chart.
        area->lowerSeries()->replace({{left, 0}, {right, 0}});
        area->upperSeries()->replace({{left, top}, {right, top}});
    }
}

// The spans as last given to setAlarmSpans(), not cut to the range shown.
QVector<HistorySpan> HistoryPlot::alarmSpans() const
{
    return d->alarmSpans;
}
