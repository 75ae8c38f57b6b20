#include "roomwidget.h"

#include "room.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Six significant digits, printf's %g rules, and never the system locale:
// the plain %1 placeholder always writes a full stop.
QString readingText(const QString &templateText, float reading)
{
    return templateText.arg(double(reading), 0, 'g', -1, QLatin1Char(' '));
}

} // namespace

RoomWidget::RoomWidget(const room &r, QWidget *parent)
    : QWidget(parent)
{
    setMaximumHeight(120);

    nameLabel = new QLabel(r.getName());
    nameLabel->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: bold;"));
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

    auto *mainLayout = new QHBoxLayout;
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

    // Installing the layout makes the panel the parent of every widget in it.
    setLayout(mainLayout);

    updateDisplay(r);
}

void RoomWidget::updateDisplay(const room &r)
{
    // The prefixes are all 12 characters long, so in the fixed-pitch font the
    // numbers start in one column.
    co2Label->setText(readingText(QStringLiteral("CO2  [ppm]: %1"), r.getCO2()));
    tempLabel->setText(readingText(QStringLiteral("t     [°C]: %1"), r.getTemp()));
    noiseLabel->setText(readingText(QStringLiteral("Ruido [dB]: %1"), r.getNoise()));
    // A value outside 0..100 leaves the bar as it was; the label shows it all the same.
    fanBar->setValue(r.getFanPercent());
    fanPercentLabel->setText(QStringLiteral("%1%").arg(r.getFanPercent()));
}
