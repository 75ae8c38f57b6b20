#include "roomwidget.h"

#include "co2alarm.h"
#include "co2bandcolor.h"
#include "contrast.h"

#include "panellayout_p.h"
#include "quietlabels_p.h"
#include "readingformat_p.h"
#include "readingsstatus.h"
#include "repainthold_p.h"
#include "room.h"

#include <QFontDatabase>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QToolTip>
#include <QVBoxLayout>

using namespace RoomWidgetPrivate;

namespace {

// The word beside an unknown reading, so that the reasons are told apart at a glance.
QString unknownWord(ReadingState state)
{
    return isKnown(state) ? QString() : readingStateWord(state);
}

// The frame of a panel whose readings are unknown; none while they are known.
QColor frameColor(ReadingState state)
{
    switch (state) {
    case ReadingState::Simulated:
    case ReadingState::Measured:
        break;
    case ReadingState::NoReadingYet:
        return QColor(0x90, 0x90, 0x90);
    case ReadingState::Stale:
        return QColor(0xd0, 0x8a, 0x00);
    case ReadingState::Undated:
        return QColor(0x9a, 0x6a, 0xb0);
    case ReadingState::SensorOffline:
        return QColor(0xc0, 0x30, 0x30);
    case ReadingState::Disconnected:
        return QColor(0x40, 0x60, 0xc0);
    }
    return {};
}

enum AlarmLook : quint8 { AlarmOn = 1, AlarmAcknowledged = 2, AlarmNoData = 4 };

// Unlike any frame of the readings' states, and darker than the bad band's red.
const QColor alarmColor(0xb0, 0x00, 0x58);

bool fitsInLines(const QString &text, const QFontMetrics &metrics, int width, int lines)
{
    const QRect needed = metrics.boundingRect(QRect(0, 0, width, 1 << 20),
        Qt::AlignCenter | Qt::TextWordWrap, text);
    return needed.width() <= width && needed.height() <= lines * metrics.lineSpacing();
}

// text, or as much of its beginning and its end as fits in the lines with an
// ellipsis between them, wrapped as a word-wrapped label wraps it.
QString elidedInTheMiddle(const QString &text, const QFontMetrics &metrics, int width, int lines)
{
    if (fitsInLines(text, metrics, width, lines))
        return text;
    const auto kept = [&text](qsizetype characters) {
        qsizetype head = (characters + 1) / 2;
        qsizetype tail = characters - head;
        // Never half of a character written as two UTF-16 units.
        if (head > 0 && text.at(head - 1).isHighSurrogate())
            --head;
        if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
            --tail;
        return text.left(head).trimmed() + QChar(0x2026) + text.right(tail).trimmed();
    };
    // The longest that fits: the tests fit or not in the order of the length.
    qsizetype fits = 0;
    qsizetype tooLong = text.size();
    while (tooLong - fits > 1) {
        const qsizetype middle = (fits + tooLong) / 2;
        if (fitsInLines(kept(middle), metrics, width, lines))
            fits = middle;
        else
            tooLong = middle;
    }
    return kept(fits);
}

QString unknownText(const QString &prefix, ReadingState state)
{
    return prefix + QStringLiteral("— ") + unknownWord(state);
}

} // namespace

