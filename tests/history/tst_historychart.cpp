#include "historychartwindow.h"
#include "historycsv.h"
#include "historyplot.h"
#include "historythread.h"
#include "sqlitehistorystore.h"
#include "testfiles.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QProcess>
#include <QJsonObject>
#include <QJsonDocument>
#include <QJsonArray>
#include <QFileDialog>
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
#include <optional>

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
    void csvReadsBackAsWritten_data();
    void csvReadsBackAsWritten();
    void csvFileNameKeepsTheName_data();
    void csvFileNameKeepsTheName();
    void exportOffersBothForms();
    void failedExportLeavesNoFile_data();
    void failedExportLeavesNoFile();
    void opensOnTheShortestRangeThatHoldsTheHistory_data();
    void opensOnTheShortestRangeThatHoldsTheHistory();
    void timeAxesCarryDatesAcrossDays_data();
    void timeAxesCarryDatesAcrossDays();

private:
    // Without a range, the one the window opens on.
    std::unique_ptr<HistoryChartWindow> openChart(
        std::optional<HistoryChartWindow::Range> range, qint64 id = -1);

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
    std::optional<HistoryChartWindow::Range> range, qint64 id)
{
    if (!history) {
        const QString path = dir->filePath(QStringLiteral("h.sqlite"));
        const HistoryRetention keep = store->retention();
        history = std::make_unique<HistoryThread>(
            [path, keep](QString *error, int *) -> std::unique_ptr<HistoryStore> {
                // The test's own store writes the file; the charts read it, as a
                // watching dashboard's do.
                auto reader = SqliteHistoryStore::openForReading(path, error);
                if (reader)
                    reader->setRetention(keep);
                return reader;
            });
    }
    auto window = std::make_unique<HistoryChartWindow>(
        history.get(), id < 0 ? room : id, QStringLiteral("Aula 2A"));
    window->setClock([this] { return clock; });
    if (range ? !showRange(*window, *range)
              : !QTest::qWaitFor([&window] { return !window->isLoading(); }))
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
    // Means of many ticks, and readings kept as single-precision numbers:
    // each is written to what a sensor resolves, never with float noise.
    HistorySample first = sample(noon, 812.5);
    first.co2.mean = 1197.938776;
    first.temp = {double(23.4f), double(-0.04f), double(35.56f), 100};
    first.fan = 100.0 / 3;
    HistorySample second = sample(noon + 10, 1000);
    second.temp = {};
    second.fan = 0;
    const QByteArray csv = historyCsv(QStringLiteral("=Sala \"B\", planta 1"), {first, second});
    QCOMPARE(csv,
        QByteArray("hora,sala,co2_media_ppm,co2_min_ppm,co2_max_ppm,temp_media_c,temp_min_c,"
                   "temp_max_c,ruido_media_db,ruido_min_db,ruido_max_db,ventilador_pct\r\n"
                   "2026-12-15T13:00:00+01:00,\"'=Sala \"\"B\"\", planta 1\",1198,793,833,"
                   "23.4,0.0,35.6,40.0,35.0,45.0,33.3\r\n"
                   "2026-12-15T13:00:10+01:00,\"'=Sala \"\"B\"\", planta 1\",1000,980,1020,,,,"
                   "40.0,35.0,45.0,0.0\r\n"));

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
    QCOMPARE(lines.at(2), QByteArray("2026-12-15T13:10:00+01:00,Aula 2A,800,780,820,,,,,,,30.0\r"));
}

namespace {

// Names a spreadsheet would run as formulas, or split, or misread.
const QStringList awkwardNames{QStringLiteral("=1+2; \"Química\", planta\n1"),
    QStringLiteral("+34 600"), QStringLiteral("-5"), QStringLiteral("@SUMA(A1)"),
    QStringLiteral("Laboratorio de Química")};

// What a name reads as in the cell: text, whatever it begins with.
QString asText(const QString &name)
{
    return QStringLiteral("=+-@").contains(name.front()) ? QLatin1Char('\'') + name : name;
}

// Runs a Python script of the standard library on the arguments and gives
// what it prints as JSON.
QJsonDocument python(const QString &script, const QStringList &arguments, QString *error)
{
    QProcess process;
    process.start(QStringLiteral("python3"), QStringList{QStringLiteral("-c"), script} + arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        *error = QStringLiteral("python3 failed: ") + process.errorString()
            + QString::fromUtf8(process.readAllStandardError());
        return {};
    }
    return QJsonDocument::fromJson(process.readAllStandardOutput());
}

} // namespace

