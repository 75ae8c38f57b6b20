#include "memoryhistorystore.h"
#include "sqlitehistorystore.h"
#include "testfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cmath>
#include <memory>

#ifdef Q_OS_UNIX
#include <sys/resource.h>
#endif

using namespace TestSupport;

namespace {

// A Monday, 08:00 UTC: a whole hour, so slices start where the test says.
constexpr qint64 start = 1797235200;
constexpr double none = std::numeric_limits<double>::quiet_NaN();

HistoryValue value(double mean, double min, double max, qint64 ticks)
{
    return {mean, min, max, ticks};
}

// A quantity measured on every tick of its sample, or on none when NaN.
HistoryValue measured(double mean, double spread, qint64 ticks)
{
    if (std::isnan(mean))
        return {};
    return {mean, mean - spread, mean + spread, ticks};
}

HistorySample sample(qint64 at, qint64 ticks, double co2, double temp = 21, double noise = 40,
    double fan = 50)
{
    HistorySample s;
    s.start = at;
    s.ticks = ticks;
    s.co2 = measured(co2, 10, ticks);
    s.temp = measured(temp, 1, ticks);
    s.noise = measured(noise, 5, ticks);
    s.fan = fan;
    return s;
}

std::unique_ptr<SqliteHistoryStore> openStore(const QString &path, qint64 now = start)
{
    QString error;
    auto store = SqliteHistoryStore::openFile(path, now, &error, 200);
    if (!store)
        qWarning("%s", qPrintable(error));
    return store;
}

// The first value the statement answers on the file, read as another program would.
QVariant queryFile(const QString &path, const QString &statement)
{
    QVariant result;
    const QString name = QStringLiteral("tst-query");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        QSqlQuery query(db);
        if (db.open() && query.exec(statement) && query.next())
            result = query.value(0);
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

// Runs statements on the file through a connection of the test's own, as
// another program would.
bool runOnFile(const QString &path, const QStringList &statements, bool quiet = false)
{
    bool ok = true;
    const QString name = QStringLiteral("tst-raw");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Another program that does not wait for locks.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=1"));
        ok = db.open();
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            if (ok && !query.exec(statement)) {
                if (!quiet)
                    qWarning("%s", qPrintable(query.lastError().text()));
                ok = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

} // namespace

class tst_HistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
    }

    void samplesAndRollUpsAreExact();
    void sampleOfAnExistingSliceIsMerged();
    void rollUpsWeighOnlyMeasuredTicks();
    void historyOfTheFirstSchemaIsUpgradedInPlace();
    void renamedRoomKeepsItsHistory();
    void roomsAreMatchedByNameAndOrder_data();
    void roomsAreMatchedByNameAndOrder();
    void purgeRemovesOnlyWhatExpired();
    void backlogIsCaughtUpBatchByBatch();
    void newAndEmptyFilesBecomeHistories();
    void badFilesAreRefusedUntouched_data();
    void badFilesAreRefusedUntouched();
    void historyOfANewerSchemaIsRefused();
    void secondWriterIsRefusedNamingTheHolder_data();
    void secondWriterIsRefusedNamingTheHolder();
    void fileGoneWhileRecordingStopsTheWrites_data();
    void fileGoneWhileRecordingStopsTheWrites();
    void readerWritesAndCreatesNothing();
    void fullDiskIsSaidInSpanish_data();
    void fullDiskIsSaidInSpanish();
    void readerWaitsForAHistoryNotMadeYet_data();
    void readerWaitsForAHistoryNotMadeYet();
    void alarmsAreKeptAndUpdated_data();
    void alarmsAreKeptAndUpdated();

private:
    QString path(const QString &name = QStringLiteral("history.sqlite")) const
    {
        return dir->filePath(name);
    }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_HistoryStore::samplesAndRollUpsAreExact()
{
    auto store = openStore(path());
    QVERIFY(store);
    const QVector<qint64> ids = store->attachRooms({QStringLiteral("Aula 2A")}, start);
    QCOMPARE(ids.size(), 1);
    const qint64 id = ids.first();

    // Two hours of 10-second samples, one batch per sample as the recorder
    // writes them; sample i has CO2 400 + i, and the temperature is missing
    // from every tenth one.
    for (int i = 0; i < 720; ++i) {
        const qint64 at = start + 10 * i;
        const double temp = i % 10 == 9 ? none : 20 + (i % 4);
        QVERIFY2(store->write({{id, sample(at, 100, 400 + i, temp, 40 + (i % 2), i % 3 * 10)}},
                     at + 10),
            qPrintable(store->errorString()));
    }

    const QVector<HistorySample> raw
        = store->samples(id, start, start + 7200, HistoryResolution::Raw);
    QCOMPARE(raw.size(), 720);
    QCOMPARE(raw.at(9), sample(start + 90, 100, 409, none, 41, 0));
    QCOMPARE(raw.at(10), sample(start + 100, 100, 410, 22, 40, 10));

    const QVector<HistorySample> fives
        = store->samples(id, start, start + 7200, HistoryResolution::FiveMinutes);
    QCOMPARE(fives.size(), 24);
    for (int k = 0; k < 24; ++k) {
        // Samples 30k..30k+29: CO2 mean 400 + 30k + 14.5; of the temperatures
        // 20..23 in turn, the missing ones are those with i % 10 == 9.
        double tempSum = 0;
        int tempCount = 0;
        for (int i = 30 * k; i < 30 * k + 30; ++i) {
            if (i % 10 != 9) {
                tempSum += 20 + (i % 4);
                ++tempCount;
            }
        }
        HistorySample expected;
        expected.start = start + 300 * k;
        expected.ticks = 3000;
        expected.co2 = value(400 + 30 * k + 14.5, 390 + 30 * k, 410 + 30 * k + 29, 3000);
        expected.temp = value(tempSum / tempCount, 19, 24, 100 * tempCount);
        expected.noise = value(40.5, 35, 46, 3000);
        expected.fan = 10;
        QCOMPARE(fives.at(k), expected);
    }

    const QVector<HistorySample> hours
        = store->samples(id, start, start + 7200, HistoryResolution::Hourly);
    QCOMPARE(hours.size(), 2);
    QCOMPARE(hours.at(1).start, start + 3600);
    QCOMPARE(hours.at(1).ticks, 36000);
    QCOMPARE(hours.at(1).co2, value(400 + 360 + 179.5, 390 + 360, 410 + 719, 36000));
    QCOMPARE(hours.at(1).temp.ticks, 32400);
    QCOMPARE(hours.at(1).noise, value(40.5, 35, 46, 36000));
    QCOMPARE(hours.at(1).fan, 10.0);
}

void tst_HistoryStore::sampleOfAnExistingSliceIsMerged()
{
    auto store = openStore(path());
    QVERIFY(store);
    const qint64 id = store->attachRooms({QStringLiteral("Sala")}, start).first();
    QVERIFY(store->write({{id, sample(start, 30, 500)}}, start + 10));
    // The first 5-minute slice is rolled up once the clock passes its end.
    QVERIFY(store->write({{id, sample(start + 10, 10, 700)}}, start + 300));
    QCOMPARE(store->samples(id, start, start + 300, HistoryResolution::FiveMinutes).first().co2,
        value(550, 490, 710, 40));

    // Stopped and started again within the first interval, the program writes
    // the rest of it later: one sample, weighted by its ticks, and the slice
    // rolled up again.
    HistorySample rest = sample(start, 70, 600, none);
    QVERIFY(store->write({{id, rest}}, start + 310));
    HistorySample merged = sample(start, 100, 570);
    merged.co2 = value(570, 490, 610, 100);
    // Only the first part measured the temperature.
    merged.temp = value(21, 20, 22, 30);
    QCOMPARE(store->samples(id, start, start + 10, HistoryResolution::Raw),
        QVector<HistorySample>{merged});
    const HistorySample five
        = store->samples(id, start, start + 300, HistoryResolution::FiveMinutes).first();
    QCOMPARE(five.ticks, 110);
    QCOMPARE(five.co2, value((570.0 * 100 + 700 * 10) / 110, 490, 710, 110));
    QCOMPARE(five.temp, value(21, 20, 22, 40));
}

void tst_HistoryStore::rollUpsWeighOnlyMeasuredTicks()
{
    auto store = openStore(path());
    QVERIFY(store);
    const QVector<qint64> ids
        = store->attachRooms({QStringLiteral("Sala"), QStringLiteral("Muda")}, start);
    const qint64 id = ids.at(0);
    // Two samples of one slice: the first measured CO2 on all its ticks and
    // the temperature on 10, the second the temperature on 90 and no CO2.
    HistorySample first = sample(start, 100, 400, none, none, 20);
    first.temp = value(30, 29, 31, 10);
    HistorySample second = sample(start + 10, 100, none, none, 42, 40);
    second.temp = value(20, 18, 20.5, 90);
    second.noise.ticks = 60;
    // A sample that holds nothing measured, as an older version could write one.
    HistorySample silent = sample(start, 100, none, none, none, 70);
    QVERIFY(store->write({{id, first}, {ids.at(1), silent}}, start + 10));
    QVERIFY(store->write({{id, second}}, start + 300));

    const QVector<HistorySample> fives
        = store->samples(id, start, start + 300, HistoryResolution::FiveMinutes);
    QCOMPARE(fives.size(), 1);
    HistorySample expected;
    expected.start = start;
    expected.ticks = 200;
    expected.co2 = value(400, 390, 410, 100);
    // 10 ticks at 30 and 90 at 20, not half and half.
    expected.temp = value(21, 18, 31, 100);
    expected.noise = value(42, 37, 47, 60);
    expected.fan = 30;
    QCOMPARE(fives.first(), expected);
    // Nothing measured, no slice, however many ticks it had.
    QVERIFY(store->samples(ids.at(1), start, start + 300, HistoryResolution::FiveMinutes).isEmpty());
    // What was not measured is stored as absent, not as a number.
    QCOMPARE(queryFile(path(), QStringLiteral("SELECT COUNT(*) FROM samples WHERE temp_ticks = 0"
                                              " AND temp_mean IS NULL AND temp_min IS NULL"
                                              " AND temp_max IS NULL AND resolution = 0"))
                 .toInt(),
        1);

    // The hour weighs its five-minute slices the same way.
    for (qint64 at = start + 300; at < start + 3600; at += 300)
        QVERIFY(store->write({{id, sample(at, 100, none, 30, none, 0)}}, at + 10));
    QVERIFY(store->write({}, start + 3600));
    const QVector<HistorySample> hours
        = store->samples(id, start, start + 3600, HistoryResolution::Hourly);
    QCOMPARE(hours.size(), 1);
    QCOMPARE(hours.first().co2, value(400, 390, 410, 100));
    QCOMPARE(hours.first().temp, value((21.0 * 100 + 30 * 1100) / 1200, 18, 31, 1200));
    QCOMPARE(hours.first().ticks, 1300);
}

void tst_HistoryStore::historyOfTheFirstSchemaIsUpgradedInPlace()
{
    // A history written by the version before the measured counts: three
    // rooms from 2026-06-01 08:00 UTC, 70 minutes of 10-second samples and
    // their roll-ups. Aula 1A has CO2 500 + i in its i-th sample, the
    // temperature 21 but missing from every sixth sample, and the fan at i % 50;
    // Aula 2B was recorded in minutes 0 to 10 and 40 to 70; Sala vieja was
    // deleted after two minutes.
    constexpr qint64 t0 = 1780300800;
    const QString file = path();
    QVERIFY(QFile::copy(testDataPath(QStringLiteral("history-v1.sqlite")), file));
    QVERIFY(QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner));
    QCOMPARE(queryFile(file, QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt(), 1);

    const qint64 now = t0 + 4200;
    auto store = openStore(file, now);
    QVERIFY(store);
    store->setRetention({0, 0, 0});
    QCOMPARE(queryFile(file, QStringLiteral("SELECT MAX(version) FROM schema_version")).toInt(),
        SqlHistoryStore::schemaVersion);
    const QVector<qint64> ids
        = store->attachRooms({QStringLiteral("Aula 1A"), QStringLiteral("Aula 2B")}, now);
    QCOMPARE(ids, (QVector<qint64>{1, 2}));
    QCOMPARE(store->rooms().size(), 3);
    // The alarms come with a table of their own.
    HistoryAlarm alarm;
    alarm.roomId = 1;
    alarm.start = now - 600;
    alarm.peak = 1550;
    QVERIFY2(store->recordAlarm(alarm), qPrintable(store->errorString()));
    QCOMPARE(store->alarms(1, t0, now), QVector<HistoryAlarm>{alarm});

    // Its samples read back as they were written, each quantity measured on
    // every tick of a sample that has it.
    const QVector<HistorySample> raw = store->samples(1, t0, now, HistoryResolution::Raw);
    QCOMPARE(raw.size(), 420);
    for (const int i : {0, 5, 419}) {
        HistorySample expected = sample(t0 + 10 * i, 100, 500 + i, i % 6 == 5 ? none : 21, 40, i % 50);
        QCOMPARE(raw.at(i), expected);
    }
    QCOMPARE(store->samples(2, t0, now, HistoryResolution::Raw).size(), 60 + 180);
    const QVector<HistorySample> hours = store->samples(1, t0, now, HistoryResolution::Hourly);
    QCOMPARE(hours.size(), 1);
    QCOMPARE(hours.first().ticks, 36000);
    QCOMPARE(hours.first().co2, value(679.5, 490, 869, 36000));
    QCOMPARE(hours.first().temp.mean, 21.0);

    // And it records on: a new sample, and a late one merged into a sample of
    // before, which rolls its slice up again over old and new counts alike.
    HistorySample late;
    late.start = t0;
    late.ticks = 50;
    late.co2 = value(800, 780, 900, 50);
    late.fan = 10;
    QVERIFY2(store->write({{1, sample(now, 100, 1000, none)}, {1, late}}, now + 10),
        qPrintable(store->errorString()));
    HistorySample merged = sample(t0, 150, (500.0 * 100 + 800 * 50) / 150, 21, 40,
        (0.0 * 100 + 10 * 50) / 150);
    merged.co2 = value(merged.co2.mean, 490, 900, 150);
    merged.temp.ticks = 100;
    merged.noise.ticks = 100;
    QCOMPARE(store->samples(1, t0, t0 + 10, HistoryResolution::Raw).first(), merged);
    QCOMPARE(store->samples(1, now, now + 10, HistoryResolution::Raw).first(),
        sample(now, 100, 1000, none));
    double co2 = 0;
    for (int i = 1; i < 30; ++i)
        co2 += (500.0 + i) * 100;
    co2 += merged.co2.mean * 150;
    const HistorySample five
        = store->samples(1, t0, t0 + 300, HistoryResolution::FiveMinutes).first();
    QCOMPARE(five.ticks, 3050);
    QCOMPARE(five.co2, value(co2 / 3050, 490, 900, 3050));
    // Five of the thirty samples had no temperature.
    QCOMPARE(five.temp, value(21, 20, 22, 2500));
    store.reset();
    QVERIFY(runOnFile(file, {QStringLiteral("PRAGMA integrity_check")}));
}

void tst_HistoryStore::renamedRoomKeepsItsHistory()
{
    qint64 id = 0;
    {
        auto store = openStore(path());
        QVERIFY(store);
        const QVector<qint64> ids
            = store->attachRooms({QStringLiteral("Aula 1"), QStringLiteral("Aula 2")}, start);
        id = ids.at(0);
        QVERIFY(store->write({{id, sample(start, 10, 800)}}, start + 10));
        QVERIFY(store->renameRoom(id, QStringLiteral("Laboratorio")));
        QVERIFY(store->write({{id, sample(start + 10, 10, 900)}}, start + 20));
    }
    // Started again with the new name in the room file, the room finds its id.
    auto store = openStore(path(), start + 30);
    QVERIFY(store);
    const QVector<qint64> ids
        = store->attachRooms({QStringLiteral("Laboratorio"), QStringLiteral("Aula 2")}, start + 30);
    QCOMPARE(ids.at(0), id);
    QCOMPARE(store->samples(id, start, start + 30, HistoryResolution::Raw).size(), 2);
    QCOMPARE(store->rooms().size(), 2);
    QCOMPARE(store->rooms().at(0).name, QStringLiteral("Laboratorio"));
}

void tst_HistoryStore::roomsAreMatchedByNameAndOrder_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("retire");
    QTest::addColumn<QStringList>("after");
    // For each room of `after`, the index in `before` it takes the id of, or -1 for a new one.
    QTest::addColumn<QVector<int>>("expected");

    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    QTest::newRow("same list") << QStringList{a, b} << QStringList{} << QStringList{a, b}
                               << QVector<int>{0, 1};
    QTest::newRow("reordered") << QStringList{a, b} << QStringList{} << QStringList{b, a}
                               << QVector<int>{1, 0};
    QTest::newRow("repeated names keep their order")
        << QStringList{a, b, a} << QStringList{} << QStringList{a, a, b} << QVector<int>{0, 2, 1};
    QTest::newRow("a third of the same name is new")
        << QStringList{a, a} << QStringList{} << QStringList{a, a, a} << QVector<int>{0, 1, -1};
    QTest::newRow("a deleted room's name starts a new history")
        << QStringList{a, b} << QStringList{a} << QStringList{a, b} << QVector<int>{-1, 1};
    QTest::newRow("a room missing from the file keeps its id")
        << QStringList{a, b} << QStringList{} << QStringList{b} << QVector<int>{1};
}

void tst_HistoryStore::roomsAreMatchedByNameAndOrder()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, retire);
    QFETCH(QStringList, after);
    QFETCH(QVector<int>, expected);

    auto store = openStore(path());
    QVERIFY(store);
    const QVector<qint64> first = store->attachRooms(before, start);
    QCOMPARE(first.size(), before.size());
    for (const QString &name : retire)
        QVERIFY(store->retireRoom(first.at(before.indexOf(name)), start));
    const QVector<qint64> second = store->attachRooms(after, start + 10);
    QCOMPARE(second.size(), after.size());
    for (int i = 0; i < after.size(); ++i) {
        if (expected.at(i) >= 0)
            QCOMPARE(second.at(i), first.at(expected.at(i)));
        else
            QVERIFY(!first.contains(second.at(i)));
    }
}

