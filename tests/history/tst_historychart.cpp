#include "historychartwindow.h"
#include "historycsv.h"
#include "historyplot.h"
#include "historythread.h"
#include "sqlitehistorystore.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QSemaphore>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <sys/resource.h>

#include <csignal>
#include <ctime>
#include <memory>

namespace {

// Tuesday 15 December 2026, 12:00 UTC.
constexpr qint64 noon = 1797336000;

HistorySample sample(qint64 at, double co2)
{
    HistorySample s;
    s.start = at;
    s.ticks = 100;
    s.co2 = {co2, co2 - 20, co2 + 20, 100};
    s.temp = {21.5, 21, 22, 100};
    s.noise = {40, 35, 45, 100};
    s.fan = 30;
    return s;
}

QVector<int> all(int count)
{
    return QVector<int>(10, count);
}

// Shows another range, once the history has answered.
bool showRange(HistoryChartWindow &window, HistoryChartWindow::Range range)
{
    window.setRange(range);
    return QTest::qWaitFor([&window] { return !window.isLoading(); });
}

using Runs = QVector<HistoryRun>;

// Samples every 10 s from noon, one character a slot: x all measured, t all
// but the temperature, . no sample.
QVector<HistorySample> pattern(const QString &layout, qint64 from = noon)
{
    QVector<HistorySample> samples;
    for (int i = 0; i < layout.size(); ++i) {
        if (layout.at(i) == u'.')
            continue;
        HistorySample s = sample(from + 10 * i, 600 + i);
        if (layout.at(i) == u't')
            s.temp = {};
        samples.append(s);
    }
    return samples;
}

} // namespace

class tst_HistoryChart : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The CSV gives local times with their offset; Madrid is an hour ahead in winter.
        qputenv("TZ", "Europe/Madrid");
        tzset();
    }

    void init();
    void cleanup();

    void showsOnePointPerSampleOrPixel();
    void runsBreakAtGaps_data();
    void runsBreakAtGaps();
    void chartDrawsNoLineAcrossAGap();
    void alarmSpans_data();
    void alarmSpans();
    void alarmsAreShadedOnTheCo2Chart();
    void rollUpsAreFollowedByTheNewestSamples();
    void followsNewSamples();
    void readsAreAnsweredWithoutWaiting();
    void chooseCoarserLevelsForLongerRanges_data();
    void chooseCoarserLevelsForLongerRanges();
    void csvOfAKnownHistory();
    void csvHasNoRowWhereNothingWasMeasured();
    void failedExportLeavesNoFile_data();
    void failedExportLeavesNoFile();

private:
    std::unique_ptr<HistoryChartWindow> openChart(HistoryChartWindow::Range range, qint64 id = -1);

    std::unique_ptr<QTemporaryDir> dir;
    // The test writes through a connection of its own; the charts read in a
    // history's thread with another, as in the program.
    std::unique_ptr<SqliteHistoryStore> store;
    std::unique_ptr<HistoryThread> history;
    qint64 room = 0;
    qint64 clock = noon;
};

void tst_HistoryChart::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    QString error;
    store = SqliteHistoryStore::openFile(dir->filePath(QStringLiteral("h.sqlite")), noon - 86400, &error);
    QVERIFY2(store, qPrintable(error));
    room = store->attachRooms({QStringLiteral("Aula 2A")}, noon - 86400).first();
    // The last 24 hours, one sample every 10 s, in batches of an hour.
    QVector<RoomSample> batch;
    for (qint64 at = noon - 86400; at < noon; at += 10) {
        batch.append({room, sample(at, 600 + (at / 10) % 900)});
        if (batch.size() == 360) {
            QVERIFY(store->write(batch, at + 10));
            batch.clear();
        }
    }
    // A batch catches the roll-ups up by a quarter of an hour; the recorder's
    // batches span ten seconds, these an hour.
    for (int quarter = 0; quarter < 24 * 4; ++quarter)
        QVERIFY(store->write({}, noon));
    clock = noon;
}

void tst_HistoryChart::cleanup()
{
    history.reset();
    store.reset();
    dir.reset();
}

