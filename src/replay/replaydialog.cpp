/*
 * Reads a room's recorded history, replays it through the rules being edited and lays the replayed
 * figures beside the recorded ones. start() drops whatever is under way, clears the old result and
 * asks the source for the history; replayRecorded() settles the air parameters and hands a Replay
 * to a ReplayRun, whose signals lead to showProgress() and showResult(). The work thus has two
 * phases, marked by reading and by run, and stopRun() ends either one. Every new start, cancel,
 * close or shown result goes through stopRun(), so at most one replay is live. Answers come back
 * by callback, and the reads counter tells a current one from a stale one.
 */
#include "replaydialog.h"

#include "replaychart.h"
#include "replayrun.h"

#include "co2band.h"
#include "counttext.h"
#include "fanreason.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLocale>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

constexpr qint64 msPerMinute = 60 * 1000;
constexpr qint64 secondsPerDay = 24 * 60 * 60;

// Figures as a Spanish reader writes them: a decimal comma.
QString decimal(double value, int digits = 1)
{
    // Built once, on the first call, and shared by later ones. Without the group separator 1234.5
    // reads "1234,5" and not "1.234,5".
    static const QLocale spanish = [] {
        QLocale locale(QLocale::Spanish, QLocale::Spain);
        locale.setNumberOptions(QLocale::OmitGroupSeparator);
        return locale;
    }();
    return spanish.toString(value, 'f', digits);
}

QString percentText(double value)
{
    return ReplayDialog::tr("%1 %").arg(decimal(value));
}

QString hoursText(double value)
{
    return ReplayDialog::tr("%1 h").arg(decimal(value));
}

