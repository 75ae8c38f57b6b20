#include "historyfile.h"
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
#include <QTemporaryDir>
#include <QTest>

using namespace TestSupport;

// The program itself, started on the offscreen platform over a room file.
class tst_HistoryCrash : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void killedWhileWritingLeavesASoundFile();
    void badFileLeavesTheDashboardRunning_data();
    void badFileLeavesTheDashboardRunning();

private:
    void start(QProcess &program, const QStringList &arguments);

    QTemporaryDir dir;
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
}

void tst_HistoryCrash::start(QProcess &program, const QStringList &arguments)
{
    program.setWorkingDirectory(dir.path());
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
        start(program, {QStringLiteral("--history"), path, QStringLiteral("--history-interval"),
                           QStringLiteral("1")});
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
    start(program, {QStringLiteral("--history"), path});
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

QTEST_GUILESS_MAIN(tst_HistoryCrash)
#include "tst_historycrash.moc"
