#include "testrooms.h"
#include "historychartwindow.h"
#include "historyplot.h"
#include "historyread.h"
#include "historyrecorder.h"
#include "mosquittobroker.h"
#include "mqtttestclient.h"
#include "postgreshistorystore.h"
#include "postgreswriterlock.h"
#include "postgresserver.h"
#include "room.h"
#include "sqlitehistorystore.h"
#include "tcprelay.h"
#include "testfiles.h"
#include "testprocess.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using TestSupport::PostgresServer;

namespace {

// A whole hour a little while ago, so that nothing written is old enough to purge.
const qint64 start = QDateTime::currentSecsSinceEpoch() / 3600 * 3600 - 3 * 3600;

// The test's own session that takes a writer's place (writerWhosePlaceIsTaken).
const QString placeTaker = QStringLiteral("place-taker");


HistorySample sample(qint64 at, double co2)
{
    HistorySample s;
    s.start = at;
    s.ticks = 100;
    s.co2 = {co2, co2 - 10, co2 + 10, 100};
    s.temp = {21, 20, 22, 100};
    s.noise = {40, 35, 45, 100};
    s.fan = 50;
    return s;
}

QVector<qint64> startsOf(const QVector<HistorySample> &samples)
{
    QVector<qint64> starts;
    for (const HistorySample &s : samples)
        starts.append(s.start);
    return starts;
}

} // namespace

class tst_PostgresHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void twoDashboardsRecordEachSampleOnce();
    void unmeasuredQuantitiesAreStoredAsNull_data();
    void unmeasuredQuantitiesAreStoredAsNull();
    void secondWriterIsRefused();
    void viewOnlyDashboardOnlyReads();
    void outageKeepsSamplesUpToTheBound_data();
    void outageKeepsSamplesUpToTheBound();
    void importIsIdempotent();
    void historyOfTheFirstSchemaIsReadThenUpgraded();
    void importOfAFirstSchemaFile();
    void importCommandSaysHowItWent();
    void samplesHeldAtTheStopAreCounted_data();
    void samplesHeldAtTheStopAreCounted();
    void hostileRoomNameIsStoredAsAName_data();
    void hostileRoomNameIsStoredAsAName();
    void passwordSources_data();
    void passwordSources();
    void tlsModes_data();
    void tlsModes();
    void passwordOnlyOverTls_data();
    void passwordOnlyOverTls();
    void stoppedServerIsGivenUpAndCaughtUp();
    void batchWhoseCommitWentUnansweredIsWrittenOnce();
    void alarmsAreReadByViewersAndHeldThroughAnOutage();
    void recordingGoesOnWhileTheServerIsStopped();
    void silentServerIsGivenUpWithinTheBound();
    void ownSessionLeftBehindIsTakenOver();
    void anotherWriterIsWaitedFor();

private:
    // A session of the test's own on its database, named as the given
    // application; it holds the writer's place if asked to.
    bool openSession(const QString &connection, const QString &application, bool holdPlace);
    // A writer on the test's database with one room, whose session is then
    // ended as an outage would end it, while a session of the test's own
    // (placeTaker, closed by cleanup()) takes the writer's place: one of the
    // writer's own run (its name and token) or another dashboard's. It has
    // then written the room's sample at start, which finds the place taken.
    std::unique_ptr<PostgresHistoryStore> writerWhosePlaceIsTaken(bool sameRun, qint64 &room);
    PostgresSettings settingsFor(const PostgresServer &on, bool writer = true) const;
    std::unique_ptr<PostgresHistoryStore> open(const PostgresSettings &settings);
    // The same, in a recorder's thread.
    static HistoryThread::Opener opener(const PostgresSettings &settings);
    // The first value the statement answers in the test's database, through
    // a connection of the test's own.
    QVariant query(const QString &statement);

    PostgresServer server;
    QString database;
    int databases = 0;
};

void tst_PostgresHistory::initTestCase()
{
    QVERIFY2(server.start(), qPrintable(QStringLiteral("the test's PostgreSQL server did not start: ")
                                        + server.errorString()));
    qputenv("CLIMATE_HISTORY_PASSWORD", server.password().toUtf8());
}

void tst_PostgresHistory::init()
{
    // Neither the driver nor the store may complain of anything a test does.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    // A database of its own for each test, on the one server.
    database = QStringLiteral("history_%1").arg(++databases);
    QVERIFY2(server.createDatabase(database), qPrintable(server.errorString()));
}

void tst_PostgresHistory::cleanup()
{
    if (QSqlDatabase::contains(placeTaker))
        QSqlDatabase::removeDatabase(placeTaker);
}

PostgresSettings tst_PostgresHistory::settingsFor(const PostgresServer &on, bool writer) const
{
    PostgresSettings settings;
    settings.address = *PostgresAddress::parse(on.url(database), nullptr);
    settings.writer = writer;
    return settings;
}

std::unique_ptr<PostgresHistoryStore> tst_PostgresHistory::open(const PostgresSettings &settings)
{
    QString error;
    auto store = PostgresHistoryStore::open(settings, start, &error);
    if (!store)
        qWarning("%s", qPrintable(error));
    return store;
}

HistoryThread::Opener tst_PostgresHistory::opener(const PostgresSettings &settings)
{
    return [settings](QString *error, int *) -> std::unique_ptr<HistoryStore> {
        auto store = PostgresHistoryStore::open(settings, start, error);
        if (!store)
            qWarning("%s", qPrintable(*error));
        return store;
    };
}

