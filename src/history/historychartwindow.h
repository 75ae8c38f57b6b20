#ifndef HISTORYCHARTWINDOW_H
#define HISTORYCHARTWINDOW_H

#include "historycsv.h"
#include "historystore.h"

#include <QWidget>

#include <functional>

class HistoryPlot;
class HistoryThread;
class QComboBox;
class QLabel;
class QPushButton;

// The history of one room over the last hour, day, week or month, as a
// chart that takes in each new batch while it is open, and its export as CSV.
// The samples are read in the history's thread; the window says it is loading
// until they come.
class HistoryChartWindow : public QWidget
{
    Q_OBJECT

public:
    enum class Range {
        Hour,
        Day,
        Week,
        Month,
    };

    // The history must outlive the window.
    HistoryChartWindow(HistoryThread *history, qint64 roomId, const QString &roomName,
        QWidget *parent = nullptr);
    ~HistoryChartWindow() override;

    static qint64 seconds(Range range);
    // The shortest range whose span holds the room's whole history up to
    // `at` (UTC seconds), read from store in the history's thread; the hour
    // for a room with none, and the month for one older than that.
    static Range rangeHolding(HistoryStore &store, qint64 roomId, qint64 at, int intervalSeconds);
    // The finest level that still covers the range and needs no more than
    // some ten thousand samples for it.
    static HistoryResolution resolutionFor(
        Range range, const HistoryRetention &retention, int intervalSeconds);

    qint64 roomId() const { return room; }
    QString roomName() const { return name; }
    void setRoomName(const QString &roomName);

    Range range() const { return shownRange; }
    // Reads the range anew. Until a range is set, the window opens on the
    // shortest one that holds the room's history (rangeHolding).
    void setRange(Range range);
    // Whether a read is under way; what is shown then is the last one's.
    bool isLoading() const { return loading; }
    HistoryResolution resolution() const { return level; }
    // The samples of the range shown, at the level read, as the CSV has them.
    QVector<HistorySample> samples() const { return data; }
    const HistoryPlot *plot() const { return chart; }

    // The recording interval, which tells how many raw samples a range needs.
    void setIntervalSeconds(int seconds);
    // UTC seconds; the real clock unless a test gives its own.
    void setClock(std::function<qint64()> clock);

    // Takes in this room's samples of a batch the recorder has written.
    void addSamples(const QVector<RoomSample> &batch);
    // An alarm the history took: an alarm of this room is shaded as it now stands.
    void addAlarm(const HistoryAlarm &alarm);

    // Asks where to write the CSV and in which form, without blocking, and
    // writes it there.
    void exportCsv();
    // Writes the CSV to path; a failure is told in a message box.
    bool exportCsvTo(const QString &path, HistoryCsvForm form = HistoryCsvForm::Plain);

signals:
    // The samples of a read are shown.
    void loaded();

private:
    void reload();
    void showRead(Range read, HistoryResolution level, const QVector<HistorySample> &samples,
        const QVector<HistoryAlarm> &alarms, const QString &error);
    void redraw();
    void updateTitle();

    HistoryThread *history;
    // Counts the reads asked for: only the last one's answer is shown.
    quint64 reads = 0;
    bool loading = false;
    qint64 room;
    QString name;
    Range shownRange = Range::Day;
    // Whether the next read picks the range: until one is set.
    bool pickRange = true;
    HistoryResolution level = HistoryResolution::Raw;
    int interval = 10;
    std::function<qint64()> now;
    qint64 from = 0;
    qint64 to = 0;
    QVector<HistorySample> data;
    // The room's alarms that stood in the range, in order of start.
    QVector<HistoryAlarm> alarmsShown;
    int drawnWidth = 0;

    QComboBox *rangeBox;
    QPushButton *exportButton;
    QLabel *summary;
    HistoryPlot *chart;
};

#endif // HISTORYCHARTWINDOW_H