void tst_HistoryStore::purgeRemovesOnlyWhatExpired()
{
    auto store = openStore(path());
    QVERIFY(store);
    HistoryRetention keep;
    keep.raw = 3600;
    keep.fiveMinutes = 2 * 3600;
    keep.hourly = 0;
    store->setRetention(keep);
    const QVector<qint64> ids
        = store->attachRooms({QStringLiteral("Queda"), QStringLiteral("Borrada")}, start);
    // Three hours of one sample a minute for both rooms.
    for (qint64 at = start; at < start + 3 * 3600; at += 60)
        QVERIFY(store->write({{ids.at(0), sample(at, 1, 500)}, {ids.at(1), sample(at, 1, 600)}},
            at + 10));
    QVERIFY(store->retireRoom(ids.at(1), start + 3 * 3600));

    const qint64 now = start + 3 * 3600 + 300;
    QVERIFY(store->write({}, now));
    for (const qint64 id : ids) {
        // Raw samples from an hour before the purge on; five-minute slices
        // from two hours before; every hour.
        const QVector<HistorySample> raw
            = store->samples(id, 0, now, HistoryResolution::Raw);
        QCOMPARE(raw.first().start, now - 3600);
        QCOMPARE(raw.size(), 55);
        const QVector<HistorySample> fives
            = store->samples(id, 0, now, HistoryResolution::FiveMinutes);
        QCOMPARE(fives.first().start, now - 2 * 3600);
        QCOMPARE(fives.last().start, now - 600);
        QCOMPARE(store->samples(id, 0, now, HistoryResolution::Hourly).size(), 3);
    }
    // A deleted room stays while it has samples.
    QCOMPARE(store->rooms().size(), 2);
    QCOMPARE(store->rooms().at(1).retired, start + 3 * 3600);

    // Once all its samples are gone, so is the room; the living room stays
    // even with nothing left.
    keep.hourly = 3600;
    store->setRetention(keep);
    QVERIFY(store->write({}, now + 30 * 86400));
    const QVector<HistoryRoom> rooms = store->rooms();
    QCOMPARE(rooms.size(), 1);
    QCOMPARE(rooms.first().name, QStringLiteral("Queda"));
}