QVariant tst_PostgresHistory::query(const QString &statement)
{
    QVariant result;
    const QString connection = QStringLiteral("test-query");
    {
        QSqlDatabase db = server.addConnection(connection, database);
        QSqlQuery q(db);
        if (db.open() && q.exec(statement) && q.next())
            result = q.value(0);
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    return result;
}

void tst_PostgresHistory::twoDashboardsRecordEachSampleOnce()
{
    using TestSupport::readHistory;
    const QStringList names{QStringLiteral("Aula 1A"), QStringLiteral("Aula 2B")};
    HistoryRecorder recorder(opener(settingsFor(server)), 10);
    QVERIFY(recorder.attachRooms(names, start * 1000));
    // The view-only dashboard has a recorder too, for its charts, that writes nothing.
    HistoryRecorder following(opener(settingsFor(server, false)), 10);
    following.setReadOnly(true);
    QVERIFY(following.attachRooms(names, start * 1000));
    QSignalSpy changed(following.history(), &HistoryThread::historyChanged);
    QSignalSpy followingFailed(&following, &HistoryRecorder::recordingFailed);

    // Three intervals of ticks every 100 ms; Aula 1A's CO2 is 600 + its
    // interval, Aula 2B stands at 450.
    for (int tick = 0; tick <= 300; ++tick) {
        const QVector<room> rooms{TestSupport::roomAsRead(names[0], 600 + tick / 100, 21, 40, 30),
            TestSupport::roomAsRead(names[1], 450, 19, 35, 0)};
        recorder.record(rooms, {}, start * 1000 + tick * 100);
        following.record(rooms, {}, start * 1000 + tick * 100);
    }
    // The viewer hears of the batches as the writer commits them.
    QTRY_VERIFY(changed.count() >= 2);

    // The viewer knows the rooms by their names, and adds none.
    QTRY_VERIFY(recorder.roomId(0) >= 0 && recorder.roomId(1) >= 0);
    const auto viewer = [](HistoryStore &store) -> PostgresHistoryStore & {
        return static_cast<PostgresHistoryStore &>(store);
    };
    QCOMPARE(readHistory<QVector<qint64>>(*following.history(),
                 [&](HistoryStore &store) { return viewer(store).findRooms(names); }),
        (QVector<qint64>{recorder.roomId(0), recorder.roomId(1)}));
    // It started before the writer had made them, and found them once it had.
    QTRY_COMPARE(following.roomId(0), recorder.roomId(0));
    QCOMPARE(following.roomId(1), recorder.roomId(1));
    const auto roomCount = [&] {
        return readHistory<qsizetype>(
            *following.history(), [](HistoryStore &store) { return store.rooms().size(); });
    };
    QCOMPARE(roomCount(), 2);
    QCOMPARE(followingFailed.count(), 0);
    const qint64 first = recorder.roomId(0);
    QVERIFY(readHistory<QString>(*following.history(), [first](HistoryStore &store) {
        return store.write({{first, sample(start, 1)}}, start + 40) ? QString() : store.errorString();
    }).contains(QLatin1String("solo lee")));

    // Each sample once: the ticks of one interval, not twice as many.
    for (HistoryRecorder *dashboard : {&recorder, &following}) {
        const QVector<HistorySample> samples = readHistory<QVector<HistorySample>>(
            *dashboard->history(), [first](HistoryStore &store) {
                return store.samples(first, start, start + 3600, HistoryResolution::Raw);
            });
        QCOMPARE(startsOf(samples), (QVector<qint64>{start, start + 10, start + 20}));
        for (int i = 0; i < samples.size(); ++i) {
            QCOMPARE(samples[i].ticks, 100);
            QCOMPARE(samples[i].co2.mean, 600.0 + i);
        }
    }

    // And the charts of both dashboards draw it.
    for (HistoryRecorder *dashboard : {&recorder, &following}) {
        HistoryChartWindow chart(dashboard->history(), first, names[0]);
        chart.setClock([] { return start + 60; });
        chart.setRange(HistoryChartWindow::Range::Hour);
        QTRY_VERIFY(!chart.isLoading());
        QCOMPARE(startsOf(chart.samples()), (QVector<qint64>{start, start + 10, start + 20}));
        for (const int points : chart.plot()->pointCounts())
            QCOMPARE(points, 3);
    }

    // The viewer's own list changes find the writer's rooms again by name.
    following.roomRemoved(0, (start + 40) * 1000);
    QTRY_COMPARE(following.roomId(0), recorder.roomId(1));
    following.roomAdded(1, QStringLiteral("Aula 9Z"), (start + 40) * 1000);
    // Once the history has answered a read asked after, it has matched them.
    QCOMPARE(roomCount(), 2);
    QCOMPARE(following.roomId(0), recorder.roomId(1));
    QCOMPARE(following.roomId(1), -1);
    QCOMPARE(followingFailed.count(), 0);
}

using Quantities = HistoryQuantities;

void tst_PostgresHistory::unmeasuredQuantitiesAreStoredAsNull_data()
{
    QTest::addColumn<Quantities>("measured");
    // Per quantity whether its mean, minimum and maximum are NULL, and its
    // ticks; "" for no row at all.
    QTest::addColumn<QString>("stored");

    QTest::newRow("everything") << allHistoryQuantities << "f f f 100 f f f 100 f f f 100";
    QTest::newRow("CO2 alone") << Quantities(HistoryQuantity::Co2) << "f f f 100 t t t 0 t t t 0";
    QTest::newRow("all but the noise")
        << Quantities(HistoryQuantity::Co2 | HistoryQuantity::Temperature)
        << "f f f 100 f f f 100 t t t 0";
    QTest::newRow("nothing") << Quantities() << "";
}

void tst_PostgresHistory::unmeasuredQuantitiesAreStoredAsNull()
{
    QFETCH(Quantities, measured);
    QFETCH(QString, stored);

    // Through the recorder and the batch's one statement of arrays.
    HistoryRecorder recorder(opener(settingsFor(server)), 10);
    QSignalSpy written(&recorder, &HistoryRecorder::samplesWritten);
    QVERIFY(recorder.attachRooms({QStringLiteral("Aula 1A")}, start * 1000));
    for (int tick = 0; tick <= 100; ++tick) {
        recorder.record({TestSupport::roomAsRead(QStringLiteral("Aula 1A"), 600, 21, 40, 30)}, {measured},
            start * 1000 + tick * 100);
    }
    QVERIFY(recorder.isRecording());
    if (!stored.isEmpty())
        QVERIFY(written.wait());
    QCOMPARE(query(QStringLiteral(
                 "SELECT format('%s %s %s %s %s %s %s %s %s %s %s %s',"
                 " co2_mean IS NULL, co2_min IS NULL, co2_max IS NULL, co2_ticks,"
                 " temp_mean IS NULL, temp_min IS NULL, temp_max IS NULL, temp_ticks,"
                 " noise_mean IS NULL, noise_min IS NULL, noise_max IS NULL, noise_ticks)"
                 " FROM samples WHERE resolution = 0"))
                 .toString(),
        stored);
}

void tst_PostgresHistory::secondWriterIsRefused()
{
    // A reader that comes before any writer finds no history, and makes none.
    {
        auto early = open(settingsFor(server, false));
        QVERIFY(early);
        QCOMPARE(early->attachRooms({QStringLiteral("Aula 1A")}, start), QVector<qint64>{-1});
    }
    auto first = open(settingsFor(server));
    QVERIFY(first);

    QString error;
    QVERIFY(!PostgresHistoryStore::open(settingsFor(server), start, &error));
    QVERIFY2(error.contains(QLatin1String("otro panel ya registra")), qPrintable(error));
    QVERIFY2(error.contains(QLatin1String("--view-only")), qPrintable(error));
    // It says which dashboard holds the history.
    QVERIFY2(error.contains(QLatin1String("climate-dashboard@")), qPrintable(error));

    // Readers are welcome, and the writer's place is free once it goes.
    QVERIFY(open(settingsFor(server, false)));
    first.reset();
    QVERIFY(open(settingsFor(server)));

    // Another database on the same server has a writer of its own.
    const QString other = database + QStringLiteral("_other");
    QVERIFY2(server.createDatabase(other), qPrintable(server.errorString()));
    auto here = open(settingsFor(server));
    database = other;
    QVERIFY(open(settingsFor(server)));
}

void tst_PostgresHistory::viewOnlyDashboardOnlyReads()
{
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    TestSupport::WorkingDirectory dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeRoomFile(R"([{"name": "Aula 1A"}])"));
    // This test records, so a view-only dashboard that tried to would be refused.
    auto writer = open(settingsFor(server));
    QVERIFY(writer);

    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(CLIMATE_DASHBOARD),
        {QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(broker.port()),
            QStringLiteral("--view-only"), QStringLiteral("--history"), server.url(database)});
    QVERIFY(program.waitForStarted());
    const auto stop = qScopeGuard([&] {
        program.kill();
        program.waitForFinished();
    });

    // It keeps a session open on the database beside the writer's, as a reader.
    const QString connection = QStringLiteral("view-only-watch");
    int sessions = 0;
    {
        QSqlDatabase db = server.addConnection(connection, database);
        QVERIFY(db.open());
        const auto count = [&db] {
            QSqlQuery query(db);
            query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname ="
                                      " current_database() AND application_name LIKE 'climate-dashboard@%'"));
            return query.next() ? query.value(0).toInt() : -1;
        };
        QTRY_COMPARE_WITH_TIMEOUT(count(), 2, 20000);
        sessions = count();
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    QCOMPARE(sessions, 2);
    QCOMPARE(program.state(), QProcess::Running);
    const QString output = QString::fromUtf8(program.readAll());
    QVERIFY2(!output.contains(QStringLiteral("otro panel")), qPrintable(output));
}

