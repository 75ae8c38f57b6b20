#ifndef PANELLAYOUT_P_H
#define PANELLAYOUT_P_H

//
// Internal to the climate library: not part of the panel's interface. How a
// panel is laid out again only when a new text changes its size.
//

#include <QFont>
#include <QHBoxLayout>
#include <QSize>
#include <QVector>

namespace RoomWidgetPrivate {

// Whether some part of the widget lies inside each of its ancestors, up to its
// window. In a long column of panels most are scrolled out of the view; what is
// drawn of them comes from scratch when they are scrolled back into it.
bool isInView(const QWidget *widget);

// The least widths at which the reading labels and the percentage label keep
// the same size hint for every value a tick can give them.
struct MinimumWidths
{
    int co2 = 0;
    int temp = 0;
    int noise = 0;
    int percent = 0;
};

// Measuring text is slow and every panel uses the same two fonts, so the last
// answer is kept.
const MinimumWidths &minimumWidths(const QFont &readingFont, const QFont &percentFont);

} // namespace RoomWidgetPrivate

// The panel's top layout. A label whose text changes asks Qt to lay its panel
// out again, and the panel then asks the same of the column of all panels: on
// every tick, for every room in view or not, with the text of every label
// measured anew. Almost always the new readings take exactly the room the old
// ones took. So while a refresh sets the texts, this layout only notes that
// they changed; for a panel in view it then compares the size hints of the
// labels with those it last laid them out with, and lays the panel out again
// only when one differs. A panel out of view is compared once it comes into
// view (see RoomWidget::layOutPanelsComingIntoView), before it is drawn; until then it
// keeps the geometry it has, which nobody sees.
class PanelLayout : public QHBoxLayout
{
public:
    void watch(const QVector<QWidget *> &widgets) { watched = widgets; }

    void holdTextChanges(bool hold) { holding = hold; }

    // Lays the panel out at once if a text changed since the last comparison
    // and changed a size hint with it.
    void applyTextChanges();

    // For a panel out of view, whose other texts cannot change their hints:
    // lays the panel out at once only if the hints of this one widget changed.
    void applyIfHintsChanged(const QWidget *widget);

    void invalidate() override;

private:
    QVector<QWidget *> watched;
    // sizeHint and minimumSizeHint of each watched widget, in turn, widened to
    // its minimum size.
    QVector<QSize> laidOutHints;
    bool holding = false;
    bool textsChanged = false;
};

#endif // PANELLAYOUT_P_H