void tst_HistoryStore::backlogIsCaughtUpBatchByBatch()
{
    auto store = openStore(path());
    QVERIFY(store);
    HistoryRetention keep;
    keep.raw = 3600;
    store->setRetention(keep);
    const qint64 id = store->attachRooms({QStringLiteral("Sala")}, start).first();
    // Three hours of raw samples copied in, not rolled up, after a day without any.
    const qint64 from = start + 86400;
    QVector<RoomSample> copied;
    for (qint64 at = from; at < from + 3 * 3600; at += 10)
        copied.append({id, sample(at, 10, 500)});
    QVERIFY(store->importSamples(HistoryResolution::Raw, copied));

    // The empty day is skipped; each batch then rolls up a quarter of an hour,
    // and no raw sample goes before it is rolled up, old as it is.
    const qint64 now = from + 3 * 3600 + 10;
    for (int batch = 1; batch <= 12; ++batch) {
        QVERIFY(store->write({}, now));
        QCOMPARE(store->samples(id, 0, now, HistoryResolution::FiveMinutes).size(), 3 * batch);
        QCOMPARE(store->samples(id, 0, now, HistoryResolution::Raw).first().start,
            std::min(from + 900 * batch, now - 3600));
    }
    QCOMPARE(store->samples(id, 0, now, HistoryResolution::Hourly).size(), 3);
}

