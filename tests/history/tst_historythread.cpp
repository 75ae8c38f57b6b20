#include "historyfile.h"
#include "historythread.h"
#include "sqlitehistorystore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <memory>

// The seam between the window's thread and the history's: what comes back
// of a request, and when, on real SQLite files.

namespace {

const qint64 start = QDateTime::currentSecsSinceEpoch() / 3600 * 3600 - 3600;

HistorySample sample(qint64 at)
{
    HistorySample s;
    s.start = at;
    s.ticks = 100;
    s.co2 = {700, 650, 750, 100};
    s.fan = 20;
    return s;
}

HistoryThread::Opener fileAt(const QString &path, int busyTimeoutMs = 200)
{
    return [path, busyTimeoutMs](QString *error, int *) -> std::unique_ptr<HistoryStore> {
        return SqliteHistoryStore::openFile(path, start, error, busyTimeoutMs);
    };
}

bool saysSo(const QSignalSpy &status, const QString &part)
{
    return std::any_of(status.cbegin(), status.cend(),
        [&part](const QList<QVariant> &told) { return told.first().toString().contains(part); });
}

} // namespace

class tst_HistoryThread : public QObject
{
    Q_OBJECT

private slots:
    void init();

    void openingRefusedForGoodIsSaid();
    void openingRefusedForNowIsTriedAgain();
    void answerGoesOnlyToAnAskerStillThere();
    void stopWritesWhatWasHandedOver();
    void lockedFileHoldsOnlyTheHistorysThread();
    void roomChangesAndAlarmsWaitForALockedFile();
    void fileDeletedIsToldAtTheNextInterval();
    void readerWaitsForAndFollowsTheWriter();

private:
    QString path() const { return dir->filePath(QStringLiteral("history.sqlite")); }

    std::unique_ptr<QTemporaryDir> dir;
};

void tst_HistoryThread::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
}

void tst_HistoryThread::openingRefusedForGoodIsSaid()
{
    // A folder is no history.
    QVERIFY(QDir(dir->path()).mkdir(QStringLiteral("folder")));
    HistoryThread history(fileAt(dir->filePath(QStringLiteral("folder"))));
    QSignalSpy failed(&history, &HistoryThread::openFailed);
    QVERIFY(failed.wait());
    QVERIFY2(failed.first().first().toString().contains(QStringLiteral("es una carpeta")),
        qPrintable(failed.first().first().toString()));
    // Reads are answered all the same, without a store.
    bool answered = false;
    history.read(this, [&answered](HistoryStore *store) {
        const bool none = store == nullptr;
        return std::function<void()>([&answered, none] { answered = none; });
    });
    QTRY_VERIFY(answered);
}

void tst_HistoryThread::openingRefusedForNowIsTriedAgain()
{
    // Refused twice, as while another dashboard has the place, then opened.
    int tries = 0;
    const QString file = path();
    HistoryThread history([&tries, file](QString *error, int *retryMs) -> std::unique_ptr<HistoryStore> {
        if (++tries < 3) {
            *error = QStringLiteral("Historial: ocupado");
            *retryMs = 20;
            return nullptr;
        }
        return SqliteHistoryStore::openFile(file, start, error);
    });
    QSignalSpy status(&history, &HistoryThread::statusChanged);
    QSignalSpy opened(&history, &HistoryThread::opened);
    QSignalSpy ids(&history, &HistoryThread::roomIdsChanged);
    QSignalSpy failed(&history, &HistoryThread::openFailed);
    // The rooms told before it opens are given their ids once it has.
    history.attachRooms({11, 12}, {QStringLiteral("A"), QStringLiteral("B")}, start);
    QVERIFY(opened.wait());
    QCOMPARE(tries, 3);
    QVERIFY(failed.isEmpty());
    QCOMPARE(status.first().first().toString(), QStringLiteral("Historial: ocupado"));
    QTRY_COMPARE(ids.size(), 1);
    QCOMPARE(ids.first().at(0).value<QVector<qint64>>(), (QVector<qint64>{11, 12}));
    QCOMPARE(ids.first().at(1).value<QVector<qint64>>().size(), 2);
}

void tst_HistoryThread::answerGoesOnlyToAnAskerStillThere()
{
    HistoryThread history(fileAt(path()));
    int answers = 0;
    auto asker = std::make_unique<QObject>();
    const auto ask = [&](QObject *context) {
        history.read(context, [&answers](HistoryStore *) {
            return std::function<void()>([&answers] { ++answers; });
        });
    };
    ask(asker.get());
    asker.reset();
    QObject stays;
    ask(&stays);
    // Answers come in the order asked: once the second has, the first would have.
    QTRY_COMPARE(answers, 1);
    QCoreApplication::processEvents();
    QCOMPARE(answers, 1);
}

