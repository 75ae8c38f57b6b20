#ifndef REPLAYCHART_H
#define REPLAYCHART_H

#include "replay.h"

#include <QColor>
#include <QDateTime>
#include <QWidget>

class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

// The charts of a replay against local time, one above the other: the
// recorded CO2 and the one predicted under the replayed fan, with the
// recorded and the replayed fan on an axis of their own; below, the
// temperature and the noise, each on its own axis. A long range is drawn in
// buckets of several samples, each at its mean of what was measured. No line
// is drawn across a gap: neither across one the replay left out, nor across
// a stretch of more than two samples in which a reading was not measured.
// The time axes tick on whole minutes, hours or days, with the date once the
// range spans more than one.
class ReplayChart : public QWidget
{
    Q_OBJECT

public:
    // At most this many points a line, whatever the range.
    static constexpr int maxPoints = 1500;

    explicit ReplayChart(QWidget *parent = nullptr);

    void setReplay(const QVector<ReplaySample> &samples, const ReplayResult &result);
    void clear();
    // Whether the last replay drew any point.
    bool hasPoints() const { return drawnPoints > 0; }

    // The CO2 and the fans.
    QChart *chart() const { return airChart; }
    // The temperature and the noise.
    QChart *readingsChart() const { return readingChart; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // One line of the chart: its look, and a series for each stretch of it
    // between gaps, added as needed and kept, emptied, for the next replay.
    struct Line
    {
        QString name;
        QColor color;
        qreal width;
        Qt::PenStyle style;
        QChart *chart;
        QValueAxis *axis;
        QDateTimeAxis *timeAxis;
        QVector<QLineSeries *> series;
    };

    void addSeries(Line &line);
    void placeTicks();

    QChart *airChart;
    QChart *readingChart;
    QChartView *airView;
    QChartView *readingView;
    QDateTimeAxis *airTime;
    QDateTimeAxis *readingTime;
    QValueAxis *percentAxis;
    QValueAxis *co2Axis;
    QValueAxis *temperatureAxis;
    QValueAxis *noiseAxis;
    // The recorded CO2, the predicted one, the recorded fan, the replayed
    // one, the temperature and the noise.
    QVector<Line> lines;
    QDateTime rangeFrom;
    QDateTime rangeTo;
    qsizetype drawnPoints = 0;
};

#endif // REPLAYCHART_H
