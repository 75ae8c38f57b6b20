#ifndef REPLAYCHART_H
#define REPLAYCHART_H

#include "replay.h"

#include <QColor>
#include <QWidget>

class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

// One chart of a replay: the recorded and the replayed fan over the CO2,
// temperature and noise that drove them, against local time. A long range is
// drawn in buckets of several samples, each at its mean of what was measured.
// No line is drawn across a gap: neither across one the replay left out, nor
// across a stretch of more than two samples in which a reading was not measured.
class ReplayChart : public QWidget
{
    Q_OBJECT

public:
    // At most this many points a line, whatever the range.
    static constexpr int maxPoints = 1500;

    explicit ReplayChart(QWidget *parent = nullptr);

    void setReplay(const QVector<ReplaySample> &samples, const ReplayResult &result);
    void clear();

    QChart *chart() const { return chartObject; }

private:
    // One line of the chart: its look, and a series for each stretch of it
    // between gaps, added as needed and kept, emptied, for the next replay.
    struct Line
    {
        QString name;
        QColor color;
        qreal width;
        Qt::PenStyle style;
        QValueAxis *axis;
        QVector<QLineSeries *> series;
    };

    void addSeries(Line &line);

    QChart *chartObject;
    QChartView *view;
    QDateTimeAxis *timeAxis;
    QValueAxis *percentAxis;
    QValueAxis *co2Axis;
    // CO2, temperature, noise, the recorded fan and the replayed one.
    QVector<Line> lines;
};

#endif // REPLAYCHART_H
