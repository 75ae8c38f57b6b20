#include "replaydialog.h"

#include "replaychart.h"
#include "replayrun.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {

constexpr qint64 msPerMinute = 60 * 1000;
constexpr qint64 secondsPerDay = 24 * 60 * 60;

QString percentText(double value)
{
    return ReplayDialog::tr("%1 %").arg(QString::number(value, 'f', 1));
}

QString hoursText(double value)
{
    return ReplayDialog::tr("%1 h").arg(QString::number(value, 'f', 1));
}

QString durationText(qint64 ms)
{
    const qint64 minutes = ms / msPerMinute;
    return ReplayDialog::tr("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
}

// A window as the rules read it: an invalid start is midnight, an invalid stop the end of the day.
QString windowText(const rule &r)
{
    if (!r.start.isValid() && !r.stop.isValid())
        return ReplayDialog::tr("nunca");
    const QString start
        = r.start.isValid() ? r.start.toString(QStringLiteral("HH:mm")) : QStringLiteral("00:00");
    const QString stop
        = r.stop.isValid() ? r.stop.toString(QStringLiteral("HH:mm")) : QStringLiteral("24:00");
    return ReplayDialog::tr("%1 a %2").arg(start, stop);
}

QLabel *plainLabel(const QString &text = QString(), bool wrapped = true)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrapped);
    return label;
}

QLabel *cellLabel(const QString &text)
{
    return plainLabel(text, false);
}

} // namespace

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
    progressBar->setRange(0, 1000);
    progressBar->setTextVisible(false);
    cancelButton = new QPushButton(tr("Cancelar"));
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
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

    limitsLabel = plainLabel(
        tr("Esto es lo que habría hecho el ventilador con las lecturas registradas, no cómo "
           "habría cambiado el aire con otro ventilador: el CO2, la temperatura y el ruido son "
           "los que hubo con el ventilador de entonces. Entre dos muestras se toman las medias "
           "de la primera; donde no se midió nada durante más de dos muestras no se prueba "
           "nada, y el ventilador vuelve a empezar del registrado. Una lectura que no se midió "
           "no hace actuar a ninguna regla. Del ventilador registrado solo se sabe cuánto "
           "marcaba en cada muestra."));
    limitsLabel->setObjectName(QStringLiteral("limitsLabel"));

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(tr("Cerrar"));

    auto *rangeLayout = new QHBoxLayout;
    auto *rangeLabel = new QLabel(tr("&Periodo:"));
    rangeLabel->setBuddy(rangeBox);
    rangeLayout->addWidget(rangeLabel);
    rangeLayout->addWidget(rangeBox);
    rangeLayout->addStretch();

    auto *progressLayout = new QHBoxLayout;
    progressLayout->addWidget(progressBar, 1);
    progressLayout->addWidget(cancelButton);
    progressLayout->addWidget(retryButton);

    auto *mainLayout = new QVBoxLayout;
    mainLayout->addLayout(rangeLayout);
    mainLayout->addWidget(statusLabel);
    mainLayout->addLayout(progressLayout);
    mainLayout->addWidget(chart, 1);
    mainLayout->addWidget(summary);
    mainLayout->addWidget(ruleLabel);
    mainLayout->addWidget(limitsLabel);
    mainLayout->addWidget(buttons);
    setLayout(mainLayout);

    connect(rangeBox, &QComboBox::currentIndexChanged, this, [this] { start(); });
    connect(cancelButton, &QPushButton::clicked, this, &ReplayDialog::cancel);
    connect(retryButton, &QPushButton::clicked, this, &ReplayDialog::start);
    connect(buttons, &QDialogButtonBox::rejected, this, &ReplayDialog::reject);
    // The replay stops with the dialog, however it is closed.
    connect(this, &QDialog::finished, this, &ReplayDialog::stopRun);

    // Room for the chart's lines and legend beside the summary.
    resize(sizeHint().expandedTo(QSize(900, 760)));

    start();
}

ReplayDialog::Range ReplayDialog::range() const
{
    return Range(rangeBox->currentData().toInt());
}

