#include "testrooms.h"
#include "historyread.h"
#include "historyrecorder.h"
#include "room.h"
#include "roomsmodel.h"
#include "sqlitehistorystore.h"

#include <QDateTime>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// A whole hour a little while ago: the recorder writes what is left with the
// real clock when it goes, and samples older than the retention would be purged.
const qint64 start = QDateTime::currentSecsSinceEpoch() / 3600 * 3600 - 3 * 3600;
const qint64 startMs = start * 1000;


// A recorder into the SQLite file, opened in the recorder's thread.
std::unique_ptr<HistoryRecorder> openRecorder(const QString &path, qint64 nowMs, int interval = 10)
{
    auto recorder = std::make_unique<HistoryRecorder>(
        [path, nowMs](QString *error, int *) -> std::unique_ptr<HistoryStore> {
            return SqliteHistoryStore::openFile(path, nowMs / 1000, error);
        },
        interval);
    QObject::connect(recorder.get(), &HistoryRecorder::openFailed, recorder.get(),
        [](const QString &error) { qWarning("%s", qPrintable(error)); });
    return recorder;
}

// The samples of a room at a level, read in the recorder's thread.
QVector<HistorySample> samplesOf(HistoryRecorder &recorder, qint64 id, qint64 from, qint64 to,
    HistoryResolution level = HistoryResolution::Raw)
{
    return TestSupport::readHistory<QVector<HistorySample>>(*recorder.history(),
        [=](HistoryStore &store) { return store.samples(id, from, to, level); });
}

QVector<HistoryRoom> roomsOf(HistoryRecorder &recorder)
{
    return TestSupport::readHistory<QVector<HistoryRoom>>(
        *recorder.history(), [](HistoryStore &store) { return store.rooms(); });
}

// Rooms A and B of a live model, at the CO2 given and fans of 10 and 20 %.
void makeLive(RoomsModel &model, float co2A, float co2B)
{
    model.resetRooms({TestSupport::roomAsRead(QStringLiteral("A"), co2A, 21, 40, 10),
        TestSupport::roomAsRead(QStringLiteral("B"), co2B, 21, 40, 20)});
    model.setTickMode(RoomsModel::TickMode::Live);
}

// Waits for the history to have given every room of the list its id.
bool idsKnown(const HistoryRecorder &recorder, int rooms)
{
    return QTest::qWaitFor([&] {
        for (int i = 0; i < rooms; ++i) {
            if (recorder.roomId(i) < 0)
                return false;
        }
        return true;
    });
}

} // namespace

class tst_HistoryRecorder : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void scriptedReadingsGiveExactSamples();
    void onlyMeasuredQuantitiesAreRecorded_data();
    void onlyMeasuredQuantitiesAreRecorded();
    void fansOutOfRangeAreRecordedInRange_data();
    void fansOutOfRangeAreRecordedInRange();
    void renamedRoomKeepsOneHistory();
    void removedRoomKeepsItsLastPart();
    void failedWriteStopsRecording();
    void followsTheRoomsModel();
    void recordsTheModelsAlarms();