void tst_HistoryStore::newAndEmptyFilesBecomeHistories()
{
    for (const bool empty : {false, true}) {
        const QString file = path(empty ? QStringLiteral("empty") : QStringLiteral("new"));
        if (empty)
            QVERIFY(writeFile(file, {}));
        {
            auto store = openStore(file);
            QVERIFY(store);
            const qint64 id = store->attachRooms({QStringLiteral("Sala")}, start).first();
            QVERIFY(store->write({{id, sample(start, 10, 500)}}, start + 10));
        }
        auto store = openStore(file);
        QVERIFY(store);
        QCOMPARE(store->rooms().size(), 1);
        QVERIFY(runOnFile(file, {QStringLiteral("PRAGMA integrity_check")}));
    }
}

void tst_HistoryStore::badFilesAreRefusedUntouched_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a folder") << "folder" << "es una carpeta";
    QTest::newRow("a text file") << "text" << "no es una base de datos SQLite";
    QTest::newRow("an SQLite header followed by noise") << "noise" << "está dañada";
    QTest::newRow("a history cut short") << "truncated" << "está dañada";
    QTest::newRow("a history whose first page is overwritten") << "overwritten" << "está dañada";
    QTest::newRow("a database of another program") << "foreign" << "de otro programa";
    QTest::newRow("a history locked by the sqlite3 program") << "locked" << "bloqueada";
    QTest::newRow("a history on a place that cannot be written") << "immutable" << "solo lectura";
}