RoomWidget::RoomWidget(const room &r, QWidget *parent)
    : QWidget(parent)
    , co2LabelBand(Co2Band::None)
    , co2State(ReadingState::Simulated)
    , tempState(ReadingState::Simulated)
    , noiseState(ReadingState::Simulated)
    , frameState(ReadingState::Simulated)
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

    // A greyed reading says it is unknown, and must still be read: the
    // style's disabled grey is often too faint on the window's background.
    readingPalette = co2Label->palette();
    readingPalette.setColor(QPalette::Disabled, QPalette::WindowText,
        readableOn(readingPalette.color(QPalette::Disabled, QPalette::WindowText),
            readingPalette.color(QPalette::Window)));
    for (QLabel *label : {co2Label, tempLabel, noiseLabel})
        label->setPalette(readingPalette);

    // Once a tick has brought a reading into its range, it is written in at
    // most longestReadingInRange characters (0.000123457, 1999.95). A reading
    // label as wide as the longest of them keeps the same size hint from one
    // tick to the next, so that a new reading does not lay the panel out
    // again. The labels stand in a column at least as wide as the fan's row,
    // which is wider than that, so they take the same room as before.
    const PanelMetrics &metrics = panelMetrics(co2Label->font(), fanPercentLabel->font());
    co2Label->setMinimumWidth(metrics.co2);
    tempLabel->setMinimumWidth(metrics.temp);
    noiseLabel->setMinimumWidth(metrics.noise);
    // The same for the fan's percentage: as wide as the widest of "0%" to
    // "100%", its hint stays the same whatever the rules do to the fan, and
    // the bar beside it keeps its width instead of shifting by a digit as the
    // fan crosses 10 and 100.
    fanPercentLabel->setMinimumWidth(metrics.percent);
    panelLayout->setMetrics(metrics);
    // The labels whose texts change on every tick.
    quietAccessibleText(co2Label, co2Prefix().trimmed());
    quietAccessibleText(tempLabel, tempPrefix().trimmed());
    quietAccessibleText(noiseLabel, noisePrefix().trimmed());
    quietAccessibleText(fanPercentLabel, QStringLiteral("Velocidad del Ventilador"));

    // Installing the layout makes the panel the parent of every widget in it.
    setLayout(panelLayout);
    // Set once the label has its parent: a widget with a style sheet of its own
    // is polished again by Qt's style-sheet code whenever it changes parent.
    nameLabel->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold;"));
    // A name of a few hundred characters would widen the whole column and push
    // every panel's button out of the window: such a name wraps within the
    // width of some two dozen characters, in two lines at most, and what still
    // does not fit is left out of its middle, with the whole name in the tool
    // tip. Rooms are told apart by how their names end as often as by how they
    // begin ("… 10", "… 20"), so both ends stay. Other names are laid out as ever.
    QFont nameFont = nameLabel->font();
    nameFont.setPixelSize(24);
    nameFont.setBold(true);
    const QFontMetrics nameMetrics(nameFont);
    const int widestName = 24 * nameMetrics.averageCharWidth();
    if (nameMetrics.horizontalAdvance(r.getName()) > widestName) {
        nameLabel->setWordWrap(true);
        nameLabel->setMaximumWidth(widestName);
        nameLabel->setText(elidedInTheMiddle(r.getName(), nameMetrics, widestName, 2));
        nameLabel->setToolTip(r.getName());
    }

    updateDisplay(r);
}