void tst_HistoryThread::stopWritesWhatWasHandedOver()
{
    {
        HistoryThread history(fileAt(path()));
        history.attachRooms({1}, {QStringLiteral("A")}, start);
        // The key is known to the history's thread by the time the batch is written.
        history.write({{1, sample(start)}, {1, sample(start + 10)}}, start + 20);
        // Gone at once: the stop waits for what was asked before.
    }
    QString error;
    auto store = SqliteHistoryStore::openFile(path(), start, &error);
    QVERIFY2(store, qPrintable(error));
    const QVector<HistoryRoom> rooms = store->rooms();
    QCOMPARE(rooms.size(), 1);
    QCOMPARE(store->samples(rooms.first().id, start, start + 20, HistoryResolution::Raw).size(), 2);
}

void tst_HistoryThread::lockedFileHoldsOnlyTheHistorysThread()
{
    HistoryThread history(fileAt(path(), 1500));
    QSignalSpy opened(&history, &HistoryThread::opened);
    QSignalSpy ids(&history, &HistoryThread::roomIdsChanged);
    QSignalSpy failed(&history, &HistoryThread::writeFailed);
    history.attachRooms({1}, {QStringLiteral("A")}, start);
    QVERIFY(ids.wait());

    TestSupport::FileLock lock;
    QVERIFY(lock.take(path()));
    // The write waits there for the lock, and gives up; here the event loop
    // turns all the while.
    QSignalSpy status(&history, &HistoryThread::statusChanged);
    QSignalSpy committed(&history, &HistoryThread::committed);
    int turns = 0;
    QTimer turn;
    connect(&turn, &QTimer::timeout, &turn, [&turns] { ++turns; });
    turn.start(10);
    history.write({{1, sample(start)}}, start + 10);
    QVERIFY(status.wait(10000));
    QVERIFY2(turns >= 20, qPrintable(QString::number(turns)));
    // A lock passes: the sample is held, and recording goes on.
    const QString held = status.first().first().toString();
    QVERIFY2(held.contains(QStringLiteral("bloqueada")) && held.contains(QStringLiteral("1 muestra en espera, se escribe")),
        qPrintable(held));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(committed.size(), 0);

    // Still locked at the next interval: both are held, in order.
    status.clear();
    history.write({{1, sample(start + 10)}}, start + 20);
    QVERIFY(status.wait(10000));
    QVERIFY2(status.first().first().toString().contains(QStringLiteral("2 muestras en espera")),
        qPrintable(status.first().first().toString()));

    // Once the other program lets go, the next interval writes all three, once each.
    QVERIFY(lock.release());
    status.clear();
    history.write({{1, sample(start + 20)}}, start + 30);
    QVERIFY(committed.wait(10000));
    QCOMPARE(committed.first().first().value<QVector<RoomSample>>().size(), 3);
    QTRY_VERIFY(!status.isEmpty());
    QVERIFY2(status.first().first().toString().contains(QStringLiteral("2 muestras en espera escritas")),
        qPrintable(status.first().first().toString()));
    QCOMPARE(failed.size(), 0);
    history.stop();
    QString error;
    auto store = SqliteHistoryStore::openFile(path(), start + 40, &error);
    QVERIFY2(store, qPrintable(error));
    const QVector<HistorySample> samples
        = store->samples(store->rooms().first().id, start, start + 30, HistoryResolution::Raw);
    QCOMPARE(samples.size(), 3);
    for (const HistorySample &s : samples)
        QCOMPARE(s.ticks, sample(start).ticks);
}

