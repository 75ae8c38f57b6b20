#ifndef HISTORYPLOT_H
#define HISTORYPLOT_H

#include "historytypes.h"

#include <QWidget>

#include <memory>

class QLineSeries;

// The drawing of a room's history: CO2 over the air-quality bands with the
// fan on an axis of its own, then the temperature, then the noise, each mean
// with the spread from minimum to maximum, against local time. Each line
// breaks at its gaps (historyRuns): no line is drawn across a stretch in
// which nothing of it was measured. It is the one unit that knows the chart
// library.
class HistoryPlot : public QWidget
{
    Q_OBJECT

public:
    explicit HistoryPlot(QWidget *parent = nullptr);
    ~HistoryPlot() override;

    // Replaces what is drawn by the samples, in order of start and each
    // spanning spanSeconds, over [from, to), at most one point per pixel
    // column of plotWidth() and line. A gap narrower than a pixel column is
    // not drawn: it could not be seen.
    void setSamples(const QVector<HistorySample> &samples, qint64 spanSeconds, qint64 from,
        qint64 to);

    // The labels of the time axes over [from, to), local time: the dates for
    // a range of days, the time of day with its date for one that spans
    // midnight, the time alone within a day.
    static QString timeFormat(qint64 from, qint64 to);
    QString shownTimeFormat() const;
    // Shades the stretches in which a CO2 alarm stood over the CO2 chart,
    // across its whole height; set after setSamples, whose range they share.
    void setAlarmSpans(const QVector<HistorySpan> &spans);
    // The stretches shaded, as set.
    QVector<HistorySpan> alarmSpans() const;

    // The width in pixels of the narrowest plotting area.
    int plotWidth() const;
    // The points of each drawn series, all runs together: the means, minima
    // and maxima of CO2, temperature and noise, then the fan.
    QVector<int> pointCounts() const;
    // The runs drawn of each line: CO2, temperature, noise, fan.
    QVector<int> runCounts() const;

signals:
    void plotWidthChanged();

private:
    void alignPlots();
    QLineSeries *addFanLine();

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // HISTORYPLOT_H
