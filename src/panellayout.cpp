#include "panellayout_p.h"

#include "readingformat_p.h"

#include <QFontMetrics>
#include <QWidget>

#include <algorithm>

namespace RoomWidgetPrivate {

bool isInView(const QWidget *widget)
{
    QRect area = widget->rect();
    while (!widget->isWindow()) {
        const QWidget *parent = widget->parentWidget();
        if (!parent)
            break;
        area.translate(widget->pos());
        area &= parent->rect();
        if (area.isEmpty())
            return false;
        widget = parent;
    }
    return true;
}

namespace {

int widestDigit(const QFontMetrics &metrics)
{
    int width = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        width = std::max(width, metrics.horizontalAdvance(QChar(QLatin1Char(digit))));
    return width;
}

} // namespace

const MinimumWidths &minimumWidths(const QFont &readingFont, const QFont &percentFont)
{
    // Panels are built on the GUI thread only.
    static QFont measuredReadingFont;
    static QFont measuredPercentFont;
    static MinimumWidths widths;
    static bool measured = false;
    if (!measured || readingFont != measuredReadingFont || percentFont != measuredPercentFont) {
        // Seven digits: the longest reading in range.
        const QFontMetrics reading(readingFont);
        const int numberWidth = 7 * widestDigit(reading);
        widths.co2 = reading.horizontalAdvance(co2Prefix()) + numberWidth;
        widths.temp = reading.horizontalAdvance(tempPrefix()) + numberWidth;
        widths.noise = reading.horizontalAdvance(noisePrefix()) + numberWidth;
        // "100%", the widest percentage a rule can give.
        const QFontMetrics percent(percentFont);
        widths.percent = 3 * widestDigit(percent) + percent.horizontalAdvance(QLatin1Char('%'));
        measuredReadingFont = readingFont;
        measuredPercentFont = percentFont;
        measured = true;
    }
    return widths;
}

} // namespace RoomWidgetPrivate

void PanelLayout::applyTextChanges()
{
    if (!textsChanged)
        return;
    textsChanged = false;
    QVector<QSize> hints;
    hints.reserve(2 * watched.size());
    for (const QWidget *widget : std::as_const(watched)) {
        // What the layout works with: the hints widened to the minimum size.
        hints.append(widget->sizeHint().expandedTo(widget->minimumSize()));
        hints.append(widget->minimumSizeHint().expandedTo(widget->minimumSize()));
    }
    if (hints == laidOutHints)
        return;
    QHBoxLayout::invalidate();
    activate();
    laidOutHints = hints;
}

void PanelLayout::applyIfHintsChanged(const QWidget *widget)
{
    const qsizetype index = watched.indexOf(const_cast<QWidget *>(widget));
    if (!textsChanged || index < 0)
        return;
    if (laidOutHints.size() == 2 * watched.size()
        && laidOutHints.at(2 * index) == widget->sizeHint().expandedTo(widget->minimumSize())
        && laidOutHints.at(2 * index + 1)
            == widget->minimumSizeHint().expandedTo(widget->minimumSize()))
        return;
    applyTextChanges();
}

void PanelLayout::invalidate()
{
    if (holding) {
        textsChanged = true;
        return;
    }
    // Whatever lays the panel out next uses the hints of that moment, which
    // may not be the ones recorded.
    laidOutHints.clear();
    QHBoxLayout::invalidate();
}