void tst_HistoryThread::roomChangesAndAlarmsWaitForALockedFile()
{
    HistoryThread history(fileAt(path(), 300));
    QSignalSpy ids(&history, &HistoryThread::roomIdsChanged);
    QSignalSpy failed(&history, &HistoryThread::writeFailed);
    QSignalSpy alarms(&history, &HistoryThread::alarmRecorded);
    QSignalSpy committed(&history, &HistoryThread::committed);
    history.attachRooms({1}, {QStringLiteral("A")}, start);
    QVERIFY(ids.wait());
    ids.clear();

    // While another program holds the file, a room is added and another
    // renamed, an alarm is raised and ends, and the interval's samples of
    // both rooms come, the new one's among them.
    TestSupport::FileLock lock;
    QVERIFY(lock.take(path()));
    QSignalSpy status(&history, &HistoryThread::statusChanged);
    history.addRoom(2, 1, QStringLiteral("B"), start + 5);
    history.renameRoom(1, QStringLiteral("A norte"));
    HistoryAlarm alarm;
    alarm.start = start + 6;
    alarm.peak = 1300;
    history.recordAlarm(1, alarm);
    alarm.end = start + 8;
    history.recordAlarm(1, alarm);
    history.write({{1, sample(start)}, {2, sample(start)}}, start + 10);
    QTRY_VERIFY_WITH_TIMEOUT(saysSo(status, QStringLiteral("2 muestras en espera")), 10000);
    QVERIFY2(saysSo(status, QStringLiteral("bloqueada; los cambios de las salas y las alarmas se escriben")),
        qPrintable(status.first().first().toString()));
    QCOMPARE(failed.size(), 0);
    QCOMPARE(ids.size(), 0);
    QCOMPARE(alarms.size(), 0);
    QCOMPARE(committed.size(), 0);

    // Once it lets go, the next interval makes the changes, then writes the
    // samples held and its own.
    QVERIFY(lock.release());
    status.clear();
    history.write({{1, sample(start + 10)}, {2, sample(start + 10)}}, start + 20);
    QVERIFY(committed.wait(10000));
    QCOMPARE(committed.first().first().value<QVector<RoomSample>>().size(), 4);
    QCOMPARE(ids.size(), 1);
    QCOMPARE(ids.first().first().value<QVector<qint64>>(), QVector<qint64> {2});
    QCOMPARE(alarms.size(), 2);
    QTRY_VERIFY(saysSo(status, QStringLiteral("vuelve a estar libre; 2 muestras en espera escritas")));
    QCOMPARE(failed.size(), 0);
    history.stop();

    QString error;
    auto store = SqliteHistoryStore::openFile(path(), start + 40, &error);
    QVERIFY2(store, qPrintable(error));
    const QVector<HistoryRoom> rooms = store->rooms();
    QCOMPARE(rooms.size(), 2);
    QCOMPARE(rooms.at(0).name, QStringLiteral("A norte"));
    QCOMPARE(rooms.at(1).name, QStringLiteral("B"));
    for (const HistoryRoom &room : rooms)
        QCOMPARE(store->samples(room.id, start, start + 30, HistoryResolution::Raw).size(), 2);
    const QVector<HistoryAlarm> recorded = store->alarms(rooms.at(0).id, start, start + 30);
    QCOMPARE(recorded.size(), 1);
    QCOMPARE(recorded.first().end, start + 8);
    QCOMPARE(recorded.first().peak, 1300.0);
}

void tst_HistoryThread::fileDeletedIsToldAtTheNextInterval()
{
    HistoryThread history(fileAt(path()));
    QSignalSpy committed(&history, &HistoryThread::committed);
    QSignalSpy failed(&history, &HistoryThread::writeFailed);
    history.attachRooms({1}, {QStringLiteral("A")}, start);
    history.write({{1, sample(start)}}, start + 10);
    QVERIFY(committed.wait());
    QVERIFY(QFile::remove(path()));
    // An interval in which nothing was measured has no sample, and still tells.
    history.write({}, start + 20);
    QVERIFY(failed.wait());
    QVERIFY2(failed.first().first().toString().contains(QStringLiteral("se ha borrado")),
        qPrintable(failed.first().first().toString()));
    // Nothing more is written, nor made again at the path.
    history.write({{1, sample(start + 20)}}, start + 30);
    history.stop();
    QCOMPARE(committed.size(), 1);
    QVERIFY(!QFile::exists(path()));
}

void tst_HistoryThread::readerWaitsForAndFollowsTheWriter()
{
    const QString file = path();
    HistoryThread reader([file](QString *error, int *retryMs) -> std::unique_ptr<HistoryStore> {
        bool notYet = false;
        auto store = SqliteHistoryStore::openForReading(file, error, &notYet);
        if (notYet)
            *retryMs = 20;
        return store;
    });
    reader.setReadOnly(true);
    QSignalSpy status(&reader, &HistoryThread::statusChanged);
    QSignalSpy opened(&reader, &HistoryThread::opened);
    QSignalSpy ids(&reader, &HistoryThread::roomIdsChanged);
    QSignalSpy changed(&reader, &HistoryThread::historyChanged);
    reader.attachRooms({7}, {QStringLiteral("A")}, start);
    QVERIFY(status.wait());
    QVERIFY2(status.first().first().toString().contains(QStringLiteral("no existe todavía")),
        qPrintable(status.first().first().toString()));
    QVERIFY(!QFile::exists(file));

    auto writer = SqliteHistoryStore::openFile(file, start, nullptr);
    QVERIFY(writer);
    QVERIFY(opened.wait());
    // Its status is over, and the room the writer has not made yet has no id.
    QTRY_COMPARE(status.last().first().toString(), QString());
    QTRY_VERIFY(!ids.isEmpty());
    QCOMPARE(ids.last().at(1).value<QVector<qint64>>(), (QVector<qint64>{-1}));

    // The writer's commits are news to the reader's charts, its new room among them.
    const qint64 id = writer->attachRooms({QStringLiteral("A")}, start).first();
    QVERIFY(writer->write({{id, sample(start)}}, start + 10));
    QVERIFY(changed.wait(10000));
    QCOMPARE(ids.last().at(1).value<QVector<qint64>>(), (QVector<qint64>{id}));
    // And it wrote nothing of its own.
    QCOMPARE(writer->samples(id, start, start + 3600, HistoryResolution::Raw).size(), 1);
}

QTEST_GUILESS_MAIN(tst_HistoryThread)
#include "tst_historythread.moc"
