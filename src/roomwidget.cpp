#include "roomwidget.h"

#include "room.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Six significant digits, printf's %g rules, and never the system locale, as
// QString::arg(double, 0, 'g', -1) writes them: that is what the panel shows.
// arg goes through the locale machinery and takes several times as long as the
// rest of a refresh; std::to_chars writes the same characters for every finite
// non-zero value but one kind: a value that lies exactly halfway at the seventh
// significant digit (such as 1999.125), which to_chars rounds to even and arg
// rounds up. Those, zero (arg drops the sign of -0) and the values that are
// not finite are left to arg itself.
QString readingText(const QString &prefix, float reading)
{
    const double value = reading;
    QString text;
    text.reserve(prefix.size() + 16);
    text.append(prefix);
    if (value != 0 && std::isfinite(value)) {
        char digits[32];
        char *const last = digits + sizeof digits;
        const auto scientific
            = std::to_chars(digits, last, value, std::chars_format::scientific, 6);
        bool tie = false;
        if (scientific.ec == std::errc()) {
            const auto *exponent = static_cast<const char *>(
                std::memchr(digits, 'e', std::size_t(scientific.ptr - digits)));
            // Seven digits ending in 5 that read back as the very value: a tie.
            if (exponent && exponent > digits && exponent[-1] == '5') {
                double readBack = 0;
                const auto parsed = std::from_chars(digits, scientific.ptr, readBack);
                tie = parsed.ec == std::errc() && readBack == value;
            }
        }
        if (!tie) {
            const auto general = std::to_chars(digits, last, value, std::chars_format::general, 6);
            if (general.ec == std::errc()) {
                text.append(QLatin1String(digits, int(general.ptr - digits)));
                return text;
            }
        }
    }
    text.append(QStringLiteral("%1").arg(value, 0, 'g', -1, QLatin1Char(' ')));
    return text;
}

// Whether some part of the widget lies inside each of its ancestors, up to its
// window. In a long column of panels most are scrolled out of the view; what is
// drawn of them comes from scratch when they are scrolled back into it.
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

// Keeps a widget from asking to be repainted while it is changed. Qt keeps a
// list of the widgets to repaint and, for each of them, walks all the siblings
// above it: with thousands of panels in one column, marking every panel's
// labels costs time in the square of the number of rooms, although only the
// few in view are drawn.
class RepaintHold
{
public:
    RepaintHold(QWidget *widget, bool hold)
        : widget(widget)
        , holding(hold && !widget->testAttribute(Qt::WA_UpdatesDisabled))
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
bool setLabelText(QLabel *label, const QString &text, bool holdRepaint)
{
    if (label->text() == text)
        return false;
    RepaintHold hold(label, holdRepaint);
    label->setText(text);
    return true;
}

int widestDigit(const QFontMetrics &metrics)
{
    int width = 0;
    for (char digit = '0'; digit <= '9'; ++digit)
        width = std::max(width, metrics.horizontalAdvance(QChar(QLatin1Char(digit))));
    return width;
}

// The least widths at which the reading labels and the percentage label keep
// the same size hint for every value a tick can give them. Measuring text is
// slow and every panel uses the same two fonts, so the last answer is kept.
struct MinimumWidths
{
    int co2 = 0;
    int temp = 0;
    int noise = 0;
    int percent = 0;
};

const MinimumWidths &minimumWidths(const QFont &readingFont, const QFont &percentFont)
{
    thread_local QFont measuredReadingFont;
    thread_local QFont measuredPercentFont;
    thread_local MinimumWidths widths;
    thread_local bool measured = false;
    if (!measured || readingFont != measuredReadingFont || percentFont != measuredPercentFont) {
        // Seven digits: the longest reading in range.
        const QFontMetrics reading(readingFont);
        const int numberWidth = 7 * widestDigit(reading);
        widths.co2 = reading.horizontalAdvance(QStringLiteral("CO2  [ppm]: ")) + numberWidth;
        widths.temp = reading.horizontalAdvance(QStringLiteral("t     [°C]: ")) + numberWidth;
        widths.noise = reading.horizontalAdvance(QStringLiteral("Ruido [dB]: ")) + numberWidth;
        // "100%", the widest percentage a rule can give.
        const QFontMetrics percent(percentFont);
        widths.percent = 3 * widestDigit(percent) + percent.horizontalAdvance(QLatin1Char('%'));
        measuredReadingFont = readingFont;
        measuredPercentFont = percentFont;
        measured = true;
    }
    return widths;
}

// The panel's top layout. A label whose text changes asks Qt to lay its panel
// out again, and the panel then asks the same of the column of all panels: on
// every tick, for every room in view or not, with the text of every label
// measured anew. Almost always the new readings take exactly the room the old
// ones took. So while a refresh sets the texts, this layout only notes that
// they changed; for a panel in view it then compares the size hints of the
// labels with those it last laid them out with, and lays the panel out again
// only when one differs. A panel out of view is compared once it comes into
// view, before it is drawn; until then it keeps the geometry it has, which
// nobody sees.
class PanelLayout : public QHBoxLayout
{
public:
    void watch(const QVector<QWidget *> &widgets) { watched = widgets; }