void tst_HistoryStore::badFilesAreRefusedUntouched()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);

    const QString file = path(kind);
    const auto makeHistory = [&file] {
        auto store = openStore(file);
        QVERIFY(store);
        const qint64 id = store->attachRooms({QStringLiteral("Sala")}, start).first();
        for (int i = 0; i < 50; ++i)
            QVERIFY(store->write({{id, sample(start + 10 * i, 10, 500)}}, start + 10 * i + 10));
    };

    QProcess locker;
    auto unlock = qScopeGuard([&] {
        locker.kill();
        locker.waitForFinished();
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), file});
    });
    if (kind == QLatin1String("folder")) {
        QVERIFY(QDir(dir->path()).mkdir(kind));
    } else if (kind == QLatin1String("text")) {
        QVERIFY(writeFile(file, "CO2 800\n"));
    } else if (kind == QLatin1String("noise")) {
        QByteArray bytes("SQLite format 3\0", 16);
        for (int i = 0; i < 8192; ++i)
            bytes.append(char(i * 37 % 251));
        QVERIFY(writeFile(file, bytes));
    } else if (kind == QLatin1String("foreign")) {
        QVERIFY(runOnFile(file, {QStringLiteral("CREATE TABLE notes (text TEXT)"),
                                    QStringLiteral("INSERT INTO notes VALUES ('hola')")}));
    } else {
        makeHistory();
        if (kind == QLatin1String("truncated")) {
            QVERIFY(writeFile(file, readFile(file).left(4096 + 512)));
        } else if (kind == QLatin1String("overwritten")) {
            QByteArray bytes = readFile(file);
            for (int i = 100; i < 4096; ++i)
                bytes[i] = char(0xa5);
            QVERIFY(writeFile(file, bytes));
        } else if (kind == QLatin1String("locked")) {
            const QString sqlite3 = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
            QVERIFY2(!sqlite3.isEmpty(), "the sqlite3 program is not installed");
            locker.start(sqlite3, {file});
            QVERIFY(locker.waitForStarted());
            locker.write("BEGIN EXCLUSIVE;\n");
            // The sqlite3 program may take a while to start on a loaded machine.
            QTRY_VERIFY_WITH_TIMEOUT(
                !runOnFile(file, {QStringLiteral("BEGIN IMMEDIATE")}, true), 30000);
        } else if (kind == QLatin1String("immutable")) {
            if (QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), file}) != 0)
                QSKIP("this file system cannot make a file immutable (chattr +i)");
        }
    }
    const QStringList entriesBefore = QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    const QByteArray before = readFile(file);

    QString error;
    auto store = SqliteHistoryStore::openFile(file, start + 1000, &error, 200);
    QVERIFY(!store);
    QVERIFY2(error.startsWith(QStringLiteral("No se puede usar «%1» como historial: ")
                                  .arg(QDir::toNativeSeparators(file))),
        qPrintable(error));
    QVERIFY2(error.contains(reason), qPrintable(error));
    // The reasons are the program's, not the system's or SQLite's English.
    for (const char *english : {"denied", "database", "disk", "file", "Unable"})
        QVERIFY2(!error.contains(QLatin1String(english)), qPrintable(error));

    QCOMPARE(readFile(file), before);
    if (kind != QLatin1String("locked"))
        QCOMPARE(QDir(dir->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entriesBefore);
}

