/*
 * Shows one room's stored samples and alarms over a range that ends now, and exports the samples
 * as CSV. A change of range, interval or clock goes through reload(), which queries the store in
 * the history's thread and hands the result to showRead(). Between reads, addSamples() and
 * addAlarm() work new entries into the same lists, which stay sorted by start because both search
 * them by halves. Whatever changes the lists ends in redraw(), the one place that feeds the chart.
 * While a read is under way new entries are passed over, since its answer replaces both lists
 * whole.
 */
#include "historychartwindow.h"

#include "counttext.h"
#include "historycsv.h"
#include "historyplot.h"
#include "historyrollup_p.h"
#include "historythread.h"

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

HistoryChartWindow::HistoryChartWindow(
    HistoryThread *history, qint64 roomId, const QString &roomName, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , history(history)
    , room(roomId)
    , name(roomName)
    , now([] { return QDateTime::currentSecsSinceEpoch(); })
{
    // The entries stand in the order of Range, as the box's index and the enum are cast into each
    // other. The index is set before the signal is connected, so that setting it does not count as
    // a choice and start a read.
    rangeBox = new QComboBox;
    rangeBox->addItem(tr("Última hora"));
    rangeBox->addItem(tr("Últimas 24 horas"));
    rangeBox->addItem(tr("Últimos 7 días"));
    rangeBox->addItem(tr("Últimos 30 días"));
    rangeBox->setCurrentIndex(int(shownRange));
    auto *rangeLabel = new QLabel(tr("Intervalo:"));
    rangeLabel->setBuddy(rangeBox);

    exportButton = new QPushButton(tr("Exportar CSV…"));
    summary = new QLabel;
    // The summary changes with every range; the window keeps its width all the same.
    summary->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    chart = new HistoryPlot;

    auto *bar = new QHBoxLayout;
    bar->addWidget(rangeLabel);
    bar->addWidget(rangeBox);
    bar->addWidget(summary, 1);
    bar->addWidget(exportButton);
    auto *layout = new QVBoxLayout;
    layout->addLayout(bar);
    layout->addWidget(chart, 1);
    setLayout(layout);

    connect(rangeBox, &QComboBox::currentIndexChanged, this,
        [this](int index) { setRange(Range(index)); });
    connect(exportButton, &QPushButton::clicked, this, &HistoryChartWindow::exportCsv);
    // redraw() notes the width before it hands over the data, so a signal that brings the same
    // width again draws nothing twice.
    connect(chart, &HistoryPlot::plotWidthChanged, this, [this] {
        if (chart->plotWidth() != drawnWidth)
            redraw();
    });

    resize(960, 720);
    updateTitle();
    reload();
}

HistoryChartWindow::~HistoryChartWindow() = default;

// A month is 30 days, 2592000 s, whatever the calendar says. A value outside the enum counts as a
// day.
qint64 HistoryChartWindow::seconds(Range range)
{
    switch (range) {
    case Range::Hour:
        return 3600;
    case Range::Day:
        return 86400;
    case Range::Week:
        return 7 * 86400;
    case Range::Month:
        return 30 * 86400;
    }
    return 86400;
}

// Finds the shortest range that reaches back to the room's first sample within the month; an empty
// history gets the hour. It works from its arguments alone, as it runs in the history's thread.
// With at = 1000000 and hourly slices, let the first slice start at 910800. The hour begins at
// 996400, after that slice has ended, and is skipped. The day begins at 913600, inside the slice:
// if no finer sample lies between 910800 and 913600 the day holds everything, otherwise the week
// is taken.
HistoryChartWindow::Range HistoryChartWindow::rangeHolding(
    HistoryStore &store, qint64 roomId, qint64 at, int intervalSeconds)
{
    // The month's slices (hourly, at most some 700) find where the history
    // begins within the hour; a range whose start falls inside that hour
    // looks at its own samples of it to tell.
    const qint64 month = seconds(Range::Month);
    const HistoryResolution coarse = historyLevelFor(month, store.retention(), intervalSeconds);
    const qint64 coarseSpan = historySpanSeconds(coarse);
    const QVector<HistorySample> all = samplesWithNewest(store, roomId, at - month, at + 1, coarse);
    if (all.isEmpty())
        return Range::Hour;
    const qint64 earliest = all.first().start;
    for (const Range range : {Range::Hour, Range::Day, Range::Week}) {
        const qint64 from = at - seconds(range);
        if (earliest >= from)
            return range;
        if (earliest + coarseSpan <= from)
            continue;
        const HistoryResolution fine = historyLevelFor(seconds(range), store.retention(), intervalSeconds);
        if (store.samples(roomId, earliest, from, fine).isEmpty())
            return range;
    }
    return Range::Month;
}

HistoryResolution HistoryChartWindow::resolutionFor(
    Range range, const HistoryRetention &retention, int intervalSeconds)
{
    return historyLevelFor(seconds(range), retention, intervalSeconds);
}

void HistoryChartWindow::setRoomName(const QString &roomName)
{
    name = roomName;
    updateTitle();
}

void HistoryChartWindow::setRange(Range range)
{
    // A range that was asked for must not be replaced by the one a first read would pick.
    pickRange = false;
    // Moving the box emits currentIndexChanged, which calls this method again with the index
    // already in place; that second call does the reload. Without the return the range would be
    // read twice.
    if (rangeBox->currentIndex() != int(range)) {
        rangeBox->setCurrentIndex(int(range));
        return;
    }
    shownRange = range;
    reload();
}

// The interval takes part in choosing the level and is the span of a raw sample, so what is shown
// has to be read again.
void HistoryChartWindow::setIntervalSeconds(int seconds)
{
    interval = seconds;
    reload();
}

// The clock gives seconds since the epoch, the unit of the samples' starts.
void HistoryChartWindow::setClock(std::function<qint64()> clock)
{
    now = std::move(clock);
    reload();
}

void HistoryChartWindow::updateTitle()
{
    setWindowTitle(tr("Historial de %1").arg(name));
}

void HistoryChartWindow::reload()
{
    to = now();
    from = to - seconds(shownRange);
    loading = true;
    // Numbers the read so that a late answer can be told from the current one: if read 4 is still
    // running when another range starts read 5, the answer to 4 no longer matches and is dropped.
    const quint64 read = ++reads;
    summary->setText(tr("Cargando…"));
    exportButton->setEnabled(false);
    // Copies for the other thread: the window may change these members while the store is being
    // read.
    const qint64 id = room;
    const Range asked = shownRange;
    const bool pick = pickRange;
    const qint64 last = to;
    const int span = interval;
    history->read(this, [this, read, id, asked, pick, last, span](HistoryStore *store) {
        // In the history's thread: the level is the store's to say, as it
        // knows how long it keeps each one.
        Range range = asked;
        HistoryResolution chosen = HistoryResolution::Raw;
        QVector<HistorySample> samples;
        QVector<HistoryAlarm> alarms;
        QString error;
        if (store) {
            // The store may still carry the text of an earlier failure, and an empty result alone
            // is no error. Only a text that changed during this read, the picking of the range
            // included, is reported.
            const QString before = store->errorString();
            if (pick)
                range = rangeHolding(*store, id, last, span);
            chosen = historyLevelFor(seconds(range), store->retention(), span);
            // Samples start before the time they cover, so the one under way
            // is in; the roll-ups are followed by what they have not reached yet.
            samples = samplesWithNewest(*store, id, last - seconds(range), last + 1, chosen);
            if (samples.isEmpty() && store->errorString() != before)
                error = store->errorString();
            // A history that keeps no alarms has none to shade; the samples are drawn all the same.
            alarms = store->alarms(id, last - seconds(range), last + 1);
        } else {
            error = tr("el historial no está abierto");
        }
        return std::function<void()>([this, read, range, chosen, samples, alarms, error] {
            if (read == reads)
                showRead(range, chosen, samples, alarms, error);
        });
    });
}

void HistoryChartWindow::showRead(Range read, HistoryResolution readLevel,
    const QVector<HistorySample> &samples, const QVector<HistoryAlarm> &alarms,
    const QString &error)
{
    loading = false;
    if (pickRange && read != shownRange) {
        // The range picked is shown as if chosen, without a read of its own.
        shownRange = read;
        // Counted from the same end the read used, so that the axis fits the samples it brought.
        from = to - seconds(read);
        // Without the blocker the box would call setRange() and start a second read of what has
        // just arrived.
        const QSignalBlocker quiet(rangeBox);
        rangeBox->setCurrentIndex(int(read));
    }
    pickRange = false;
    level = readLevel;
    data = samples;
    alarmsShown = alarms;
    redraw();
    // Must follow redraw(), which writes the summary itself and would cover the error.
    if (!error.isEmpty())
        summary->setText(tr("No se pudo leer el historial: %1").arg(error));
    emit loaded();
}

void HistoryChartWindow::addSamples(const QVector<RoomSample> &batch)
{
    // A read under way was asked after the batch was committed, and has it.
    if (loading)
        return;
    bool changed = false;
    const qint64 span = historySpanSeconds(level);
    for (const RoomSample &entry : batch) {
        if (entry.roomId != room)
            continue;
        HistorySample sample = entry.sample;
        changed = true;
        // In five-minute slices a sample at 1000 belongs to the slice that starts at 900 and is
        // merged into it if that one is there.
        if (span > 0)
            sample.start = historyFloor(sample.start, span);
        // A sample of a slice that is already there (a roll-up under way, or
        // the rest of an interval) is merged into it, as the store does.
        auto it = std::lower_bound(data.begin(), data.end(), sample.start,
            [](const HistorySample &s, qint64 start) { return s.start < start; });
        if (it != data.end() && it->start == sample.start) {
            // The start is the key the list is sorted by, so it is put back whatever merge() makes
            // of it.
            const qint64 start = it->start;
            it->merge(sample);
            it->start = start;
        } else {
            data.insert(it, sample);
        }
    }
    if (!changed)
        return;
    // The end never moves back, even if the clock does. The start follows it: in the hour's range
    // an end of 10000 drops the samples that start before 6400, a late one just inserted among
    // them.
    to = std::max(to, now());
    from = to - seconds(shownRange);
    const auto old = std::lower_bound(data.begin(), data.end(), from,
        [](const HistorySample &s, qint64 start) { return s.start < start; });
    data.erase(data.begin(), old);
    redraw();
}

void HistoryChartWindow::addAlarm(const HistoryAlarm &alarm)
{
    if (loading || alarm.roomId != room)
        return;
    // An alarm is known by its start: a later report with the same start replaces the earlier one
    // instead of adding a second.
    auto it = std::lower_bound(alarmsShown.begin(), alarmsShown.end(), alarm.start,
        [](const HistoryAlarm &a, qint64 start) { return a.start < start; });
    if (it != alarmsShown.end() && it->start == alarm.start)
        *it = alarm;
    else
        alarmsShown.insert(it, alarm);
    redraw();
}

void HistoryChartWindow::redraw()
{
    drawnWidth = chart->plotWidth();
    // A raw sample covers the sampling interval, a rolled-up one the length of its slice.
    const qint64 span = level == HistoryResolution::Raw ? interval : historySpanSeconds(level);
    chart->setSamples(data, span, from, to);
    chart->setAlarmSpans(historyAlarmSpans(alarmsShown, data, span, from, to));
    const QString every = level == HistoryResolution::Raw
        ? tr("una muestra cada %1 s").arg(interval)
        : level == HistoryResolution::FiveMinutes ? tr("una muestra cada 5 min")
                                                  : tr("una muestra por hora");
    // countText() fills in the number and leaves %1 for the level's text: 288 samples give "288
    // muestras (una muestra cada 5 min)".
    summary->setText(data.isEmpty() ? tr("Sin datos en este intervalo")
                                    : countText("HistoryChartWindow", "%n muestra (%1)", "%n muestras (%1)", data.size()).arg(every));
    exportButton->setEnabled(!data.isEmpty());
}

void HistoryChartWindow::exportCsv()
{
    auto *dialog = new QFileDialog(this, tr("Exportar CSV"),
        QDir::current().filePath(historyCsvFileName(name)));
    const QString plain = tr("CSV (*.csv)");
    const QString spreadsheet = tr("CSV (punto y coma, coma decimal) (*.csv)");
    dialog->setNameFilters({plain, spreadsheet});
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    // Both filters end in .csv, so only the filter's text tells which form was chosen. The samples
    // written are those held when the file is accepted, not when the dialog was opened.
    connect(dialog, &QFileDialog::fileSelected, this, [this, dialog, spreadsheet](const QString &path) {
        exportCsvTo(path,
            dialog->selectedNameFilter() == spreadsheet ? HistoryCsvForm::Spreadsheet : HistoryCsvForm::Plain);
    });
    dialog->open();
}

bool HistoryChartWindow::exportCsvTo(const QString &path, HistoryCsvForm form)
{
    QString reason;
    if (saveHistoryCsv(path, name, data, &reason, form))
        return true;
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Error al exportar"),
        tr("No se pudo escribir «%1»: %2").arg(QDir::toNativeSeparators(path), reason),
        QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The path and the reason are shown as they are; a name with angle brackets could otherwise be
    // taken for rich text.
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Ok)->setText(tr("Aceptar"));
    // open() does not wait, so false is returned while the message is still on the screen.
    box->open();
    return false;
}
