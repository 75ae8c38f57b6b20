/*
 * Runs the controller as a child process and judges it from outside: by what it publishes over
 * MQTT, its log, its exit code, its files and its metrics port. A test makes its own
 * RunningController, whose start() sets up the broker and folder first, then the program, and
 * returns only once the watcher has seen it online. From there the test publishes sensor readings
 * and waits for the fan commands that answer them. Log text gathers in one string, so a later
 * check also sees what was said earlier. When a check fails its macro returns from the test, and
 * the destructor stops the child.
 */
#include "historyfile.h"
#include "livesetup.h"
#include "mosquittobroker.h"
#include "mqtttestclient.h"
#include "testfiles.h"
#include "testrooms.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <vector>
#include <cstdio>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A prefix, matched with startsWith(): what follows the last slash tells one controller's status
// from another's.
const QByteArray statusTopics = "climate/_dashboard/status/";
const QByteArray claimTopic = "climate/_dashboard/driver";
// The middle part is the room's id, as topicIdForName() makes it: "Aula 1A" is lowered and its
// space becomes '_', which gives "aula_1a".
const QByteArray fan1A = "climate/aula_1a/fan/percentage/set";
const QByteArray fan2B = "climate/aula_2b/fan/percentage/set";

using TestSupport::raisingRoomsFile;

// The controller started on its own broker, over a room file in a folder of
// the test's own, with a watcher of every topic; its log is kept as it comes.
struct RunningController : TestSupport::LiveSetUp
{
    // A member of the derived struct, so it is destroyed before the broker and the folder in the
    // base: the child is gone before what it works on.
    QProcess program;
    // Reading a process's channel empties it, so what was read is kept here; otherwise a text seen
    // by one check would be lost to the next.
    QString log;

    QString historyFile() const { return work.filePath(QStringLiteral("history.sqlite")); }

    // Empty when it runs and drives; otherwise what went wrong.
    QString start(const QStringList &names,
        const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment(),
        const QStringList &options = {})
    {
        // The base's set-up goes first, since the program's options are taken from it; if it
        // fails, nothing is started and its reason is passed on.
        const QString failure = LiveSetUp::start(names);
        if (!failure.isEmpty())
            return failure;
        // historyFile() and the tests that list the folder look here for what the program writes.
        program.setWorkingDirectory(work.path());
        program.setProcessEnvironment(environment);
        // Samples of five minutes: what the file holds at a stop was written by the stop.
        program.start(QStringLiteral(CLIMATE_CONTROLLER),
            brokerOptions() + QStringList {QStringLiteral("--history-interval"), QStringLiteral("300")}
                + options);
        if (!program.waitForStarted())
            return program.errorString();
        // qWaitFor() runs the event loop while it waits, so the watcher's messages can come in.
        // The log goes with the failure, as it usually holds the reason.
        if (!QTest::qWaitFor([this] { return watcher.sawDashboardOnline(); }, 10000))
            return QStringLiteral("never online:\n") + output();
        return QString();
    }

    QString output()
    {
        // Within one call the errors come before the standard output, so the order of lines from
        // the two channels is not the order in which they were written.
        log += QString::fromLocal8Bit(program.readAllStandardError() + program.readAllStandardOutput());
        return log;
    }

    // Searches the whole log since the start: once true it stays true, so it cannot tell a second
    // occurrence of a text from the first.
    bool said(const QString &text) { return output().contains(text); }

    // Started with --metrics-listen listen, as start() says, once its log
    // names the port it took.
    QString startWithMetrics(const QStringList &names, const QString &listen, const QStringList &more = {})
    {
        // The metrics option goes before the caller's own, and the environment is spelled out only
        // because options come after it in start().
        const QString failure = start(names, QProcessEnvironment::systemEnvironment(),
            QStringList {QStringLiteral("--metrics-listen"), listen} + more);
        if (!failure.isEmpty())
            return failure;
        // With port 0 the system picks a free one, so tests do not clash over a fixed number; the
        // log is then the only place to learn it.
        if (!QTest::qWaitFor([this] { return metricsPort() != 0; }))
            return QStringLiteral("no metrics port in the log:\n") + output();
        return QString();
    }

    // The port of the metrics that its log names.
    quint16 metricsPort()
    {
        // The address is part of the pattern: a server listening on another one would not match,
        // and startWithMetrics() would fail. Static, so that the expression is built once although
        // the wait calls this again and again.
        static const QRegularExpression line(QStringLiteral("Métricas en http://127\\.0\\.0\\.1:([0-9]+)/metrics"));
        const QRegularExpressionMatch match = line.match(output());
        // 0 stands for no such line yet, which is what startWithMetrics() polls for; a port really
        // in use is never 0.
        return match.hasMatch() ? quint16(match.captured(1).toUInt()) : 0;
    }