void ReplayDialog::setRange(Range range)
{
    const int index = rangeBox->findData(range);
    if (index == rangeBox->currentIndex())
        start();
    else
        rangeBox->setCurrentIndex(index);
}

bool ReplayDialog::isRunning() const
{
    return reading || (run && run->isRunning());
}

void ReplayDialog::start()
{
    stopRun();
    clearResult();
    retryButton->hide();

    const QDateTime to = QDateTime::currentDateTimeUtc();
    const QDateTime from = to.addSecs(range() == LastWeek ? -7 * secondsPerDay : -secondsPerDay);
    if (!source) {
        replayRecorded({}, to);
        return;
    }
    // The history is read elsewhere; the dialog says so until it comes.
    const quint64 read = ++reads;
    reading = true;
    statusLabel->setText(tr("Leyendo el historial de «%1» en %2…").arg(roomName, rangeText()));
    progressBar->setRange(0, 0);
    progressBar->show();
    cancelButton->show();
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

    Replay replay(trial, std::move(history.samples), to, QTimeZone::systemTimeZone());
    if (replay.totalSteps() == 0) {
        showMessage(tr("No hay historial registrado de «%1» en %2.").arg(roomName, within));
        return;
    }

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
    if (!isRunning())
        return;
    stopRun();
    showMessage(tr("Prueba cancelada."));
    retryButton->show();
}

void ReplayDialog::stopRun()
{
    // A read under way is forgotten: its answer is not replayed.
    if (reading) {
        ++reads;
        reading = false;
        progressBar->setRange(0, 1000);
    }
    if (run) {
        run->cancel();
        run->deleteLater();
        run = nullptr;
    }
}

void ReplayDialog::showProgress(qint64 done, qint64 total)
{
    progressBar->setValue(total > 0 ? int(done * 1000 / total) : 1000);
}

void ReplayDialog::showMessage(const QString &text)
{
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
    while (QLayoutItem *item = summaryLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

QString ReplayDialog::coverageText(const ReplayResult &result) const
{
    const qint64 rangeMs = (range() == LastWeek ? 7 : 1) * secondsPerDay * 1000;
    const qint64 coveredMs = result.steps * Replay::stepMs;
    // Rounded down, so that a range with a gap never reads as all of it.
    const qint64 percent = std::clamp<qint64>(coveredMs * 100 / rangeMs, 0, 100);
    QString text = tr("Resultado con las reglas del editor, sin guardar, sobre %1 de historial: "
                      "el %2 % de %3.")
                       .arg(durationText(coveredMs))
                       .arg(percent)
                       .arg(rangeText());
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

void ReplayDialog::showResult()
{
    const Replay &replay = run->replay();
    const ReplayResult &result = replay.result();
    showMessage(coverageText(result));
    chart->setReplay(replay.samples(), result);
    chart->setEnabled(true);

    const QStringList rows {tr("Ventilador medio"), tr("Horas por encima del 50 %"),
        tr("Cambios de sentido del ventilador")};
    const auto values = [](const ReplaySummary &s) {
        return QStringList {percentText(s.meanFanPercent), hoursText(s.hoursAboveHalf),
            QString::number(s.directionChanges)};
    };
    const QStringList recorded = values(result.recorded);
    const QStringList replayed = values(result.replayed);
    summaryLayout->addWidget(cellLabel(tr("Registrado")), 0, 1);
    summaryLayout->addWidget(cellLabel(tr("Con estas reglas")), 0, 2);
    for (int row = 0; row < rows.size(); ++row) {
        summaryLayout->addWidget(cellLabel(rows.at(row)), row + 1, 0);
        summaryLayout->addWidget(cellLabel(recorded.at(row)), row + 1, 1);
        summaryLayout->addWidget(cellLabel(replayed.at(row)), row + 1, 2);
    }
    summaryLayout->setColumnStretch(3, 1);
    summary->show();

    QStringList lines;
    const QVector<rule> rules = trial.getRules();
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

    stopRun();
    emit replayShown();
}