void tst_PostgresHistory::outageKeepsSamplesUpToTheBound_data()
{
    QTest::addColumn<int>("bound");
    QTest::addColumn<int>("written");
    QTest::addColumn<int>("dropped");

    // Two rooms, four batches while the server is away: eight samples.
    QTest::newRow("within the bound") << 8 << 8 << 0;
    QTest::newRow("past the bound, the oldest go") << 5 << 5 << 3;
}

void tst_PostgresHistory::outageKeepsSamplesUpToTheBound()
{
    QFETCH(int, bound);
    QFETCH(int, written);
    QFETCH(int, dropped);

    PostgresSettings settings = settingsFor(server);
    settings.backlogLimit = bound;
    auto store = open(settings);
    QVERIFY(store);
    const QVector<qint64> ids = store->attachRooms({QStringLiteral("A"), QStringLiteral("B")}, start);
    QCOMPARE(ids.size(), 2);
    QSignalSpy status(store.get(), &PostgresHistoryStore::statusChanged);
    const auto batch = [&](int i) {
        return QVector<RoomSample>{{ids[0], sample(start + 10 * i, 500 + i)},
            {ids[1], sample(start + 10 * i, 700 + i)}};
    };
    QVERIFY(store->write(batch(0), start + 10));

    QVERIFY2(server.stop(), qPrintable(server.errorString()));
    // The server is there for the tests that follow, whatever happens here.
    const auto running = qScopeGuard([this] { server.restart(); });
    for (int i = 1; i <= 4; ++i)
        QVERIFY2(store->write(batch(i), start + 10 * (i + 1)), qPrintable(store->errorString()));
    // The rooms may be edited meanwhile; the server learns of it when it is back.
    const qint64 added = store->addRoom(QStringLiteral("C"), start + 50);
    QVERIFY2(added >= 0 && !ids.contains(added), qPrintable(store->errorString()));
    QVERIFY(store->renameRoom(ids[0], QStringLiteral("A'")));
    QVERIFY(store->retireRoom(added, start + 55));
    QVERIFY(!store->isConnected());
    QCOMPARE(store->backlogSize(), written);
    QCOMPARE(store->droppedSamples(), dropped);
    QVERIFY2(store->status().contains(QStringLiteral("sin conexión")), qPrintable(store->status()));
    QVERIFY2(store->status().contains(QStringLiteral("%1 muestras en espera").arg(written)),
        qPrintable(store->status()));
    if (dropped > 0) {
        QVERIFY2(store->status().contains(QStringLiteral("%1 más antiguas descartadas").arg(dropped)),
            qPrintable(store->status()));
    }

    QVERIFY2(server.restart(), qPrintable(server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(store->isConnected(), 20000);
    QCOMPARE(store->backlogSize(), 0);
    QVERIFY2(store->status().contains(QStringLiteral("conexión recuperada; %1 muestras en espera escritas")
                                          .arg(written)),
        qPrintable(store->status()));

    // What was held is there once, after what was written before; what was
    // dropped is the oldest.
    QVERIFY(store->write(batch(5), start + 70));
    QVector<QPair<int, int>> held;
    for (int i = 1; i <= 4; ++i)
        held << qMakePair(0, i) << qMakePair(1, i);
    held.remove(0, dropped);
    held << qMakePair(0, 5) << qMakePair(1, 5);
    QVector<qint64> expected[2] = {{start}, {start}};
    for (const auto &[room, i] : held)
        expected[room].append(start + 10 * i);
    for (int room = 0; room < 2; ++room) {
        const QVector<HistorySample> samples
            = store->samples(ids[room], start, start + 3600, HistoryResolution::Raw);
        QCOMPARE(startsOf(samples), expected[room]);
        for (const HistorySample &s : samples)
            QCOMPARE(s.ticks, 100);
    }
    QVERIFY(status.count() >= 2);
    QHash<qint64, HistoryRoom> rooms;
    for (const HistoryRoom &room : store->rooms())
        rooms.insert(room.id, room);
    QCOMPARE(rooms.size(), 3);
    QCOMPARE(rooms[ids[0]].name, QStringLiteral("A'"));
    QCOMPARE(rooms[ids[1]].name, QStringLiteral("B"));
    QCOMPARE(rooms[added].name, QStringLiteral("C"));
    QCOMPARE(rooms[added].created, start + 50);
    QCOMPARE(rooms[added].retired, start + 55);
    // Some batches later the status bar has no more news.
    for (int i = 6; i < 12; ++i)
        QVERIFY(store->write(batch(i), start + 10 * (i + 1)));
    QCOMPARE(store->status(), QString());
}

void tst_PostgresHistory::importIsIdempotent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    const QStringList names{QStringLiteral("Aula 1A"), QStringLiteral("'); DROP TABLE samples; --"),
        QStringLiteral("Aula 1A")};
    qint64 rows = 0;
    HistoryAlarm alarm;
    alarm.start = start + 120;
    alarm.end = start + 480;
    alarm.peak = 1525.5;
    {
        QString error;
        auto sqlite = SqliteHistoryStore::openFile(path, start, &error);
        QVERIFY2(sqlite, qPrintable(error));
        const QVector<qint64> ids = sqlite->attachRooms(names, start);
        QCOMPARE(ids.size(), 3);
        // Ten minutes of samples: raw ones and two five-minute roll-ups.
        for (int i = 0; i < 60; ++i) {
            QVector<RoomSample> batch;
            for (int r = 0; r < ids.size(); ++r)
                batch.append({ids[r], sample(start + 10 * i, 400 + 100 * r + i)});
            QVERIFY(sqlite->write(batch, start + 10 * (i + 1)));
        }
        QVERIFY(sqlite->retireRoom(ids[2], start + 600));
        alarm.roomId = ids[1];
        QVERIFY(sqlite->recordAlarm(alarm));
        for (const HistoryResolution level : {HistoryResolution::Raw,
                 HistoryResolution::FiveMinutes, HistoryResolution::Hourly})
            rows += sqlite->samples(ids[0], start, start + 3600, level).size() * 3;
    }
    const QByteArray before = TestSupport::readFile(path);

    auto store = open(settingsFor(server));
    QVERIFY(store);
    qint64 rooms = -1;
    qint64 samples = -1;
    QVERIFY2(store->importSqlite(path, &rooms, &samples), qPrintable(store->errorString()));
    QCOMPARE(rooms, 3);
    QCOMPARE(samples, rows);
    QVERIFY2(store->importSqlite(path, &rooms, &samples), qPrintable(store->errorString()));
    QCOMPARE(rooms, 0);
    QCOMPARE(samples, 0);
    // Read as it was, and nothing made beside it: no -wal or -shm file.
    QCOMPARE(TestSupport::readFile(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("history.sqlite")});

    const QVector<HistoryRoom> imported = store->rooms();
    QCOMPARE(imported.size(), 3);
    QCOMPARE(imported[1].name, names[1]);
    QCOMPARE(imported[2].retired, start + 600);
    // A dashboard on the server takes the rooms up where the file left them.
    QCOMPARE(store->findRooms(names), (QVector<qint64>{imported[0].id, imported[1].id, -1}));
    // Its alarm comes along, once, under the room's id on the server.
    alarm.roomId = imported[1].id;
    QCOMPARE(store->alarms(imported[1].id, start, start + 600), QVector<HistoryAlarm>{alarm});
    const QVector<HistorySample> fives
        = store->samples(imported[1].id, start, start + 600, HistoryResolution::FiveMinutes);
    QCOMPARE(fives.size(), 2);
    QCOMPARE(fives[0].ticks, 3000);
    QCOMPARE(fives[0].co2.mean, 500 + 14.5);
}

void tst_PostgresHistory::historyOfTheFirstSchemaIsReadThenUpgraded()
{
    // The tables as the version before the measured counts made them, with
    // three raw samples of one room, the second without a temperature, and
    // their five-minute slice.
    const QString v = QStringLiteral("(1, 0, %1, 100, %2, %3, %4, %5, %6, %7, 40, 35, 45, 30)");
    const QString row0 = v.arg(start).arg(500).arg(490).arg(510).arg(21).arg(20).arg(22);
    const QString row1 = v.arg(start + 10).arg(600).arg(590).arg(610)
                             .arg(QStringLiteral("NULL"), QStringLiteral("NULL"), QStringLiteral("NULL"));
    const QString row2 = v.arg(start + 20).arg(700).arg(690).arg(710).arg(23).arg(22).arg(24);
    QVERIFY2(server.run({
                 QStringLiteral("CREATE TABLE schema_version (version integer NOT NULL)"),
                 QStringLiteral("CREATE TABLE rooms (id bigint GENERATED BY DEFAULT AS IDENTITY"
                                " PRIMARY KEY, name text NOT NULL, created bigint NOT NULL,"
                                " retired bigint)"),
                 QStringLiteral("CREATE TABLE rollup_state (resolution integer PRIMARY KEY,"
                                " done_until bigint NOT NULL)"),
                 QStringLiteral("CREATE TABLE samples (room_id bigint NOT NULL,"
                                " resolution integer NOT NULL, start_utc bigint NOT NULL,"
                                " ticks bigint NOT NULL, co2_mean double precision,"
                                " co2_min double precision, co2_max double precision,"
                                " temp_mean double precision, temp_min double precision,"
                                " temp_max double precision, noise_mean double precision,"
                                " noise_min double precision, noise_max double precision,"
                                " fan_mean double precision,"
                                " PRIMARY KEY (room_id, resolution, start_utc) INCLUDE (ticks,"
                                " co2_mean, co2_min, co2_max, temp_mean, temp_min, temp_max,"
                                " noise_mean, noise_min, noise_max, fan_mean))"
                                " WITH (autovacuum_vacuum_insert_scale_factor = 0.01)"),
                 QStringLiteral("CREATE INDEX samples_by_time ON samples (resolution, start_utc)"),
                 QStringLiteral("INSERT INTO schema_version VALUES (1)"),
                 QStringLiteral("INSERT INTO rollup_state VALUES (1, %1), (2, %2)")
                     .arg(start + 300)
                     .arg(start),
                 QStringLiteral("INSERT INTO rooms (name, created) VALUES ('Aula 1A', %1)").arg(start),
                 QStringLiteral("INSERT INTO samples VALUES ") + row0 + u',' + row1 + u',' + row2,
                 QStringLiteral("INSERT INTO samples VALUES (1, 1, %1, 300, 600, 490, 710, 22, 20,"
                                " 24, 40, 35, 45, 30)")
                     .arg(start),
             },
                 database),
        qPrintable(server.errorString()));
    const auto columns = [this] {
        return query(QStringLiteral("SELECT count(*) FROM information_schema.columns"
                                    " WHERE table_name = 'samples'"))
            .toInt();
    };
    HistorySample first = sample(start, 500);
    first.fan = 30;
    HistorySample second = sample(start + 10, 600);
    second.temp = {};
    second.fan = 30;

    // A view-only dashboard reads it as it is, and changes nothing.
    auto reader = open(settingsFor(server, false));
    QVERIFY(reader);
    QCOMPARE(reader->samples(1, start, start + 20, HistoryResolution::Raw),
        (QVector<HistorySample>{first, second}));
    QCOMPARE(query(QStringLiteral("SELECT version FROM schema_version")).toInt(), 1);
    QCOMPARE(columns(), 14);

    // The writer upgrades it in place, and records on.
    auto writer = open(settingsFor(server));
    QVERIFY(writer);
    QCOMPARE(query(QStringLiteral("SELECT version FROM schema_version")).toInt(),
        SqlHistoryStore::schemaVersion);
    QCOMPARE(columns(), 17);
    QCOMPARE(writer->samples(1, start, start + 20, HistoryResolution::Raw),
        (QVector<HistorySample>{first, second}));
    // With a table for the alarms, and not a row of before touched.
    HistoryAlarm alarm;
    alarm.roomId = 1;
    alarm.start = start + 5;
    alarm.peak = 1450;
    QVERIFY2(writer->recordAlarm(alarm), qPrintable(writer->errorString()));
    QCOMPARE(writer->alarms(1, start, start + 20), QVector<HistoryAlarm>{alarm});
    HistorySample late;
    late.start = start + 10;
    late.ticks = 100;
    late.temp = {25, 24, 26, 100};
    late.fan = 50;
    QVERIFY2(writer->write({{1, late}, {1, sample(start + 300, 800)}}, start + 310),
        qPrintable(writer->errorString()));
    HistorySample merged = second;
    merged.ticks = 200;
    merged.temp = late.temp;
    merged.fan = 40;
    QCOMPARE(writer->samples(1, start + 10, start + 20, HistoryResolution::Raw).first(), merged);
    // The slice is rolled up again, each quantity over the ticks that measured it.
    const HistorySample five
        = writer->samples(1, start, start + 300, HistoryResolution::FiveMinutes).first();
    QCOMPARE(five.ticks, 400);
    QCOMPARE(five.co2, HistoryValue({600, 490, 710, 300}));
    QCOMPARE(five.temp, HistoryValue({(21.0 + 25 + 23) / 3, 20, 26, 300}));
    QCOMPARE(five.fan, (30.0 * 300 + 50 * 100) / 400);
    // The reader that was there before goes on reading.
    QCOMPARE(reader->samples(1, start + 300, start + 310, HistoryResolution::Raw).size(), 1);
}

void tst_PostgresHistory::importOfAFirstSchemaFile()
{
    // The SQLite history of the version before the measured counts, as
    // tst_historystore describes it, copied as it is.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("history-v1.sqlite"));
    QVERIFY(QFile::copy(TestSupport::testDataPath(QStringLiteral("history-v1.sqlite")), path));
    const QByteArray before = TestSupport::readFile(path);
    auto store = open(settingsFor(server));
    QVERIFY(store);
    qint64 rooms = -1;
    qint64 samples = -1;
    QVERIFY2(store->importSqlite(path, &rooms, &samples), qPrintable(store->errorString()));
    QCOMPARE(rooms, 3);
    QCOMPARE(samples, 672 + 23 + 3);
    QCOMPARE(TestSupport::readFile(path), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList {QStringLiteral("history-v1.sqlite")});

    constexpr qint64 t0 = 1780300800;
    const qint64 id = store->findRooms({QStringLiteral("Aula 1A")}).first();
    const QVector<HistorySample> raw = store->samples(id, t0, t0 + 60, HistoryResolution::Raw);
    QCOMPARE(raw.size(), 6);
    QCOMPARE(raw.at(0).co2, HistoryValue({500, 490, 510, 100}));
    QCOMPARE(raw.at(0).temp.ticks, 100);
    QCOMPARE(raw.at(5).temp, HistoryValue());
    const QVector<HistorySample> hours = store->samples(id, t0, t0 + 3600, HistoryResolution::Hourly);
    QCOMPARE(hours.size(), 1);
    QCOMPARE(hours.first().co2, HistoryValue({679.5, 490, 869, 36000}));
}

void tst_PostgresHistory::importCommandSaysHowItWent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A name that looks like a place of the message's own is shown as it is.
    const QString path = dir.filePath(QStringLiteral("historial %3.sqlite"));
    {
        QString error;
        auto sqlite = SqliteHistoryStore::openFile(path, start, &error);
        QVERIFY2(sqlite, qPrintable(error));
        const QVector<qint64> ids
            = sqlite->attachRooms({QStringLiteral("Aula 1A"), QStringLiteral("Aula 1B")}, start);
        QVERIFY(sqlite->write({{ids[0], sample(start, 500)}, {ids[1], sample(start, 600)}},
            start + 10));
    }
    const auto dashboard = [&](const QStringList &arguments, QString *out, QString *err) {
        QProcess program;
        program.setWorkingDirectory(dir.path());
        // The import needs no display, as on a server with none.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(CLIMATE_DASHBOARD), arguments);
        if (!program.waitForFinished(60000))
            return -1;
        *out = QString::fromUtf8(program.readAllStandardOutput());
        *err = QString::fromUtf8(program.readAllStandardError());
        return program.exitStatus() == QProcess::NormalExit ? program.exitCode() : -1;
    };
    const QStringList import{QStringLiteral("--history"), server.url(database),
        QStringLiteral("--import-history"), path};
    QString out;
    QString err;
    QCOMPARE(dashboard(import, &out, &err), 0);
    QVERIFY2(out.contains(QLatin1String("2 salas y 2 muestras nuevas")), qPrintable(out + err));
    QVERIFY2(out.contains(QStringLiteral("Importado «%1» en ").arg(QDir::toNativeSeparators(path))),
        qPrintable(out + err));
    QCOMPARE(dashboard(import, &out, &err), 0);
    QVERIFY2(out.contains(QLatin1String("0 salas y 0 muestras nuevas")), qPrintable(out + err));

    QCOMPARE(dashboard({QStringLiteral("--history"), server.url(database),
                           QStringLiteral("--import-history"), dir.filePath(QStringLiteral("none"))},
                 &out, &err),
        1);
    QVERIFY2(err.contains(QLatin1String("No se pudo importar")), qPrintable(err));
    // Options that cannot go together are refused as every option is, with 2.
    QCOMPARE(dashboard({QStringLiteral("--import-history"), path}, &out, &err), 2);
    QVERIFY2(err.contains(QLatin1String("postgresql://")), qPrintable(err));
    // A password on the command line is refused before anything connects.
    QString withPassword = server.url(database);
    withPassword.replace(QLatin1String("postgres@"), QLatin1String("postgres:topsecret@"));
    QCOMPARE(dashboard({QStringLiteral("--history"), withPassword, QStringLiteral("--import-history"), path},
                 &out, &err),
        2);
    QVERIFY2(err.contains(QStringLiteral("contraseña")), qPrintable(err));
    QVERIFY(!err.contains(QLatin1String("topsecret")));
}