private:
    QString path() const { return dir->filePath(QStringLiteral("history.sqlite")); }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_HistoryRecorder::scriptedReadingsGiveExactSamples()
{
    auto recorder = openRecorder(path(), startMs);
    QVERIFY(recorder);
    QVERIFY(recorder->attachRooms({QStringLiteral("A"), QStringLiteral("B")}, startMs));
    QSignalSpy written(recorder.get(), &HistoryRecorder::samplesWritten);

    // Six minutes of ticks every 100 ms. Room A's CO2 climbs by one ppm a
    // tick from 500, its temperature alternates 20 and 21, its noise is not a
    // number for the first 50 ticks of each interval and its fan is the tick
    // number within the interval. Room B stands still.
    for (int tick = 0; tick < 3600; ++tick) {
        const int inInterval = tick % 100;
        const QVector<room> rooms{
            TestSupport::roomAsRead(QStringLiteral("A"), 500 + tick, 20 + tick % 2,
                inInterval < 50 ? std::nan("") : 30 + inInterval, inInterval),
            TestSupport::roomAsRead(QStringLiteral("B"), 700, 18.5, 35, 0),
        };
        recorder->record(rooms, {}, startMs + 100 * tick);
    }
    // The interval at each whole 10 s is handed on by the first tick after it.
    QTRY_COMPARE(written.size(), 35);
    QCOMPARE(written.first().first().value<QVector<RoomSample>>().size(), 2);

    QVERIFY(idsKnown(*recorder, 2));
    const qint64 a = recorder->roomId(0);
    const qint64 b = recorder->roomId(1);
    const QVector<HistorySample> raw = samplesOf(*recorder, a, start, start + 360);
    QCOMPARE(raw.size(), 35);
    for (int k = 0; k < raw.size(); ++k) {
        HistorySample expected;
        expected.start = start + 10 * k;
        expected.ticks = 100;
        expected.co2 = {500 + 100 * k + 49.5, 500.0 + 100 * k, 500.0 + 100 * k + 99, 100};
        expected.temp = {20.5, 20, 21, 100};
        // A reading that is not a number was not measured.
        expected.noise = {30 + 74.5, 80, 129, 50};
        expected.fan = 49.5;
        QCOMPARE(raw.at(k), expected);
    }
    HistorySample still;
    still.start = start;
    still.ticks = 100;
    still.co2 = {700, 700, 700, 100};
    still.temp = {18.5, 18.5, 18.5, 100};
    still.noise = {35, 35, 35, 100};
    still.fan = 0;
    QCOMPARE(samplesOf(*recorder, b, start, start + 10).value(0), still);

    // The first five minutes rolled up: the first 3000 ticks.
    const QVector<HistorySample> fives
        = samplesOf(*recorder, a, start, start + 600, HistoryResolution::FiveMinutes);
    QCOMPARE(fives.size(), 1);
    QCOMPARE(fives.first().ticks, 3000);
    QCOMPARE(fives.first().co2, HistoryValue({500 + 1499.5, 500, 500 + 2999, 3000}));
    QCOMPARE(fives.first().noise, HistoryValue({104.5, 80, 129, 1500}));

    // Closing writes the interval begun so far: 10 s minus the last tick's.
    recorder->flush(startMs + 360000);
    QCOMPARE(samplesOf(*recorder, a, start + 350, start + 360).value(0).ticks, 100);
}

using Quantities = HistoryQuantities;
using Q = HistoryQuantity;

void tst_HistoryRecorder::onlyMeasuredQuantitiesAreRecorded_data()
{
    // The 100 ticks of one interval: the first `split` measure `before`, the
    // rest `after`. The room's CO2 is 500 + the tick, its temperature 20 or
    // 21 in turn, its noise 40 and its fan the tick.
    QTest::addColumn<Quantities>("before");
    QTest::addColumn<int>("split");
    QTest::addColumn<Quantities>("after");
    // The ticks of the sample, and of each quantity; no sample at all for 0.
    QTest::addColumn<QVector<int>>("ticks");

    const Quantities all = allHistoryQuantities;
    QTest::newRow("everything on every tick") << all << 100 << all << QVector<int>{100, 100, 100, 100};
    QTest::newRow("CO2 alone") << Quantities(Q::Co2) << 100 << Quantities()
                               << QVector<int>{100, 100, 0, 0};
    QTest::newRow("nothing: no sample") << Quantities() << 100 << Quantities()
                                        << QVector<int>{0, 0, 0, 0};
    QTest::newRow("nothing after the first 30 ticks")
        << all << 30 << Quantities() << QVector<int>{30, 30, 30, 30};
    QTest::newRow("the temperature for the last 70 ticks only")
        << Quantities(Q::Co2 | Q::Noise) << 30 << all << QVector<int>{100, 100, 70, 100};
    QTest::newRow("one quantity, then another")
        << Quantities(Q::Noise) << 40 << Quantities(Q::Temperature) << QVector<int>{100, 0, 60, 40};
}

