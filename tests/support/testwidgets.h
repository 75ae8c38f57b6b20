#ifndef TESTWIDGETS_H
#define TESTWIDGETS_H

#include <QString>

class QLabel;
class QWidget;

class QTimer;

namespace TestSupport {

// The prefixes of a panel's reading labels, written with escapes so that a
// wrongly decoded "°" in the panel's source cannot also hide in the expected texts.
extern const QString co2Prefix;
extern const QString tempPrefix;
extern const QString noisePrefix;

// The one label of the panel whose text starts with the prefix; null if there
// is none or more than one.
QLabel *labelStartingWith(const QWidget &panel, const QString &prefix);
// The one label whose text ends with "%"; null if there is none or more than one.
QLabel *percentLabel(const QWidget &panel);
// The panel at row of the window's column, top to bottom, as the column's
// layout holds it; null if there is none.
QWidget *panelAt(const QWidget &window, int row);

// The window's tick timer: its one QTimer child (the widgets' internal timers
// are not QTimer objects of the window); null unless there is exactly one.
QTimer *tickTimer(const QWidget &window);

// Qt's offscreen platform, on which the tests run, warns once for every window
// it shows that it cannot pass the window's size limits on; that is the
// platform, not the window. Other platforms stay silent.
void expectShowWarnings(int windows = 1);
// Shows the window and waits until it is exposed.
bool showAndWait(QWidget &window);

} // namespace TestSupport

#endif // TESTWIDGETS_H
