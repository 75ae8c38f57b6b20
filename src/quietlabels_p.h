#ifndef QUIETLABELS_P_H
#define QUIETLABELS_P_H

//
// Internal to the climate library: not part of the panel's interface. How the
// panels' labels keep accessibility's cost for when a client listens.
//

class QLabel;
class QString;

namespace RoomWidgetPrivate {

// QLabel::setText tells accessibility of each new text of a label that has no
// accessible name of its own, and Qt 6.4 looks the label's interface up for it
// whether a client (a screen reader) is active or not: over thousands of
// panels, whose readings change on every tick, a third of the tick. While no
// client is active, a label given here carries the name given, which nobody
// asks for, and its new texts cost nothing of the kind. Once a client becomes
// active every such label goes without, as labels made after then are left,
// and each new text is told as Qt tells it.
void quietAccessibleText(QLabel *label, const QString &name);

} // namespace RoomWidgetPrivate

#endif // QUIETLABELS_P_H