void tst_HistoryRecorder::onlyMeasuredQuantitiesAreRecorded()
{
    QFETCH(Quantities, before);
    QFETCH(int, split);
    QFETCH(Quantities, after);
    QFETCH(QVector<int>, ticks);

    auto recorder = openRecorder(path(), startMs);
    QVERIFY(recorder);
    QVERIFY(recorder->attachRooms({QStringLiteral("Sala"), QStringLiteral("Vecina")}, startMs));
    // What the test expects, worked out tick by tick.
    double sums[3] = {};
    double lows[3] = {qInf(), qInf(), qInf()};
    double highs[3] = {-qInf(), -qInf(), -qInf()};
    double fanSum = 0;
    for (int tick = 0; tick <= 100; ++tick) {
        const Quantities measured = tick < split ? before : after;
        const double readings[3] = {500.0 + tick, 20.0 + tick % 2, 40};
        // The neighbour, measured throughout, is the second of the list.
        recorder->record({TestSupport::roomAsRead(QStringLiteral("Sala"), readings[0], readings[1], readings[2], tick),
                             TestSupport::roomAsRead(QStringLiteral("Vecina"), 700, 19, 35, 5)},
            {measured, allHistoryQuantities}, startMs + 100 * tick);
        if (tick == 100 || measured == Quantities())
            continue;
        fanSum += tick;
        const Q quantities[3] = {Q::Co2, Q::Temperature, Q::Noise};
        for (int q = 0; q < 3; ++q) {
            if (measured.testFlag(quantities[q])) {
                sums[q] += readings[q];
                lows[q] = std::min(lows[q], readings[q]);
                highs[q] = std::max(highs[q], readings[q]);
            }
        }
    }

    QVERIFY(idsKnown(*recorder, 2));
    const QVector<HistorySample> samples = samplesOf(*recorder, recorder->roomId(0), start, start + 10);
    QCOMPARE(samplesOf(*recorder, recorder->roomId(1), start, start + 10).size(), 1);
    if (ticks.at(0) == 0) {
        QVERIFY(samples.isEmpty());
        return;
    }
    QCOMPARE(samples.size(), 1);
    const HistorySample &s = samples.first();
    QCOMPARE(s.ticks, ticks.at(0));
    QCOMPARE(s.fan, fanSum / ticks.at(0));
    const HistoryValue *values[3] = {&s.co2, &s.temp, &s.noise};
    for (int q = 0; q < 3; ++q) {
        const int count = ticks.at(q + 1);
        const HistoryValue expected = count == 0
            ? HistoryValue()
            : HistoryValue{sums[q] / count, lows[q], highs[q], count};
        QCOMPARE(*values[q], expected);
    }
}

void tst_HistoryRecorder::fansOutOfRangeAreRecordedInRange_data()
{
    QTest::addColumn<int>("fan");
    QTest::addColumn<double>("recorded");

    // As a room file may hold them, before any rule moved the fan.
    QTest::newRow("250") << 250 << 100.0;
    QTest::newRow("-7") << -7 << 0.0;
    QTest::newRow("in range") << 35 << 35.0;
}

void tst_HistoryRecorder::fansOutOfRangeAreRecordedInRange()
{
    QFETCH(int, fan);
    QFETCH(double, recorded);

    auto recorder = openRecorder(path(), startMs);
    QVERIFY(recorder);
    QVERIFY(recorder->attachRooms({QStringLiteral("A")}, startMs));
    QSignalSpy written(recorder.get(), &HistoryRecorder::samplesWritten);
    for (int tick = 0; tick <= 100; ++tick) {
        recorder->record({TestSupport::roomAsRead(QStringLiteral("A"), 500, 20, 30, fan)}, {},
            startMs + 100 * tick);
    }
    QTRY_COMPARE(written.size(), 1);
    QVERIFY(idsKnown(*recorder, 1));
    QCOMPARE(samplesOf(*recorder, recorder->roomId(0), start, start + 10).value(0).fan, recorded);
}

void tst_HistoryRecorder::renamedRoomKeepsOneHistory()
{
    qint64 id = 0;
    {
        auto recorder = openRecorder(path(), startMs);
        QVERIFY(recorder);
        QVERIFY(recorder->attachRooms({QStringLiteral("Aula 2A")}, startMs));
        QVERIFY(idsKnown(*recorder, 1));
        id = recorder->roomId(0);
        QSignalSpy renamed(recorder.get(), &HistoryRecorder::roomNameChanged);
        recorder->record({TestSupport::roomAsRead(QStringLiteral("Aula 2A"), 900, 21, 40, 10)}, {}, startMs);
        recorder->roomRenamed(0, QStringLiteral("Aula 2B"));
        QCOMPARE(renamed.size(), 1);
        QCOMPARE(renamed.first().at(1).toString(), QStringLiteral("Aula 2B"));
        recorder->record({TestSupport::roomAsRead(QStringLiteral("Aula 2B"), 950, 21, 40, 10)}, {}, startMs + 10000);
        QCOMPARE(recorder->roomId(0), id);
    }
    // The next start reads the new name from the room file.
    auto recorder = openRecorder(path(), startMs + 20000);
    QVERIFY(recorder);
    QVERIFY(recorder->attachRooms({QStringLiteral("Aula 2B")}, startMs + 20000));
    QVERIFY(idsKnown(*recorder, 1));
    QCOMPARE(recorder->roomId(0), id);
    QCOMPARE(roomsOf(*recorder).size(), 1);
    QCOMPARE(samplesOf(*recorder, id, start, start + 30).size(), 2);
}