void RoomWidget::updateDisplay(const room &r)
{
    // A panel that is not shown has nothing to repaint or lay out, and what it
    // asks for costs nothing. One that is shown holds the repaints its labels
    // and bar would ask for one by one: out of view it needs none, and in view
    // it asks for one repaint of the parts that changed, since Qt's cost of a
    // repaint grows with the number of panels for every widget it is asked for.
    const bool shown = isVisible();
    const bool inView = !shown || isInView(this);
    if (shown)
        panelLayout->holdTextChanges(true);
    const PanelMetrics &metrics = panelLayout->metrics();
    // The readings' numbers stand in one column: repainted as one rectangle,
    // the gaps between the labels cost less than the bookkeeping of three.
    QRect readingsChanged;
    QRegion changed;
    // Whether a text changed in a way that may change its label's size hint.
    // A panel in view or not that grows or shrinks changes the width of the
    // whole column, and so the panels in view and the horizontal scroll bar:
    // it is compared at once. Any other change leaves the layout as it is.
    bool readingMayResize = false;
    const auto setReading = [&](QLabel *label, QString &shownText, const QString &text) {
        const QString oldText = shownText;
        if (!setLabelText(label, oldText, text, shown))
            return;
        shownText = text;
        if (!keepsReadingHint(metrics, oldText) || !keepsReadingHint(metrics, text))
            readingMayResize = true;
        if (inView)
            readingsChanged
                |= changedReadingArea(label, metrics, oldText, text).translated(label->pos());
    };

    const auto text = [](const QString &prefix, ReadingState state, float reading) {
        return isKnown(state) ? readingText(prefix, reading) : unknownText(prefix, state);
    };
    setReading(co2Label, co2Text, text(co2Prefix(), co2State, r.getCO2()));
    setReading(tempLabel, tempText, text(tempPrefix(), tempState, r.getTemp()));
    setReading(noiseLabel, noiseText, text(noisePrefix(), noiseState, r.getNoise()));
    changed += readingsChanged;
    // The CO2 reading in its band's colour, set through the palette and only
    // when the band changes: a style sheet of its own would cost the label a
    // polish on every change, and a new palette a repaint. An unknown value
    // has no band: a colour would say the air is good or bad.
    const Co2Band band = isKnown(co2State) ? co2Band(r.getCO2()) : Co2Band::None;
    if (band != co2LabelBand) {
        co2LabelBand = band;
        {
            RepaintHold hold(co2Label, shown);
            if (band == Co2Band::None) {
                co2Label->setPalette(readingPalette);
            } else {
                QPalette palette = readingPalette;
                palette.setColor(QPalette::WindowText,
                    readableOn(co2BandColor(band), readingPalette.color(QPalette::Window)));
                co2Label->setPalette(palette);
            }
        }
        // Named too, for whoever cannot tell the colours apart; drawn only when asked for.
        if (isKnown(co2State))
            co2Label->setToolTip(co2BandDescription(band));
        if (inView)
            changed += co2Label->geometry();
    }
    // A value outside 0..100 leaves the bar as it was; the label shows it all
    // the same. The bar would repaint itself at once, in the middle of the
    // tick, whenever its value moves far enough.
    {
        const int shownValue = fanBar->value();
        {
            RepaintHold hold(fanBar, shown);
            fanBar->setValue(r.getFanPercent());
        }
        if (inView && fanBar->value() != shownValue)
            changed += changedBarArea(fanBar, shownValue).translated(fanBar->pos());
    }
    // What "%1%" with arg(int) writes: the decimal digits, a minus sign if
    // negative, and the percent sign.
    const QString oldPercentText = shownPercentText;
    const QString percentText = QString::number(r.getFanPercent()) + QLatin1Char('%');
    const bool percentChanged = setLabelText(fanPercentLabel, oldPercentText, percentText, shown);
    if (percentChanged)
        shownPercentText = percentText;
    const bool percentMayResize
        = percentChanged && (!keepsPercentHint(oldPercentText) || !keepsPercentHint(percentText));
    if (inView && percentChanged)
        changed += fanPercentLabel->geometry();

    if (shown) {
        panelLayout->holdTextChanges(false);
        if (!changed.isEmpty())
            update(changed);
        if (readingMayResize)
            panelLayout->applyTextChanges();
        else if (percentMayResize)
            panelLayout->applyIfHintsChanged(fanPercentLabel);
        panelLayout->keepLayout();
    }
}

void RoomWidget::setFanNote(const QString &note)
{
    // A tool tip is drawn only when asked for: setting it repaints nothing.
    fanBar->setToolTip(note);
    fanPercentLabel->setToolTip(note);
}

void RoomWidget::setFanReason(std::function<QString()> reason)
{
    const bool watching = bool(fanReason);
    fanReason = std::move(reason);
    if (!watching && fanReason) {
        fanBar->installEventFilter(this);
        fanPercentLabel->installEventFilter(this);
    }
}

bool RoomWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip || !fanReason
        || (watched != fanBar && watched != fanPercentLabel))
        return QWidget::eventFilter(watched, event);
    const auto *help = static_cast<QHelpEvent *>(event);
    auto *widget = static_cast<QWidget *>(watched);
    const QString note = widget->toolTip();
    const QString reason = fanReason();
    const QString text = note.isEmpty() ? reason
        : reason.isEmpty()              ? note
                                        : note + QLatin1Char('\n') + reason;
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, widget);
    return true;
}

