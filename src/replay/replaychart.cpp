#include "replaychart.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QLegendMarker>
#include <QLineSeries>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

namespace {

constexpr qint64 secondsPerDay = 24 * 60 * 60;
// The room a label of date and time takes on the time axis, with its gap.
constexpr int pixelsPerTick = 110;
// The lines of a chart drawn as points where they have no more than these.
constexpr int fewPoints = 5;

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

QValueAxis *valueAxis(const QString &title)
{
    auto *axis = new QValueAxis;
    // Localised numbers take a format of printf's floating kinds only.
    axis->setLabelFormat(QStringLiteral("%.0f"));
    axis->setTitleText(title);
    return axis;
}

QChart *newChart()
{
    auto *chart = new QChart;
    chart->legend()->setAlignment(Qt::AlignBottom);
    chart->setMargins(QMargins(4, 4, 4, 4));
    chart->setLocale(QLocale(QLocale::Spanish, QLocale::Spain));
    chart->setLocalizeNumbers(true);
    return chart;
}

// A time at or before t on a whole multiple of step in local time, counted
// from local midnight; a step of days counts whole days.
QDateTime floorTo(const QDateTime &t, qint64 step)
{
    const QDateTime midnight = t.date().startOfDay();
    if (step >= secondsPerDay)
        return midnight;
    return midnight.addSecs(midnight.secsTo(t) / step * step);
}

QDateTime ceilTo(const QDateTime &t, qint64 step)
{
    const QDateTime floor = floorTo(t, step);
    return floor == t ? t : floor.addSecs(step);
}

// The ticks of the readings' axes, so that the grid of one is the other's.
constexpr int readingTicks = 5;

// A range around a value's lowest and highest with its ticks on whole
// multiples of unit.
void fitRange(QValueAxis *axis, double low, double high, double unit)
{
    if (!std::isfinite(low) || !std::isfinite(high)) {
        low = 0;
        high = 0;
    }
    const int intervals = readingTicks - 1;
    double step = std::max(unit, std::ceil((high - low) / intervals / unit) * unit);
    double from = std::floor(low / step) * step;
    // Flooring the start may leave the top out: a step more then.
    while (from + step * intervals < high) {
        step += unit;
        from = std::floor(low / step) * step;
    }
    axis->setRange(from, from + step * intervals);
    axis->setTickCount(readingTicks);
}

} // namespace

ReplayChart::ReplayChart(QWidget *parent)
    : QWidget(parent)
    , airChart(newChart())
    , readingChart(newChart())
{
    airTime = new QDateTimeAxis;
    readingTime = new QDateTimeAxis;
    percentAxis = valueAxis(tr("Ventilador [%]"));
    percentAxis->setRange(0, 100);
    co2Axis = valueAxis(tr("CO2 [ppm]"));
    co2Axis->setRange(0, 2000);
    temperatureAxis = valueAxis(tr("°C"));
    noiseAxis = valueAxis(tr("dB"));

    airChart->addAxis(airTime, Qt::AlignBottom);
    airChart->addAxis(percentAxis, Qt::AlignLeft);
    airChart->addAxis(co2Axis, Qt::AlignRight);
    readingChart->addAxis(readingTime, Qt::AlignBottom);
    readingChart->addAxis(temperatureAxis, Qt::AlignLeft);
    readingChart->addAxis(noiseAxis, Qt::AlignRight);

    // Blue and purple for the air, grey and orange for the fans; the readings in
    // colours of their own, each line told apart by its dash as well.
    lines = {
        {tr("CO2 registrado [ppm]"), QColor(0x2f, 0x6d, 0xb5), 1.5, Qt::SolidLine, airChart,
            co2Axis, airTime, {}},
        {tr("CO2 con estas reglas [ppm], estimado"), QColor(0x7b, 0x1f, 0xa2), 1.5, Qt::DashLine,
            airChart, co2Axis, airTime, {}},
        // Wide and pale under the replayed fan, so that it shows where they agree.
        {tr("Ventilador registrado [%]"), QColor(0xa8, 0xa8, 0xa8), 4, Qt::SolidLine, airChart,
            percentAxis, airTime, {}},
        {tr("Ventilador con estas reglas [%]"), QColor(0xe6, 0x51, 0x00), 1.5, Qt::SolidLine,
            airChart, percentAxis, airTime, {}},
        {tr("Temperatura [°C]"), QColor(0x1b, 0x7f, 0x5e), 1.5, Qt::SolidLine, readingChart,
            temperatureAxis, readingTime, {}},
        {tr("Ruido [dB]"), QColor(0x8d, 0x5a, 0x2b), 1, Qt::DotLine, readingChart, noiseAxis,
            readingTime, {}},
    };
    for (Line &line : lines)
        addSeries(line);

    airView = new QChartView(airChart);
    readingView = new QChartView(readingChart);
    for (QChartView *view : {airView, readingView})
        view->setRenderHint(QPainter::Antialiasing);
    airView->setMinimumSize(520, 300);
    readingView->setMinimumSize(520, 170);
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(airView, 3);
    layout->addWidget(readingView, 2);
    setLayout(layout);
    clear();
}

