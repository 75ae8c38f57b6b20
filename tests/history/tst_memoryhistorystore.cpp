#include "memoryhistorystore.h"
#include "sqlitehistorystore.h"

#include <QDateTime>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

// The history of a start without options, held against the SQLite history
// it stands in for, and its bound.

namespace {

// A whole hour a while ago: every sample is of the past, none old enough to
// be purged by the default retention.
const qint64 start = QDateTime::currentSecsSinceEpoch() / 3600 * 3600 - 6 * 3600;

// Readings of room r at time t, the same for both stores; the noise is not
// measured in some intervals, and nothing at all in a stretch of room 0.
HistorySample reading(int r, qint64 t)
{
    HistorySample s;
    s.start = t;
    const qint64 k = (t - start) / 10;
    if (r == 0 && k >= 200 && k < 240)
        return s;
    s.ticks = 100 - (k % 7 == 0 ? 40 : 0);
    const double co2 = 500 + (k * 37 + r * 101) % 900 + 0.5;
    s.co2 = {co2, co2 - 12.25, co2 + 30.5, s.ticks};
    s.temp = {20.0 + (k % 11) * 0.25, 19.5, 23.75, s.ticks};
    if (k % 5 != 0)
        s.noise = {35.0 + (k * 3 % 40), 30, 80.5, s.ticks - 10};
    s.fan = double((k * 13 + r * 7) % 101);
    return s;
}

bool near(double a, double b)
{
    // Kept as floats in memory, as the rooms have their readings.
    return (std::isnan(a) && std::isnan(b)) || std::abs(a - b) <= 1e-5 * std::max(1.0, std::abs(b));
}

QString differs(const HistorySample &memory, const HistorySample &sqlite)
{
    if (memory.start != sqlite.start || memory.ticks != sqlite.ticks)
        return QStringLiteral("start or ticks");
    const HistoryValue *m[3] = {&memory.co2, &memory.temp, &memory.noise};
    const HistoryValue *q[3] = {&sqlite.co2, &sqlite.temp, &sqlite.noise};
    for (int i = 0; i < 3; ++i) {
        if (m[i]->ticks != q[i]->ticks || !near(m[i]->mean, q[i]->mean) || !near(m[i]->min, q[i]->min)
            || !near(m[i]->max, q[i]->max))
            return QStringLiteral("quantity %1").arg(i);
    }
    return near(memory.fan, sqlite.fan) ? QString() : QStringLiteral("fan");
}

} // namespace

class tst_MemoryHistoryStore : public QObject
{
    Q_OBJECT

private slots:
    void keepsWhatTheSqliteHistoryKeeps();
    void keepsLessWithMoreRooms_data();
    void keepsLessWithMoreRooms();
};

