#ifndef ROOMWIDGET_H
#define ROOMWIDGET_H

#include <QPalette>
#include <QWidget>

#include <functional>

enum class Co2Band;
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
    // The band whose colour the CO2 reading is written in.
    Co2Band co2LabelBand;
    // The reading labels' palette without a band: greyed text made readable.
    QPalette readingPalette;
    // What is known of each reading, and of the room as a whole (its frame).
    ReadingState co2State;
    ReadingState tempState;
    ReadingState noiseState;
    ReadingState frameState;
    std::function<QString()> fanReason;
};

#endif // ROOMWIDGET_H
