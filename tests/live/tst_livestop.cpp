#include "historyfile.h"
#include "mosquittobroker.h"
#include "mqtttestclient.h"
#include "testfiles.h"
#include "testprocess.h"
#include "testrules.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

const QByteArray statusTopic = "climate/_dashboard/status";
const QByteArray claimTopic = "climate/_dashboard/driver";
const QByteArray fanTopic = "climate/aula_1a/fan/percentage/set";

} // namespace

// The program itself in live mode, recording into an SQLite file, stopped as
// a service manager or a terminal stops it.
class TestLiveStop : public QObject
{
    Q_OBJECT

private slots:
    void stopSignalIsACleanClose_data();
    void stopSignalIsACleanClose();
};

void TestLiveStop::stopSignalIsACleanClose_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM, from a service manager") << int(SIGTERM);
    QTest::newRow("SIGINT, from Ctrl+C") << int(SIGINT);
}

void TestLiveStop::stopSignalIsACleanClose()
{
    QFETCH(int, number);

    MosquittoBroker broker;
    QVERIFY2(broker.start(), qPrintable(broker.errorString()));
    MqttTestClient watcher;
    QVERIFY2(watcher.connectTo(broker.port()) && watcher.subscribe("climate/#"),
        qPrintable(watcher.errorString()));

    QTemporaryDir work;
    QVERIFY(work.isValid());
    // One room whose rule raises its fan above 1000 ppm.
    const QJsonArray rooms {QJsonObject {
        {QStringLiteral("name"), QStringLiteral("Aula 1A")},
        {QStringLiteral("co2"), 400},
        {QStringLiteral("temp"), 21},
        {QStringLiteral("noise"), 30},
        {QStringLiteral("fan_percent"), 0},
        {QStringLiteral("rules"),
            QJsonArray {TestSupport::alwaysActiveRuleObject(1000, 100, -100, 100)}},
    }};
    QVERIFY(TestSupport::writeFile(work.filePath(QStringLiteral("test")), QJsonDocument(rooms).toJson()));

    QProcess program;
    // Samples of five minutes: what the file holds at the stop was written by the stop.
    TestSupport::startOffscreen(program, QStringLiteral(CLIMATE_DASHBOARD), work.path(),
        {QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(broker.port()),
            QStringLiteral("--history-interval"), QStringLiteral("300")});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    const auto output = [&program] {
        return QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
    };

    // Driving: it claimed the fans. A reading moves the fan on the next
    // tick, so the interval begun holds ticks.
    QTRY_VERIFY2_WITH_TIMEOUT(
        watcher.payloadsOn(statusTopic).contains("online"), qPrintable(output()), 10000);
    QVERIFY(watcher.publish("climate/aula_1a/sensor/co2/state", "1500"));
    QTRY_VERIFY2(watcher.payloadsOn(fanTopic).contains("5"), qPrintable(output()));
    const QString history = work.filePath(QStringLiteral("history.sqlite"));
    const qint64 before = TestSupport::lookAtHistoryFile(history).samples;
    QVERIFY(before >= 0);

    QCOMPARE(::kill(pid_t(program.processId()), number), 0);
    QVERIFY2(program.waitForFinished(3000), "still running 3 s after the request to stop");
    const QString said = output();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(said));

    // A goodbye, not a lost connection: the status said once, by the program
    // and not as its will, and the claim emptied, which only a goodbye does.
    const auto published = [&watcher](const QByteArray &topic) {
        QList<QByteArray> payloads = watcher.payloadsOn(topic);
        payloads.removeAll("online");
        return payloads;
    };
    QList<MqttTestClient::Message> retained;
    QString error;
    QVERIFY2(MqttTestClient::retainedNow(broker.port(), retained, error), qPrintable(error));
    // By the echo of a message of its own, the watcher has had all that came before.
    const QByteArray probe = "climate/_dashboard/probe/watcher";
    QVERIFY(watcher.publish(probe, "probe"));
    QTRY_VERIFY(!watcher.payloadsOn(probe).isEmpty());
    QCOMPARE(published(statusTopic), QList<QByteArray> {"offline"});
    QCOMPARE(watcher.payloadsOn(claimTopic).constLast(), QByteArray());
    QCOMPARE(retained.size(), 1);
    QCOMPARE(retained.constFirst().topic, statusTopic);
    QCOMPARE(retained.constFirst().payload, QByteArray("offline"));

    // The file was closed as SQLite closes it, its log folded in and removed
    // (looked at first: a reader of the test's own may leave a log of its own),
    // and the interval begun is in it.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files), (QStringList {QStringLiteral("history.sqlite"),
        QStringLiteral("test")}));
    const qint64 after = TestSupport::lookAtHistoryFile(history).samples;
    QVERIFY2(after > before, qPrintable(QStringLiteral("%1 samples, %2 before").arg(after).arg(before)));
}

QTEST_GUILESS_MAIN(TestLiveStop)

#include "tst_livestop.moc"