void tst_MemoryHistoryStore::keepsWhatTheSqliteHistoryKeeps()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString error;
    std::unique_ptr<HistoryStore> sqlite
        = SqliteHistoryStore::openFile(dir.filePath(QStringLiteral("h.sqlite")), start, &error);
    QVERIFY2(sqlite, qPrintable(error));
    std::unique_ptr<HistoryStore> memory = MemoryHistoryStore::open(10, start, &error);
    QVERIFY(memory);
    HistoryStore *stores[2] = {memory.get(), sqlite.get()};
    // Short enough that the purge runs, within the run, behind the roll-ups.
    for (HistoryStore *store : stores)
        store->setRetention(HistoryRetention{3600, 2 * 3600, 0});

    // Two rooms of one name and one other; then, along the way, a rename, a
    // deletion, a new room, and a sample that comes late for a slice already
    // rolled up.
    QVector<qint64> ids[2];
    for (int s = 0; s < 2; ++s) {
        ids[s] = stores[s]->attachRooms(
            {QStringLiteral("Aula"), QStringLiteral("Patio"), QStringLiteral("Aula")}, start);
    }
    QCOMPARE(ids[0], ids[1]);
    for (qint64 t = start; t < start + 4 * 3600; t += 10) {
        for (int s = 0; s < 2; ++s) {
            QVector<RoomSample> batch;
            for (int r = 0; r < ids[s].size(); ++r) {
                const HistorySample sample = reading(r, t);
                if (sample.ticks > 0)
                    batch.append({ids[s].at(r), sample});
            }
            if (t == start + 3600)
                batch.append({ids[s].at(1), reading(1, start + 1800)});
            QVERIFY(stores[s]->write(batch, t + 10));
            if (t == start + 1200)
                QVERIFY(stores[s]->renameRoom(ids[s].at(1), QStringLiteral("Patio cubierto")));
            if (t == start + 5000) {
                QVERIFY(stores[s]->retireRoom(ids[s].at(2), t));
                ids[s].removeLast();
                ids[s].append(stores[s]->addRoom(QStringLiteral("Aula"), t));
            }
        }
    }
    QCOMPARE(ids[0], ids[1]);

    const QVector<HistoryRoom> rooms = memory->rooms();
    QCOMPARE(rooms.size(), 4);
    const QVector<HistoryRoom> sqliteRooms = sqlite->rooms();
    for (int i = 0; i < rooms.size(); ++i) {
        QCOMPARE(rooms.at(i).id, sqliteRooms.at(i).id);
        QCOMPARE(rooms.at(i).name, sqliteRooms.at(i).name);
        QCOMPARE(rooms.at(i).created, sqliteRooms.at(i).created);
        QCOMPARE(rooms.at(i).retired, sqliteRooms.at(i).retired);
    }
    qsizetype compared = 0;
    for (const HistoryRoom &room : rooms) {
        for (const HistoryResolution level :
            {HistoryResolution::Raw, HistoryResolution::FiveMinutes, HistoryResolution::Hourly}) {
            const QVector<HistorySample> kept = memory->samples(room.id, start - 3600, start + 5 * 3600, level);
            const QVector<HistorySample> expected
                = sqlite->samples(room.id, start - 3600, start + 5 * 3600, level);
            QCOMPARE(kept.size(), expected.size());
            compared += kept.size();
            for (int i = 0; i < kept.size(); ++i) {
                const QString difference = differs(kept.at(i), expected.at(i));
                QVERIFY2(difference.isEmpty(),
                    qPrintable(QStringLiteral("room %1, level %2, sample %3 at %4: %5")
                                   .arg(room.id)
                                   .arg(int(level))
                                   .arg(i)
                                   .arg(kept.at(i).start - start)
                                   .arg(difference)));
            }
        }
    }
    QVERIFY2(compared > 1000, qPrintable(QString::number(compared)));
    // The purge left the last hour of raw samples, as both keep it.
    QCOMPARE(memory->samples(ids[0].at(0), start, start + 4 * 3600, HistoryResolution::Raw).first().start,
        start + 3 * 3600);
}

void tst_MemoryHistoryStore::keepsLessWithMoreRooms_data()
{
    QTest::addColumn<int>("rooms");
    // How long the raw samples are kept, and the level an hour's chart reads.
    QTest::addColumn<qint64>("rawKept");
    QTest::addColumn<HistoryResolution>("hourChart");

    // A bound of 600 raw samples at 10 s: 6,000 s for one room, 600 s each for ten.
    QTest::newRow("one room: as long as its share allows") << 1 << qint64(6000) << HistoryResolution::Raw;
    QTest::newRow("ten rooms: a tenth of it each") << 10 << qint64(600) << HistoryResolution::FiveMinutes;
}

void tst_MemoryHistoryStore::keepsLessWithMoreRooms()
{
    QFETCH(int, rooms);
    QFETCH(qint64, rawKept);
    QFETCH(HistoryResolution, hourChart);

    MemoryHistoryBound bound;
    bound.raw = 600;
    bound.fiveMinutes = 240;
    bound.hourly = 120;
    QString error;
    auto store = MemoryHistoryStore::open(10, start, &error, bound);
    QStringList names;
    for (int r = 0; r < rooms; ++r)
        names << QStringLiteral("Sala %1").arg(r);
    const QVector<qint64> ids = store->attachRooms(names, start);
    QCOMPARE(store->retention().raw, rawKept);
    QCOMPARE(historyLevelFor(3600, store->retention(), 10), hourChart);

    qint64 most = 0;
    for (qint64 t = start; t < start + 6 * 3600; t += 10) {
        QVector<RoomSample> batch;
        for (const qint64 id : ids)
            batch.append({id, reading(1, t)});
        QVERIFY(store->write(batch, t + 10));
        most = std::max(most, store->sampleCount());
    }
    // Within the bound, give or take the five minutes between two purges.
    QVERIFY2(most <= bound.raw + bound.fiveMinutes + bound.hourly + rooms * (30 + 1 + 1),
        qPrintable(QString::number(most)));
    const QVector<HistorySample> raw
        = store->samples(ids.first(), start, start + 6 * 3600, HistoryResolution::Raw);
    QVERIFY(!raw.isEmpty());
    QVERIFY2(raw.last().start - raw.first().start < rawKept + 300,
        qPrintable(QString::number(raw.last().start - raw.first().start)));
    // The finer levels go first; the hours of the six are all there for one room.
    QCOMPARE(store->samples(ids.first(), start, start + 6 * 3600, HistoryResolution::Hourly).size(),
        std::min<qsizetype>(6, bound.hourly / rooms));
}

QTEST_GUILESS_MAIN(tst_MemoryHistoryStore)
#include "tst_memoryhistorystore.moc"
