/*
 * Narrows a repaint to the columns that a new reading or bar value can alter, and falls back to
 * the whole widget when direction, text or style breaks the geometry this relies on. Both results
 * are clipped to the widget.
 */
#include "repainthold_p.h"

#include "panellayout_p.h"

#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace RoomWidgetPrivate {

QRect changedReadingArea(
    const QLabel *label, const PanelMetrics &metrics, QStringView oldText, QStringView newText)
{
    if (label->layoutDirection() != Qt::LeftToRight || !keepsReadingHint(metrics, oldText)
        || !keepsReadingHint(metrics, newText))
        return label->rect();
    return QRect(metrics.numberLeft, 0, metrics.numberRight - metrics.numberLeft, label->height())
        & label->rect();
}

QRect changedBarArea(const QProgressBar *bar, int oldValue)
{
    // The bar must already hold its new value here; only the old one is passed in.
    const int newValue = bar->value();
    if (bar->orientation() != Qt::Horizontal || bar->invertedAppearance()
        || bar->layoutDirection() != Qt::LeftToRight || bar->minimum() >= bar->maximum()
        || bar->style()->name().compare(QLatin1String("fusion"), Qt::CaseInsensitive) != 0)
        return bar->rect();

    QStyleOptionProgressBar option;
    option.initFrom(bar);
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.progress = newValue;
    option.textVisible = bar->isTextVisible();
    option.state |= QStyle::State_Horizontal;
    const QRect contents
        = bar->style()->subElementRect(QStyle::SE_ProgressBarContents, &option, bar);
    // Where the style ends the fill of a value; a value below the minimum
    // fills nothing.
    const auto fillEnd = [&](int value) {
        // In 64 bits, since steps times width can overflow an int. In a 0..100 bar with contents
        // 200 wide, 25 ends 50 pixels from their left.
        const qint64 steps = qint64(std::max(value, bar->minimum())) - bar->minimum();
        const qint64 range = std::max(qint64(1), qint64(bar->maximum()) - bar->minimum());
        return contents.left() + int(steps * contents.width() / range);
    };
    // The rounded ends and the shadow beside the fill reach a few pixels further.
    constexpr int reach = 4;
    const int left = std::min(fillEnd(oldValue), fillEnd(newValue)) - reach;
    const int right = std::max(fillEnd(oldValue), fillEnd(newValue)) + reach;
    // The right column is itself repainted, hence the 1: fills ending at 50 and 70 give 46 to 74,
    // 29 wide.
    return QRect(left, 0, right - left + 1, bar->height()) & bar->rect();
}

} // namespace RoomWidgetPrivate