void ReplayChart::addSeries(Line &line)
{
    // The first series of a line is the one the legend names.
    QLineSeries *series = newSeries(line.series.isEmpty() ? line.name : QString(), line.color,
        line.width, line.style);
    series->setMarkerSize(4);
    line.chart->addSeries(series);
    series->attachAxis(line.timeAxis);
    series->attachAxis(line.axis);
    if (!line.series.isEmpty()) {
        for (QLegendMarker *marker : line.chart->legend()->markers(series))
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
    const bool predicted = result.airModelled && result.replayedCo2.size() >= count;

    drawnPoints = 0;
    std::array<double, 6> lowest;
    std::array<double, 6> highest;
    lowest.fill(std::numeric_limits<double>::infinity());
    highest.fill(-std::numeric_limits<double>::infinity());
    for (int which = 0; which < lines.size(); ++which) {
        const auto value = [&](int i) {
            const ReplaySample &s = samples.at(i);
            switch (which) {
            case 0:
                return double(s.co2);
            case 1:
                return predicted ? result.replayedCo2.at(i) : std::numeric_limits<double>::quiet_NaN();
            case 2:
                return s.fanPercent;
            case 3:
                return result.replayedFan.at(i);
            case 4:
                return double(s.temp);
            default:
                return double(s.noise);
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
                if (last < 0 || gapAfter(samples.at(last), timesMs.at(i)))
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
                    if (measured > 0) {
                        const double y = sum / measured;
                        points.append(QPointF(x, y));
                        lowest[std::size_t(which)] = std::min(lowest[std::size_t(which)], y);
                        highest[std::size_t(which)] = std::max(highest[std::size_t(which)], y);
                    }
                }
            }
            drawnPoints += points.size();
            line.series.at(p)->replace(points);
            // A stretch of a few points hardly draws a line: they show as points.
            line.series.at(p)->setPointsVisible(!points.isEmpty() && points.size() <= fewPoints);
        }
    }

    // CO2 from zero in steps of 500 ppm up to what either line reached, the
    // fan's ticks on the same grid; the readings around theirs.
    // Four, five or ten steps, so that the fan's fall on 25, 20 or 10 %.
    static constexpr std::pair<int, double> grids[] = {{4, 500}, {5, 500}, {4, 1000}, {5, 1000},
        {4, 2000}, {5, 2000}, {4, 5000}, {5, 5000}, {10, 5000}};
    const double co2Top = std::max(highest[0], highest[1]);
    auto [co2Steps, co2Step] = grids[std::size(grids) - 1];
    for (const auto &[steps, step] : grids) {
        if (!(co2Top > steps * step)) {
            co2Steps = steps;
            co2Step = step;
            break;
        }
    }
    co2Axis->setRange(0, co2Step * co2Steps);
    co2Axis->setTickCount(co2Steps + 1);
    percentAxis->setTickCount(co2Steps + 1);
    fitRange(temperatureAxis, lowest[4], highest[4], 1);
    fitRange(noiseAxis, lowest[5], highest[5], 5);

    // Shown in local time, as the rules judge it, to the end of the last sample.
    rangeFrom = samples.constFirst().time.toLocalTime();
    const ReplaySample &last = samples.at(count - 1);
    rangeTo = last.time.addMSecs(std::max<qint64>(last.spanMs, 0)).toLocalTime();
    placeTicks();
}

void ReplayChart::placeTicks()
{
    if (!rangeFrom.isValid())
        return;
    // Whole minutes, hours or days, as many as the width has room for.
    static constexpr qint64 steps[] = {10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200,
        10800, 21600, 43200, secondsPerDay, 2 * secondsPerDay, 7 * secondsPerDay};
    const int intervals = std::clamp(width() / pixelsPerTick, 2, 12);
    const qint64 length = std::max<qint64>(rangeFrom.secsTo(rangeTo), 1);
    qint64 step = steps[std::size(steps) - 1];
    for (const qint64 each : steps) {
        if (length / each < intervals) {
            step = each;
            break;
        }
    }
    QDateTime from = floorTo(rangeFrom, step);
    QDateTime to = ceilTo(rangeTo, step);
    // Enough whole steps to reach the end, evenly spaced as the axis spaces
    // its ticks; a change of the clock in between moves the later ones by
    // its hour, and their labels tell the time they are at.
    qint64 count = std::max<qint64>((from.secsTo(to) + step - 1) / step, 1);
    if (step >= secondsPerDay) {
        // A tick labelled only with its day must not fall in the last hour
        // of the day before, where a clock put back would move it: the ticks
        // start as late after midnight as the clock goes back in the range.
        const int offset = from.offsetFromUtc();
        int lowest = offset;
        // From a step before, where the first tick goes if it must wait.
        for (QDateTime day = from.addSecs(-step); day <= to; day = day.addDays(1))
            lowest = std::min(lowest, day.offsetFromUtc());
        from = from.addSecs(offset - lowest);
        if (from > rangeFrom) {
            from = from.addSecs(-step);
            ++count;
        }
    }
    to = from.addSecs(count * step);
    QString format;
    const bool days = from.date() != to.addSecs(-1).date();
    if (step >= secondsPerDay)
        format = QStringLiteral("dd/MM");
    else if (days)
        format = QStringLiteral("dd/MM HH:mm");
    else if (step < 60)
        format = QStringLiteral("HH:mm:ss");
    else
        format = QStringLiteral("HH:mm");
    for (QDateTimeAxis *axis : {airTime, readingTime}) {
        axis->setFormat(format);
        axis->setTickCount(int(count) + 1);
        axis->setRange(from, to);
    }
}

void ReplayChart::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeTicks();
}

void ReplayChart::clear()
{
    for (const Line &line : std::as_const(lines)) {
        for (QLineSeries *series : line.series)
            series->clear();
    }
    drawnPoints = 0;
    rangeFrom = QDateTime();
    rangeTo = QDateTime();
    for (QValueAxis *axis : {temperatureAxis, noiseAxis})
        fitRange(axis, std::numeric_limits<double>::quiet_NaN(), 0, 10);
}
