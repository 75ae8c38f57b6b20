#include "roomwidget.h"

#include "panellayout_p.h"
#include "readingformat_p.h"
#include "repainthold_p.h"
#include "room.h"

#include <QFontDatabase>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace RoomWidgetPrivate;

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

    panelLayout = new PanelLayout;
    panelLayout->watch({co2Label, tempLabel, noiseLabel, fanPercentLabel});
    panelLayout->addWidget(nameLabel);
    panelLayout->addLayout(infoLayout);
    // In the panel's own layout the button is shown, can be clicked, and is
    // freed with the panel.
    panelLayout->addWidget(modButton);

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
    setLayout(panelLayout);
    // Set once the label has its parent: a widget with a style sheet of its own
    // is polished again by Qt's style-sheet code whenever it changes parent.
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
    if (shown)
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
        const qsizetype oldSize = label->text().size();
        const bool change = setLabelText(label, text, shown);
        if (change && (oldSize > longestFitting || text.size() > longestFitting))
            readingMayResize = true;
        note(change, label);
    };

    setReading(co2Label, readingText(co2Prefix(), r.getCO2()));
    setReading(tempLabel, readingText(tempPrefix(), r.getTemp()));
    setReading(noiseLabel, readingText(noisePrefix(), r.getNoise()));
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

    if (shown) {
        panelLayout->holdTextChanges(false);
        if (inView && !changed.isEmpty())
            update(changed);
        if (inView || readingMayResize)
            panelLayout->applyTextChanges();
        else if (percentMayResize)
            panelLayout->applyIfHintsChanged(fanPercentLabel);
    }
}

void RoomWidget::layOutPanelsComingIntoView(QScrollArea *area)
{
    // The panels that scrolling or a taller view brings into view are laid out
    // as soon as the content has moved, before they are drawn.
    const auto layOutPanelsInView = [area] {
        const QWidget *content = area->widget();
        if (!content)
            return;
        const auto panels
            = content->findChildren<RoomWidget *>(QString(), Qt::FindDirectChildrenOnly);
        for (RoomWidget *panel : panels) {
            if (panel->isVisible() && isInView(panel))
                panel->panelLayout->applyTextChanges();
        }
    };
    const QScrollBar *scrollBar = area->verticalScrollBar();
    connect(scrollBar, &QScrollBar::valueChanged, area, layOutPanelsInView);
    connect(scrollBar, &QScrollBar::rangeChanged, area, layOutPanelsInView);
}
