#ifndef REPLAYDIALOG_H
#define REPLAYDIALOG_H

#include "recordedhistory.h"

#include <QDialog>
#include <QPointer>

#include <functional>
#include <utility>

class QComboBox;
class QDoubleSpinBox;
class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class ReplayChart;
class ReplayRun;

// Replays the recorded readings of a room through rules being edited and
// shows the result beside what the fan really did: one chart and a summary.
// Nothing is changed or written; opened with open() like every dialog, the
// replay runs in chunks while the dashboard goes on ticking.
class ReplayDialog : public QDialog
{
    Q_OBJECT

public:
    enum Range { LastDay, LastWeek };

    // current is the room as it is, under whose name its history is kept;
    // edited carries the rules to try.
    ReplayDialog(
        const room &current, const room &edited, HistorySource source, QWidget *parent = nullptr);

    Range range() const;
    // Starts the replay over the given range, stopping one under way.
    void setRange(Range range);
    void start();
    void cancel();
    // While the history is read or the replay runs.
    bool isRunning() const;

signals:
    // The chart and the summary show the result of the replay.
    void replayShown();

private:
    void replayRecorded(RecordedHistory history, const QDateTime &to);
    void showProgress(qint64 done, qint64 total);
    void showResult();
    // How much of the range the replay covered, and the gaps it left out.
    QString coverageText(const ReplayResult &result) const;
    QString rangeText() const;
    // What the air model took and how closely it follows the record.
    QString airText(const ReplayResult &result) const;
    // What the air boxes ask for: the air change at 0 and 100 %, the outdoor CO2.
    QVector<double> airAsked() const;
    void showMessage(const QString &text);
    void stopRun();
    void clearResult();

    QString roomName;
    room trial;
    HistorySource source;

    QComboBox *rangeBox;
    QLabel *statusLabel;
    QProgressBar *progressBar;
    QPushButton *cancelButton;
    QPushButton *retryButton;
    ReplayChart *chart;
    QWidget *summary;
    QGridLayout *summaryLayout;
    QLabel *ruleLabel;
    QLabel *limitsLabel;
    QLabel *airLabel;
    QDoubleSpinBox *achFan0Box;
    QDoubleSpinBox *achFan100Box;
    QDoubleSpinBox *outdoorBox;
    // Whether the air change at 0 and at 100 % came from the record, and
    // from how many decays, for the last replay.
    std::pair<bool, bool> airEstimated {true, true};
    int decaysFound = 0;
    // What the air boxes asked for when last replayed.
    QVector<double> airReplayed;
    QPointer<ReplayRun> run;
    // Counts the reads asked for: only the last one's answer is replayed.
    quint64 reads = 0;
    bool reading = false;
};

#endif // REPLAYDIALOG_H