std::unique_ptr<HistoryChartWindow> tst_HistoryChart::openChart(
    HistoryChartWindow::Range range, qint64 id)
{
    if (!history) {
        const QString path = dir->filePath(QStringLiteral("h.sqlite"));
        const HistoryRetention keep = store->retention();
        history = std::make_unique<HistoryThread>(
            [path, keep](QString *error, int *) -> std::unique_ptr<HistoryStore> {
                auto reader = SqliteHistoryStore::openFile(path, noon, error);
                if (reader)
                    reader->setRetention(keep);
                return reader;
            });
    }
    auto window = std::make_unique<HistoryChartWindow>(
        history.get(), id < 0 ? room : id, QStringLiteral("Aula 2A"));
    window->setClock([this] { return clock; });
    if (!showRange(*window, range))
        return nullptr;
    // The offscreen platform, on which the tests run, cannot pass a window's
    // size limits on: it says so when the window is shown and again when its
    // layout first sets them.
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        for (int i = 0; i < 2; ++i)
            QTest::ignoreMessage(QtWarningMsg, "This plugin does not support propagateSizeHints()");
    }
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get()))
        return nullptr;
    return window;
}

void tst_HistoryChart::showsOnePointPerSampleOrPixel()
{
    auto window = openChart(HistoryChartWindow::Range::Hour);
    QVERIFY(window);
    // An hour is 360 samples, fewer than the chart's pixels: each one is drawn.
    const int width = window->plot()->plotWidth();
    QVERIFY2(width > 360 && width < 8640, qPrintable(QString::number(width)));
    QCOMPARE(window->samples().size(), 360);
    QCOMPARE(window->plot()->pointCounts(), all(360));

    // A day is 8640 samples: one point per pixel column, each column holding some.
    QVERIFY(showRange(*window, HistoryChartWindow::Range::Day));
    QCOMPARE(window->resolution(), HistoryResolution::Raw);
    QCOMPARE(window->samples().size(), 8640);
    QTRY_COMPARE(window->plot()->pointCounts(), all(window->plot()->plotWidth()));

    // A week reads the five-minute slices, of which there is a day's worth.
    QVERIFY(showRange(*window, HistoryChartWindow::Range::Week));
    QCOMPARE(window->resolution(), HistoryResolution::FiveMinutes);
    QCOMPARE(window->samples().size(), 288);
    QCOMPARE(window->plot()->pointCounts(), all(288));

    // Narrower, the day takes fewer points.
    QVERIFY(showRange(*window, HistoryChartWindow::Range::Day));
    window->resize(500, 500);
    QTRY_VERIFY(window->plot()->plotWidth() < width);
    QTRY_COMPARE(window->plot()->pointCounts(), all(window->plot()->plotWidth()));
}

void tst_HistoryChart::runsBreakAtGaps_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<qint64>("joinBelow");
    // The runs of CO2, which the fan shares here, and of the temperature.
    QTest::addColumn<Runs>("co2");
    QTest::addColumn<Runs>("temp");

    QTest::newRow("nothing") << "" << qint64(0) << Runs{} << Runs{};
    QTest::newRow("no gap") << "xxxx" << qint64(0) << Runs{{0, 4}} << Runs{{0, 4}};
    QTest::newRow("one sample missing joins on") << "xx.xx" << qint64(0) << Runs{{0, 4}} << Runs{{0, 4}};
    QTest::newRow("two samples missing join on") << "xx..xx" << qint64(0) << Runs{{0, 4}}
                                                 << Runs{{0, 4}};
    QTest::newRow("three samples missing are a gap")
        << "xx...xx" << qint64(0) << Runs{{0, 2}, {2, 4}} << Runs{{0, 2}, {2, 4}};
    QTest::newRow("a quantity missing twice joins on across")
        << "xttx" << qint64(0) << Runs{{0, 4}} << Runs{{0, 4}};
    QTest::newRow("a quantity missing three times breaks its line alone")
        << "xtttx" << qint64(0) << Runs{{0, 5}} << Runs{{0, 1}, {4, 5}};
    QTest::newRow("a quantity never measured has no run") << "tt" << qint64(0) << Runs{{0, 2}}
                                                          << Runs{};
    QTest::newRow("lone samples are runs of their own")
        << "x....x....x" << qint64(0) << Runs{{0, 1}, {1, 2}, {2, 3}} << Runs{{0, 1}, {1, 2}, {2, 3}};
    QTest::newRow("a gap narrower than joinBelow joins on")
        << "xx....xx" << qint64(40) << Runs{{0, 4}} << Runs{{0, 4}};
}

