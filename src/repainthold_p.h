#ifndef REPAINTHOLD_P_H
#define REPAINTHOLD_P_H

//
// Internal to the climate library: not part of the panel's interface.
//

#include <QLabel>

namespace RoomWidgetPrivate {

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

// Sets the text, with the label's own repaint held if asked; tells whether the
// text changed.
inline bool setLabelText(QLabel *label, const QString &text, bool holdRepaint)
{
    if (label->text() == text)
        return false;
    RepaintHold hold(label, holdRepaint);
    label->setText(text);
    return true;
}

} // namespace RoomWidgetPrivate

#endif // REPAINTHOLD_P_H