void tst_HistoryRecorder::removedRoomKeepsItsLastPart()
{
    auto recorder = openRecorder(path(), startMs);
    QVERIFY(recorder);
    QVERIFY(recorder->attachRooms({QStringLiteral("A"), QStringLiteral("B")}, startMs));
    QVERIFY(idsKnown(*recorder, 2));
    const qint64 a = recorder->roomId(0);
    const qint64 b = recorder->roomId(1);
    recorder->record({TestSupport::roomAsRead(QStringLiteral("A"), 600, 21, 40, 0),
                         TestSupport::roomAsRead(QStringLiteral("B"), 800, 21, 40, 0)},
        {}, startMs);
    recorder->roomRemoved(0, startMs + 100);
    recorder->roomAdded(1, QStringLiteral("A"), startMs + 200);
    // The new room's id comes when the history has made it.
    QCOMPARE(recorder->roomId(1), -1);
    QVERIFY(idsKnown(*recorder, 2));
    const qint64 c = recorder->roomId(1);
    QCOMPARE(recorder->roomId(0), b);
    QVERIFY(c != a);
    recorder->record({TestSupport::roomAsRead(QStringLiteral("B"), 800, 21, 40, 0),
                         TestSupport::roomAsRead(QStringLiteral("A"), 1200, 21, 40, 0)},
        {}, startMs + 300);
    recorder->flush(startMs + 400);

    QCOMPARE(samplesOf(*recorder, a, start, start + 10).value(0).co2.mean, 600.0);
    QCOMPARE(samplesOf(*recorder, b, start, start + 10).value(0).ticks, 2);
    QCOMPARE(samplesOf(*recorder, c, start, start + 10).value(0).co2.mean, 1200.0);
    const QVector<HistoryRoom> rooms = roomsOf(*recorder);
    QCOMPARE(rooms.size(), 3);
    QCOMPARE(rooms.at(0).retired, start);
    QCOMPARE(rooms.at(2).name, QStringLiteral("A"));
    QCOMPARE(rooms.at(2).retired, 0);
}

void tst_HistoryRecorder::failedWriteStopsRecording()
{
    auto recorder = openRecorder(path(), startMs);
    QVERIFY(recorder);
    QVERIFY(recorder->attachRooms({QStringLiteral("A")}, startMs));
    QSignalSpy failed(recorder.get(), &HistoryRecorder::recordingFailed);
    QVERIFY(idsKnown(*recorder, 1));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        db.setDatabaseName(path());
        QVERIFY(db.open());
        QVERIFY(QSqlQuery(db).exec(QStringLiteral("DROP TABLE samples")));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));

    const room a = TestSupport::roomAsRead(QStringLiteral("A"), 600, 21, 40, 0);
    for (int tick = 0; tick < 300; ++tick)
        recorder->record({a}, {}, startMs + 100 * tick);
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(failed.first().first().toString().startsWith(
        QStringLiteral("No se pudo escribir el historial: ")));
    QVERIFY(!recorder->isRecording());
}