// Whole minutes from an hour on; below it minutes, and below a minute seconds,
// so that a short history never reads as none.
QString durationText(qint64 ms)
{
    // The divisions drop the remainder: 59 999 ms reads "59 s", 3 599 999 ms "59 min", and 5 400
    // 000 ms is 90 minutes, "1 h 30 min".
    if (ms < msPerMinute)
        return ReplayDialog::tr("%1 s").arg(ms / 1000);
    const qint64 minutes = ms / msPerMinute;
    if (minutes < 60)
        return ReplayDialog::tr("%1 min").arg(minutes);
    return ReplayDialog::tr("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

// Four shares of the time, as whole percents.
QString sharesText(const std::array<double, 4> &shares)
{
    QStringList parts;
    // Each share is rounded on its own, so the four need not add up to 100: 0.333, 0.333, 0.334
    // and 0 read "33 · 33 · 33 · 0 %".
    for (const double share : shares)
        parts.append(QString::number(std::lround(share * 100)));
    return ReplayDialog::tr("%1 %").arg(parts.join(QStringLiteral(" · ")));
}

// An air change of 0 in the boxes asks for the estimate.
QDoubleSpinBox *airChangeBox(const QString &name)
{
    // Made without a parent; the dialog comes to own the box once the layout holding it is set.
    auto *box = new QDoubleSpinBox;
    box->setObjectName(name);
    box->setLocale(QLocale(QLocale::Spanish, QLocale::Spain));
    box->setRange(0, 60);
    box->setDecimals(2);
    box->setSingleStep(0.1);
    // Qt shows this text in place of the number at the minimum of the range. The minimum has to
    // stay 0, the value replayRecorded() takes as a wish for the estimate; a new box starts there.
    box->setSpecialValueText(ReplayDialog::tr("estimada"));
    box->setSuffix(ReplayDialog::tr(" ren/h"));
    return box;
}

QString windowText(const rule &r)
{
    const auto ends = ruleWindowEnds(r);
    if (!ends)
        return ReplayDialog::tr("nunca");
    return ReplayDialog::tr("%1 a %2").arg(ends->first, ends->second);
}

QLabel *plainLabel(const QString &text = QString(), bool wrapped = true)
{
    auto *label = new QLabel(text);
    // Room names and error texts end up in these labels; as plain text, an angle bracket in them
    // is shown and not taken for markup.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrapped);
    return label;
}

QLabel *cellLabel(const QString &text)
{
    return plainLabel(text, false);
}

} // namespace

// Only the name is taken from current, since the history is looked up by it; the rules tried come
// from edited, of which the dialog keeps its own copy.
ReplayDialog::ReplayDialog(
    const room &current, const room &edited, HistorySource source, QWidget *parent)
    : QDialog(parent)
    , roomName(current.getName())
    , trial(edited)
    , source(std::move(source))
{
    setWindowTitle(tr("Probar con el historial: %1").arg(roomName));

    rangeBox = new QComboBox;
    rangeBox->setObjectName(QStringLiteral("rangeBox"));
    rangeBox->addItem(tr("24 horas"), LastDay);
    rangeBox->addItem(tr("7 días"), LastWeek);

    statusLabel = plainLabel();
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    progressBar = new QProgressBar;
    progressBar->setObjectName(QStringLiteral("progressBar"));
    // showProgress() counts in thousandths. start() swaps this range for a busy bar while the
    // history is read, so whatever ends the read must set it back.
    progressBar->setRange(0, 1000);
    progressBar->setTextVisible(false);
    cancelButton = new QPushButton(tr("Cancelar"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in one of the air
    // boxes could then press this one.
    cancelButton->setAutoDefault(false);
    retryButton = new QPushButton(tr("Volver a probar"));
    retryButton->setObjectName(QStringLiteral("retryButton"));
    retryButton->setAutoDefault(false);

    chart = new ReplayChart;
    chart->setObjectName(QStringLiteral("replayChart"));

    summary = new QWidget;
    summary->setObjectName(QStringLiteral("summary"));
    summaryLayout = new QGridLayout;
    summaryLayout->setContentsMargins(0, 0, 0, 0);
    summaryLayout->setHorizontalSpacing(24);
    summary->setLayout(summaryLayout);
    ruleLabel = plainLabel();
    ruleLabel->setObjectName(QStringLiteral("ruleLabel"));

    airLabel = plainLabel();
    airLabel->setObjectName(QStringLiteral("airLabel"));
    limitsLabel = plainLabel(
        tr("Medido: el CO2, la temperatura, el ruido y el ventilador registrados, la media de "
           "cada muestra. Estimado: el CO2 con estas reglas, por un balance del aire de la "
           "sala: el CO2 que aportan las personas se deduce, cada 5 minutos, del CO2 y del "
           "ventilador registrados, y el aire que se renueva crece en línea recta del "
           "ventilador parado al 100 %. Las reglas juzgan ese CO2 estimado; la temperatura y "
           "el ruido son los registrados. Donde no se midió nada durante más de dos muestras "
           "no se prueba nada, y el ventilador y el CO2 vuelven a empezar de lo registrado. "
           "La energía del ventilador es (ventilador/100)³ por el tiempo, con la media de "
           "cada muestra para los dos ventiladores."));
    limitsLabel->setObjectName(QStringLiteral("limitsLabel"));

    achFan0Box = airChangeBox(QStringLiteral("achFan0Box"));
    achFan100Box = airChangeBox(QStringLiteral("achFan100Box"));
    outdoorBox = new QDoubleSpinBox;
    outdoorBox->setObjectName(QStringLiteral("outdoorBox"));
    outdoorBox->setLocale(QLocale(QLocale::Spanish, QLocale::Spain));
    outdoorBox->setRange(0, 1000);
    outdoorBox->setDecimals(0);
    outdoorBox->setSingleStep(10);
    outdoorBox->setSuffix(tr(" ppm"));
    outdoorBox->setValue(AirParameters::defaultOutdoorPpm);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(tr("Cerrar"));

    auto *rangeLayout = new QHBoxLayout;
    auto *rangeLabel = new QLabel(tr("&Periodo:"));
    rangeLabel->setBuddy(rangeBox);
    rangeLayout->addWidget(rangeLabel);
    rangeLayout->addWidget(rangeBox);
    rangeLayout->addStretch();

    auto *airLayout = new QHBoxLayout;
    // The ampersand in each text makes an Alt shortcut, which moves the focus to the box only
    // because the label is given it as buddy.
    for (const auto &[text, box] : {std::pair {tr("Renovación de aire, ventilador &parado:"), achFan0Box},
             std::pair {tr("al &100 %:"), achFan100Box}, std::pair {tr("CO2 &exterior:"), outdoorBox}}) {
        auto *label = new QLabel(text);
        label->setBuddy(box);
        airLayout->addWidget(label);
        airLayout->addWidget(box);
    }
    airLayout->addStretch();

    auto *progressLayout = new QHBoxLayout;
    progressLayout->addWidget(progressBar, 1);
    progressLayout->addWidget(cancelButton);
    progressLayout->addWidget(retryButton);

    auto *mainLayout = new QVBoxLayout;
    mainLayout->addLayout(rangeLayout);
    mainLayout->addLayout(airLayout);
    mainLayout->addWidget(statusLabel);
    mainLayout->addLayout(progressLayout);
    mainLayout->addWidget(chart, 1);
    mainLayout->addWidget(summary);
    mainLayout->addWidget(airLabel);
    mainLayout->addWidget(ruleLabel);
    mainLayout->addWidget(limitsLabel);
    mainLayout->addWidget(buttons);
    setLayout(mainLayout);

    // Connected only now that the box is filled: adding the first item moves the index from -1 to
    // 0, and that signal would have called start() before the other widgets existed.
    connect(rangeBox, &QComboBox::currentIndexChanged, this, [this] { start(); });
    connect(cancelButton, &QPushButton::clicked, this, &ReplayDialog::cancel);
    connect(retryButton, &QPushButton::clicked, this, &ReplayDialog::start);
    // Leaving a box unchanged replays nothing again.
    for (QDoubleSpinBox *box : {achFan0Box, achFan100Box, outdoorBox}) {
        // editingFinished also comes when the focus merely leaves the box, hence the comparison
        // with the values last replayed. Until a first history has been read airReplayed is empty,
        // which differs from any three values, so leaving a box then starts again.
        connect(box, &QDoubleSpinBox::editingFinished, this, [this] {
            if (airAsked() != airReplayed)
                start();
        });
    }
    connect(buttons, &QDialogButtonBox::rejected, this, &ReplayDialog::reject);
    // The replay stops with the dialog, however it is closed.
    connect(this, &QDialog::finished, this, &ReplayDialog::stopRun);

    // Room for the charts' lines and legends beside the summary.
    resize(sizeHint().expandedTo(QSize(858, 900)));

    // The first replay starts with the dialog's construction, over the last 24 hours, the first
    // item of the range box.
    start();
}

ReplayDialog::Range ReplayDialog::range() const
{
    return Range(rangeBox->currentData().toInt());
}

void ReplayDialog::setRange(Range range)
{
    // Setting the index it already has would emit no signal, so the same range is started by hand;
    // a different one starts through currentIndexChanged.
    const int index = rangeBox->findData(range);
    if (index == rangeBox->currentIndex())
        start();
    else
        rangeBox->setCurrentIndex(index);
}

bool ReplayDialog::isRunning() const
{
    // Covers both phases: waiting for the history, when there is no run yet, and the run itself.
    return reading || (run && run->isRunning());
}

void ReplayDialog::start()
{
    // Must come first: it makes an unanswered read stale and detaches a running replay, which
    // could otherwise still fill in the result cleared next.
    stopRun();
    clearResult();
    retryButton->hide();

    const QDateTime to = QDateTime::currentDateTimeUtc();
    // Counted back in UTC seconds, so a day is 86 400 s even when the local clocks change within
    // it.
    const QDateTime from = to.addSecs(range() == LastWeek ? -7 * secondsPerDay : -secondsPerDay);
    if (!source) {
        replayRecorded({}, to);
        return;
    }
    // The history is read elsewhere; the dialog says so until it comes.
    const quint64 read = ++reads;
    // Set, like the busy bar below, before the source is called, because a source may answer at
    // once, within the call; set afterwards, the flag would stay on with nothing left to wait for.
    reading = true;
    statusLabel->setText(tr("Leyendo el historial de «%1» en %2…").arg(roomName, rangeText()));
    // A range of 0 to 0 makes Qt draw a busy bar, as a read reports no progress.
    progressBar->setRange(0, 0);
    progressBar->show();
    cancelButton->show();
    // The answer carries the number of its read. If read 1 is pending when the range changes,
    // stopRun() raises reads to 2 and the new start to 3, so answer 1 no longer matches and is
    // dropped. The dialog is passed as the context of the answer.
    source(roomName, from, to, this, [this, read, to](const RecordedHistory &history) {
        if (read != reads)
            return;
        reading = false;
        progressBar->setRange(0, 1000);
        replayRecorded(history, to);
    });
}

void ReplayDialog::replayRecorded(RecordedHistory history, const QDateTime &to)
{
    const QString within = rangeText();
    if (!history.errorString.isEmpty()) {
        showMessage(
            tr("No se pudo leer el historial de «%1»: %2").arg(roomName, history.errorString));
        return;
    }

    // Noted only once a history has been read without error, so a failed read does not count as a
    // replay of these values.
    airReplayed = airAsked();
    const double outdoor = outdoorBox->value();
    // Has to precede the construction of the Replay, which moves the samples out of history.
    const AirChangeEstimate estimate = estimateAirChange(history.samples, outdoor);
    AirParameters air = estimate.air;
    // A box at 0 keeps the estimate, a positive one overrides it, each end on its own: with 0 and
    // 4.5 the air change with the fan stopped is estimated and that at 100 % is 4.5. An estimate
    // that was not found stays non-finite, which airText() explains.
    airEstimated = {achFan0Box->value() <= 0, achFan100Box->value() <= 0};
    if (!airEstimated.first)
        air.achFan0 = achFan0Box->value();
    if (!airEstimated.second)
        air.achFan100 = achFan100Box->value();
    decaysFound = int(estimate.decays.size());
    Replay replay(trial, std::move(history.samples), to, QTimeZone::systemTimeZone(), air);
    // Nothing to step through: no run is created, and the message takes the progress bar and the
    // cancel button away.
    if (replay.totalSteps() == 0) {
        showMessage(tr("No hay historial registrado de «%1» en %2.").arg(roomName, within));
        return;
    }

    // A child of the dialog, so it is destroyed with it if stopRun() has not disposed of it
    // before.
    run = new ReplayRun(std::move(replay), this);
    connect(run, &ReplayRun::progressed, this, &ReplayDialog::showProgress);
    connect(run, &ReplayRun::finished, this, &ReplayDialog::showResult);
    statusLabel->setText(
        tr("Probando las reglas con el historial de «%1» en %2…").arg(roomName, within));
    progressBar->setValue(0);
    progressBar->show();
    cancelButton->show();
    run->start();
}

void ReplayDialog::cancel()
{
    // A cancel that comes after the result is shown must not replace its text with the message
    // below.
    if (!isRunning())
        return;
    stopRun();
    showMessage(tr("Prueba cancelada."));
    // Shown after a cancel only; start() hides it again.
    retryButton->show();
}

void ReplayDialog::stopRun()
{
    // A read under way is forgotten: its answer is not replayed.
    if (reading) {
        // Raising the counter is what disowns the pending answer; the read itself is not
        // interrupted.
        ++reads;
        reading = false;
        progressBar->setRange(0, 1000);
    }
    if (run) {
        // Its cancelled signal is not connected here, so nothing comes back from this call.
        // Deletion is deferred because showResult() gets here from the run's own finished signal,
        // and deleting the sender while it emits would crash. Clearing the pointer at once makes
        // isRunning() false without waiting for that.
        run->cancel();
        run->deleteLater();
        run = nullptr;
    }
}

void ReplayDialog::showProgress(qint64 done, qint64 total)
{
    // Multiplied before dividing, in 64 bits: 450 of 1200 steps give 375 thousandths. A total of 0
    // counts as complete and avoids a division by zero.
    progressBar->setValue(total > 0 ? int(done * 1000 / total) : 1000);
}

void ReplayDialog::showMessage(const QString &text)
{
    // Every text put up this way ends a phase, so the progress bar and its cancel button go with
    // it; texts for work in progress are set on the label directly.
    statusLabel->setText(text);
    progressBar->hide();
    cancelButton->hide();
}

void ReplayDialog::clearResult()
{
    chart->clear();
    chart->setEnabled(false);
    summary->hide();
    ruleLabel->hide();
    airLabel->hide();
    // takeAt() hands the item over but leaves its label a child of summary, so both are deleted;
    // labels left behind would show under those of the next result.
    while (QLayoutItem *item = summaryLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

QString ReplayDialog::coverageText(const ReplayResult &result) const
{
    // Measured against the whole range asked for, not the time between first and last sample: one
    // hour of history in the 24 hours reads as 4 %.
    const qint64 rangeMs = (range() == LastWeek ? 7 : 1) * secondsPerDay * 1000;
    const qint64 coveredMs = result.steps * Replay::stepMs;
    // Rounded down, so that a range with a gap never reads as all of it.
    const qint64 percent = std::clamp<qint64>(coveredMs * 100 / rangeMs, 0, 100);
    QString text = tr("Resultado con las reglas del editor, sin guardar, sobre %1 de historial: "
                      "el %2 % de %3.")
                       .arg(durationText(coveredMs))
                       .arg(percent)
                       .arg(rangeText());
    // Each run after the first follows a gap, so three run starts mean two gaps. Time missing
    // before the first run or after the last is not counted here and shows only in the percentage.
    const qsizetype gaps = std::max<qsizetype>(result.runStarts.size() - 1, 0);
    if (gaps == 1)
        text += QLatin1Char(' ') + tr("Un tramo sin medidas entre medias no se ha probado.");
    else if (gaps > 1)
        text += QLatin1Char(' ') + tr("%1 tramos sin medidas entre medias no se han probado.").arg(gaps);
    return text;
}

QString ReplayDialog::rangeText() const
{
    return range() == LastWeek ? tr("los últimos 7 días") : tr("las últimas 24 horas");
}

QVector<double> ReplayDialog::airAsked() const
{
    // The order matters only in that both sides of the comparison with airReplayed are built here.
    return {achFan0Box->value(), achFan100Box->value(), outdoorBox->value()};
}

QString ReplayDialog::airText(const ReplayResult &result) const
{
    // There is one count of decays for both ends, so when both air changes are estimated the two
    // mentions give the same number.
    const auto origin = [this](bool estimated) {
        return estimated ? countText("ReplayDialog", "estimada de %n caída del CO2 con la sala vacía",
                             "estimada de %n caídas del CO2 con la sala vacía", decaysFound)
                         : tr("indicada");
    };
    // Without a modelled CO2 there are two cases: the air is fully known but no CO2 was measured,
    // or one or both air changes are still non-finite. In the second, the missing ends are named,
    // joined by "ni" when both are.
    if (!result.airModelled) {
        const QString then = tr("hasta entonces el CO2 es el registrado y solo se prueba el "
                                "ventilador.");
        if (result.air.isComplete())
            return tr("No se midió el CO2: sin él no se puede estimar el aire, así que %1").arg(then);
        QStringList missing;
        if (!std::isfinite(result.air.achFan0))
            missing.append(tr("con el ventilador parado"));
        if (!std::isfinite(result.air.achFan100))
            missing.append(tr("al 100 %"));
        return tr("No se sabe cuánto aire renueva la sala %1: el historial no tiene caídas del "
                  "CO2 con la sala vacía y el ventilador así. Indíquelo arriba para ver el CO2 "
                  "con estas reglas; %2")
            .arg(missing.join(tr(" ni ")), then);
    }
    QString text = tr("Aire de la sala: %1 renovaciones por hora con el ventilador parado (%2) y "
                      "%3 al 100 % (%4); CO2 exterior %5 ppm.")
                       .arg(decimal(result.air.achFan0, 2), origin(airEstimated.first),
                           decimal(result.air.achFan100, 2), origin(airEstimated.second),
                           decimal(result.air.outdoorPpm, 0));
    // A non-finite deviation means there is no figure to give, and the sentence is left out.
    if (std::isfinite(result.airRmsPpm))
        text += QLatin1Char(' ')
            + tr("Con el ventilador registrado, el modelo se aparta del CO2 medido %1 ppm de "
                 "media cuadrática: así de cerca sigue a la sala.")
                  .arg(decimal(result.airRmsPpm, 0));
    return text;
}

void ReplayDialog::showResult()
{
    // Both references point into the run. They hold until the event loop carries out the deferred
    // deletion, so they remain usable in this method even past stopRun().
    const Replay &replay = run->replay();
    const ReplayResult &result = replay.result();
    // The chart has to take the samples before hasPoints() can tell whether there is enough to
    // draw; if not, it is cleared again below.
    chart->setReplay(replay.samples(), result);
    // Too little to draw is too little to sum up.
    if (!chart->hasPoints() || result.steps * Replay::stepMs < msPerMinute) {
        showMessage(tr("Solo hay %1 de historial de «%2» en %3: muy poco para probar las reglas.")
                        .arg(durationText(result.steps * Replay::stepMs), roomName, rangeText()));
        chart->clear();
        stopRun();
        // Emitted for a history that is too short as well, so a listener learns that the replay is
        // over.
        emit replayShown();
        return;
    }
    showMessage(coverageText(result));
    chart->setEnabled(true);

    // Marks the CO2 rows only when the air was modelled; otherwise their CO2 is the recorded one.
    const QString estimated = result.airModelled ? tr(" (estimado)") : QString();
    // The names stand in the same order as the figures of values() below, eight of each; the table
    // pairs them by index, so a row added or moved here must be added or moved there.
    const QStringList rows {tr("Ventilador medio"), tr("Horas por encima del 50 %"),
        tr("Cambios de sentido del ventilador"), tr("Cambios del ventilador por hora"),
        tr("Energía del ventilador, en horas a plena marcha"),
        tr("CO2 por encima de 1000 ppm") + estimated,
        tr("Tiempo en las bandas de CO2: %1, %2, %3, %4")
                .arg(co2BandName(Co2Band::Good).toLower(), co2BandName(Co2Band::Moderate).toLower(),
                    co2BandName(Co2Band::Poor).toLower(), co2BandName(Co2Band::Bad).toLower())
            + estimated,
        tr("Categorías de EN 16798-1, CO2 sobre el exterior: I, II, III, IV") + estimated};
    const auto values = [](const ReplaySummary &s, const AirFigures &air) {
        return QStringList {percentText(s.meanFanPercent), hoursText(s.hoursAboveHalf),
            QString::number(s.directionChanges), decimal(air.fanChangesPerHour),
            hoursText(air.fanEnergyHours), tr("%1 ppm·h").arg(decimal(air.ppmHoursAbove1000, 0)),
            sharesText(air.bandShares), sharesText(air.categoryShares)};
    };
    const QStringList recorded = values(result.recorded, result.recordedAir);
    QStringList replayed = values(result.replayed, result.replayedAir);
    // Index 4 is the fan energy row. The ratio needs a recorded energy above 0; 3 h replayed
    // against 4 h recorded adds "75 %".
    if (result.recordedAir.fanEnergyHours > 0)
        replayed[4] += QLatin1Char(' ')
            + tr("(%1 % de la registrada)")
                  .arg(std::lround(100 * result.replayedAir.fanEnergyHours / result.recordedAir.fanEnergyHours));
    summaryLayout->addWidget(cellLabel(tr("Registrado")), 0, 1);
    summaryLayout->addWidget(cellLabel(tr("Con estas reglas")), 0, 2);
    // Grid row 0 holds the two headings, so figure 0 goes into grid row 1.
    for (int row = 0; row < rows.size(); ++row) {
        summaryLayout->addWidget(cellLabel(rows.at(row)), row + 1, 0);
        summaryLayout->addWidget(cellLabel(recorded.at(row)), row + 1, 1);
        summaryLayout->addWidget(cellLabel(replayed.at(row)), row + 1, 2);
    }
    // Column 3 has no cells; it takes up the spare width so that the three filled columns stay
    // together on the left.
    summaryLayout->setColumnStretch(3, 1);
    summary->show();
    airLabel->setText(airText(result));
    airLabel->show();

    QStringList lines;
    const QVector<rule> rules = trial.getRules();
    // The times and the rules are paired by position, and the loop ends with the shorter list, so
    // neither is read past its end.
    for (int i = 0; i < result.rules.size() && i < rules.size(); ++i) {
        const ReplayRuleTimes &times = result.rules.at(i);
        lines.append(tr("Regla %1 (%2): en su horario %3; pidió más ventilación %4 y menos %5.")
                         .arg(i + 1)
                         .arg(windowText(rules.at(i)), durationText(times.inWindowMs),
                             durationText(times.raisingMs), durationText(times.loweringMs)));
    }
    if (lines.isEmpty())
        lines.append(tr("La sala no tiene reglas: el ventilador se queda como estaba."));
    ruleLabel->setText(lines.join(QLatin1Char('\n')));
    ruleLabel->show();

    // Stopped before the signal, so that a slot of replayShown finds isRunning() false and may
    // start another replay.
    stopRun();
    emit replayShown();
}
