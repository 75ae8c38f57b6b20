#include "historyfile.h"
#include "mosquittobroker.h"
#include "mqtttestclient.h"
#include "sqlitehistorystore.h"
#include "testfiles.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

// The program itself, started on the offscreen platform over a room file. A
// history file holds measurements only, so it records in live mode, on a
// broker of the test's own whose retained states are every room's readings.
class tst_HistoryCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedWhileWritingLeavesASoundFile();
    void badFileLeavesTheDashboardRunning_data();
    void badFileLeavesTheDashboardRunning();
    void oneWriterPerFile();
    void simulatedStartRefusesAHistory_data();
    void simulatedStartRefusesAHistory();

private:
    void start(QProcess &program, const QStringList &arguments, const QString &workDir = {});
    QStringList live(const QStringList &arguments) const;

    QTemporaryDir dir;
    MosquittoBroker broker;
};

void tst_HistoryCrash::initTestCase()
{
    QVERIFY(dir.isValid());
    // Enough rooms that every batch takes a while to write.
    QJsonArray rooms;
    for (int i = 0; i < 3000; ++i) {
        rooms.append(QJsonObject{{QStringLiteral("name"), QStringLiteral("Sala %1").arg(i)},
            {QStringLiteral("co2"), 600 + i % 900}, {QStringLiteral("temp"), 21},
            {QStringLiteral("noise"), 40}, {QStringLiteral("fan_percent"), 20}});
    }
    QFile file(dir.filePath(QStringLiteral("test")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(rooms).toJson());
    file.close();

    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttTestClient sensors;
    QVERIFY2(sensors.connectTo(broker.port()), qPrintable(sensors.errorString()));
    // Retained readings count as measured only with a time of their own.
    const QByteArray now = QByteArray::number(QDateTime::currentSecsSinceEpoch());
    for (int i = 0; i < 3000; ++i) {
        const QByteArray state = QByteArrayLiteral(R"({"co2": )") + QByteArray::number(600 + i % 900)
            + QByteArrayLiteral(R"(, "temperature": 21, "noise": 40, "time": )") + now + '}';
        QVERIFY2(sensors.publish("climate/sala_" + QByteArray::number(i) + "/state", state, true),
            qPrintable(sensors.errorString()));
    }
}

QStringList tst_HistoryCrash::live(const QStringList &arguments) const
{
    // Readings that stay fresh for the whole test, however slow the machine.
    return QStringList{QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(broker.port()),
               QStringLiteral("--stale-after"), QStringLiteral("3600")}
        + arguments;
}

void tst_HistoryCrash::start(QProcess &program, const QStringList &arguments, const QString &workDir)
{
    program.setWorkingDirectory(workDir.isEmpty() ? dir.path() : workDir);
    program.setProgram(QStringLiteral(CLIMATE_DASHBOARD));
    program.setArguments(arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(environment);
    program.start();
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
}

void tst_HistoryCrash::killedWhileWritingLeavesASoundFile()
{
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    qint64 committed = 0;
    for (int round = 0; round < 4; ++round) {
        QProcess program;
        // One batch of 3000 rooms every second.
        start(program, live({QStringLiteral("--history"), path, QStringLiteral("--history-interval"),
                           QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(lookAtHistoryFile(path).samples > committed + 3000, 30000);
        // Somewhere within a batch's second, in the middle of a write or not.
        QTest::qWait(int(QRandomGenerator::global()->bounded(1000)));
        const qint64 seen = lookAtHistoryFile(path).samples;
        program.kill();
        QVERIFY(program.waitForFinished());
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);

        const HistoryFileState after = lookAtHistoryFile(path, true);
        QCOMPARE(after.integrity, QStringLiteral("ok"));
        // Every batch committed before the kill is there.
        QVERIFY2(after.samples >= seen,
            qPrintable(QStringLiteral("%1 < %2").arg(after.samples).arg(seen)));
        committed = after.samples;

        // The killed writer's lock is left behind, and taken over: its process is gone.
        QVERIFY(QFile::exists(SqliteHistoryStore::lockFileName(path)));
        QString error;
        QVERIFY2(SqliteHistoryStore::openFile(path, QDateTime::currentSecsSinceEpoch(), &error),
            qPrintable(error));
    }
}

void tst_HistoryCrash::badFileLeavesTheDashboardRunning_data()
{
    QTest::addColumn<bool>("folder");
    QTest::newRow("a folder") << true;
    QTest::newRow("a text file") << false;
}

void tst_HistoryCrash::badFileLeavesTheDashboardRunning()
{
    QFETCH(bool, folder);
    const QString path = dir.filePath(folder ? QStringLiteral("folder") : QStringLiteral("notes.txt"));
    if (folder) {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("folder")));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("Aula 2A: ventilar a las 10\n");
    }
    const QByteArray before = readFile(path);

    QProcess program;
    start(program, live({QStringLiteral("--history"), path}));
    QByteArray errors;
    QTRY_VERIFY_WITH_TIMEOUT((errors += program.readAllStandardError())
                                 .contains(QStringLiteral("No se puede usar «%1» como historial")
                                               .arg(QDir::toNativeSeparators(path))
                                               .toUtf8()),
        30000);
    QVERIFY2(errors.contains("El panel sigue funcionando sin registrar el historial."), errors);
    QCOMPARE(program.state(), QProcess::Running);
    program.kill();
    QVERIFY(program.waitForFinished());
    QCOMPARE(readFile(path), before);
    if (folder)
        QVERIFY(QDir(path).isEmpty());
}

void tst_HistoryCrash::oneWriterPerFile()
{
    // A few of the broker's rooms, in a folder of their own: every dashboard
    // started there records into its history.sqlite unless it only watches.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(writeFile(work.filePath(QStringLiteral("test")),
        R"([{"name": "Sala 0"}, {"name": "Sala 1"}, {"name": "Sala 2"}])"));
    const QString path = work.filePath(QStringLiteral("history.sqlite"));
    const QStringList every2s{QStringLiteral("--history-interval"), QStringLiteral("2")};

    QProcess first;
    start(first, live(every2s), work.path());
    QTRY_VERIFY_WITH_TIMEOUT(lookAtHistoryFile(path).samples >= 3, 30000);

    QProcess second;
    start(second, live(every2s), work.path());
    QByteArray errors;
    const QByteArray holder = QStringLiteral("ya lo registra climate-dashboard, proceso %1 del equipo «%2», desde el ")
                                  .arg(first.processId())
                                  .arg(QSysInfo::machineHostName())
                                  .toUtf8();
    QTRY_VERIFY_WITH_TIMEOUT((errors += second.readAllStandardError()).contains(holder), 30000);
    QVERIFY2(errors.contains("No se puede usar «history.sqlite» como historial"), errors);
    QVERIFY2(errors.contains("El panel sigue funcionando sin registrar el historial."), errors);

    QProcess watcher;
    start(watcher, live(every2s + QStringList{QStringLiteral("--view-only")}), work.path());

    // Six more intervals: the first records on, and nobody merges into its samples.
    const qint64 before = lookAtHistoryFile(path).samples;
    QTRY_VERIFY_WITH_TIMEOUT(lookAtHistoryFile(path).samples >= before + 18, 30000);
    QCOMPARE(second.state(), QProcess::Running);
    QCOMPARE(watcher.state(), QProcess::Running);
    // An interval of 2 s holds some 20 ticks of 100 ms; two writers would make it 40.
    const HistoryFileState state = lookAtHistoryFile(path);
    QVERIFY2(state.mostTicks <= 25, qPrintable(QString::number(state.mostTicks)));
    const QByteArray watched = watcher.readAllStandardError();
    QVERIFY2(!watched.contains("historial"), watched);

    for (QProcess *program : {&watcher, &second, &first}) {
        program->terminate();
        QVERIFY(program->waitForFinished(10000));
        QCOMPARE(program->exitCode(), 0);
    }
    // The writer's lock goes with it; the watcher and the refused one took none.
    QVERIFY(!QFile::exists(SqliteHistoryStore::lockFileName(path)));
}