void tst_HistoryChart::csvReadsBackAsWritten_data()
{
    QTest::addColumn<HistoryCsvForm>("form");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<QString>("decimal");
    QTest::addColumn<bool>("bom");
    QTest::newRow("plain") << HistoryCsvForm::Plain << "," << "." << false;
    QTest::newRow("for a spreadsheet in Spanish") << HistoryCsvForm::Spreadsheet << ";" << "," << true;
}

void tst_HistoryChart::csvReadsBackAsWritten()
{
    QFETCH(HistoryCsvForm, form);
    QFETCH(QString, delimiter);
    QFETCH(QString, decimal);
    QFETCH(bool, bom);
    HistorySample s = sample(noon, 1197.938776);
    s.temp = {double(23.4f), double(-3.06f), double(40.0f), 100};
    s.fan = 200.0 / 3;
    QStringList paths;
    for (const QString &name : awkwardNames) {
        paths << dir->filePath(QStringLiteral("%1.csv").arg(paths.size()));
        QString error;
        QVERIFY2(saveHistoryCsv(paths.last(), name, {s, sample(noon + 10, 800)}, &error, form),
            qPrintable(error));
    }

    // Python's own reader, as a script or a spreadsheet's import would read it.
    QString error;
    const QJsonDocument read = python(QStringLiteral(R"py(
import csv, json, sys
delimiter, paths = sys.argv[1], sys.argv[2:]
files = []
for path in paths:
    with open(path, 'rb') as f:
        bom = f.read(3) == b'\xef\xbb\xbf'
    with open(path, newline='', encoding='utf-8-sig') as f:
        files.append({'bom': bom, 'rows': list(csv.reader(f, delimiter=delimiter, strict=True))})
print(json.dumps(files))
)py"),
        QStringList{delimiter} + paths, &error);
    QVERIFY2(read.isArray(), qPrintable(error));
    QCOMPARE(read.array().size(), awkwardNames.size());
    for (int i = 0; i < awkwardNames.size(); ++i) {
        const QJsonObject file = read.array().at(i).toObject();
        QCOMPARE(file.value(QLatin1String("bom")).toBool(), bom);
        const QJsonArray rows = file.value(QLatin1String("rows")).toArray();
        QCOMPARE(rows.size(), 3);
        for (const QJsonValue &row : rows)
            QCOMPARE(row.toArray().size(), 12);
        QCOMPARE(rows.at(0).toArray().at(0).toString(), QStringLiteral("hora"));
        const QJsonArray first = rows.at(1).toArray();
        QCOMPARE(first.at(1).toString(), asText(awkwardNames.at(i)));
        const auto cell = [&first](int column) { return first.at(column).toString(); };
        QCOMPARE(cell(2), QStringLiteral("1198"));
        QCOMPARE(cell(5), QStringLiteral("23%1").arg(decimal) + QLatin1Char('4'));
        QCOMPARE(cell(6), QStringLiteral("-3%1").arg(decimal) + QLatin1Char('1'));
        QCOMPARE(cell(7), QStringLiteral("40%1").arg(decimal) + QLatin1Char('0'));
        QCOMPARE(cell(11), QStringLiteral("66%1").arg(decimal) + QLatin1Char('7'));
    }

    if (form != HistoryCsvForm::Spreadsheet)
        return;
    // The spreadsheet itself, where there is one: numbers are numbers, and
    // no name became a formula.
    const QString office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (office.isEmpty())
        QSKIP("LibreOffice (soffice) is not installed: the spreadsheet's own reading is not tried");
    const QString out = dir->filePath(QStringLiteral("xlsx"));
    QProcess convert;
    // Semicolons, quotes, UTF-8, from the first line, Spanish (Spain) numbers.
    convert.start(office,
        QStringList{QStringLiteral("-env:UserInstallation=file://") + dir->filePath(QStringLiteral("profile")),
            QStringLiteral("--headless"), QStringLiteral("--infilter=CSV:59,34,76,1,,3082"),
            QStringLiteral("--convert-to"), QStringLiteral("xlsx"), QStringLiteral("--outdir"), out}
            + paths);
    QVERIFY2(convert.waitForFinished(180000) && convert.exitCode() == 0,
        qPrintable(QString::fromUtf8(convert.readAllStandardError())));
    QStringList converted;
    for (int i = 0; i < paths.size(); ++i)
        converted << QDir(out).filePath(QStringLiteral("%1.xlsx").arg(i));
    const QJsonDocument cells = python(QStringLiteral(R"py(
import json, re, sys, zipfile
files = []
for path in sys.argv[1:]:
    with zipfile.ZipFile(path) as book:
        sheet = book.read('xl/worksheets/sheet1.xml').decode('utf-8')
        strings = re.findall(r'<si>.*?</si>', book.read('xl/sharedStrings.xml').decode('utf-8'), re.S)
    found = {}
    for ref, attrs, body in re.findall(r'<c r="([A-Z]+2)"([^>/]*)>(.*?)</c>', sheet, re.S):
        value = re.search(r'<v>(.*?)</v>', body)
        kind = re.search(r't="(\w+)"', attrs)
        text = value.group(1) if value else ''
        if kind and kind.group(1) == 's':
            text = re.sub(r'<[^>]+>', '', strings[int(text)])
        found[ref] = {'formula': '<f>' in body, 'type': kind.group(1) if kind else 'n', 'value': text}
    files.append(found)
print(json.dumps(files))
)py"),
        converted, &error);
    QVERIFY2(cells.isArray(), qPrintable(error));
    for (int i = 0; i < awkwardNames.size(); ++i) {
        const QJsonObject row = cells.array().at(i).toObject();
        const QJsonObject name = row.value(QLatin1String("B2")).toObject();
        QVERIFY2(!name.value(QLatin1String("formula")).toBool(), qPrintable(awkwardNames.at(i)));
        QCOMPARE(name.value(QLatin1String("type")).toString(), QStringLiteral("s"));
        for (const auto &[column, value] : {std::pair{"C2", 1198.0}, {"F2", 23.4}, {"L2", 66.7}}) {
            const QJsonObject number = row.value(QLatin1String(column)).toObject();
            QCOMPARE(number.value(QLatin1String("type")).toString(), QStringLiteral("n"));
            QCOMPARE(number.value(QLatin1String("value")).toString().toDouble(), value);
        }
    }
}