void tst_PostgresHistory::samplesHeldAtTheStopAreCounted_data()
{
    QTest::addColumn<QString>("outage");
    // What the program says on standard error at the stop; empty for nothing.
    QTest::addColumn<QString>("said");

    QTest::newRow("server stopped") << "stopped"
                                    << "Historial: al cerrar, el servidor no responde en "
                                       "127\\.0\\.0\\.1:\\d+; se pierden (\\d+) muestras en espera\\.";
    QTest::newRow("server hung") << "hung"
                                 << "Historial: al cerrar, el servidor no contestó en 5 s; se "
                                    "pierden (\\d+) muestras en espera\\.";
    QTest::newRow("server back within the stop's bound") << "back" << "";
}

void tst_PostgresHistory::samplesHeldAtTheStopAreCounted()
{
    QFETCH(QString, outage);
    QFETCH(QString, said);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("test")),
        QByteArrayLiteral(R"([{"name": "Aula 1A"}, {"name": "Aula 1B"}])")));
    // Only measurements are recorded: the rooms' sensors have spoken, retained
    // and with the time they measured, without which a retained reading is undated.
    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttTestClient sensors;
    QVERIFY2(sensors.connectTo(broker.port()), qPrintable(sensors.errorString()));
    const QByteArray state = R"({"co2": 700, "temperature": 21, "noise": 40, "time": )"
        + QByteArray::number(QDateTime::currentSecsSinceEpoch()) + '}';
    for (const QByteArray &id : {QByteArrayLiteral("aula_1a"), QByteArrayLiteral("aula_1b")}) {
        QVERIFY2(sensors.publish("climate/" + id + "/state", state, true),
            qPrintable(sensors.errorString()));
    }
    QProcess program;
    TestSupport::startOffscreen(program, QStringLiteral(CLIMATE_DASHBOARD), dir.path(),
        {QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(broker.port()),
            QStringLiteral("--stale-after"), QStringLiteral("3600"), QStringLiteral("--history"),
            server.url(database), QStringLiteral("--history-interval"), QStringLiteral("1")});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    const auto stopped = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished();
    });
    {
        // Recording: its samples reach the server.
        auto reader = open(settingsFor(server, false));
        QVERIFY(reader);
        const auto written = [&reader] {
            const QVector<HistoryRoom> rooms = reader->rooms();
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            return !rooms.isEmpty()
                && !reader->samples(rooms.first().id, now - 600, now + 60, HistoryResolution::Raw).isEmpty();
        };
        QTRY_VERIFY_WITH_TIMEOUT(written(), 20000);
    }

    const auto running = qScopeGuard([this] {
        server.resume();
        server.restart();
    });
    if (outage == QLatin1String("stopped"))
        QVERIFY2(server.stop(), qPrintable(server.errorString()));
    else
        QVERIFY2(server.pause(), qPrintable(server.errorString()));
    // Past the next interval: its samples are held, once a hung server has
    // been given up (a few seconds). Nothing outside the program can tell
    // when that has happened.
    QTest::qWait(outage == QLatin1String("stopped") ? 1500 : 9000);
    program.terminate();
    if (outage == QLatin1String("back")) {
        // Within the last try's bound.
        QTest::qWait(1000);
        QVERIFY2(server.resume(), qPrintable(server.errorString()));
    }
    QVERIFY2(program.waitForFinished(30000), "still running 30 s after SIGTERM");
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(err));
    if (said.isEmpty()) {
        // Written at the stop: nothing is said, and the last samples are there.
        QVERIFY2(!err.contains(QLatin1String("se pierden")), qPrintable(err));
        QVERIFY2(!err.contains(QStringLiteral("no terminó")), qPrintable(err));
        const qint64 last
            = query(QStringLiteral("SELECT max(start_utc) FROM samples WHERE resolution = 0"))
                  .toLongLong();
        QVERIFY2(last >= QDateTime::currentSecsSinceEpoch() - 20, qPrintable(QString::number(last)));
        return;
    }
    // The last try found no server, and says so with what was lost.
    const QRegularExpressionMatch lost = QRegularExpression(said).match(err);
    QVERIFY2(lost.hasMatch(), qPrintable(err));
    // At least one batch of both rooms.
    QVERIFY2(lost.captured(1).toInt() >= 2, qPrintable(err));
}

