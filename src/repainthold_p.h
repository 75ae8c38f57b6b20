#ifndef REPAINTHOLD_P_H
#define REPAINTHOLD_P_H

//
// Internal to the climate library: not part of the panel's interface.
//

#include <QLabel>
#include <QRect>
#include <QStringView>

class QProgressBar;

namespace RoomWidgetPrivate {

struct PanelMetrics;

// Keeps a widget from asking to be repainted while it is changed. Qt keeps a
// list of the widgets to repaint and, for each of them, walks all the siblings
// above it: with thousands of panels in one column, marking every panel's
// labels costs time in the square of the number of rooms, although only the
// few in view are drawn.
class RepaintHold
{
public:
    RepaintHold(QWidget *target, bool hold)
        : widget(target)
        , holding(hold && !target->testAttribute(Qt::WA_UpdatesDisabled))
    {
        if (holding)
            widget->setAttribute(Qt::WA_UpdatesDisabled);
    }
    ~RepaintHold()
    {
        if (holding)
            widget->setAttribute(Qt::WA_UpdatesDisabled, false);
    }
    RepaintHold(const RepaintHold &) = delete;
    RepaintHold &operator=(const RepaintHold &) = delete;

private:
    QWidget *widget;
    bool holding;
};

// Sets the text if it differs from the label's present one, with the label's
// own repaint held if asked; tells whether the text changed.
inline bool setLabelText(
    QLabel *label, const QString &presentText, const QString &text, bool holdRepaint)
{
    if (presentText == text)
        return false;
    RepaintHold hold(label, holdRepaint);
    label->setText(text);
    return true;
}

// The part of a reading label, in its own coordinates, whose pixels the
// change from one text to the other can change: the columns of the number
// when both texts keep the label's hint and it runs from left to right, else
// all of it.
QRect changedReadingArea(
    const QLabel *label, const PanelMetrics &metrics, QStringView oldText, QStringView newText);

// The part of the bar, in its own coordinates, whose pixels the change of its
// value from oldValue can change. The Fusion style fills a bar from the left
// with the same colours in every column, so a few columns around the ends of
// the two fills cover it; for any other style, all of the bar.
QRect changedBarArea(const QProgressBar *bar, int oldValue);

} // namespace RoomWidgetPrivate

#endif // REPAINTHOLD_P_H
