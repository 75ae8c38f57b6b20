#include "historychartwindow.h"
#include "historyplot.h"
#include "historyrecorder.h"
#include "mosquittobroker.h"
#include "postgreshistorystore.h"
#include "postgresserver.h"
#include "room.h"
#include "sqlitehistorystore.h"
#include "testfiles.h"
#include "testprocess.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestSupport::PostgresServer;

namespace {

// A whole hour a little while ago, so that nothing written is old enough to purge.
const qint64 start = QDateTime::currentSecsSinceEpoch() / 3600 * 3600 - 3 * 3600;

room makeRoom(const QString &name, double co2, double temp, double noise, int fan)
{
    return room::fromJSON(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("co2"), co2},
        {QStringLiteral("temp"), temp}, {QStringLiteral("noise"), noise},
        {QStringLiteral("fan_percent"), fan}});
}

HistorySample sample(qint64 at, double co2)
{
    HistorySample s;
    s.start = at;
    s.ticks = 100;
    s.co2 = {co2, co2 - 10, co2 + 10};
    s.temp = {21, 20, 22};
    s.noise = {40, 35, 45};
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

    void twoDashboardsRecordEachSampleOnce();
    void secondWriterIsRefused();
    void viewOnlyDashboardOnlyReads();
    void outageKeepsSamplesUpToTheBound_data();
    void outageKeepsSamplesUpToTheBound();
    void importIsIdempotent();
    void importCommandSaysHowItWent();
    void samplesHeldAtTheStopAreCounted();
    void hostileRoomNameIsStoredAsAName_data();
    void hostileRoomNameIsStoredAsAName();
    void passwordSources_data();
    void passwordSources();
    void tlsModes_data();
    void tlsModes();

private:
    PostgresSettings settingsFor(const PostgresServer &on, bool writer = true) const;
    std::unique_ptr<PostgresHistoryStore> open(const PostgresSettings &settings);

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

void tst_PostgresHistory::twoDashboardsRecordEachSampleOnce()
{
    const QStringList names{QStringLiteral("Aula 1A"), QStringLiteral("Aula 2B")};
    HistoryRecorder recorder(open(settingsFor(server)), 10);
    QVERIFY(recorder.store());
    QVERIFY(recorder.attachRooms(names, start * 1000));
    // The view-only dashboard has a recorder too, for its charts, that writes nothing.
    HistoryRecorder following(open(settingsFor(server, false)), 10);
    following.setReadOnly(true);
    auto *viewer = static_cast<PostgresHistoryStore *>(following.store());
    QVERIFY(viewer);
    QVERIFY(following.attachRooms(names, start * 1000));
    QSignalSpy changed(viewer, &PostgresHistoryStore::historyChanged);
    QSignalSpy followingFailed(&following, &HistoryRecorder::recordingFailed);

    // Three intervals of ticks every 100 ms; Aula 1A's CO2 is 600 + its
    // interval, Aula 2B stands at 450.
    for (int tick = 0; tick <= 300; ++tick) {
        const QVector<room> rooms{makeRoom(names[0], 600 + tick / 100, 21, 40, 30),
            makeRoom(names[1], 450, 19, 35, 0)};
        recorder.record(rooms, start * 1000 + tick * 100);
        following.record(rooms, start * 1000 + tick * 100);
    }
    // The viewer hears of the batches as the writer commits them.
    QTRY_VERIFY(changed.count() >= 2);

    // The viewer knows the rooms by their names, and adds none.
    QCOMPARE(viewer->findRooms(names), (QVector<qint64>{recorder.roomId(0), recorder.roomId(1)}));
    QCOMPARE(following.roomId(0), recorder.roomId(0));
    QCOMPARE(following.roomId(1), recorder.roomId(1));
    QCOMPARE(viewer->rooms().size(), 2);
    QCOMPARE(followingFailed.count(), 0);
    QVERIFY(!viewer->write({{recorder.roomId(0), sample(start, 1)}}, start + 40));
    QVERIFY(viewer->errorString().contains(QLatin1String("solo lee")));

    // Each sample once: the ticks of one interval, not twice as many.
    for (HistoryStore *store : {recorder.store(), following.store()}) {
        const QVector<HistorySample> samples
            = store->samples(recorder.roomId(0), start, start + 3600, HistoryResolution::Raw);
        QCOMPARE(startsOf(samples), (QVector<qint64>{start, start + 10, start + 20}));
        for (int i = 0; i < samples.size(); ++i) {
            QCOMPARE(samples[i].ticks, 100);
            QCOMPARE(samples[i].co2.mean, 600.0 + i);
        }
    }

    // And the charts of both dashboards draw it.
    for (HistoryStore *store : {recorder.store(), following.store()}) {
        HistoryChartWindow chart(store, recorder.roomId(0), names[0]);
        chart.setClock([] { return start + 60; });
        chart.setRange(HistoryChartWindow::Range::Hour);
        QCOMPARE(startsOf(chart.samples()), (QVector<qint64>{start, start + 10, start + 20}));
        for (const int points : chart.plot()->pointCounts())
            QCOMPARE(points, 3);
    }

    // The viewer's own list changes find the writer's rooms again by name.
    following.roomRemoved(0, (start + 40) * 1000);
    QCOMPARE(following.roomId(0), recorder.roomId(1));
    following.roomAdded(1, QStringLiteral("Aula 9Z"), (start + 40) * 1000);
    QCOMPARE(following.roomId(1), -1);
    QCOMPARE(viewer->rooms().size(), 2);
    QCOMPARE(followingFailed.count(), 0);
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
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), connection);
        db.setHostName(server.host());
        db.setPort(server.port());
        db.setUserName(server.user());
        db.setPassword(server.password());
        db.setDatabaseName(database);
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
    QCOMPARE(TestSupport::readFile(path), before);

    const QVector<HistoryRoom> imported = store->rooms();
    QCOMPARE(imported.size(), 3);
    QCOMPARE(imported[1].name, names[1]);
    QCOMPARE(imported[2].retired, start + 600);
    // A dashboard on the server takes the rooms up where the file left them.
    QCOMPARE(store->findRooms(names), (QVector<qint64>{imported[0].id, imported[1].id, -1}));
    const QVector<HistorySample> fives
        = store->samples(imported[1].id, start, start + 600, HistoryResolution::FiveMinutes);
    QCOMPARE(fives.size(), 2);
    QCOMPARE(fives[0].ticks, 3000);
    QCOMPARE(fives[0].co2.mean, 500 + 14.5);
}