    void holdTextChanges(bool hold) { holding = hold; }

    // Lays the panel out at once if a text changed since the last comparison
    // and changed a size hint with it.
    void applyTextChanges()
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

    // For a panel out of view, whose other texts cannot change their hints:
    // lays the panel out at once only if the hints of this one widget changed.
    void applyIfHintsChanged(const QWidget *widget)
    {
        const int index = int(watched.indexOf(const_cast<QWidget *>(widget)));
        if (!textsChanged || index < 0)
            return;
        if (laidOutHints.size() == 2 * watched.size()
            && laidOutHints.at(2 * index) == widget->sizeHint().expandedTo(widget->minimumSize())
            && laidOutHints.at(2 * index + 1)
                == widget->minimumSizeHint().expandedTo(widget->minimumSize()))
            return;
        applyTextChanges();
    }

    void invalidate() override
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

private:
    QVector<QWidget *> watched;
    // sizeHint and minimumSizeHint of each watched widget, in turn, widened to
    // its minimum size.
    QVector<QSize> laidOutHints;
    bool holding = false;
    bool textsChanged = false;
};

} // namespace

RoomWidget::RoomWidget(const room &r, QWidget *parent)
    : QWidget(parent)
{
    setMaximumHeight(120);

    nameLabel = new QLabel(r.getName());
    nameLabel->setAlignment(Qt::AlignCenter);

    co2Label = new QLabel;
    tempLabel = new QLabel;
    noiseLabel = new QLabel;

    fanBar = new QProgressBar;
    fanBar->setMinimum(0);
    fanBar->setMaximum(100);
    fanBar->setTextVisible(false);

    fanPercentLabel = new QLabel;
    fanPercentLabel->setAlignment(Qt::AlignRight);

    modButton = new QPushButton(QStringLiteral("Modificar"));
    connect(modButton, &QPushButton::clicked, this, &RoomWidget::modifyRequested);

    auto *infoLayout = new QVBoxLayout;
    infoLayout->addWidget(co2Label);
    infoLayout->addWidget(tempLabel);
    infoLayout->addWidget(noiseLabel);

    auto *fanLayout = new QHBoxLayout;
    fanLayout->addWidget(new QLabel(QStringLiteral("Velocidad del Ventilador")));
    fanLayout->addWidget(fanBar);
    fanLayout->addWidget(fanPercentLabel);
    infoLayout->addLayout(fanLayout);

    auto *mainLayout = new PanelLayout;
    mainLayout->watch({co2Label, tempLabel, noiseLabel, fanPercentLabel});
    mainLayout->addWidget(nameLabel);
    mainLayout->addLayout(infoLayout);
    // In the panel's own layout the button is shown, can be clicked, and is
    // freed with the panel.
    mainLayout->addWidget(modButton);

    // Only the family is asked for: size, weight and style follow the inherited font.
    const QStringList monospaceFonts
        = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
    QFont monoFont(
        monospaceFonts.isEmpty() ? QStringLiteral("Courier New") : monospaceFonts.first());
    monoFont.setFixedPitch(true);
    co2Label->setFont(monoFont);
    tempLabel->setFont(monoFont);
    noiseLabel->setFont(monoFont);

    // Once a tick has brought a reading into its range, it is written in at
    // most seven characters (2000, 1999.95, 39.9999). A reading label as wide
    // as the longest of them keeps the same size hint from one tick to the
    // next, so that a new reading does not lay the panel out again. The labels
    // stand in a column at least as wide as the fan's row, which is wider than
    // that, so they take the same room as before.
    const MinimumWidths &widths = minimumWidths(co2Label->font(), fanPercentLabel->font());
    co2Label->setMinimumWidth(widths.co2);
    tempLabel->setMinimumWidth(widths.temp);
    noiseLabel->setMinimumWidth(widths.noise);
    // The same for the fan's percentage: as wide as "100%", its hint stays the
    // same whatever the rules do to the fan, and the bar beside it keeps its
    // width instead of shifting by a digit as the fan crosses 10 and 100.
    fanPercentLabel->setMinimumWidth(widths.percent);

    // Installing the layout makes the panel the parent of every widget in it.
    setLayout(mainLayout);
    // Set once the label has its parent: a widget with a style sheet of its own
    // is polished again by Qt's style-sheet code whenever it changes parent,
    // which took a quarter of the time of building a panel.
    nameLabel->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold;"));
    // A name of a few hundred characters would widen the whole column and push
    // every panel's button out of the window: such a name wraps within the
    // width of some two dozen characters, and what still does not fit is cut,
    // with the whole name in the tool tip. Other names are laid out as ever.
    QFont nameFont = nameLabel->font();
    nameFont.setPixelSize(24);
    nameFont.setBold(true);
    const QFontMetrics nameMetrics(nameFont);
    const int widestName = 24 * nameMetrics.averageCharWidth();
    if (nameMetrics.horizontalAdvance(r.getName()) > widestName) {
        nameLabel->setWordWrap(true);
        nameLabel->setMaximumWidth(widestName);
        nameLabel->setToolTip(r.getName());
    }

    updateDisplay(r);
}