void tst_HistoryChart::csvFileNameKeepsTheName_data()
{
    QTest::addColumn<QString>("roomName");
    QTest::addColumn<QString>("file");
    QTest::newRow("accents") << "Laboratorio de Química" << "historial Laboratorio de Química.csv";
    QTest::newRow("other scripts") << "日本語 ☃ Ñandú" << "historial 日本語 ☃ Ñandú.csv";
    QTest::newRow("path separators") << "Sala 1/2 \\ norte" << "historial Sala 1_2 _ norte.csv";
    QTest::newRow("what Windows refuses, a run as one")
        << "a<b>c:d\"e|f?*g\tend" << "historial a_b_c_d_e_f_g_end.csv";
    QTest::newRow("a trailing dot and blank") << "Aula 2A. " << "historial Aula 2A.csv";
    QTest::newRow("nothing left") << "/.." << "historial _.csv";
    QTest::newRow("blank") << "" << "historial.csv";
    QTest::newRow("long, cut before a character outside the BMP")
        << QString(59, QLatin1Char('x')) + QStringLiteral("😀yyyy")
        << QStringLiteral("historial ") + QString(59, QLatin1Char('x')) + QStringLiteral(".csv");
}

void tst_HistoryChart::csvFileNameKeepsTheName()
{
    QFETCH(QString, roomName);
    QFETCH(QString, file);
    QCOMPARE(historyCsvFileName(roomName), file);
}

void tst_HistoryChart::exportOffersBothForms()
{
    auto window = openChart(HistoryChartWindow::Range::Hour);
    QVERIFY(window);
    window->setRoomName(QStringLiteral("Laboratorio de Química"));
    // The dialog is a window of its own, on which the offscreen platform says so again.
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        QTest::ignoreMessage(QtWarningMsg, "This plugin does not support propagateSizeHints()");
    window->exportCsv();
    auto *dialog = window->findChild<QFileDialog *>();
    QVERIFY(dialog);
    QVERIFY(dialog->isVisible());
    const QStringList filters = dialog->nameFilters();
    QCOMPARE(filters.size(), 2);
    QCOMPARE(filters.at(1), QStringLiteral("CSV (punto y coma, coma decimal) (*.csv)"));
    QVERIFY2(dialog->selectedFiles().value(0).endsWith(QStringLiteral("/historial Laboratorio de Química.csv")),
        qPrintable(dialog->selectedFiles().value(0)));

    const QString path = dir->filePath(QStringLiteral("hoja.csv"));
    dialog->selectNameFilter(filters.at(1));
    dialog->selectFile(path);
    // What "Guardar" does; QFileDialog keeps its accept() protected.
    static_cast<QDialog *>(dialog)->accept();
    QTRY_VERIFY(QFile::exists(path));
    const QByteArray bytes = TestSupport::readFile(path);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBFhora;sala;"));
    QCOMPARE(bytes.count('\n'), 1 + 360);
}

