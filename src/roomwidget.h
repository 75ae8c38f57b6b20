#ifndef ROOMWIDGET_H
#define ROOMWIDGET_H

#include <QPalette>
#include <QWidget>

#include <functional>

enum class Co2Band;
struct Co2Alarm;
enum class ReadingState : quint8;
class PanelLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class room;
struct ReadingsStatus;

// The panel of one room: its name on the left; on the right its readings in a
// fixed-pitch column and its fan speed as a bar and a percentage. The panel
// keeps no reference to the room: it copies what it shows on every refresh.
class RoomWidget : public QWidget
{
    Q_OBJECT

public:
    RoomWidget(const room &r, QWidget *parent);

    void updateDisplay(const room &r);
    // Shows each unknown reading as unknown: "—" and a word for why, greyed,
    // without the CO2 band's colour, the reason as its tool tip; and the panel
    // framed in the colour of the room's state. A known reading is written by
    // the next updateDisplay.
    void setReadingsStatus(const ReadingsStatus &status);
    // The fan's tool tip: what was last sent to it, and why.
    void setFanNote(const QString &note);
    // Shows the room's CO2 alarm by a frame inside the readings' one and a
    // sign in the corner, with what it is as the panel's tool tip; no text
    // of the panel changes. Acknowledged, the sign is hollow; without a CO2
    // reading now, the frame is dashed.
    void setAlarm(const Co2Alarm &alarm, float thresholdPpm);
    // Under the note in the fan's tool tip, asked for each time the tip is
    // shown: what decides the fan at that moment, which no tick tells.
    void setFanReason(std::function<QString()> reason);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

signals:
    void modifyRequested();

private:
    // Children of the panel, owned through Qt's parent tree.
    QLabel *nameLabel;
    QLabel *co2Label;
    QLabel *tempLabel;
    QLabel *noiseLabel;
    QProgressBar *fanBar;
    QLabel *fanPercentLabel;
    QPushButton *modButton;
    PanelLayout *panelLayout;
    // What the reading and percentage labels hold, kept beside the panel's
    // other state: asking each label for its text costs a look into memory
    // of its own, which over thousands of panels is a good part of a tick.
    QString co2Text;
    QString tempText;
    QString noiseText;
    QString shownPercentText;
    // The band whose colour the CO2 reading is written in.
    Co2Band co2LabelBand;
    // The reading labels' palette without a band: greyed text made readable.
    QPalette readingPalette;
    // What is known of each reading, and of the room as a whole (its frame).
    ReadingState co2State;
    ReadingState tempState;
    ReadingState noiseState;
    ReadingState frameState;
    // The alarm as drawn: 0 none, else 1 | 2 when acknowledged | 4 without data.
    quint8 alarmLook = 0;
    // What the alarm's tool tip was made of, so that a tick that changes
    // none of it costs no local time worked out again.
    qint64 tipSince = 0;
    qint64 tipAcknowledged = 0;
    float tipPeak = 0;
    float tipThreshold = 0;
    std::function<QString()> fanReason;
};

#endif // ROOMWIDGET_H