void RoomWidget::setReadingsStatus(const ReadingsStatus &status)
{
    // As in updateDisplay: the labels' own repaints are held, and a panel in
    // view asks once for the area they cover.
    const bool shown = isVisible();
    const bool inView = shown && isInView(this);
    QRect changed;
    bool mayResize = false;
    const auto show = [&](QLabel *label, QString &shownText, ReadingState &shownState,
                          ReadingState state, const QString &prefix, const QString &reason) {
        const bool known = isKnown(state);
        // A known CO2 reading's tip names its band.
        const QString knownTip
            = label == co2Label ? co2BandDescription(co2LabelBand) : QString();
        const QString toolTip = known ? knownTip : reason;
        if (shownState == state && label->isEnabled() == known && label->toolTip() == toolTip)
            return;
        shownState = state;
        {
            RepaintHold hold(label, shown);
            label->setEnabled(known);
        }
        label->setToolTip(toolTip);
        // Known again, it is written by the next updateDisplay, which has its value.
        if (!known) {
            const QString newText = unknownText(prefix, state);
            if (setLabelText(label, shownText, newText, shown)) {
                shownText = newText;
                mayResize = true;
            }
        }
        changed |= label->geometry();
    };
    show(co2Label, co2Text, co2State, status.co2, co2Prefix(), status.co2Reason);
    show(tempLabel, tempText, tempState, status.temperature, tempPrefix(), status.temperatureReason);
    show(noiseLabel, noiseText, noiseState, status.noise, noisePrefix(), status.noiseReason);
    if (!isKnown(co2State) && co2LabelBand != Co2Band::None) {
        co2LabelBand = Co2Band::None;
        RepaintHold hold(co2Label, shown);
        co2Label->setPalette(readingPalette);
    }
    const ReadingState room = status.roomState();
    const bool frameChanged = room != frameState;
    frameState = room;
    if (shown && mayResize)
        panelLayout->applyTextChanges();
    if (!inView)
        return;
    if (frameChanged)
        update();
    else if (!changed.isEmpty())
        update(changed);
}

void RoomWidget::setAlarm(const Co2Alarm &alarm, float thresholdPpm)
{
    const quint8 look = !alarm.isOn() ? 0
                                      : quint8(AlarmOn | (alarm.acknowledged() ? AlarmAcknowledged : 0)
                                            | (alarm.noData ? AlarmNoData : 0));
    const qint64 since = alarm.since.isValid() ? alarm.since.toMSecsSinceEpoch() : 0;
    const qint64 acknowledged = alarm.acknowledged() ? alarm.acknowledgedAt.toMSecsSinceEpoch() : 0;
    if (look == alarmLook && since == tipSince && acknowledged == tipAcknowledged
        && alarm.peak == tipPeak && thresholdPpm == tipThreshold)
        return;
    tipSince = since;
    tipAcknowledged = acknowledged;
    tipPeak = alarm.peak;
    tipThreshold = thresholdPpm;
    // A tool tip is drawn only when asked for: setting it repaints nothing.
    setToolTip(look ? co2AlarmToolTip(alarm, thresholdPpm, AlarmTimes::HourOnly,
                        QStringLiteral("menú del botón derecho"))
                    : QString());
    if (look == alarmLook)
        return;
    alarmLook = look;
    if (isVisible() && isInView(this))
        update();
}

void RoomWidget::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    const QColor color = frameColor(frameState);
    if (!color.isValid() && !alarmLook)
        return;
    QPainter painter(this);
    painter.setBrush(Qt::NoBrush);
    if (color.isValid()) {
        // A frame a glance tells apart: grey before any reading, amber when
        // old, red with the sensor off, blue without the broker.
        painter.setPen(QPen(color, 3));
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    }
    if (!alarmLook)
        return;
    // Inside the readings' frame, so that both show: the air is bad, and
    // (dashed) nothing says now whether it still is.
    painter.setPen(QPen(alarmColor, 3, (alarmLook & AlarmNoData) ? Qt::DashLine : Qt::SolidLine));
    painter.drawRect(rect().adjusted(4, 4, -5, -5));
    // A warning sign in the top right corner, hollow once acknowledged.
    const qreal size = 16;
    const QPointF corner(width() - 8 - size, 8);
    QPainterPath sign;
    sign.moveTo(corner + QPointF(size / 2, 0));
    sign.lineTo(corner + QPointF(size, size));
    sign.lineTo(corner + QPointF(0, size));
    sign.closeSubpath();
    painter.setRenderHint(QPainter::Antialiasing);
    const bool acknowledged = alarmLook & AlarmAcknowledged;
    painter.setPen(QPen(alarmColor, 2));
    painter.setBrush(acknowledged ? QBrush(Qt::NoBrush) : QBrush(alarmColor));
    painter.drawPath(sign);
    painter.setPen(QPen(acknowledged ? alarmColor : QColor(Qt::white), 2));
    painter.drawLine(corner + QPointF(size / 2, size * 0.35), corner + QPointF(size / 2, size * 0.7));
    painter.drawPoint(corner + QPointF(size / 2, size * 0.85));
}