void tst_HistoryChart::failedExportLeavesNoFile_data()
{
    QTest::addColumn<bool>("sizeLimit");
    // The reason is the program's own, in Spanish, not the system's strerror.
    QTest::addColumn<QString>("reason");
    QTest::newRow("the target is a folder") << false << "es una carpeta";
    QTest::newRow("the file system refuses the bytes") << true << "supera el tamaño máximo";
}

void tst_HistoryChart::failedExportLeavesNoFile()
{
    QFETCH(bool, sizeLimit);
    QFETCH(QString, reason);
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
    QVERIFY2(box->text().startsWith(QStringLiteral("No se pudo escribir «%1»: %2")
                                        .arg(QDir::toNativeSeparators(path), reason)),
        qPrintable(box->text()));
    QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    if (sizeLimit) {
        QFile old(path);
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("old\n"));
    }
}

void tst_HistoryChart::opensOnTheShortestRangeThatHoldsTheHistory_data()
{
    using Range = HistoryChartWindow::Range;
    QTest::addColumn<qint64>("age");
    QTest::addColumn<qint64>("step");
    QTest::addColumn<Range>("range");

    // The clock stands at 12:30, half-way through an hourly slice.
    QTest::newRow("nothing recorded") << qint64(0) << qint64(10) << Range::Hour;
    QTest::newRow("ten minutes") << qint64(600) << qint64(10) << Range::Hour;
    QTest::newRow("fifty minutes, begun in the slice before the hour's start")
        << qint64(3000) << qint64(10) << Range::Hour;
    QTest::newRow("seventy minutes, begun in the same slice as the hour")
        << qint64(4200) << qint64(10) << Range::Day;
    QTest::newRow("five hours") << qint64(5 * 3600) << qint64(60) << Range::Day;
    QTest::newRow("three days") << qint64(3 * 86400) << qint64(600) << Range::Week;
    QTest::newRow("twenty days") << qint64(20 * 86400) << qint64(3600) << Range::Month;
    QTest::newRow("older than a month") << qint64(40 * 86400) << qint64(3600) << Range::Month;
}

void tst_HistoryChart::opensOnTheShortestRangeThatHoldsTheHistory()
{
    using Range = HistoryChartWindow::Range;
    QFETCH(qint64, age);
    QFETCH(qint64, step);
    QFETCH(Range, range);
    clock = noon + 1800;
    const qint64 fresh = store->attachRooms({QStringLiteral("Aula 2A"), QStringLiteral("Aula 9Z")}, noon).at(1);
    QVector<RoomSample> batch;
    for (qint64 at = clock - age; at < clock && age > 0; at += step)
        batch.append({fresh, sample(at, 700)});
    QVERIFY(store->write(batch, clock));

    auto window = openChart(std::nullopt, fresh);
    QVERIFY(window);
    QCOMPARE(window->range(), range);
    // The choice is the one the range box shows, and its samples are read.
    const auto *box = window->findChild<QComboBox *>();
    QVERIFY(box);
    QCOMPARE(box->currentIndex(), int(range));
    QCOMPARE(window->samples().isEmpty(), age == 0);
    if (age > 0 && age <= HistoryChartWindow::seconds(range))
        QVERIFY(window->samples().first().start <= clock - age);
}

void tst_HistoryChart::timeAxesCarryDatesAcrossDays_data()
{
    using Range = HistoryChartWindow::Range;
    QTest::addColumn<QTime>("at");
    QTest::addColumn<Range>("range");
    QTest::addColumn<QString>("format");

    QTest::newRow("an hour within a day") << QTime(15, 4) << Range::Hour << "HH:mm";
    QTest::newRow("an hour across midnight") << QTime(0, 30) << Range::Hour << "dd/MM HH:mm";
    QTest::newRow("a day, whose ends read alike") << QTime(15, 4) << Range::Day << "dd/MM HH:mm";
    QTest::newRow("a week") << QTime(15, 4) << Range::Week << "dd/MM";
}

void tst_HistoryChart::timeAxesCarryDatesAcrossDays()
{
    using Range = HistoryChartWindow::Range;
    QFETCH(QTime, at);
    QFETCH(Range, range);
    QFETCH(QString, format);
    // Local time, as the axes are.
    clock = QDateTime(QDateTime::fromSecsSinceEpoch(noon).date(), at).toSecsSinceEpoch();
    auto window = openChart(range);
    QVERIFY(window);
    QCOMPARE(window->plot()->shownTimeFormat(), format);
}

QTEST_MAIN(tst_HistoryChart)
#include "tst_historychart.moc"