void tst_HistoryRecorder::followsTheRoomsModel()
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    auto recorder = openRecorder(path(), nowMs);
    QVERIFY(recorder);
    RoomsModel model;
    // Readings that stay as they are, so that the samples say which room they are of.
    makeLive(model, 600, 800);
    recorder->follow(&model);
    QVERIFY(idsKnown(*recorder, 2));
    const qint64 a = recorder->roomId(0);
    const qint64 b = recorder->roomId(1);
    QVERIFY(a > 0 && b > 0 && a != b);

    model.tick();
    room renamed = model.at(1);
    renamed.setName(QStringLiteral("B2"));
    model.replaceRoom(1, renamed);
    model.appendRoom(TestSupport::roomAsRead(QStringLiteral("C"), 1200, 21, 40, 30));
    // A live room added knows nothing until a sensor says so; this one's does.
    model.setReadingsStatus(2, ReadingsStatus::all(ReadingState::Measured));
    QVERIFY(idsKnown(*recorder, 3));
    const qint64 c = recorder->roomId(2);
    model.removeRoom(0);
    // The rows follow the model's, each with its room's history.
    QCOMPARE(recorder->roomId(0), b);
    QCOMPARE(recorder->roomId(1), c);
    model.tick();
    recorder->flush(QDateTime::currentMSecsSinceEpoch());

    const qint64 from = nowMs / 1000 - 60;
    const qint64 to = QDateTime::currentSecsSinceEpoch() + 60;
    // The ticks may fall on both sides of an interval's end.
    const auto recorded = [&](qint64 id, double co2) {
        qint64 ticks = 0;
        for (const HistorySample &sample : samplesOf(*recorder, id, from, to)) {
            if (sample.co2.mean != co2)
                return qint64(-1);
            ticks += sample.ticks;
        }
        return ticks;
    };
    QCOMPARE(recorded(a, 600), 1);
    QCOMPARE(recorded(b, 800), 2);
    QCOMPARE(recorded(c, 1200), 1);
    const QVector<HistoryRoom> rooms = roomsOf(*recorder);
    QCOMPARE(rooms.size(), 3);
    QVERIFY(rooms.at(0).retired > 0);
    QCOMPARE(rooms.at(1).name, QStringLiteral("B2"));
    QCOMPARE(rooms.at(2).name, QStringLiteral("C"));
}

void tst_HistoryRecorder::recordsTheModelsAlarms()
{
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    auto recorder = openRecorder(path(), nowMs);
    QVERIFY(recorder);
    RoomsModel model;
    makeLive(model, 1500, 1500);
    Co2AlarmSettings settings;
    settings.delayMs = 0;
    model.setAlarmSettings(settings);
    // Whole seconds, as the history keeps them.
    QDateTime utc = QDateTime::fromSecsSinceEpoch(nowMs / 1000, Qt::UTC);
    model.setAlarmClock([] { return qint64(0); }, [&utc] { return utc; });
    recorder->follow(&model);
    QVERIFY(idsKnown(*recorder, 2));
    const qint64 a = recorder->roomId(0);
    const qint64 b = recorder->roomId(1);
    QSignalSpy written(recorder.get(), &HistoryRecorder::alarmWritten);

    for (int row = 0; row < 2; ++row)
        model.setReadingsStatus(row, ReadingsStatus::all(ReadingState::Measured));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Alarma de CO2 en «A»"));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Alarma de CO2 en «B»"));
    model.tick();
    const qint64 raised = utc.toSecsSinceEpoch();
    utc = utc.addSecs(30);
    QTest::ignoreMessage(QtInfoMsg, "Alarma de CO2 de «A» reconocida");
    model.acknowledgeAlarm(0);
    utc = utc.addSecs(30);
    model.setReadings(0, 1000, 21, 40);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Fin de la alarma de CO2 en «A»"));
    model.tick();
    // A room removed with its alarm standing ends it as it goes.
    utc = utc.addSecs(30);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Fin de la alarma de CO2 en «B»"));
    model.removeRoom(1);
    QTRY_COMPARE(written.size(), 5);

    const auto alarmsOf = [&recorder](qint64 id) {
        return TestSupport::readHistory<QVector<HistoryAlarm>>(*recorder->history(),
            [id](HistoryStore &store) { return store.alarms(id, 0, std::numeric_limits<qint64>::max()); });
    };
    HistoryAlarm first;
    first.roomId = a;
    first.start = raised;
    first.acknowledged = raised + 30;
    first.end = raised + 60;
    first.peak = 1500;
    QCOMPARE(alarmsOf(a), QVector<HistoryAlarm>{first});
    HistoryAlarm second;
    second.roomId = b;
    second.start = raised;
    second.end = raised + 90;
    second.peak = 1500;
    QCOMPARE(alarmsOf(b), QVector<HistoryAlarm>{second});
}

QTEST_GUILESS_MAIN(tst_HistoryRecorder)
#include "tst_historyrecorder.moc"
