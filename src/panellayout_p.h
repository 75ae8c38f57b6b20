#ifndef PANELLAYOUT_P_H
#define PANELLAYOUT_P_H

//
// Internal to the climate library: not part of the panel's interface. How a
// panel is laid out again only when a new text changes its size.
//

#include <QFont>
#include <QHBoxLayout>
#include <QSize>
#include <QStringView>
#include <QVector>

namespace RoomWidgetPrivate {

// Whether some part of the widget lies inside each of its ancestors, up to its
// window. In a long column of panels most are scrolled out of the view; what is
// drawn of them comes from scratch when they are scrolled back into it.
bool isInView(const QWidget *widget);

// What the panel's two fonts give: the least widths at which the reading
// labels and the percentage label keep the same size hint for every value a
// tick can give them, and where a reading's number is drawn.
struct PanelMetrics
{
    int co2 = 0;
    int temp = 0;
    int noise = 0;
    int percent = 0;
    // Whether every character of the reading font is as wide as any other, so
    // that a reading's length tells its width.
    bool readingsFixedPitch = false;
    // In a reading label laid out from left to right: the columns within which
    // a change of its number, of at most longestReadingInRange characters, can
    // change a pixel.
    int numberLeft = 0;
    int numberRight = 0;
};

// Measuring text is slow and every panel uses the same two fonts, so the last
// answer is kept.
const PanelMetrics &panelMetrics(const QFont &readingFont, const QFont &percentFont);

// Whether a label with this text has the size hint of its minimum width: a
// reading in range in a fixed-pitch font, or a percentage from 0 to 100.
bool keepsReadingHint(const PanelMetrics &metrics, QStringView text);
bool keepsPercentHint(QStringView text);

} // namespace RoomWidgetPrivate

// The panel's top layout. A label whose text changes asks Qt to lay its panel
// out again, and the panel then asks the same of the column of all panels: on
// every tick, for every room in view or not, with the text of every label
// measured anew. Almost always the new readings take exactly the room the old
// ones took. So while a refresh sets the texts, this layout only notes that
// they changed; the panel then tells it whether a text may have changed a size
// hint, and only then does it compare the hints with those it last laid the
// panel out with, and lay the panel out again if one differs.
class PanelLayout : public QHBoxLayout
{
public:
    void watch(const QVector<QWidget *> &widgets) { watched = widgets; }

    void holdTextChanges(bool hold) { holding = hold; }

    // What the panel's fonts gave when it was built; kept here, since comparing
    // fonts on every refresh is slower than the rest of it.
    void setMetrics(const RoomWidgetPrivate::PanelMetrics &metrics) { measured = metrics; }
    const RoomWidgetPrivate::PanelMetrics &metrics() const { return measured; }

    // Lays the panel out at once if a text changed since the last comparison
    // and changed a size hint with it.
    void applyTextChanges();

    // When the other texts cannot have changed their hints: lays the panel out
    // at once only if the hints of this one widget changed.
    void applyIfHintsChanged(const QWidget *widget);

    // The texts changed, but none in a way that changes its hint.
    void keepLayout() { textsChanged = false; }

    void invalidate() override;

private:
    RoomWidgetPrivate::PanelMetrics measured;
    QVector<QWidget *> watched;
    // sizeHint and minimumSizeHint of each watched widget, in turn, widened to
    // its minimum size.
    QVector<QSize> laidOutHints;
    bool holding = false;
    bool textsChanged = false;
};

#endif // PANELLAYOUT_P_H