void tst_HistoryChart::runsBreakAtGaps()
{
    QFETCH(QString, layout);
    QFETCH(qint64, joinBelow);
    QFETCH(Runs, co2);
    QFETCH(Runs, temp);

    const QVector<HistorySample> samples = pattern(layout);
    QCOMPARE(historyRuns(samples, 10, HistoryLine::Co2, joinBelow), co2);
    QCOMPARE(historyRuns(samples, 10, HistoryLine::Noise, joinBelow), co2);
    QCOMPARE(historyRuns(samples, 10, HistoryLine::Fan, joinBelow), co2);
    QCOMPARE(historyRuns(samples, 10, HistoryLine::Temperature, joinBelow), temp);
}

using Spans = QVector<HistorySpan>;

void tst_HistoryChart::alarmSpans_data()
{
    QTest::addColumn<qint64>("start");
    // -1: no end.
    QTest::addColumn<qint64>("end");
    QTest::addColumn<Spans>("spans");

    // Ten minutes of samples from noon, six without any, then ten more; the
    // range shown is noon to 12:30.
    const qint64 resumed = noon + 960;
    QTest::newRow("an ended alarm as it stood") << noon + 60 << noon + 300 << Spans{{noon + 60, noon + 300}};
    QTest::newRow("clipped to the range") << noon - 600 << noon + 30 << Spans{{noon, noon + 30}};
    QTest::newRow("ended before the range") << noon - 600 << noon - 1 << Spans{};
    QTest::newRow("no end: to the end of its run, not across the gap")
        << noon + 60 << qint64(-1) << Spans{{noon + 60, noon + 600}};
    QTest::newRow("no end, standing now: to the newest sample's end")
        << resumed + 100 << qint64(-1) << Spans{{resumed + 100, resumed + 600}};
    QTest::newRow("no end, in no run: to the end of the range")
        << noon + 700 << qint64(-1) << Spans{{noon + 700, noon + 1800}};
}

void tst_HistoryChart::alarmSpans()
{
    QFETCH(qint64, start);
    QFETCH(qint64, end);
    QFETCH(Spans, spans);
    const QVector<HistorySample> samples = pattern(QString(60, u'x') + QString(36, u'.') + QString(60, u'x'));
    HistoryAlarm alarm;
    alarm.start = start;
    alarm.end = end;
    QCOMPARE(historyAlarmSpans({alarm}, samples, 10, noon, noon + 1800), spans);
}

void tst_HistoryChart::alarmsAreShadedOnTheCo2Chart()
{
    // One alarm of 20 minutes an hour ago, and one standing for the last ten.
    HistoryAlarm ended;
    ended.roomId = room;
    ended.start = noon - 3600;
    ended.end = noon - 2400;
    ended.peak = 1500;
    HistoryAlarm standing;
    standing.roomId = room;
    standing.start = noon - 600;
    standing.peak = 1450;
    QVERIFY(store->recordAlarm(ended));
    QVERIFY(store->recordAlarm(standing));
    auto window = openChart(HistoryChartWindow::Range::Day);
    QVERIFY(window);
    QCOMPARE(window->plot()->alarmSpans(),
        (Spans{{ended.start, ended.end}, {standing.start, noon}}));

    // Its clearing, as the recorder hands it on, is shaded at once.
    standing.end = noon - 60;
    window->addAlarm(standing);
    QCOMPARE(window->plot()->alarmSpans(),
        (Spans{{ended.start, ended.end}, {standing.start, standing.end}}));
    HistoryAlarm elsewhere = standing;
    elsewhere.roomId = room + 1;
    elsewhere.start = noon - 100;
    window->addAlarm(elsewhere);
    QCOMPARE(window->plot()->alarmSpans().size(), 2);
}

