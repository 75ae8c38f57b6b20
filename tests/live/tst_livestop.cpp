#include "historyfile.h"
#include "livesetup.h"
#include "mqtttestclient.h"
#include "testprocess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <csignal>

namespace {

const QByteArray statusTopics = "climate/_dashboard/status/";
const QByteArray claimTopic = "climate/_dashboard/driver";

// The client id a claim names, empty for an emptied claim.
QByteArray holderOf(const QByteArray &claim)
{
    return QJsonDocument::fromJson(claim).object().value(QStringLiteral("holder")).toString().toLatin1();
}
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
    void aStoppedDriverIsReplaced_data();
    void aStoppedDriverIsReplaced();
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

    TestSupport::LiveSetUp live;
    const QString failure = live.start({QStringLiteral("Aula 1A")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    MqttTestClient &watcher = live.watcher;
    const QTemporaryDir &work = live.work;

    QProcess program;
    // Samples of five minutes: what the file holds at the stop was written by the stop.
    TestSupport::startOffscreen(program, QStringLiteral(CLIMATE_DASHBOARD), work.path(),
        live.brokerOptions() + QStringList {QStringLiteral("--history-interval"), QStringLiteral("300")});
    QVERIFY2(program.waitForStarted(), qPrintable(program.errorString()));
    const auto output = [&program] {
        return QString::fromLocal8Bit(program.readAllStandardOutput() + program.readAllStandardError());
    };

    // Driving: it claimed the fans. A reading moves the fan on the next
    // tick, so the interval begun holds ticks.
    QTRY_VERIFY2_WITH_TIMEOUT(watcher.sawDashboardOnline(), qPrintable(output()), 10000);
    QVERIFY(watcher.publish("climate/aula_1a/sensor/co2/state", "1500"));
    QTRY_VERIFY2(watcher.payloadsOn(fanTopic).contains("5"), qPrintable(output()));
    const QString history = work.filePath(QStringLiteral("history.sqlite"));
    // The history opens in a thread of its own, which a loaded machine may
    // not have run yet.
    qint64 before = -1;
    QTRY_VERIFY2((before = TestSupport::lookAtHistoryFile(history).samples) >= 0,
        "the history file holds no samples' table");

    QCOMPARE(::kill(pid_t(program.processId()), number), 0);
    QVERIFY2(program.waitForFinished(3000), "still running 3 s after the request to stop");
    const QString said = output();
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 0, qPrintable(said));

    // A goodbye, not a lost connection: the status emptied once, by the
    // program and not as its will as well, and the claim emptied, which only
    // a goodbye does; nothing of it stays retained.
    const auto published = [&watcher] {
        QList<QByteArray> payloads;
        for (const MqttTestClient::Message &message : watcher.messagesUnder(statusTopics)) {
            if (message.payload != "online")
                payloads.append(message.payload);
        }
        return payloads;
    };
    QList<MqttTestClient::Message> retained;
    QString error;
    QVERIFY2(MqttTestClient::retainedNow(live.broker.port(), retained, error), qPrintable(error));
    // By the echo of a message of its own, the watcher has had all that came before.
    const QByteArray probe = "climate/_dashboard/probe/watcher";
    QVERIFY(watcher.publish(probe, "probe"));
    QTRY_VERIFY(!watcher.payloadsOn(probe).isEmpty());
    QCOMPARE(published(), QList<QByteArray> {QByteArray()});
    QCOMPARE(watcher.payloadsOn(claimTopic).constLast(), QByteArray());
    QCOMPARE(retained.size(), 0);

    // The file was closed as SQLite closes it, its log folded in and removed
    // (looked at first: a reader of the test's own may leave a log of its own),
    // and the interval begun is in it.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files), (QStringList {QStringLiteral("history.sqlite"),
        QStringLiteral("test")}));
    const qint64 after = TestSupport::lookAtHistoryFile(history).samples;
    QVERIFY2(after > before, qPrintable(QStringLiteral("%1 samples, %2 before").arg(after).arg(before)));
}

void TestLiveStop::aStoppedDriverIsReplaced_data()
{
    QTest::addColumn<int>("number");
    // How long after the signal the second must drive: a clean stop hands
    // over at once; after a crash the broker's will comes within one and a
    // half keep-alives (10 s), and the takeover within 2 s of it.
    QTest::addColumn<int>("withinMs");
    QTest::newRow("SIGTERM, a clean stop") << int(SIGTERM) << 2000;
    QTest::newRow("SIGKILL, a crash") << int(SIGKILL) << 15000 + 2000;
}

void TestLiveStop::aStoppedDriverIsReplaced()
{
    QFETCH(int, number);
    QFETCH(int, withinMs);

    TestSupport::LiveSetUp live;
    const QString failure = live.start({QStringLiteral("Aula 1A")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    MqttTestClient &watcher = live.watcher;
    const QTemporaryDir &work = live.work;
    const QStringList arguments = live.brokerOptions() + QStringList {QStringLiteral("--no-history")};

    QProcess first;
    TestSupport::startOffscreen(first, QStringLiteral(CLIMATE_DASHBOARD), work.path(), arguments);
    QVERIFY2(first.waitForStarted(), qPrintable(first.errorString()));
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.payloadsOn(claimTopic).isEmpty(), 10000);
    const QByteArray firstClaim = watcher.payloadsOn(claimTopic).constLast();
    const QByteArray firstId = holderOf(firstClaim);
    QVERIFY(!firstId.isEmpty());

    // Started without --view-only, the second finds the first driving and watches.
    QProcess second;
    TestSupport::startOffscreen(second, QStringLiteral(CLIMATE_DASHBOARD), work.path(), arguments);
    QVERIFY2(second.waitForStarted(), qPrintable(second.errorString()));
    const auto secondOnline = [&] {
        const QList<MqttTestClient::Message> statuses = watcher.messagesUnder(statusTopics);
        return std::any_of(statuses.cbegin(), statuses.cend(), [&](const MqttTestClient::Message &m) {
            return m.payload == "online" && m.topic != statusTopics + firstId;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(secondOnline(), 10000);
    QVERIFY(watcher.publish("climate/_dashboard/probe/watcher", "probe"));
    QTRY_VERIFY(!watcher.payloadsOn("climate/_dashboard/probe/watcher").isEmpty());
    QCOMPARE(watcher.payloadsOn(claimTopic).constLast(), firstClaim);

    QElapsedTimer sinceStop;
    sinceStop.start();
    QCOMPARE(::kill(pid_t(first.processId()), number), 0);
    QVERIFY(first.waitForFinished(3000));
    // The second claims the fans and says it is there.
    QTRY_VERIFY_WITH_TIMEOUT(!holderOf(watcher.payloadsOn(claimTopic).constLast()).isEmpty()
            && holderOf(watcher.payloadsOn(claimTopic).constLast()) != firstId,
        withinMs + 1000);
    QVERIFY2(sinceStop.elapsed() <= withinMs, qPrintable(QStringLiteral("%1 ms").arg(sinceStop.elapsed())));
    const QByteArray secondId = holderOf(watcher.payloadsOn(claimTopic).constLast());
    QCOMPARE(watcher.payloadsOn(statusTopics + secondId).constLast(), QByteArray("online"));
    // And it drives: a reading moves the fan.
    QVERIFY(watcher.publish("climate/aula_1a/sensor/co2/state", "1500"));
    QTRY_VERIFY(watcher.payloadsOn(fanTopic).contains("5"));

    second.terminate();
    QVERIFY(second.waitForFinished(3000));
}

QTEST_GUILESS_MAIN(TestLiveStop)

#include "tst_livestop.moc"