void tst_PostgresHistory::hostileRoomNameIsStoredAsAName_data()
{
    QTest::addColumn<QString>("name");

    QTest::newRow("closing a string and a statement") << "'); DROP TABLE samples; --";
    QTest::newRow("double quotes") << "Robert\"); DROP TABLE rooms; --";
    QTest::newRow("backslash before a quote") << "\\'; SELECT pg_sleep(30); --";
    QTest::newRow("dollar quoting") << "$$; DROP TABLE rooms; $$";
    QTest::newRow("array literal") << "{1,2}\",NULL}";
    QTest::newRow("format directives") << "%s%n%1?$1";
    QTest::newRow("not Latin") << QString::fromUtf8("Laboratorio 実験室 🌡");
}

void tst_PostgresHistory::hostileRoomNameIsStoredAsAName()
{
    QFETCH(QString, name);

    auto store = open(settingsFor(server));
    QVERIFY(store);
    const QVector<qint64> ids = store->attachRooms({name}, start);
    QCOMPARE(ids.size(), 1);
    QVERIFY(store->write({{ids[0], sample(start, 555)}}, start + 10));
    QVERIFY(store->renameRoom(ids[0], name + name));

    auto viewer = open(settingsFor(server, false));
    QVERIFY(viewer);
    const QVector<HistoryRoom> rooms = viewer->rooms();
    QCOMPARE(rooms.size(), 1);
    QCOMPARE(rooms[0].name, name + name);
    QCOMPARE(viewer->findRooms({name + name}), ids);
    QCOMPARE(viewer->samples(ids[0], start, start + 10, HistoryResolution::Raw).size(), 1);
}