    // True when the program has ended, now or earlier; false when it still runs 3 s after SIGTERM.
    // The exit code is left for the caller to look at.
    bool stop()
    {
        // Needed before the kill below: a process that is not running has the id 0, and kill(0,
        // SIGTERM) would signal the test's own process group.
        if (program.state() == QProcess::NotRunning)
            return true;
        ::kill(pid_t(program.processId()), SIGTERM);
        return program.waitForFinished(3000);
    }

    ~RunningController()
    {
        // A program that ignores SIGTERM for 3 s is killed, so that a hanging controller does not
        // outlive its test.
        if (!stop())
            program.kill();
    }
};

// Sends request to the metrics' port and takes what comes back until the
// server closes the connection, or waitMs have passed.
struct HttpExchange
{
    QByteArray response;
    // Tells a server that hung up from a wait that ran out; both can leave the response empty.
    bool closedByServer = false;
    // Counted from just before the request is written; stays -1 unless the server closed the
    // connection.
    qint64 closedAfterMs = -1;
};

// Works with blocking waits alone. A failed connection gives the same result as silence: an empty
// response and closedByServer false.
HttpExchange exchange(quint16 port, const QByteArray &request, int waitMs = 5000)
{
    HttpExchange result;
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(2000))
        return result;
    QElapsedTimer since;
    since.start();
    socket.write(request);
    while (since.elapsed() < waitMs) {
        // Short waits, so that the deadline and the socket's state are looked at about every 50
        // ms. The return value is not used: false means a timeout as well as a closed connection,
        // and the state below tells them apart.
        socket.waitForReadyRead(50);
        result.response += socket.readAll();
        // Looked at after the read above, so an answer sent together with the close is taken
        // before the loop ends.
        if (socket.state() == QAbstractSocket::UnconnectedState) {
            result.closedByServer = true;
            result.closedAfterMs = since.elapsed();
            break;
        }
    }
    result.response += socket.readAll();
    return result;
}

// Gives the body of a 200 answer, or nothing for any other status or a head without its end. It
// returns early only if the server closes after answering; a connection kept open would cost the
// full 5 s of exchange().
QByteArray scrape(quint16 port)
{
    const HttpExchange answer = exchange(port, "GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    const qsizetype body = answer.response.indexOf("\r\n\r\n");
    if (!answer.response.startsWith("HTTP/1.1 200 OK\r\n") || body < 0)
        return {};
    // Skips the four bytes of the blank line: after the bare head "HTTP/1.1 200 OK" they are found
    // at 15, and the body starts at 19.
    return answer.response.mid(body + 4);
}

} // namespace

// The controller as a service manager runs it: a program of its own, driven
// through a real broker, recording into a real SQLite file, stopped and
// reloaded by signals.
class TestController : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared here, and calls a slot ending in _data
    // first to fill the table for the test of the same name, which then runs once per row.
    void refusesWhatDrivesNothing_data();
    void refusesWhatDrivesNothing();
    void drivesAndStopsCleanly_data();
    void drivesAndStopsCleanly();
    void reloadKeepsStayingRooms_data();
    void reloadKeepsStayingRooms();
    void unreadableNewFileKeepsRooms_data();
    void unreadableNewFileKeepsRooms();
    void secondControllerOnlyWatches();
    void alarmsArePublishedLoggedAndRecorded();
    void historyLockedAtTheStartIsOpenedOnceFree();
    void tellsSystemdReadyAndAlive();
    void metricsForPrometheus();
    void metricsSurviveHostileClients_data();
    void metricsSurviveHostileClients();
    void metricsHoldTheirConnectionsBounded();
};

void TestController::refusesWhatDrivesNothing_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    // The reasons are pieces of the program's Spanish messages, so a change of wording there has
    // to be made here too.
    QTest::newRow("no broker: it would simulate") << QStringList() << QStringLiteral("falta --broker");
    QTest::newRow("view only: it would drive nothing")
        << QStringList {QStringLiteral("--broker"), QStringLiteral("127.0.0.1"), QStringLiteral("--view-only")}
        << QStringLiteral("--view-only no sirve");
    // The rows below have a valid broker, so that the metrics address is the one thing left to
    // refuse.
    const QStringList broker {QStringLiteral("--broker"), QStringLiteral("127.0.0.1")};
    QTest::newRow("metrics on a name, not an address")
        << broker + QStringList {QStringLiteral("--metrics-listen"), QStringLiteral("metrics.example:9464")}
        << QStringLiteral("--metrics-listen");
    // A number alone is taken as a port; 65535 is the highest that 16 bits hold.
    QTest::newRow("metrics on a port beyond 65535")
        << broker + QStringList {QStringLiteral("--metrics-listen"), QStringLiteral("70000")}
        << QStringLiteral("--metrics-listen");
    // Without brackets it is ambiguous: "::1:9464" is also a whole IPv6 address, with 9464 as its
    // last group.
    QTest::newRow("metrics on an IPv6 address without brackets")
        << broker + QStringList {QStringLiteral("--metrics-listen"), QStringLiteral("::1:9464")}
        << QStringLiteral("--metrics-listen");
}

