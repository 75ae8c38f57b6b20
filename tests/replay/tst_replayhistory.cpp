#include "historyrecorder.h"
#include "replay.h"
#include "replayhistory.h"
#include "sqlitehistorystore.h"
#include "testtimes.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <memory>

// The history as the replay reads it, from real SQLite files.

namespace {

using TestSupport::utc;

rule ruleFor(
    float maxCo2, float maxNoise, int startHour, int startMinute, int stopHour, int stopMinute)
{
    return rule(
        maxCo2, 40, 0, maxNoise, QTime(startHour, startMinute), QTime(stopHour, stopMinute));
}

} // namespace

class tst_ReplayHistory : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void ownRulesGiveBackTheRecordedFan();
    void rollUpsBeforeTheRawSamples();
    void onlyMeasurementsAreReplayed();
    void roomWithoutHistory();
    void unreadableHistory();

private:
    std::unique_ptr<SqliteHistoryStore> openStore(qint64 now);
    QString path() const { return dir->filePath(QStringLiteral("history.sqlite")); }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_ReplayHistory::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

std::unique_ptr<SqliteHistoryStore> tst_ReplayHistory::openStore(qint64 now)
{
    QString error;
    auto store = SqliteHistoryStore::openFile(path(), now, &error);
    if (!store)
        qWarning("%s", qPrintable(error));
    else
        // Every level kept, so that a history of long ago stays to be read.
        store->setRetention(HistoryRetention {0, 0, 0});
    return store;
}

void tst_ReplayHistory::ownRulesGiveBackTheRecordedFan()
{
    // Two hours of the room ticked every 100 ms in Madrid across its spring
    // change, judged at each tick's local time, and recorded by the
    // dashboard's recorder every 10 s. The readings hold for each interval.
    const QTimeZone zone("Europe/Madrid");
    QVERIFY2(zone.isValid(), "The time zone database (package tzdata) is not installed");
    const QDateTime from = utc("2026-03-29T00:00:00");
    const QDateTime to = from.addSecs(2 * 60 * 60);
    room r(QStringLiteral("Aula 2A"));
    for (const rule &each : {ruleFor(1000, 100, 1, 50, 3, 5), ruleFor(2000, 70, 3, 5, 3, 20),
             ruleFor(1000, 100, 2, 30, 2, 40), ruleFor(2000, 70, 0, 0, 1, 10)})
        r.addRule(each);
    r.forceAdjust(40);

    const QString file = path();
    HistoryRecorder recorder(
        [file, from](QString *error, int *) -> std::unique_ptr<HistoryStore> {
            auto store = SqliteHistoryStore::openFile(file, from.toSecsSinceEpoch(), error);
            // Every level kept, so that a history of long ago stays to be read.
            if (store)
                store->setRetention(HistoryRetention {0, 0, 0});
            return store;
        },
        10);
    QVERIFY(recorder.attachRooms({r.getName()}, from.toMSecsSinceEpoch()));
    QVector<room> rooms {r};
    const room original = r;
    for (qint64 ms = from.toMSecsSinceEpoch(); ms < to.toMSecsSinceEpoch(); ms += 100) {
        const qint64 interval = (ms - from.toMSecsSinceEpoch()) / 10000;
        rooms[0].setReadings(interval / 6 % 2 ? 1400 : 800, 22, interval / 9 % 2 ? 80 : 40);
        rooms[0].adjustAt(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toTimeZone(zone).time());
        recorder.record(rooms, {}, ms);
    }
    recorder.flush(to.toMSecsSinceEpoch());
    QVERIFY(recorder.isRecording());

    // Read as the dialog reads it, in the history's thread.
    QTRY_VERIFY(recorder.roomId(0) >= 0);
    RecordedHistory history;
    bool answered = false;
    historySourceFor(recorder.history(), recorder.roomId(0), 10)(r.getName(), from, to, this,
        [&](const RecordedHistory &recorded) {
            history = recorded;
            answered = true;
        });
    QTRY_VERIFY(answered);
    QVERIFY(history.errorString.isEmpty());
    QCOMPARE(history.samples.size(), 720);
    QCOMPARE(history.samples.constFirst().time, from);
    QCOMPARE(history.samples.constFirst().spanMs, qint64(10000));

    Replay replay(original, history.samples, to, zone);
    replay.run();
    const QVector<double> &replayed = replay.result().replayedFan;
    QCOMPARE(replayed.size(), history.samples.size());
    for (int i = 0; i < replayed.size(); ++i) {
        // The means of a hundred whole numbers, as the store keeps them.
        QVERIFY2(qAbs(replayed.at(i) - history.samples.at(i).fanPercent) < 1e-9,
            qPrintable(QStringLiteral("sample %1: replayed %2, recorded %3")
                           .arg(i)
                           .arg(replayed.at(i))
                           .arg(history.samples.at(i).fanPercent)));
    }
    QVERIFY(replay.result().replayed.directionChanges >= 2);
}