void tst_HistoryStore::historyOfANewerSchemaIsRefused()
{
    {
        auto store = openStore(path());
        QVERIFY(store);
    }
    QVERIFY(runOnFile(path(), {QStringLiteral("UPDATE schema_version SET version = %1")
                                      .arg(SqlHistoryStore::schemaVersion + 1)}));
    const QByteArray before = readFile(path());
    QString error;
    QVERIFY(!SqliteHistoryStore::openFile(path(), start, &error, 200));
    QVERIFY2(error.contains(QStringLiteral("versión más nueva del programa (esquema %1")
                                .arg(SqlHistoryStore::schemaVersion + 1)),
        qPrintable(error));
    QCOMPARE(readFile(path()), before);
}

void tst_HistoryStore::secondWriterIsRefusedNamingTheHolder_data()
{
    QTest::addColumn<QString>("second");
    // The one file, however the second program names it.
    QTest::newRow("the same path") << QStringLiteral("history.sqlite");
#ifdef Q_OS_UNIX
    QTest::newRow("through a link") << QStringLiteral("link.sqlite");
#endif
    QTest::newRow("through another folder") << QStringLiteral("sub/../history.sqlite");
}

void tst_HistoryStore::secondWriterIsRefusedNamingTheHolder()
{
    QFETCH(QString, second);
    QVERIFY(QDir(dir->path()).mkpath(QStringLiteral("sub")));
    auto first = openStore(path());
    QVERIFY(first);
#ifdef Q_OS_UNIX
    QVERIFY(QFile::link(path(), path(QStringLiteral("link.sqlite"))));
#endif
    const qint64 id = first->attachRooms({QStringLiteral("Aula 2A")}, start).first();
    QVERIFY(first->write({{id, sample(start, 100, 500)}}, start + 10));
    const QByteArray before = readFile(path());

    QString error;
    QVERIFY(!SqliteHistoryStore::openFile(path(second), start + 20, &error, 200));
    const QString holder = QStringLiteral("ya lo registra %1, proceso %2 del equipo «%3», desde el ")
                               .arg(QCoreApplication::applicationName())
                               .arg(QCoreApplication::applicationPid())
                               .arg(QSysInfo::machineHostName());
    QVERIFY2(error.contains(holder), qPrintable(error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(SqliteHistoryStore::lockFileName(path()))),
        qPrintable(error));
    QCOMPARE(readFile(path()), before);

    // The first one's lock goes with it, and the next writer comes.
    first.reset();
    QVERIFY(!QFile::exists(SqliteHistoryStore::lockFileName(path())));
    auto next = openStore(path(second));
    QVERIFY(next);
    QCOMPARE(next->samples(id, start, start + 10, HistoryResolution::Raw).size(), 1);
}

void tst_HistoryStore::fileGoneWhileRecordingStopsTheWrites_data()
{
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("lockOnly");
    QTest::newRow("deleted") << false << "se ha borrado mientras se registraba en él" << false;
    QTest::newRow("replaced by a copy") << true << "ha sido sustituido por otro archivo" << false;
    // Another writer could then take the file.
    QTest::newRow("its lock deleted") << false << "que dice que este programa registra" << true;
}

void tst_HistoryStore::fileGoneWhileRecordingStopsTheWrites()
{
    QFETCH(bool, replaced);
    QFETCH(QString, reason);
    QFETCH(bool, lockOnly);
    auto store = openStore(path());
    QVERIFY(store);
    const qint64 id = store->attachRooms({QStringLiteral("Aula 2A")}, start).first();
    QVERIFY(store->write({{id, sample(start, 100, 500)}}, start + 10));
    QVERIFY(store->stillInPlace());

    if (lockOnly) {
        QVERIFY(QFile::remove(SqliteHistoryStore::lockFileName(path())));
    } else if (replaced) {
        // A restored backup, say: another file renamed over the path.
        QVERIFY(QFile::copy(path(), path(QStringLiteral("copy.sqlite"))));
        QVERIFY(QFile::rename(path(QStringLiteral("copy.sqlite")), path()) || (QFile::remove(path())
            && QFile::rename(path(QStringLiteral("copy.sqlite")), path())));
    } else {
        QVERIFY(QFile::remove(path()));
    }
    const QByteArray after = replaced ? readFile(path()) : QByteArray();
    QVERIFY(!store->stillInPlace());
    QVERIFY2(store->errorString().contains(reason), qPrintable(store->errorString()));
    QVERIFY2(store->errorString().contains(QDir::toNativeSeparators(path())), qPrintable(store->errorString()));
    QVERIFY(!store->write({{id, sample(start + 10, 100, 500)}}, start + 20));
    QVERIFY2(store->errorString().contains(reason), qPrintable(store->errorString()));
    QCOMPARE(QFile::exists(path()), replaced || lockOnly);
    if (replaced)
        QCOMPARE(readFile(path()), after);
}

