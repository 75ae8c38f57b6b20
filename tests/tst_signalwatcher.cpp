#include "signalwatcher.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>

namespace {

volatile std::sig_atomic_t ownHandlerRan = 0;

extern "C" void ownHandler(int)
{
    ownHandlerRan = 1;
}

// What the process does now on number: the handler's address, or SIG_DFL, SIG_IGN.
void (*dispositionOf(int number))(int)
{
    struct sigaction current = {};
    sigaction(number, nullptr, &current);
    return current.sa_handler;
}

} // namespace

// SIGTERM and SIGINT raised for real in this process, and what the watcher
// leaves of the process's own handling.
class TestSignalWatcher : public QObject
{
    Q_OBJECT

private slots:
    void requestArrivesOnTheLoop_data();
    void requestArrivesOnTheLoop();
    void ignoredInterruptStaysIgnored();
    void previousHandlingComesBack();
    void oneWatcherAtATime();
};

void TestSignalWatcher::requestArrivesOnTheLoop_data()
{
    QTest::addColumn<int>("number");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void TestSignalWatcher::requestArrivesOnTheLoop()
{
    QFETCH(int, number);

    SignalWatcher watcher;
    QVERIFY(watcher.isWatching());
    QSignalSpy stop(&watcher, &SignalWatcher::stopRequested);
    QCOMPARE(std::raise(number), 0);
    // Not from inside the handler: only once the loop runs.
    QCOMPARE(stop.count(), 0);
    QVERIFY(stop.wait());
    QCOMPARE(stop.count(), 1);
    // Answered once: a second request would end the process as without the watcher.
    QVERIFY(dispositionOf(number) == SIG_DFL);
}

void TestSignalWatcher::ignoredInterruptStaysIgnored()
{
    // As a shell starts a background job.
    std::signal(SIGINT, SIG_IGN);
    {
        SignalWatcher watcher;
        QVERIFY(watcher.isWatching());
        QVERIFY(dispositionOf(SIGINT) == SIG_IGN);
        QVERIFY(dispositionOf(SIGTERM) != SIG_DFL);
        QSignalSpy stop(&watcher, &SignalWatcher::stopRequested);
        QCOMPARE(std::raise(SIGINT), 0);
        QVERIFY(!stop.wait(200));
    }
    std::signal(SIGINT, SIG_DFL);
}

void TestSignalWatcher::previousHandlingComesBack()
{
    std::signal(SIGTERM, ownHandler);
    {
        SignalWatcher watcher;
        QVERIFY(dispositionOf(SIGTERM) != ownHandler);
    }
    QVERIFY(dispositionOf(SIGTERM) == ownHandler);
    QVERIFY(dispositionOf(SIGINT) == SIG_DFL);
    ownHandlerRan = 0;
    QCOMPARE(std::raise(SIGTERM), 0);
    QCOMPARE(int(ownHandlerRan), 1);
    std::signal(SIGTERM, SIG_DFL);
}

void TestSignalWatcher::oneWatcherAtATime()
{
    {
        SignalWatcher first;
        SignalWatcher second;
        QVERIFY(first.isWatching());
        QVERIFY(!second.isWatching());
        QSignalSpy toFirst(&first, &SignalWatcher::stopRequested);
        QSignalSpy toSecond(&second, &SignalWatcher::stopRequested);
        QCOMPARE(std::raise(SIGTERM), 0);
        QVERIFY(toFirst.wait());
        QCOMPARE(toSecond.count(), 0);
    }
    // The place is free again once the first has gone.
    SignalWatcher third;
    QVERIFY(third.isWatching());
}

QTEST_GUILESS_MAIN(TestSignalWatcher)

#include "tst_signalwatcher.moc"