// Uses a bare QProcess and no broker: RunningController waits for a program that goes online, and
// this one has to end by itself.
void TestController::refusesWhatDrivesNothing()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QProcess program;
    program.setWorkingDirectory(work.path());
    program.start(QStringLiteral(CLIMATE_CONTROLLER), arguments);
    // Also false if the program could not be started, so the exit code below belongs to a real
    // run.
    QVERIFY(program.waitForFinished(5000));
    const QString said = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitCode(), 2);
    QVERIFY2(said.contains(reason), qPrintable(said));
    // Refused before anything was opened: no history file, no room file made.
    QCOMPARE(QDir(work.path()).entryList(QDir::Files), QStringList());
}

void TestController::drivesAndStopsCleanly_data()
{
    QTest::addColumn<int>("number");
    // The signal is the only difference between the rows; both must end in the same clean stop.
    QTest::newRow("SIGTERM, from systemctl stop") << int(SIGTERM);
    QTest::newRow("SIGINT, from Ctrl+C") << int(SIGINT);
}

void TestController::drivesAndStopsCleanly()
{
    QFETCH(int, number);
    RunningController controller;
    const QString failure = controller.start({QStringLiteral("Aula 1A")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    QVERIFY(controller.watcher.publish("climate/aula_1a/sensor/co2/state", "1500"));
    // The fan starts at 0 and climbs 5 a tick, so "5" is the first command that a high CO2 reading
    // brings.
    QTRY_VERIFY2(controller.watcher.payloadsOn(fan1A).contains("5"), qPrintable(controller.output()));
    // The fans do not wait for the history, which opens on a thread of its
    // own: on a loaded machine the first command can come before its file.
    qint64 before = -1;
    // The assignment inside the condition reads the file again at each try and keeps the last
    // count. A negative count means not there yet; 0 passes, since an open history may still be
    // empty.
    QTRY_VERIFY2((before = TestSupport::lookAtHistoryFile(controller.historyFile()).samples) >= 0,
        qPrintable(controller.output()));

    QElapsedTimer stopping;
    stopping.start();
    // Sent directly and not through stop(), which knows only SIGTERM.
    QCOMPARE(::kill(pid_t(controller.program.processId()), number), 0);
    QVERIFY2(controller.program.waitForFinished(3000), "still running 3 s after the request to stop");
    qInfo("stopped in %lld ms", stopping.elapsed());
    // A process ended by a signal's default action is reported as a crash, so this shows that the
    // request was handled. It goes before the exit code, which means something only after a normal
    // exit.
    QCOMPARE(controller.program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(controller.program.exitCode() == 0, qPrintable(controller.output()));

    // A goodbye: its status and the claim emptied, nothing of it left retained.
    QList<MqttTestClient::Message> retained;
    QString error;
    // Asked once the process has ended, so nothing more can come from it. In MQTT an empty
    // retained payload deletes the topic's retained message, hence the count of 0.
    QVERIFY2(MqttTestClient::retainedNow(controller.broker.port(), retained, error), qPrintable(error));
    QCOMPARE(retained.size(), 0);
    // The broker may have the goodbye before the watcher's own messages are handled here, so this
    // waits in the event loop.
    QTRY_VERIFY(!controller.watcher.payloadsOn(claimTopic).isEmpty());
    QCOMPARE(controller.watcher.payloadsOn(claimTopic).constLast(), QByteArray());

    // The history closed as SQLite closes it, its log folded in, and the
    // interval begun written; the room file as it was, with nothing beside it.
    QCOMPARE(QDir(controller.work.path()).entryList(QDir::Files),
        (QStringList {QStringLiteral("history.sqlite"), QStringLiteral("test")}));
    // Compared with what raisingRoomsFile() gives for the same names: a controller that saved its
    // rooms while running or stopping would show here.
    QCOMPARE(TestSupport::readFile(controller.roomFile()),
        raisingRoomsFile({QStringLiteral("Aula 1A")}));
    const qint64 after = TestSupport::lookAtHistoryFile(controller.historyFile()).samples;
    QVERIFY2(after > before, qPrintable(QStringLiteral("%1 samples, %2 before").arg(after).arg(before)));
}

void TestController::alarmsArePublishedLoggedAndRecorded()
{
    RunningController controller;
    const QString failure = controller.start({QStringLiteral("Aula 1A")},
        QProcessEnvironment::systemEnvironment(),
        {QStringLiteral("--alarm-co2"), QStringLiteral("1200"), QStringLiteral("--alarm-after"),
            QStringLiteral("0.5")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QByteArray alert = "climate/aula_1a/alert/state";
    // The whole list is compared, so OFF must be published once, before any reading has come.
    QTRY_COMPARE(controller.watcher.payloadsOn(alert), QList<QByteArray> {"OFF"});

    QVERIFY(controller.watcher.publish("climate/aula_1a/sensor/co2/state", "1300"));
    // 1300 is above the limit of 1200. The exact list also rules out an ON that is repeated or an
    // OFF in between.
    QTRY_COMPARE(controller.watcher.payloadsOn(alert), (QList<QByteArray> {"OFF", "ON"}));
    QTRY_VERIFY2(controller.said(QStringLiteral("climate.alarm: Alarma de CO2 en «Aula 1A»: 1300 ppm")),
        qPrintable(controller.output()));
    QVERIFY(controller.watcher.publish("climate/aula_1a/sensor/co2/state", "900"));
    // 900 is under the limit again, so the last payload has to go back to OFF.
    QTRY_COMPARE(controller.watcher.payloadsOn(alert).constLast(), QByteArray("OFF"));
    QTRY_VERIFY2(controller.said(QStringLiteral("climate.alarm: Fin de la alarma de CO2 en «Aula 1A»")),
        qPrintable(controller.output()));
    // Stopped before the file is read, so that everything the program had to write is in it.
    QVERIFY(controller.stop());
    const TestSupport::HistoryFileState history = TestSupport::lookAtHistoryFile(controller.historyFile());
    QCOMPARE(history.alarms, 1);
    // The same single alarm has its end recorded: one begun and one ended, not a second row for
    // the end.
    QCOMPARE(history.endedAlarms, 1);
}

void TestController::historyLockedAtTheStartIsOpenedOnceFree()
{
    // Another program (a backup, a database browser in a transaction) holds
    // the file as the service starts: it drives at once, says why it does
    // not record yet, and records once the file is free.
    RunningController controller;
    TestSupport::FileLock lock;
    // Taken before start(), so the controller never finds the file free; taken later, it might
    // already have opened it.
    QVERIFY(lock.take(controller.historyFile()));
    const QString failure = controller.start({QStringLiteral("Aula 1A")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QTRY_VERIFY2_WITH_TIMEOUT(controller.said(QStringLiteral(
                                  "otro programa la tiene bloqueada. Se vuelve a intentar cada 5 s")),
        qPrintable(controller.output()), 10000);
    QVERIFY(controller.watcher.publish("climate/aula_1a/sensor/co2/state", "1500"));
    QTRY_VERIFY2(controller.watcher.payloadsOn(fan1A).contains("5"), qPrintable(controller.output()));
    // Checked after the fan has moved, which proves that driving began while the history was still
    // shut.
    QVERIFY(!controller.said(QStringLiteral("Historial abierto")));

    QVERIFY(lock.release());
    // 15 s leaves room for about three of the tries that the program makes every 5 s.
    QTRY_VERIFY2_WITH_TIMEOUT(controller.said(QStringLiteral("Historial abierto")),
        qPrintable(controller.output()), 15000);
    QVERIFY(controller.stop());
    // At a sample interval of 300 s, rows this soon come from the stop, which writes the interval
    // begun.
    QVERIFY2(TestSupport::lookAtHistoryFile(controller.historyFile()).samples > 0,
        qPrintable(controller.output()));
}

void TestController::reloadKeepsStayingRooms_data()
{
    QTest::addColumn<bool>("replaceFile");
    // The two rows are two ways to cause a reload: a signal, or a changed file that the program
    // must notice without one.
    QTest::newRow("SIGHUP, file unchanged") << false;
    QTest::newRow("file replaced by a rename, with a room more") << true;
}

void TestController::reloadKeepsStayingRooms()
{
    QFETCH(bool, replaceFile);
    RunningController controller;
    const QString failure = controller.start({QStringLiteral("Aula 1A")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    MqttTestClient &watcher = controller.watcher;

    // The fan climbs 5 a tick up to 100 and stays there.
    QVERIFY(watcher.publish("climate/aula_1a/sensor/co2/state", "1500"));
    // From 0 in steps of 5, "100" is the twentieth command.
    QTRY_VERIFY2(watcher.payloadsOn(fan1A).contains("100"), qPrintable(controller.output()));
    // Forgets the climb, so that the first command in the list further down is one sent after this
    // point.
    watcher.clear();

    if (replaceFile) {
        // In the same folder, since rename() does not work across file systems. The new file is
        // complete before it takes the old one's name, so the program cannot read half of it.
        const QString next = controller.work.filePath(QStringLiteral("test.next"));
        QVERIFY(TestSupport::writeFile(
            next, raisingRoomsFile({QStringLiteral("Aula 1A"), QStringLiteral("Aula 2B")})));
        // The C function replaces an existing file, which QFile::rename() refuses to do.
        QCOMPARE(::rename(QFile::encodeName(next).constData(),
                     QFile::encodeName(controller.roomFile()).constData()),
            0);
        QTRY_VERIFY2(controller.said(QStringLiteral("Salas recargadas")), qPrintable(controller.output()));
        // Two rooms after the reload, the old and the new.
        QVERIFY2(controller.said(QStringLiteral(": 2")), qPrintable(controller.output()));
        // The new room is driven from its own sensor.
        QVERIFY(watcher.publish("climate/aula_2b/sensor/co2/state", "1500"));
        QTRY_VERIFY2(watcher.payloadsOn(fan2B).contains("5"), qPrintable(controller.output()));
    } else {
        // Without a handler SIGHUP ends a process, so the reload message also shows that the
        // program watches for it.
        QCOMPARE(::kill(pid_t(controller.program.processId()), SIGHUP), 0);
        QTRY_VERIFY2(controller.said(QStringLiteral("Salas recargadas")), qPrintable(controller.output()));
    }
    // The staying room kept its fan at 100: lowered from there (a noise above
    // the rule's), its first command is 95. One that came back from the
    // file's 0 would have been sent 5 and then 0.
    QVERIFY(watcher.publish("climate/aula_1a/state", R"({"co2": 500, "noise": 150})"));
    QTRY_VERIFY2(watcher.payloadsOn(fan1A).contains("95"), watcher.payloadsOn(fan1A).join(' ').constData());
    // Safe to take the first, as the wait above found "95" in the list. 100 less one step of 5 is
    // 95; any command before it would mean that the fan had moved from another value.
    QCOMPARE(watcher.payloadsOn(fan1A).constFirst(), QByteArray("95"));
    QVERIFY(controller.program.state() == QProcess::Running);
}

void TestController::unreadableNewFileKeepsRooms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("reason");
    // Ends in the middle of an object, so the parser fails at a place that the message can point
    // to.
    QTest::newRow("not JSON, cut short") << QByteArray("[{\"name\": ") << false
                                         << QStringLiteral("cerca de la línea");
    // Valid JSON of the wrong kind: it passes the parser and has to be refused for its content.
    QTest::newRow("not an array") << QByteArray("{}") << false
                                  << QStringLiteral("no contiene una lista de salas");
    // The text is not used in this row, as the file is deleted instead of written.
    QTest::newRow("removed") << QByteArray() << true << QStringLiteral("no se puede leer");
}

void TestController::unreadableNewFileKeepsRooms()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, removed);
    QFETCH(QString, reason);
    RunningController controller;
    const QString failure = controller.start({QStringLiteral("Aula 1A")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    if (removed)
        QVERIFY(QFile::remove(controller.roomFile()));
    else
        QVERIFY(TestSupport::writeFile(controller.roomFile(), text));
    // No signal is sent: the program has to notice the change or the removal by itself.
    QTRY_VERIFY2(controller.said(QStringLiteral("No se recargan las salas")), qPrintable(controller.output()));
    // This and the next two are looked up without waiting, so the reason, the path and the number
    // of rooms kept must be in the log along with the refusal.
    QVERIFY2(controller.said(reason), qPrintable(controller.output()));
    QVERIFY2(controller.said(QDir::toNativeSeparators(controller.roomFile())), qPrintable(controller.output()));
    QVERIFY2(controller.said(QStringLiteral("se queda con las que tenía (1)")), qPrintable(controller.output()));

    // The room is still there, and still driven.
    QVERIFY(controller.watcher.publish("climate/aula_1a/sensor/co2/state", "1500"));
    QTRY_VERIFY2(controller.watcher.payloadsOn(fan1A).contains("5"), qPrintable(controller.output()));
}

void TestController::secondControllerOnlyWatches()
{
    RunningController first;
    const QString failure = first.start({QStringLiteral("Aula 1A")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Online is not yet driving: a second that claimed before the first would
    // rightly drive itself.
    QTRY_VERIFY2_WITH_TIMEOUT(first.said(QStringLiteral("drives the fans")), qPrintable(first.output()), 10000);

    // A second controller on the same broker only watches while the first one drives.
    QTemporaryDir work;
    QVERIFY(work.isValid());
    QVERIFY(TestSupport::writeFile(
        work.filePath(QStringLiteral("test")), raisingRoomsFile({QStringLiteral("Aula 1A")})));
    // Not a RunningController, which would bring its own broker: the two programs have to meet on
    // the first one's. Declared after first, so it is destroyed, and its process killed, before
    // the driver on an early return.
    QProcess second;
    second.setWorkingDirectory(work.path());
    // Both channels in one, so that readAll() below misses neither.
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(CLIMATE_CONTROLLER),
        {QStringLiteral("--broker"), QStringLiteral("127.0.0.1:%1").arg(first.broker.port())});
    QVERIFY2(second.waitForStarted(), qPrintable(second.errorString()));
    QString secondLog;
    // Adds to secondLog at each call, as output() does: the text may come in pieces over several
    // tries.
    const auto secondSaid = [&](const QString &text) {
        secondLog += QString::fromLocal8Bit(second.readAll());
        return secondLog.contains(text);
    };
    QTRY_VERIFY2_WITH_TIMEOUT(secondSaid(QStringLiteral("otro panel maneja los ventiladores")),
        qPrintable(secondLog), 10000);

    // Stopped, the one that only watched leaves the driver's claim and status as they are.
    QCOMPARE(::kill(pid_t(second.processId()), SIGTERM), 0);
    QVERIFY2(second.waitForFinished(3000), "still running 3 s after the request to stop");
    QCOMPARE(second.exitCode(), 0);
    QList<MqttTestClient::Message> retained;
    QString error;
    QVERIFY2(MqttTestClient::retainedNow(first.broker.port(), retained, error), qPrintable(error));
    QList<QByteArray> statuses;
    // Stays empty if no claim is retained, which the check further down takes as the driver's
    // claim lost.
    QByteArray claim;
    for (const MqttTestClient::Message &message : std::as_const(retained)) {
        if (message.topic.startsWith(statusTopics))
            statuses.append(message.payload);
        else if (message.topic == claimTopic)
            claim = message.payload;
    }
    // The driver's own status alone: the watcher took its own away.
    QCOMPARE(statuses, QList<QByteArray> {"online"});
    QVERIFY(!claim.isEmpty());
    // And the first one still drives.
    QVERIFY(first.watcher.publish("climate/aula_1a/sensor/co2/state", "1500"));
    QTRY_VERIFY2(first.watcher.payloadsOn(fan1A).contains("5"), qPrintable(first.output()));
}

void TestController::tellsSystemdReadyAndAlive()
{
#ifndef CLIMATE_HAVE_SYSTEMD
    // Marks the test as skipped, with the reason, so that a build without the library does not
    // count it as passed.
    QSKIP("built without libsystemd: the controller tells no service manager");
#else
    QTemporaryDir socketDir;
    QVERIFY(socketDir.isValid());
    const QByteArray path = QFile::encodeName(socketDir.filePath(QStringLiteral("notify")));
    // A datagram socket, so one receive gives one whole notification. Close-on-exec keeps the
    // descriptor out of the controller started below.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    QVERIFY(fd >= 0);
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // Strictly less, which leaves a byte for the terminating zero: a longer path would be cut and
    // the socket bound under another name.
    QVERIFY(size_t(path.size()) < sizeof address.sun_path);
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.constData());
    // Bound before the program starts; what it sends while start() is still waiting queues here
    // until it is read.
    QCOMPARE(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The variable in which a service finds the socket of its manager; here the test plays the
    // manager.
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), QString::fromLocal8Bit(path));
    // A ping every 100 ms, every tick.
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("200000"));
    RunningController controller;
    // Not checked at once: a failed check returns from the test and would leave the descriptor
    // open. The results are kept and looked at after the close.
    const QString failure = controller.start({QStringLiteral("Aula 1A")}, environment);

    // What came on the socket, in order, until a datagram holds expected.
    QList<QByteArray> heard;
    // Takes datagrams off the socket for good, so calls in a row also check the order: a READY=1
    // that came after the first WATCHDOG=1 would still be found, but that ping would be used up.
    const auto hear = [&](const QByteArray &expected) {
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < 10000) {
            pollfd ready = {fd, POLLIN, 0};
            // Covers a quiet 100 ms as well as a wait broken by a signal; both just try again
            // until the 10 s are over.
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
            if (size <= 0)
                continue;
            heard.append(QByteArray(buffer, int(size)));
            // One datagram may hold several lines, so it is split and a whole line has to match:
            // "READY=1\nSTATUS=x" holds "READY=1", while "READY=10" does not.
            if (heard.constLast().split('\n').contains(expected))
                return true;
        }
        return false;
    };
    const bool readySaid = hear("READY=1");
    // Without a READY=1 the second wait is left out, which saves another 10 s in a test that has
    // already failed.
    const bool aliveSaid = readySaid && hear("WATCHDOG=1");
    // stop() returns after the process has ended, but its last datagrams are still queued; hear()
    // passes over the pings before STOPPING=1.
    const bool stoppingSaid = controller.stop() && hear("STOPPING=1");
    ::close(fd);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(readySaid, heard.join(" | ").constData());
    QVERIFY2(aliveSaid, heard.join(" | ").constData());
    QVERIFY2(stoppingSaid, heard.join(" | ").constData());
#endif
}

void TestController::metricsForPrometheus()
{
    // Looked for first, so that a machine without it fails with the remedy before anything is
    // started.
    const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
    if (promtool.isEmpty())
        QFAIL("promtool is missing: install Debian's prometheus package (scripts/setup.sh test)");
    RunningController controller;
    // Without an address, on the loopback one alone: the log line names 127.0.0.1.
    // An alarm at once above 1400 ppm.
    const QString failure = controller.startWithMetrics({QStringLiteral("Aula 1A"), QStringLiteral("Aula 2B")},
        QStringLiteral("0"), {QStringLiteral("--alarm-after"), QStringLiteral("0")});
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const quint16 port = controller.metricsPort();

    QVERIFY(controller.watcher.publish("climate/aula_1a/sensor/co2/state", "1500"));
    // Not a number, so it must count as refused and give no noise value.
    QVERIFY(controller.watcher.publish("climate/aula_1a/sensor/noise/state", "loud"));
    // The second command, not the first: by then ticks have run and fan commands have been
    // counted, which the checks for counters other than 0 rely on.
    QTRY_VERIFY(controller.watcher.payloadsOn(fan1A).contains("10"));
    QTRY_VERIFY(controller.watcher.payloadsOn("climate/aula_1a/alert/state").contains("ON"));
    const QByteArray metrics = scrape(port);
    QVERIFY2(!metrics.isEmpty(), "no answer on GET /metrics");

    // Measured values only: what no sensor sent is absent, not 0.
    QVERIFY2(metrics.contains("\nclimate_co2_ppm{room=\"aula_1a\"} 1500\n"), metrics.constData());
    QVERIFY(!metrics.contains("climate_co2_ppm{room=\"aula_2b\"}"));
    QVERIFY(!metrics.contains("climate_temperature_celsius{room=\"aula_1a\"}"));
    // Without a room's name, so it covers them all: the only noise sent was refused.
    QVERIFY(!metrics.contains("climate_noise_decibels{room="));
    // The newlines at both ends hold the match to a whole line; without the last one, "0" would
    // also match 0.5.
    QVERIFY(metrics.contains("\nclimate_fan_ratio{room=\"aula_2b\"} 0\n"));
    // Only the name and labels are compared, as the age depends on the moment of the scrape.
    QVERIFY(metrics.contains("climate_reading_age_seconds{room=\"aula_1a\",quantity=\"co2\"} "));
    QVERIFY(!metrics.contains("climate_reading_age_seconds{room=\"aula_2b\""));
    QVERIFY(metrics.contains("\nclimate_alarm{room=\"aula_1a\"} 1\n"));
    QVERIFY(!metrics.contains("climate_alarm{room=\"aula_2b\"}"));
    // One reading taken, the 1500, and one refused, "loud".
    QVERIFY(metrics.contains("\nclimate_readings_taken_total 1\n"));
    QVERIFY(metrics.contains("\nclimate_readings_refused_total 1\n"));
    // The exact number depends on how many ticks have passed, so only 0 is ruled out.
    QVERIFY(!metrics.contains("\nclimate_fan_commands_total 0\n"));
    QVERIFY(metrics.contains("\n# TYPE climate_tick_duration_seconds histogram\n"));
    QVERIFY(metrics.contains("climate_tick_duration_seconds_bucket{le=\"+Inf\"} "));
    QVERIFY(!metrics.contains("\nclimate_tick_duration_seconds_count 0\n"));

    // As Prometheus's own checker reads it.
    QProcess check;
    check.start(promtool, {QStringLiteral("check"), QStringLiteral("metrics")});
    QVERIFY(check.waitForStarted());
    check.write(metrics);
    // Sends the end of the input; promtool reads its standard input to the end and would otherwise
    // go on waiting.
    check.closeWriteChannel();
    QVERIFY(check.waitForFinished(10000));
    const QByteArray said = check.readAllStandardOutput() + check.readAllStandardError();
    QVERIFY2(check.exitStatus() == QProcess::NormalExit && check.exitCode() == 0, said.constData());
}

void TestController::metricsSurviveHostileClients_data()
{
    QTest::addColumn<QByteArray>("request");
    // Empty: cut off without an answer.
    QTest::addColumn<QByteArray>("answer");

    // The answers are compared as beginnings, up to the space after the status code, so the reason
    // phrase may change.
    QTest::newRow("a path other than /metrics") << QByteArray("GET / HTTP/1.1\r\n\r\n") << QByteArray("HTTP/1.1 404 ");
    // The path is a valid one, so that the method alone is at fault.
    QTest::newRow("a method other than GET")
        << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcd") << QByteArray("HTTP/1.1 405 ");
    QTest::newRow("not HTTP") << QByteArray("hello\r\n\r\n") << QByteArray("HTTP/1.1 400 ");
    // 65,536 bytes of filler with no blank line after them: the answer has to come from the size
    // alone, before the head is complete.
    QTest::newRow("a request larger than 8 KiB")
        << QByteArray("GET /metrics HTTP/1.1\r\nX-Filler: ") + QByteArray(64 * 1024, 'a') << QByteArray("HTTP/1.1 431 ");
    // Correct as far as it goes, but the blank line that ends the head never comes, so only a time
    // limit can end it.
    QTest::newRow("a request that never ends") << QByteArray("GET /metrics HTTP/1.1\r\nX-Slow: 1\r\n") << QByteArray();
}

void TestController::metricsSurviveHostileClients()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, answer);
    RunningController controller;
    const QString failure = controller.startWithMetrics({QStringLiteral("Aula 1A")}, QStringLiteral("127.0.0.1:0"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const quint16 port = controller.metricsPort();

    // 10 s instead of the usual 5, to give the server's own time limit room to run out first.
    const HttpExchange hostile = exchange(port, request, 10000);
    // Checked before the response: an empty one proves a cut-off only if the server did close.
    QVERIFY2(hostile.closedByServer, hostile.response.constData());
    if (answer.isEmpty()) {
        QCOMPARE(hostile.response, QByteArray());
        qInfo("cut off after %lld ms", hostile.closedAfterMs);
    } else {
        QVERIFY2(hostile.response.startsWith(answer), hostile.response.constData());
    }
    // The controller goes on driving, and answers the next scrape.
    QVERIFY(controller.watcher.publish("climate/aula_1a/sensor/co2/state", "1500"));
    QTRY_VERIFY(controller.watcher.payloadsOn(fan1A).contains("5"));
    QVERIFY(scrape(port).contains("climate_co2_ppm{room=\"aula_1a\"} 1500"));
}

void TestController::metricsHoldTheirConnectionsBounded()
{
    RunningController controller;
    const QString failure = controller.startWithMetrics({QStringLiteral("Aula 1A")}, QStringLiteral("0"));
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const quint16 port = controller.metricsPort();

    // As many idle clients as it takes, one of them sending a byte now and then.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    // 16 is the number of connections the test expects to be held at once; if the server's limit
    // changes, this has to follow.
    for (int i = 0; i < 16; ++i) {
        // Sockets can be neither copied nor moved, hence the pointers; they also keep the
        // reference to the first one valid.
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(idle.back()->waitForConnected(2000));
    }
    QTcpSocket &trickle = *idle.front();
    trickle.write("G");
    QVERIFY(trickle.waitForBytesWritten(1000));
    // One more is closed at once, without an answer.
    const HttpExchange refused = exchange(port, "GET /metrics HTTP/1.1\r\n\r\n", 3000);
    QVERIFY(refused.closedByServer);
    QCOMPARE(refused.response, QByteArray());
    // Meanwhile the rooms go on: a reading moves the fan.
    QVERIFY(controller.watcher.publish("climate/aula_1a/sensor/co2/state", "1500"));
    QTRY_VERIFY(controller.watcher.payloadsOn(fan1A).contains("5"));

    // Within the timeout every idle client is cut off, the trickling one too.
    QElapsedTimer waited;
    waited.start();
    const auto allClosed = [&idle] {
        for (const auto &socket : idle) {
            // A wait of 0 ms only lets the socket notice what has happened; without handling its
            // events it would go on saying that it is connected.
            socket->waitForReadyRead(0);
            if (socket->state() != QAbstractSocket::UnconnectedState)
                return false;
        }
        return true;
    };
    while (!allClosed() && waited.elapsed() < 10000) {
        // A byte about every 200 ms: a limit that started anew with each byte would never run out
        // for this client, so it passes only if the time is counted over the whole request.
        if (trickle.state() == QAbstractSocket::ConnectedState)
            trickle.write("E");
        QTest::qWait(200);
    }
    QVERIFY2(allClosed(), "idle clients still connected 10 s on");
    qInfo("idle clients cut off after %lld ms", waited.elapsed());
    // With the idle clients gone there is room for a connection again, and the same server answers
    // it.
    QVERIFY(scrape(port).contains("climate_co2_ppm{room=\"aula_1a\"} 1500"));
}

// A main() with a QCoreApplication only: the tests need an event loop for the waits and the
// watcher, but no display.
QTEST_GUILESS_MAIN(TestController)

#include "tst_controller.moc"