void tst_PostgresHistory::importCommandSaysHowItWent()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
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
    QCOMPARE(dashboard(import, &out, &err), 0);
    QVERIFY2(out.contains(QLatin1String("0 salas y 0 muestras nuevas")), qPrintable(out + err));

    QCOMPARE(dashboard({QStringLiteral("--history"), server.url(database),
                           QStringLiteral("--import-history"), dir.filePath(QStringLiteral("none"))},
                 &out, &err),
        1);
    QVERIFY2(err.contains(QLatin1String("No se pudo importar")), qPrintable(err));
    QCOMPARE(dashboard({QStringLiteral("--import-history"), path}, &out, &err), 1);
    QVERIFY2(err.contains(QLatin1String("postgresql://")), qPrintable(err));
    // A password on the command line is refused before anything connects.
    QString withPassword = server.url(database);
    withPassword.replace(QLatin1String("postgres@"), QLatin1String("postgres:topsecret@"));
    QCOMPARE(dashboard({QStringLiteral("--history"), withPassword, QStringLiteral("--import-history"), path},
                 &out, &err),
        1);
    QVERIFY2(err.contains(QStringLiteral("contraseña")), qPrintable(err));
    QVERIFY(!err.contains(QLatin1String("topsecret")));
}

void tst_PostgresHistory::samplesHeldAtTheStopAreCounted()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(TestSupport::writeFile(dir.filePath(QStringLiteral("test")),
        QByteArrayLiteral(R"([{"name": "Aula 1A"}, {"name": "Aula 1B"}])")));
    QProcess program;
    TestSupport::startOffscreen(program, QStringLiteral(CLIMATE_DASHBOARD), dir.path(),
        {QStringLiteral("--history"), server.url(database), QStringLiteral("--history-interval"),
            QStringLiteral("1")});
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

    QVERIFY2(server.stop(), qPrintable(server.errorString()));
    const auto running = qScopeGuard([this] { server.restart(); });
    // Past the next interval: its samples are held. Nothing outside the
    // program can tell when that has happened.
    QTest::qWait(1500);
    program.terminate();
    QVERIFY2(program.waitForFinished(10000), "still running 10 s after SIGTERM");
    const QString err = QString::fromUtf8(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(err));
    // The last try found no server, and says so with what was lost.
    static const QRegularExpression lost(QStringLiteral(
        "Historial: al cerrar, el servidor no responde en 127\\.0\\.0\\.1:\\d+; se pierden (\\d+) "
        "muestras en espera\\."));
    const QRegularExpressionMatch said = lost.match(err);
    QVERIFY2(said.hasMatch(), qPrintable(err));
    // At least one batch of both rooms.
    QVERIFY2(said.captured(1).toInt() >= 2, qPrintable(err));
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
        QCOMPARE(store->usesTls(), serverTls);
    else
        QVERIFY2(error.contains(QLatin1String("no admite TLS")), qPrintable(error));
}

QTEST_MAIN(tst_PostgresHistory)
#include "tst_postgreshistory.moc"