void tst_HistoryChart::chartDrawsNoLineAcrossAGap()
{
    // The last hour of a room: 20 minutes, six without the dashboard, 14
    // minutes of which the temperature sensor was silent for the middle 5,
    // then the rest of the hour.
    const qint64 other = store->addRoom(QStringLiteral("Aula 3C"), noon - 3600);
    QString layout = QString(120, u'x') + QString(36, u'.') + QString(27, u'x') + QString(30, u't')
        + QString(27, u'x');
    layout += QString(360 - layout.size(), u'x');
    QVector<RoomSample> batch;
    for (const HistorySample &s : pattern(layout, noon - 3600))
        batch.append({other, s});
    QVERIFY(store->write(batch, noon));

    auto window = openChart(HistoryChartWindow::Range::Hour, other);
    QVERIFY(window);
    const int drawn = 360 - 36;
    QCOMPARE(window->samples().size(), drawn);
    // Every line breaks at the dashboard's gap, the temperature at its sensor's too.
    QCOMPARE(window->plot()->runCounts(), (QVector<int>{2, 3, 2, 2}));
    QCOMPARE(window->plot()->pointCounts(),
        (QVector<int>{drawn, drawn, drawn, drawn - 30, drawn - 30, drawn - 30, drawn, drawn, drawn,
            drawn}));
}

void tst_HistoryChart::rollUpsAreFollowedByTheNewestSamples()
{
    // A week of five-minute slices at 21 °C up to six hours ago, and raw
    // samples since at 6 °C that are not rolled up yet: a backlog being
    // caught up, or a history copied in.
    const qint64 other = store->addRoom(QStringLiteral("Aula 3C"), noon - 7 * 86400);
    const qint64 rolledUntil = noon - 6 * 3600;
    QVector<RoomSample> fives;
    for (qint64 at = noon - 6 * 86400; at < rolledUntil; at += 300)
        fives.append({other, sample(at, 600)});
    QVERIFY(store->importSamples(HistoryResolution::FiveMinutes, fives));
    QVector<RoomSample> raw;
    for (qint64 at = rolledUntil; at < noon; at += 10) {
        HistorySample cold = sample(at, 900);
        cold.temp = {6, 5, 7, 100};
        raw.append({other, cold});
    }
    QVERIFY(store->importSamples(HistoryResolution::Raw, raw));

    auto window = openChart(HistoryChartWindow::Range::Week, other);
    QVERIFY(window);
    QCOMPARE(window->resolution(), HistoryResolution::FiveMinutes);
    // The slices of the raw samples follow the roll-ups, up to the newest.
    const QVector<HistorySample> samples = window->samples();
    QCOMPARE(samples.size(), fives.size() + 6 * 12);
    QCOMPARE(samples.last().start, noon - 300);
    QCOMPARE(samples.last().ticks, 3000);
    QCOMPARE(samples.last().temp, HistoryValue({6, 5, 7, 3000}));
    QCOMPARE(samples.at(fives.size() - 1).temp.mean, 21.5);
    // One run: no line slides from the last slice to now across missing time.
    QCOMPARE(window->plot()->runCounts(), (QVector<int>{1, 1, 1, 1}));
}

void tst_HistoryChart::followsNewSamples()
{
    auto window = openChart(HistoryChartWindow::Range::Hour);
    QVERIFY(window);
    // Another room's samples are not this room's.
    window->addSamples({{room + 1, sample(noon, 900)}});
    QCOMPARE(window->plot()->pointCounts(), all(360));
    window->addSamples({{room, sample(noon, 900)}});
    QCOMPARE(window->plot()->pointCounts(), all(361));
    // Ten seconds on, the oldest sample leaves the hour.
    clock += 10;
    window->addSamples({{room, sample(noon + 10, 950)}});
    QCOMPARE(window->plot()->pointCounts(), all(361));
    QCOMPARE(window->samples().last().co2.mean, 950.0);

    // Over a week the new raw samples go into their five-minute slice.
    QVERIFY(showRange(*window, HistoryChartWindow::Range::Week));
    const qsizetype slices = window->samples().size();
    window->addSamples({{room, sample(noon + 20, 1000)}});
    QCOMPARE(window->samples().size(), slices + 1);
    window->addSamples({{room, sample(noon + 30, 1100)}});
    QCOMPARE(window->samples().size(), slices + 1);
    QCOMPARE(window->samples().last().start, noon);
    QCOMPARE(window->samples().last().ticks, 200);
    QCOMPARE(window->samples().last().co2.max, 1120.0);
}

