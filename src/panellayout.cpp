#include "panellayout_p.h"

#include "readingformat_p.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

#include <algorithm>
#include <cmath>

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

// The width a label with only its font set asks for to show the text.
int hintWidth(QLabel &label, const QString &text)
{
    label.setText(text);
    return label.sizeHint().width();
}

} // namespace

const PanelMetrics &panelMetrics(const QFont &readingFont, const QFont &percentFont)
{
    // Panels are built on the GUI thread only.
    static QFont measuredReadingFont;
    static QFont measuredPercentFont;
    static PanelMetrics metrics;
    static bool measured = false;
    if (measured && readingFont == measuredReadingFont && percentFont == measuredPercentFont)
        return metrics;

    // A reading in range as wide as one can be: its longest length in the
    // widest of the characters it can be written with.
    const QFontMetricsF reading(readingFont);
    QChar widest = QLatin1Char('0');
    qreal widestAdvance = 0;
    for (const char character : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '.', 'e', '-'}) {
        const qreal advance = reading.horizontalAdvance(QLatin1Char(character));
        if (advance > widestAdvance) {
            widest = QLatin1Char(character);
            widestAdvance = advance;
        }
    }
    const QString number(longestReadingInRange, widest);
    QLabel readingLabel;
    readingLabel.setFont(readingFont);
    metrics.co2 = hintWidth(readingLabel, co2Prefix() + number);
    metrics.temp = hintWidth(readingLabel, tempPrefix() + number);
    metrics.noise = hintWidth(readingLabel, noisePrefix() + number);
    metrics.readingsFixedPitch = QFontInfo(readingFont).fixedPitch();
    // Each prefix ends in a space, where a glyph of the number may reach into;
    // one more character and a pixel beyond the widest reading for its last glyph.
    qreal numberStart = reading.horizontalAdvance(co2Prefix().chopped(1));
    for (const QString &prefix : {tempPrefix(), noisePrefix()})
        numberStart = std::min(numberStart, reading.horizontalAdvance(prefix.chopped(1)));
    metrics.numberLeft = int(std::floor(numberStart)) - 1;
    metrics.numberRight
        = std::max({metrics.co2, metrics.temp, metrics.noise}) + int(std::ceil(widestAdvance)) + 1;

    // The widest percentage a rule can give, as the label measures it.
    const QFontMetrics percent(percentFont);
    metrics.percent = 3 * widestDigit(percent) + percent.horizontalAdvance(QLatin1Char('%'));
    QLabel percentLabel;
    percentLabel.setFont(percentFont);
    for (int value = 0; value <= 100; ++value) {
        metrics.percent = std::max(
            metrics.percent, hintWidth(percentLabel, QString::number(value) + QLatin1Char('%')));
    }

    measuredReadingFont = readingFont;
    measuredPercentFont = percentFont;
    measured = true;
    return metrics;
}

bool keepsReadingHint(const PanelMetrics &metrics, QStringView text)
{
    // In a fixed-pitch font no text of that length is wider than the widest one.
    return metrics.readingsFixedPitch && text.size() <= readingPrefixLength + longestReadingInRange;
}

bool keepsPercentHint(QStringView text)
{
    if (text.size() < 2 || text.size() > 4 || !text.endsWith(QLatin1Char('%')))
        return false;
    const QStringView digits = text.chopped(1);
    for (const QChar character : digits) {
        if (character < QLatin1Char('0') || character > QLatin1Char('9'))
            return false;
    }
    return digits.toInt() <= 100;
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
