#ifndef REPLAYCHART_H
#define REPLAYCHART_H

#include "replay.h"

#include <QWidget>

class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

// One chart of a replay: the recorded and the replayed fan over the CO2,
// temperature and noise that drove them, against local time. A long range is
// drawn in buckets of several samples, each at its mean.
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
    QChart *chartObject;
    QChartView *view;
    QDateTimeAxis *timeAxis;
    QValueAxis *percentAxis;
    QValueAxis *co2Axis;
    QLineSeries *recordedFan;
    QLineSeries *replayedFan;
    QLineSeries *co2;
    QLineSeries *temperature;
    QLineSeries *noise;
};

#endif // REPLAYCHART_H