void tst_ReplayHistory::rollUpsBeforeTheRawSamples()
{
    // Hourly samples, then five-minute ones, then raw ones, each level also
    // holding what a finer one covers.
    const QDateTime from = utc("2026-06-01T00:00:00");
    auto store = openStore(from.toSecsSinceEpoch());
    QVERIFY(store);
    const qint64 id = store->addRoom(QStringLiteral("Aula 2A"), from.toSecsSinceEpoch());
    QVERIFY(id > 0);
    const auto sampleAt = [id](qint64 start, double co2) {
        HistorySample s;
        s.start = start;
        s.ticks = 100;
        s.co2 = {co2, co2, co2, 100};
        s.temp = {21, 21, 21, 100};
        s.noise = {40, 40, 40, 100};
        s.fan = 30;
        return RoomSample {id, s};
    };
    const qint64 t0 = from.toSecsSinceEpoch();
    QVERIFY(store->importSamples(HistoryResolution::Hourly,
        {sampleAt(t0, 1), sampleAt(t0 + 3600, 2), sampleAt(t0 + 7200, 3)}));
    QVERIFY(store->importSamples(HistoryResolution::FiveMinutes,
        {sampleAt(t0 + 3600, 4), sampleAt(t0 + 3900, 5), sampleAt(t0 + 7200, 6)}));
    QVERIFY(store->importSamples(
        HistoryResolution::Raw, {sampleAt(t0 + 3910, 7), sampleAt(t0 + 3920, 8)}));

    const RecordedHistory history = recordedHistory(*store, id, from, from.addSecs(3 * 3600), 10);
    QVERIFY(history.errorString.isEmpty());
    QVector<float> co2;
    QVector<qint64> spans;
    QVector<qint64> starts;
    for (const ReplaySample &s : history.samples) {
        co2.append(s.co2);
        spans.append(s.spanMs);
        starts.append(s.time.toSecsSinceEpoch() - t0);
    }
    // The slice from 3900 was under way when the raw samples began: it holds
    // them, and maybe time before the dashboard ran, so it is left out.
    QCOMPARE(co2, QVector<float>({1, 4, 7, 8}));
    QCOMPARE(starts, QVector<qint64>({0, 3600, 3910, 3920}));
    QCOMPARE(spans, QVector<qint64>({3600000, 300000, 10000, 10000}));
}

void tst_ReplayHistory::onlyMeasurementsAreReplayed()
{
    const QDateTime from = utc("2026-06-01T00:00:00");
    auto store = openStore(from.toSecsSinceEpoch());
    QVERIFY(store);
    const qint64 id = store->addRoom(QStringLiteral("Aula 2A"), from.toSecsSinceEpoch());
    const qint64 t0 = from.toSecsSinceEpoch();
    // Everything measured, then no temperature, then nothing at all (as an
    // older version could record a room whose readings were unknown).
    QVector<RoomSample> rows;
    for (int i = 0; i < 3; ++i) {
        HistorySample s;
        s.start = t0 + 10 * i;
        s.ticks = 100;
        s.fan = 30;
        if (i < 2) {
            s.co2 = {800, 800, 800, 100};
            s.noise = {40, 40, 40, 100};
        }
        if (i < 1)
            s.temp = {21, 21, 21, 100};
        rows.append({id, s});
    }
    QVERIFY(store->importSamples(HistoryResolution::Raw, rows));

    const RecordedHistory history = recordedHistory(*store, id, from, from.addSecs(60), 10);
    QVERIFY(history.errorString.isEmpty());
    QCOMPARE(history.samples.size(), 2);
    QCOMPARE(history.samples.at(0).temp, 21.0f);
    QVERIFY(std::isnan(history.samples.at(1).temp));
    QCOMPARE(history.samples.at(1).co2, 800.0f);
}

void tst_ReplayHistory::roomWithoutHistory()
{
    const QDateTime from = utc("2026-06-01T00:00:00");
    auto store = openStore(from.toSecsSinceEpoch());
    QVERIFY(store);
    const qint64 id = store->addRoom(QStringLiteral("Aula 2A"), from.toSecsSinceEpoch());
    const RecordedHistory history = recordedHistory(*store, id, from, from.addDays(7), 10);
    QVERIFY(history.errorString.isEmpty());
    QVERIFY(history.samples.isEmpty());
}

void tst_ReplayHistory::unreadableHistory()
{
    const QDateTime from = utc("2026-06-01T00:00:00");
    auto store = openStore(from.toSecsSinceEpoch());
    QVERIFY(store);
    const qint64 id = store->addRoom(QStringLiteral("Aula 2A"), from.toSecsSinceEpoch());
    {
        // Another program takes the samples' table away.
        QSqlDatabase other
            = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
        other.setDatabaseName(path());
        QVERIFY(other.open());
        QSqlQuery drop(other);
        QVERIFY(drop.exec(QStringLiteral("DROP TABLE samples")));
        other.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("other"));
    const RecordedHistory history = recordedHistory(*store, id, from, from.addDays(1), 10);
    QVERIFY(!history.errorString.isEmpty());
    QVERIFY(history.samples.isEmpty());
}

QTEST_MAIN(tst_ReplayHistory)
#include "tst_replayhistory.moc"
