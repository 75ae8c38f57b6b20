#ifndef CONTROLLER_CONTROLLERMETRICS_H
#define CONTROLLER_CONTROLLERMETRICS_H

#include <QByteArray>
#include <QVector>

class LiveRooms;
class RoomsModel;

// How long the ticks took, in the buckets of a Prometheus histogram.
struct TickDurations
{
    QVector<double> bounds {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1};
    // Cumulative: a tick is counted in every bucket it fits.
    QVector<quint64> counts = QVector<quint64>(bounds.size(), 0);
    double sumSeconds = 0;
    quint64 count = 0;

    void add(double seconds);
};

// What the controller counts for its metrics besides what the rooms and the
// live connection hold.
struct ControllerCounters
{
    TickDurations ticks;
    quint64 samplesWritten = 0;
    qint64 samplesHeld = 0;
    qint64 samplesDropped = 0;
};

// The controller's metrics in Prometheus's text format: per topic id the
// measured readings, the fan, the readings' ages and the alarm, then the
// counters and the tick's histogram. live may be null (nothing read yet).
QByteArray controllerMetricsText(const RoomsModel &model, const LiveRooms *live, const ControllerCounters &counters);

#endif // CONTROLLER_CONTROLLERMETRICS_H