void tst_HistoryChart::readsAreAnsweredWithoutWaiting()
{
    auto window = openChart(HistoryChartWindow::Range::Hour);
    QVERIFY(window);
    // The history's thread is held busy by an earlier request.
    QSemaphore busy;
    QSemaphore release;
    history->read(window.get(), [&](HistoryStore *) {
        busy.release();
        release.acquire();
        return std::function<void()>();
    });
    QVERIFY(busy.tryAcquire(1, 10000));
    window->setRange(HistoryChartWindow::Range::Day);
    // The window says it is loading, keeps what it showed, and the event loop
    // goes on meanwhile.
    QVERIFY(window->isLoading());
    QStringList texts;
    for (const QLabel *label : window->findChildren<QLabel *>())
        texts << label->text();
    QVERIFY2(texts.contains(QStringLiteral("Cargando…")), qPrintable(texts.join(u'|')));
    QCOMPARE(window->samples().size(), 360);
    int turns = 0;
    QTimer tick;
    connect(&tick, &QTimer::timeout, &tick, [&turns] { ++turns; });
    tick.start(10);
    QTRY_VERIFY(turns >= 5);
    QVERIFY(window->isLoading());
    // A batch committed meanwhile is in the read that comes after it.
    QVERIFY(store->write({{room, sample(noon, 900)}}, noon + 10));
    window->addSamples({{room, sample(noon, 900)}});
    release.release();
    QTRY_VERIFY(!window->isLoading());
    QCOMPARE(window->samples().size(), 8641);
    QCOMPARE(window->samples().last().co2.mean, 900.0);
}

void tst_HistoryChart::chooseCoarserLevelsForLongerRanges_data()
{
    QTest::addColumn<HistoryChartWindow::Range>("range");
    QTest::addColumn<int>("rawDays");
    QTest::addColumn<int>("interval");
    QTest::addColumn<HistoryResolution>("expected");

    using Range = HistoryChartWindow::Range;
    QTest::newRow("an hour, raw") << Range::Hour << 2 << 10 << HistoryResolution::Raw;
    QTest::newRow("a day, raw") << Range::Day << 2 << 10 << HistoryResolution::Raw;
    QTest::newRow("a day at one sample a second is too many")
        << Range::Day << 2 << 1 << HistoryResolution::FiveMinutes;
    QTest::newRow("a week, five minutes") << Range::Week << 2 << 10 << HistoryResolution::FiveMinutes;
    QTest::newRow("a week with raw samples kept long enough is still too many")
        << Range::Week << 30 << 60 << HistoryResolution::FiveMinutes;
    QTest::newRow("a month, five minutes")
        << Range::Month << 2 << 10 << HistoryResolution::FiveMinutes;
}

void tst_HistoryChart::chooseCoarserLevelsForLongerRanges()
{
    QFETCH(HistoryChartWindow::Range, range);
    QFETCH(int, rawDays);
    QFETCH(int, interval);
    QFETCH(HistoryResolution, expected);
    HistoryRetention keep;
    keep.raw = qint64(rawDays) * 86400;
    QCOMPARE(HistoryChartWindow::resolutionFor(range, keep, interval), expected);

    // Raw samples kept for less than the range give way to the roll-ups.
    keep.raw = 3600;
    if (range != HistoryChartWindow::Range::Hour)
        QVERIFY(HistoryChartWindow::resolutionFor(range, keep, interval) != HistoryResolution::Raw);
}

