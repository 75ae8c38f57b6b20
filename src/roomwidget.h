#ifndef ROOMWIDGET_H
#define ROOMWIDGET_H

#include <QWidget>

enum class Co2Band;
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
    // Shows the readings as out of date, greyed with the reason as their tool
    // tip, or as current again; the texts and the widgets stay as they are.
    void setReadingsStatus(const ReadingsStatus &status);
    // The fan's tool tip: what was last sent to it, and why.
    void setFanNote(const QString &note);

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
};

#endif // ROOMWIDGET_H