void RoomWidget::updateDisplay(const room &r)
{
    // A panel that is not shown has nothing to repaint or lay out, and what it
    // asks for costs nothing. One that is shown holds the repaints its labels
    // and bar would ask for one by one: out of view it needs none, and in view
    // it asks for one repaint of the area they cover, since Qt's cost of a
    // repaint grows with the number of panels for every widget it is asked for.
    const bool shown = isVisible();
    const bool inView = !shown || isInView(this);
    auto *panelLayout = shown ? dynamic_cast<PanelLayout *>(layout()) : nullptr;
    if (panelLayout)
        panelLayout->holdTextChanges(true);
    QRect changed;
    const auto note = [&changed](bool change, const QWidget *widget) {
        if (change)
            changed |= widget->geometry();
    };
    // Whether a text changed that may change its label's size hint. A panel
    // out of view that grows or shrinks changes the width of the whole
    // column, and so the panels in view and the horizontal scroll bar: it is
    // compared at once. A reading of at most seven characters is narrower
    // than its label's minimum width in the fixed-pitch font, so its hint
    // stays the same; the fan's percentage changes only when a rule moves the fan.
    bool readingMayResize = false;
    const auto setReading = [&](QLabel *label, const QString &text) {
        constexpr int longestFitting = 12 + 7;
        const int oldSize = label->text().size();
        const bool change = setLabelText(label, text, shown);
        if (change && (oldSize > longestFitting || text.size() > longestFitting))
            readingMayResize = true;
        note(change, label);
    };

    // The prefixes are all 12 characters long, so in the fixed-pitch font the
    // numbers start in one column.
    setReading(co2Label, readingText(QStringLiteral("CO2  [ppm]: "), r.getCO2()));
    setReading(tempLabel, readingText(QStringLiteral("t     [°C]: "), r.getTemp()));
    setReading(noiseLabel, readingText(QStringLiteral("Ruido [dB]: "), r.getNoise()));
    // A value outside 0..100 leaves the bar as it was; the label shows it all
    // the same. The bar would repaint itself at once, in the middle of the
    // tick, whenever its value moves far enough.
    {
        const int shownValue = fanBar->value();
        {
            RepaintHold hold(fanBar, shown);
            fanBar->setValue(r.getFanPercent());
        }
        note(fanBar->value() != shownValue, fanBar);
    }
    // What "%1%" with arg(int) writes: the decimal digits, a minus sign if
    // negative, and the percent sign. Up to four characters ("100%", "-99%")
    // fit the label's minimum width, so only a longer text, read from the room
    // file, can change the label's hint.
    constexpr int longestFittingPercent = 4;
    const qsizetype oldPercentSize = fanPercentLabel->text().size();
    const QString percentText = QString::number(r.getFanPercent()) + QLatin1Char('%');
    const bool percentChanged = setLabelText(fanPercentLabel, percentText, shown);
    const bool percentMayResize = percentChanged
        && (oldPercentSize > longestFittingPercent || percentText.size() > longestFittingPercent);
    note(percentChanged, fanPercentLabel);

    if (panelLayout) {
        panelLayout->holdTextChanges(false);
        if (inView && !changed.isEmpty())
            update(changed);
        if (inView || readingMayResize)
            panelLayout->applyTextChanges();
        else if (percentMayResize)
            panelLayout->applyIfHintsChanged(fanPercentLabel);
    }
}
