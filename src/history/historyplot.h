#ifndef HISTORYPLOT_H
#define HISTORYPLOT_H

#include "historytypes.h"

#include <QWidget>

#include <memory>

// The drawing of a room's history: CO2 over the air-quality bands with the
// fan on an axis of its own, then the temperature, then the noise, each mean
// with the spread from minimum to maximum, against local time. It is the one
// unit that knows the chart library.
class HistoryPlot : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryPlot(QWidget *parent = nullptr);
    ~HistoryPlot() override;

    // Replaces what is drawn; the samples should be about one per pixel of plotWidth().
    void setSamples(const QVector<HistorySample> &samples, qint64 from, qint64 to);

    // The width in pixels of the narrowest plotting area.
    int plotWidth() const;
    // The points of each drawn series: the means, minima and maxima of CO2,
    // temperature and noise, then the fan.
    QVector<int> pointCounts() const;

signals:
    void plotWidthChanged();

private:
    void alignPlots();

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // HISTORYPLOT_H