void tst_HistoryChart::csvOfAKnownHistory()
{
    HistorySample first = sample(noon, 812.5);
    HistorySample second = sample(noon + 10, 1000);
    second.temp = {};
    second.fan = 0;
    const QByteArray csv = historyCsv(QStringLiteral("=Sala \"B\", planta 1"), {first, second});
    QCOMPARE(csv,
        QByteArray("hora,sala,co2_media_ppm,co2_min_ppm,co2_max_ppm,temp_media_c,temp_min_c,"
                   "temp_max_c,ruido_media_db,ruido_min_db,ruido_max_db,ventilador_pct\r\n"
                   "2026-12-15T13:00:00+01:00,\"'=Sala \"\"B\"\", planta 1\",812.5,792.5,832.5,"
                   "21.5,21,22,40,35,45,30\r\n"
                   "2026-12-15T13:00:10+01:00,\"'=Sala \"\"B\"\", planta 1\",1000,980,1020,,,,"
                   "40,35,45,0\r\n"));

    // The window writes what it shows: the hour's samples, in order.
    auto window = openChart(HistoryChartWindow::Range::Hour);
    QVERIFY(window);
    const QString path = dir->filePath(QStringLiteral("aula.csv"));
    QVERIFY(window->exportCsvTo(path));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.size(), 1 + 360 + 1);
    QVERIFY(lines.at(1).startsWith("2026-12-15T12:00:00+01:00,Aula 2A,"));
    QVERIFY(lines.at(360).startsWith("2026-12-15T12:59:50+01:00,Aula 2A,"));
}

void tst_HistoryChart::csvHasNoRowWhereNothingWasMeasured()
{
    // A sample, one without any measurement (as an older version could write
    // one), a gap, and one that measured CO2 alone.
    HistorySample first = sample(noon, 700);
    HistorySample silent = sample(noon + 10, 0);
    silent.co2 = silent.temp = silent.noise = {};
    HistorySample co2Only = sample(noon + 600, 800);
    co2Only.temp = co2Only.noise = {};
    const QList<QByteArray> lines
        = historyCsv(QStringLiteral("Aula 2A"), {first, silent, co2Only}).split('\n');
    QCOMPARE(lines.size(), 1 + 2 + 1);
    QVERIFY(lines.at(1).startsWith("2026-12-15T13:00:00+01:00,Aula 2A,700,"));
    QCOMPARE(lines.at(2), QByteArray("2026-12-15T13:10:00+01:00,Aula 2A,800,780,820,,,,,,,30\r"));
}

void tst_HistoryChart::failedExportLeavesNoFile_data()
{
    QTest::addColumn<bool>("sizeLimit");
    QTest::newRow("the target is a folder") << false;
    QTest::newRow("the file system refuses the bytes") << true;
}

void tst_HistoryChart::failedExportLeavesNoFile()
{
    QFETCH(bool, sizeLimit);
    auto window = openChart(HistoryChartWindow::Range::Day);
    QVERIFY(window);
    QString path = dir->filePath(QStringLiteral("export.csv"));
    if (sizeLimit) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old\n");
    } else {
        QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("export.csv")));
    }
    const QStringList before = QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // A file of 8640 rows is far beyond 4 KiB; the limit makes the write fail
    // with EFBIG instead of a signal, which is ignored meanwhile.
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    auto restore = qScopeGuard([&] {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    });
    if (sizeLimit) {
        rlimit limit = saved;
        limit.rlim_cur = 4096;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support propagateSizeHints()");
    const bool written = window->exportCsvTo(path);
    restore.dismiss();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!written);

    // Told in a message, without blocking; the old file stays, no partial one appears.
    QMessageBox *box = window->findChild<QMessageBox *>();
    QVERIFY(box);
    QVERIFY(box->isVisible());
    QVERIFY2(box->text().startsWith(QStringLiteral("No se pudo escribir «%1»: ")
                                        .arg(QDir::toNativeSeparators(path))),
        qPrintable(box->text()));
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    if (sizeLimit) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old\n"));
    }
}

QTEST_MAIN(tst_HistoryChart)
#include "tst_historychart.moc"