void tst_PostgresHistory::passwordSources_data()
{
    QTest::addColumn<QByteArray>("environment");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("othersMayRead");
    // The file is not given as an option but left to libpq, through PGPASSFILE.
    QTest::addColumn<bool>("libpqFinds");
    QTest::addColumn<QString>("refusal");

    const QByteArray right = server.password().toUtf8();
    const QByteArray line = "127.0.0.1:" + QByteArray::number(server.port()) + ":*:postgres:";
    QTest::newRow("environment") << right << QByteArray() << false << false << QString();
    QTest::newRow("wrong password in the environment")
        << QByteArray("wrong-secret") << QByteArray() << false << false << "usuario o contraseña";
    QTest::newRow("file line for the server")
        << QByteArray() << "# ours\n" + line + right + "\n" << false << false << QString();
    QTest::newRow("the file wins over the environment")
        << QByteArray("wrong-secret") << line + right + "\n" << false << false << QString();
    QTest::newRow("file without a line for the server")
        << right << "127.0.0.1:1:*:*:" + right + "\n" << false << false << "ninguna línea";
    QTest::newRow("file others may read")
        << right << line + right + "\n" << true << false << "chmod 600";
    QTest::newRow("neither: libpq's own PGPASSFILE")
        << QByteArray() << line + right + "\n" << false << true << QString();
    QTest::newRow("nowhere") << QByteArray() << QByteArray() << false << false
                             << "no se ha dado ninguna";
}

void tst_PostgresHistory::passwordSources()
{
    QFETCH(QByteArray, environment);
    QFETCH(QByteArray, file);
    QFETCH(bool, othersMayRead);
    QFETCH(bool, libpqFinds);
    QFETCH(QString, refusal);

    const QByteArray saved = qgetenv("CLIMATE_HISTORY_PASSWORD");
    const auto restore = qScopeGuard([&] {
        qputenv("CLIMATE_HISTORY_PASSWORD", saved);
        qunsetenv("PGPASSFILE");
    });
    if (environment.isEmpty())
        qunsetenv("CLIMATE_HISTORY_PASSWORD");
    else
        qputenv("CLIMATE_HISTORY_PASSWORD", environment);

    QTemporaryDir dir;
    PostgresSettings settings = settingsFor(server);
    // Not the user's own ~/.pgpass, whatever it holds.
    qputenv("PGPASSFILE", dir.filePath(QStringLiteral("none")).toLocal8Bit());
    if (!file.isEmpty()) {
        const QString path = dir.filePath(QStringLiteral("pgpass"));
        QVERIFY(TestSupport::writeFile(path, file));
        QFile::Permissions permissions = QFile::ReadOwner | QFile::WriteOwner;
        if (othersMayRead)
            permissions |= QFile::ReadGroup | QFile::ReadOther;
        QVERIFY(QFile::setPermissions(path, permissions));
        if (libpqFinds)
            qputenv("PGPASSFILE", path.toLocal8Bit());
        else
            settings.passwordFile = path;
    }

    QString error;
    const auto store = PostgresHistoryStore::open(settings, start, &error);
    QCOMPARE(bool(store), refusal.isEmpty());
    QVERIFY2(error.contains(refusal), qPrintable(error));
    // Neither password is ever part of a message.
    QVERIFY(!error.contains(QLatin1String("secret")));
}

void tst_PostgresHistory::tlsModes_data()
{
    QTest::addColumn<bool>("serverTls");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("connects");

    QTest::newRow("prefer, server without TLS: plain") << false << "prefer" << true;
    QTest::newRow("require, server without TLS: refused") << false << "require" << false;
    QTest::newRow("prefer, server with TLS: encrypted") << true << "prefer" << true;
    QTest::newRow("require, server with TLS: encrypted") << true << "require" << true;
    QTest::newRow("disable, server with TLS: plain, as asked") << true << "disable" << true;
}

void tst_PostgresHistory::tlsModes()
{
    QFETCH(bool, serverTls);
    QFETCH(QString, mode);
    QFETCH(bool, connects);

    PostgresServer tlsServer;
    if (serverTls) {
        PostgresServer::Options options;
        options.tls = true;
        QVERIFY2(tlsServer.start(options), qPrintable(tlsServer.errorString()));
        QVERIFY2(tlsServer.createDatabase(database), qPrintable(tlsServer.errorString()));
    }
    PostgresSettings settings = settingsFor(serverTls ? tlsServer : server);
    settings.sslMode = mode;

    QString error;
    const auto store = PostgresHistoryStore::open(settings, start, &error);
    QCOMPARE(bool(store), connects);
    if (store)
        QCOMPARE(store->usesTls(), serverTls && mode != QLatin1String("disable"));
    else
        QVERIFY2(error.contains(QLatin1String("no admite TLS")), qPrintable(error));
}

void tst_PostgresHistory::passwordOnlyOverTls_data()
{
    QTest::addColumn<QString>("authentication");
    QTest::addColumn<bool>("serverTls");
    QTest::addColumn<bool>("connects");

    QTest::newRow("scram, server without TLS: no password sent")
        << "scram-sha-256" << false << false;
    QTest::newRow("md5, server without TLS: no password sent") << "md5" << false << false;
    QTest::newRow("no password asked, server without TLS: plain") << "trust" << false << true;
    QTest::newRow("scram, server with TLS: the password over TLS")
        << "scram-sha-256" << true << true;
}

