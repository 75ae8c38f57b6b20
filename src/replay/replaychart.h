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
// drawn in buckets of several samples, each at its mean; each stretch between
// the gaps of the replay has lines of its own, so that none is drawn across.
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
    // The lines of one stretch; those of the first are named in the legend,
    // the others are added as needed and kept, emptied, for the next replay.
    struct Run
    {
        QLineSeries *recordedFan;
        QLineSeries *replayedFan;
        QLineSeries *co2;
        QLineSeries *temperature;
        QLineSeries *noise;
    };

    void addRun();

    QChart *chartObject;
    QChartView *view;
    QDateTimeAxis *timeAxis;
    QValueAxis *percentAxis;
    QValueAxis *co2Axis;
    QVector<Run> runs;
};

#endif // REPLAYCHART_H