void tst_HistoryStore::readerWritesAndCreatesNothing()
{
    qint64 id = 0;
    {
        auto writer = openStore(path());
        QVERIFY(writer);
        id = writer->attachRooms({QStringLiteral("Aula 2A")}, start).first();
        QVERIFY(writer->write({{id, sample(start, 100, 500)}}, start + 10));
    }
    const QStringList files = QDir(dir->path()).entryList(QDir::Files);
    QCOMPARE(files, QStringList{QStringLiteral("history.sqlite")});
    const QByteArray before = readFile(path());

    QString error;
    auto reader = SqliteHistoryStore::openForReading(path(), &error);
    QVERIFY2(reader, qPrintable(error));
    QVERIFY(reader->isReadOnly());
    // Its rooms are the writer's; one the writer never made has no id, and is not made.
    QCOMPARE(reader->attachRooms({QStringLiteral("Aula 2A"), QStringLiteral("Aula 9Z")}, start),
        (QVector<qint64>{id, -1}));
    QCOMPARE(reader->samples(id, start, start + 10, HistoryResolution::Raw).size(), 1);
    QVERIFY(!reader->write({{id, sample(start + 10, 100, 500)}}, start + 20));
    QVERIFY(!reader->changedElsewhere());
    // The file as it was. SQLite reads a WAL file only through its shared
    // index, which it makes beside it when no writer has: those two alone,
    // and the log empty.
    QCOMPARE(readFile(path()), before);
    const QStringList withIndex = files
        + QStringList{QStringLiteral("history.sqlite-shm"), QStringLiteral("history.sqlite-wal")};
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), withIndex);
    QCOMPARE(QFileInfo(path(QStringLiteral("history.sqlite-wal"))).size(), 0);

    // A writer beside it: the reader sees its commits, and takes no lock from it.
    auto writer = openStore(path());
    QVERIFY(writer);
    QVERIFY(writer->write({{id, sample(start + 10, 100, 600)}}, start + 20));
    QVERIFY(reader->changedElsewhere());
    QVERIFY(!reader->changedElsewhere());
    QCOMPARE(reader->samples(id, start, start + 20, HistoryResolution::Raw).size(), 2);
    // The last to close folds the WAL in, which only a writer can.
    reader.reset();
    writer.reset();
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), files);
}

void tst_HistoryStore::readerWaitsForAHistoryNotMadeYet_data()
{
    QTest::addColumn<QString>("content");
    QTest::newRow("no file") << QString();
    QTest::newRow("an empty file") << QStringLiteral("");
}

void tst_HistoryStore::readerWaitsForAHistoryNotMadeYet()
{
    QFETCH(QString, content);
    if (!content.isNull())
        QVERIFY(writeFile(path(), content.toUtf8()));
    const QStringList files = QDir(dir->path()).entryList(QDir::Files);
    QString error;
    bool notYet = false;
    QVERIFY(!SqliteHistoryStore::openForReading(path(), &error, &notYet));
    QVERIFY2(notYet, qPrintable(error));
    QVERIFY2(error.startsWith(QStringLiteral("No se puede leer el historial «%1»: ")
                                  .arg(QDir::toNativeSeparators(path()))),
        qPrintable(error));
    QCOMPARE(QDir(dir->path()).entryList(QDir::Files), files);

    // A file that is no history is no history to wait for.
    QVERIFY(writeFile(path(), "notas\n"));
    QVERIFY(!SqliteHistoryStore::openForReading(path(), &error, &notYet));
    QVERIFY(!notYet);
    QVERIFY2(error.contains(QStringLiteral("no es una base de datos SQLite")), qPrintable(error));
}

void tst_HistoryStore::fullDiskIsSaidInSpanish_data()
{
    QTest::addColumn<bool>("tmpfs");
    QTest::addColumn<QString>("reason");
    // A disk of its own, in a mount namespace of the test's own: nothing of
    // the machine's is filled, nor mounted where anyone else sees it.
    QTest::newRow("a disk with no room left") << true << "el disco está lleno";
    QTest::newRow("a file size limit") << false << "no se pudo leer o escribir en el disco";
}