void tst_PostgresHistory::passwordOnlyOverTls()
{
    QFETCH(QString, authentication);
    QFETCH(bool, serverTls);
    QFETCH(bool, connects);

    // A server of its own, as one on another machine would be treated.
    PostgresServer other;
    PostgresServer::Options options;
    options.tls = serverTls;
    options.authentication = authentication;
    // Each password the server is sent, right or not, is in its log.
    options.settings << QStringLiteral("log_connections = on");
    QVERIFY2(other.start(options), qPrintable(other.errorString()));
    QVERIFY2(other.createDatabase(database), qPrintable(other.errorString()));
    PostgresSettings settings = settingsFor(other);
    settings.passwordOnlyOverTls = true;
    // Neither the dashboard's password nor libpq's own may be sent: a
    // password file that matches, and its environment variable, are there.
    QTemporaryDir home;
    const QString passFile = home.filePath(QStringLiteral("pgpass"));
    {
        QFile file(passFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("*:*:*:*:" + other.password().toUtf8() + '\n');
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    qputenv("PGPASSFILE", QFile::encodeName(passFile));
    qputenv("PGPASSWORD", other.password().toUtf8());
    const auto unset = qScopeGuard([] {
        qunsetenv("PGPASSFILE");
        qunsetenv("PGPASSWORD");
    });

    QString error;
    const auto store = PostgresHistoryStore::open(settings, start, &error);
    QCOMPARE(bool(store), connects);
    if (store) {
        QCOMPARE(store->usesTls(), serverTls);
        return;
    }
    QVERIFY2(error.contains(QStringLiteral("no se le envía sin cifrar"))
            && error.contains(QLatin1String("--history-sslmode disable")),
        qPrintable(error));
    // libpq gave up before answering the server's request: no password, not
    // even a wrong one, reached the server.
    QVERIFY2(!other.logTail().contains(QLatin1String("password authentication failed")),
        qPrintable(other.logTail()));
}

bool tst_PostgresHistory::openSession(
    const QString &connection, const QString &application, bool holdPlace)
{
    QSqlDatabase db = server.addConnection(connection, database);
    db.setConnectOptions(QStringLiteral("application_name=") + application);
    if (!db.open())
        return false;
    if (!holdPlace)
        return true;
    QSqlQuery lock(db);
    lock.prepare(QStringLiteral("SELECT pg_advisory_lock(?, ?)"));
    lock.addBindValue(PostgresWriterLock::lockClass);
    lock.addBindValue(PostgresWriterLock::lockObject);
    return lock.exec();
}

std::unique_ptr<PostgresHistoryStore> tst_PostgresHistory::writerWhosePlaceIsTaken(
    bool sameRun, qint64 &room)
{
    auto store = open(settingsFor(server));
    if (!store)
        return nullptr;
    room = store->attachRooms({QStringLiteral("A")}, start).value(0, -1);
    const QString other = PostgresWriterLock::sessionName(QStringLiteral("otra-maquina"));
    const bool taken = room >= 0
        && server.run({QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                                      " WHERE application_name = '%1'")
                              .arg(store->sessionName())},
            database)
        && openSession(placeTaker, sameRun ? store->sessionName() : other, true);
    if (!taken) {
        qWarning("%s", qPrintable(server.errorString()));
        return nullptr;
    }
    if (!store->write({{room, sample(start, 500)}}, start + 10)) {
        qWarning("%s", qPrintable(store->errorString()));
        return nullptr;
    }
    return store;
}

void tst_PostgresHistory::stoppedServerIsGivenUpAndCaughtUp()
{
    auto store = open(settingsFor(server));
    QVERIFY(store);
    const QVector<qint64> ids = store->attachRooms({QStringLiteral("A"), QStringLiteral("B")}, start);
    QCOMPARE(ids.size(), 2);
    QVERIFY(store->write({{ids[0], sample(start, 500)}, {ids[1], sample(start, 600)}}, start + 10));

    // The server's processes stop where they stand: the connection stays,
    // and nothing answers on it.
    QVERIFY2(server.pause(), qPrintable(server.errorString()));
    const auto resumed = qScopeGuard([this] { server.resume(); });
    QElapsedTimer timer;
    timer.start();
    QVERIFY(store->write({{ids[0], sample(start + 10, 510)}, {ids[1], sample(start + 10, 610)}},
        start + 20));
    const qint64 waited = timer.elapsed();
    // Given up within the watchdog's bound: a few seconds, not the pause's length.
    QVERIFY2(waited < 15000, qPrintable(QStringLiteral("%1 ms").arg(waited)));
    QVERIFY(!store->isConnected());
    QCOMPARE(store->backlogSize(), 2);
    QVERIFY2(store->status().contains(QStringLiteral("sin conexión")), qPrintable(store->status()));

    // Back: the samples held are written, whatever the session left behind
    // on the server still held.
    QVERIFY2(server.resume(), qPrintable(server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(store->isConnected(), 30000);
    QCOMPARE(store->backlogSize(), 0);
    QCOMPARE(startsOf(store->samples(ids[1], start, start + 60, HistoryResolution::Raw)),
        (QVector<qint64>{start, start + 10}));
    QCOMPARE(store->samples(ids[1], start + 10, start + 20, HistoryResolution::Raw).first().ticks,
        100);
}

void tst_PostgresHistory::batchWhoseCommitWentUnansweredIsWrittenOnce()
{
    // The server stops right after it committed a batch, before its answer
    // reaches the writer: the watchdog gives the session up with the batch
    // still held, which the server already has. Written again, its ticks
    // would count twice.
    TestSupport::TcpRelay relay(server.port());
    QVERIFY2(relay.port() > 0, "the relay could not listen");
    PostgresSettings settings = settingsFor(server);
    settings.address.port = relay.port();
    auto store = open(settings);
    QVERIFY(store);
    const QVector<qint64> ids = store->attachRooms({QStringLiteral("A")}, start);
    QCOMPARE(ids.size(), 1);
    QVERIFY(store->write({{ids[0], sample(start, 500)}}, start + 10));

    relay.hangAfter(QByteArrayLiteral("COMMIT"));
    QVERIFY(store->write({{ids[0], sample(start + 10, 510)}}, start + 20));
    QVERIFY(relay.hung());
    QVERIFY(!store->isConnected());
    QCOMPARE(store->backlogSize(), 1);
    const QString ticksAt = QStringLiteral("SELECT ticks FROM samples WHERE resolution = 0"
                                           " AND start_utc = %1").arg(start + 10);
    QCOMPARE(query(ticksAt).toInt(), 100);

    // Back, the writer asks whether that transaction committed, and holds
    // nothing more; a batch held after it would still be written.
    QVERIFY(store->write({{ids[0], sample(start + 20, 520)}}, start + 30));
    QCOMPARE(store->backlogSize(), 2);
    relay.resume();
    QTRY_VERIFY_WITH_TIMEOUT(store->isConnected(), 30000);
    QCOMPARE(store->backlogSize(), 0);
    QCOMPARE(query(ticksAt).toInt(), 100);
    const QVector<HistorySample> written
        = store->samples(ids[0], start, start + 60, HistoryResolution::Raw);
    QCOMPARE(startsOf(written), (QVector<qint64>{start, start + 10, start + 20}));
    for (const HistorySample &s : written)
        QCOMPARE(s.ticks, 100);
}

void tst_PostgresHistory::alarmsAreReadByViewersAndHeldThroughAnOutage()
{
    auto writer = open(settingsFor(server));
    QVERIFY(writer);
    const QVector<qint64> ids = writer->attachRooms({QStringLiteral("Aula")}, start);
    QCOMPARE(ids.size(), 1);
    HistoryAlarm alarm;
    alarm.roomId = ids[0];
    alarm.start = start + 100;
    alarm.peak = 1500;
    QVERIFY2(writer->recordAlarm(alarm), qPrintable(writer->errorString()));
    auto reader = open(settingsFor(server, false));
    QVERIFY(reader);
    QCOMPARE(reader->alarms(ids[0], start, start + 3600), QVector<HistoryAlarm>{alarm});
    // A dashboard that only reads records nothing.
    QVERIFY(!reader->recordAlarm(alarm));

    // Acknowledged and cleared while the server does not answer: held, and
    // the last word on it written when the server is back.
    QVERIFY2(server.pause(), qPrintable(server.errorString()));
    const auto resumed = qScopeGuard([this] { server.resume(); });
    alarm.acknowledged = start + 200;
    QVERIFY(writer->recordAlarm(alarm));
    QVERIFY(!writer->isConnected());
    alarm.end = start + 900;
    alarm.peak = 1700;
    QVERIFY(writer->recordAlarm(alarm));
    QVERIFY2(server.resume(), qPrintable(server.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(writer->isConnected(), 30000);
    QCOMPARE(writer->alarms(ids[0], start, start + 3600), QVector<HistoryAlarm>{alarm});
    QCOMPARE(query(QStringLiteral("SELECT count(*) FROM alarms")).toInt(), 1);
}

void tst_PostgresHistory::recordingGoesOnWhileTheServerIsStopped()
{
    HistoryRecorder recorder(opener(settingsFor(server)), 10);
    QSignalSpy written(&recorder, &HistoryRecorder::samplesWritten);
    QSignalSpy status(recorder.history(), &HistoryThread::statusChanged);
    QVERIFY(recorder.attachRooms({QStringLiteral("A"), QStringLiteral("B")}, start * 1000));
    const auto tick = [&](int from, int to) {
        for (int tick = from; tick < to; ++tick) {
            const QVector<room> rooms{TestSupport::roomAsRead(QStringLiteral("A"), 600, 21, 40, 30),
                TestSupport::roomAsRead(QStringLiteral("B"), 800, 19, 35, 0)};
            recorder.record(rooms, {}, start * 1000 + tick * 100);
        }
    };
    tick(0, 101);
    QVERIFY(written.wait());

    QVERIFY2(server.pause(), qPrintable(server.errorString()));
    const auto resumed = qScopeGuard([this] { server.resume(); });
    // Three more intervals end while nothing answers: each tick hands its
    // batch over and returns, far sooner than the server is given up.
    QElapsedTimer timer;
    timer.start();
    tick(101, 401);
    QVERIFY2(timer.elapsed() < 2000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
    QVERIFY(recorder.isRecording());
    QVERIFY(server.isPaused());
    // The history says it holds them, once it has given the server up.
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty()
            && status.last().first().toString().contains(QStringLiteral("sin conexión")),
        20000);

    // Back: every interval is there once, none lost.
    QVERIFY2(server.resume(), qPrintable(server.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(
        query(QStringLiteral("SELECT count(*) FROM samples WHERE resolution = 0")).toInt(), 8, 40000);
    QCOMPARE(query(QStringLiteral("SELECT sum(ticks) FROM samples WHERE resolution = 0")).toInt(),
        8 * 100);
    QVERIFY(recorder.isRecording());
}

void tst_PostgresHistory::silentServerIsGivenUpWithinTheBound()
{
    // Takes connections and never says a word, as a hung machine's kernel would.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    PostgresSettings settings = settingsFor(server);
    settings.address.port = silent.serverPort();
    settings.connectTimeoutSeconds = 2;
    QElapsedTimer timer;
    timer.start();
    QString error;
    QVERIFY(!PostgresHistoryStore::open(settings, start, &error));
    QVERIFY2(timer.elapsed() < 6000, qPrintable(QStringLiteral("%1 ms").arg(timer.elapsed())));
    QVERIFY2(error.contains(QStringLiteral("no contestó en 2 s")), qPrintable(error));

    // In a recorder's thread the attempt holds that thread alone: the event
    // loop here turns all the while.
    HistoryRecorder recorder(opener(settings), 10);
    QSignalSpy failed(&recorder, &HistoryRecorder::openFailed);
    int turns = 0;
    QTimer turn;
    connect(&turn, &QTimer::timeout, &turn, [&turns] { ++turns; });
    turn.start(10);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no contestó en 2 s")));
    QVERIFY(failed.wait(10000));
    QVERIFY2(turns >= 50, qPrintable(QString::number(turns)));
    QVERIFY(!recorder.isRecording());
}

void tst_PostgresHistory::ownSessionLeftBehindIsTakenOver()
{
    // The session that holds the place is of the same run, as one cut off
    // by the network would be until the server notices.
    qint64 room = -1;
    auto store = writerWhosePlaceIsTaken(true, room);
    QVERIFY(store);
    QTRY_VERIFY_WITH_TIMEOUT(store->isConnected(), 20000);
    // It was recognised as ours and ended; recording goes on, none lost.
    QVERIFY(!QSqlQuery(QSqlDatabase::database(placeTaker, false)).exec(QStringLiteral("SELECT 1")));
    QCOMPARE(store->backlogSize(), 0);
    QVERIFY(store->write({{room, sample(start + 10, 510)}}, start + 20));
    QCOMPARE(startsOf(store->samples(room, start, start + 60, HistoryResolution::Raw)),
        (QVector<qint64>{start, start + 10}));
    QVERIFY2(!store->status().contains(QLatin1String("otro panel")), qPrintable(store->status()));
}

void tst_PostgresHistory::anotherWriterIsWaitedFor()
{
    // Another dashboard takes the place meanwhile.
    qint64 room = -1;
    auto store = writerWhosePlaceIsTaken(false, room);
    QVERIFY(store);
    QTRY_VERIFY_WITH_TIMEOUT(store->isWaitingForWriterPlace(), 20000);
    QVERIFY2(store->status().contains(QLatin1String("otro panel ya registra")), qPrintable(store->status()));
    QVERIFY2(store->status().contains(QLatin1String("climate-dashboard@otra-maquina")),
        qPrintable(store->status()));
    QVERIFY2(store->status().contains(QLatin1String("reintento en 30 s")), qPrintable(store->status()));
    // What it records meanwhile is the other's to record: nothing is held.
    QVERIFY(store->write({{room, sample(start + 10, 510)}}, start + 20));
    QCOMPARE(store->backlogSize(), 0);

    // The other goes; at the next try the place is this one's again.
    QSqlDatabase::database(placeTaker, false).close();
    QTRY_VERIFY_WITH_TIMEOUT(store->isConnected(), 40000);
    QVERIFY(!store->isWaitingForWriterPlace());
    QVERIFY(store->write({{room, sample(start + 20, 520)}}, start + 30));
    QCOMPARE(startsOf(store->samples(room, start, start + 60, HistoryResolution::Raw)),
        (QVector<qint64>{start + 20}));
}

QTEST_MAIN(tst_PostgresHistory)
#include "tst_postgreshistory.moc"