void tst_HistoryCrash::simulatedStartRefusesAHistory_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("existing");

    QTest::newRow("a new file") << QStringList{QStringLiteral("--history"), QStringLiteral("nueva.sqlite")}
                                << false;
    QTest::newRow("a history that exists")
        << QStringList{QStringLiteral("--history=nueva.sqlite"), QStringLiteral("--history-interval"),
               QStringLiteral("1")}
        << true;
    // Port 1 of the loopback: were anything tried there, nothing would answer.
    QTest::newRow("a server")
        << QStringList{QStringLiteral("--history"), QStringLiteral("postgresql://climate@127.0.0.1:1/edificio")}
        << false;
}

void tst_HistoryCrash::simulatedStartRefusesAHistory()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, existing);

    // Without --broker the readings are simulated: no history file takes them.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(QFile::copy(dir.filePath(QStringLiteral("test")), work.filePath(QStringLiteral("test"))));
    const QString history = work.filePath(QStringLiteral("nueva.sqlite"));
    if (existing)
        QVERIFY(QFile::copy(testDataPath(QStringLiteral("history-v1.sqlite")), history));
    const auto entries = [&work] {
        return QDir(work.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    };
    const QStringList before = entries();
    const QByteArray bytes = readFile(history);

    QProcess program;
    start(program, arguments, work.path());
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QCOMPARE(program.exitCode(), 2);
    const QString errors = QString::fromUtf8(program.readAllStandardError());
    QVERIFY2(errors.contains(QStringLiteral("--history necesita --broker")), qPrintable(errors));
    QVERIFY2(errors.contains(QStringLiteral("guarda solo medidas")), qPrintable(errors));
    QVERIFY(program.readAllStandardOutput().isEmpty());
    // Nothing opened, nothing written: not even SQLite's companions of a file.
    QCOMPARE(entries(), before);
    QCOMPARE(readFile(history), bytes);
}

QTEST_GUILESS_MAIN(tst_HistoryCrash)
#include "tst_historycrash.moc"