void tst_HistoryStore::fullDiskIsSaidInSpanish()
{
#ifndef Q_OS_UNIX
    QSKIP("A disk of its own and a file size limit are POSIX's");
#else
    QFETCH(bool, tmpfs);
    QFETCH(QString, reason);
    const QByteArray inside = qgetenv("CLIMATE_TEST_SMALL_DISK");
    if (tmpfs && inside.isEmpty()) {
        // The test again, in a private namespace where a tiny tmpfs is mounted on its folder.
        const QString disk = path(QStringLiteral("disk"));
        QVERIFY(QDir().mkpath(disk));
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("CLIMATE_TEST_SMALL_DISK"), disk);
        child.setProcessEnvironment(environment);
        child.start(QStringLiteral("unshare"),
            {QStringLiteral("-m"), QStringLiteral("--propagation"), QStringLiteral("private"),
                QStringLiteral("sh"), QStringLiteral("-c"),
                QStringLiteral("mount -t tmpfs -o size=256k none \"$1\" && exec \"$2\" \"$3\""),
                QStringLiteral("sh"), disk, QCoreApplication::applicationFilePath(),
                QStringLiteral("fullDiskIsSaidInSpanish:%1").arg(QString::fromLatin1(QTest::currentDataTag()))});
        QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
        const QString output = QString::fromLocal8Bit(child.readAllStandardOutput() + child.readAllStandardError());
        // A chroot whose / is no mount point has no private mount namespace
        // to give; a mount that is not private would reach the machine's own.
        if (output.contains(QLatin1String("cannot change root filesystem propagation")))
            QSKIP("no private mount namespace here (a chroot whose / is no mount point); the file size "
                  "limit's row says the same message");
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
            qPrintable(QStringLiteral("the test on a small tmpfs (unshare -m) did not pass:\n") + output));
        // Besides the function itself, initTestCase and cleanupTestCase.
        QVERIFY2(output.contains(QLatin1String("Totals: 3 passed, 0 failed, 0 skipped")), qPrintable(output));
        return;
    }

    const QString file = tmpfs ? QString::fromLocal8Bit(inside) + QStringLiteral("/history.sqlite") : path();
    auto store = openStore(file);
    QVERIFY(store);
    const QVector<qint64> ids = store->attachRooms({QStringLiteral("Aula 2A"), QStringLiteral("Aula 2B")}, start);
    QCOMPARE(ids.size(), 2);

    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    const auto restore = qScopeGuard([&] {
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
    });
    if (!tmpfs) {
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(QFileInfo(file).size()) + 64 * 1024;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limit), 0);
    }
    // Until the disk takes no more: a few megabytes at most.
    bool written = true;
    for (int i = 0; written && i < 100000; ++i) {
        QVector<RoomSample> batch;
        for (const qint64 id : ids)
            batch.append({id, sample(start + 10 * i, 100, 400 + i % 1000)});
        written = store->write(batch, start + 10 * i + 10);
    }
    QVERIFY(!written);
    const QString error = store->errorString();
    QVERIFY2(error.startsWith(reason), qPrintable(error));
    for (const char *english : {"disk", "database", "Unable", "full", "error"})
        QVERIFY2(!error.contains(QLatin1String(english), Qt::CaseSensitive), qPrintable(error));
#endif
}

void tst_HistoryStore::alarmsAreKeptAndUpdated_data()
{
    QTest::addColumn<bool>("inMemory");
    QTest::newRow("SQLite file") << false;
    QTest::newRow("memory") << true;
}

void tst_HistoryStore::alarmsAreKeptAndUpdated()
{
    QFETCH(bool, inMemory);
    QString error;
    std::unique_ptr<HistoryStore> store;
    if (inMemory)
        store = MemoryHistoryStore::open(10, start, &error);
    else
        store = openStore(path());
    QVERIFY(store);
    const QVector<qint64> ids
        = store->attachRooms({QStringLiteral("Aula 1A"), QStringLiteral("Aula 2B")}, start);
    QCOMPARE(ids.size(), 2);

    // Raised, then acknowledged, then cleared: one record, updated each time.
    HistoryAlarm first;
    first.roomId = ids.at(0);
    first.start = start + 600;
    first.peak = 1480;
    QVERIFY(store->recordAlarm(first));
    first.acknowledged = start + 700;
    QVERIFY(store->recordAlarm(first));
    first.end = start + 1800;
    first.peak = 1620.5;
    QVERIFY(store->recordAlarm(first));
    HistoryAlarm standing;
    standing.roomId = ids.at(0);
    standing.start = start + 3000;
    standing.peak = 1500;
    QVERIFY(store->recordAlarm(standing));
    HistoryAlarm otherRoom = standing;
    otherRoom.roomId = ids.at(1);
    QVERIFY(store->recordAlarm(otherRoom));

    QCOMPARE(store->alarms(ids.at(0), start, start + 3600),
        (QVector<HistoryAlarm>{first, standing}));
    // An alarm is read where it stood: one that ended before the range is
    // not, one without an end stands on.
    QCOMPARE(store->alarms(ids.at(0), start + 1801, start + 86400), QVector<HistoryAlarm>{standing});
    QCOMPARE(store->alarms(ids.at(0), start + 1800, start + 1801), QVector<HistoryAlarm>{first});
    QCOMPARE(store->alarms(ids.at(0), start, start + 600), QVector<HistoryAlarm>());
    QCOMPARE(store->alarms(ids.at(1), start, start + 86400), QVector<HistoryAlarm>{otherRoom});
}

QTEST_GUILESS_MAIN(tst_HistoryStore)
#include "tst_historystore.moc"
