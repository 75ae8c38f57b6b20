/*
 * Checks that an EventLog, once installed as Qt's message handler, keeps events of the climate
 * category, passes messages of both test categories on and drops its oldest rows beyond capacity.
 * init() puts collect() in place before each test, so a log that installs itself afterwards
 * forwards to it and the text lands in passedOn. Each log is a local of its test and is gone
 * before cleanup() restores the earlier handler.
 */
#include "eventlog.h"

#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

Q_LOGGING_CATEGORY(lcTestEvents, "climate.test", QtInfoMsg)
Q_LOGGING_CATEGORY(lcOtherProgram, "other.test", QtInfoMsg)

namespace {

// What reaches the handler that was there before the log's.
QStringList passedOn;

void collect(QtMsgType, const QMessageLogContext &, const QString &message)
{
    passedOn.append(message);
}

} // namespace

class tst_EventLog : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void keepsTheLastThousand();
    void takesOurCategoriesAndPassesEverythingOn_data();
    void takesOurCategoriesAndPassesEverythingOn();
    void takesEventsFromOtherThreads();
    void goesAwayCleanly();

private:
    QtMessageHandler before = nullptr;
};

void tst_EventLog::init()
{
    passedOn.clear();
    // collect() never calls the handler kept here, so messages logged during a test do not reach
    // it.
    before = qInstallMessageHandler(&collect);
}

void tst_EventLog::cleanup()
{
    qInstallMessageHandler(before);
}

void tst_EventLog::keepsTheLastThousand()
{
    EventLog log;
    QSignalSpy removed(&log, &QAbstractItemModel::rowsRemoved);
    // The texts run from 0 to capacity + 4. Each append past capacity drops one row with its own
    // signal, so texts 0 to 4 go and row 0 holds "5".
    for (int i = 0; i < EventLog::capacity + 5; ++i)
        log.append({QDateTime::currentDateTime(), QtInfoMsg, QStringLiteral("climate.test"), QString::number(i)});
    QCOMPARE(log.rowCount(), EventLog::capacity);
    QCOMPARE(removed.size(), 5);
    QCOMPARE(log.data(log.index(0), EventLog::TextRole).toString(), QStringLiteral("5"));
    QCOMPARE(log.data(log.index(EventLog::capacity - 1), EventLog::TextRole).toString(),
        QString::number(EventLog::capacity + 4));
    QVERIFY(log.data(log.index(0)).toString().endsWith(QStringLiteral(" climate.test: 5")));
}

void tst_EventLog::takesOurCategoriesAndPassesEverythingOn_data()
{
    QTest::addColumn<bool>("ours");
    QTest::addColumn<QString>("printed");

    QTest::newRow("a climate category") << true << "Sin conexión con 127.0.0.1:1884";
    QTest::newRow("another category") << false << "Sin conexión con 127.0.0.1:1884";
}

void tst_EventLog::takesOurCategoriesAndPassesEverythingOn()
{
    QFETCH(bool, ours);
    QFETCH(QString, printed);

    EventLog log;
    log.install();
    if (ours)
        qCWarning(lcTestEvents, "Sin conexión con 127.0.0.1:1884");
    else
        qCWarning(lcOtherProgram, "Sin conexión con 127.0.0.1:1884");
    QCOMPARE(passedOn, QStringList {printed});
    QCOMPARE(log.rowCount(), ours ? 1 : 0);
    if (ours) {
        QCOMPARE(log.events().first().category, QStringLiteral("climate.test"));
        QCOMPARE(log.events().first().type, QtWarningMsg);
        QCOMPARE(log.events().first().text, QStringLiteral("Sin conexión con 127.0.0.1:1884"));
    }
}

void tst_EventLog::takesEventsFromOtherThreads()
{
    EventLog log;
    log.install();
    QThread *thread = QThread::create([] {
        for (int i = 0; i < 100; ++i)
            qCInfo(lcTestEvents, "desde otro hilo %d", i);
    });
    thread->start();
    QVERIFY(thread->wait(10000));
    delete thread;
    // The thread has ended, but its events may still be queued to this one: QTRY_COMPARE runs the
    // event loop until the rows are in.
    QTRY_COMPARE(log.rowCount(), 100);
    QCOMPARE(log.events().last().text, QStringLiteral("desde otro hilo 99"));
}

void tst_EventLog::goesAwayCleanly()
{
    {
        // The inner block destroys the log before "dos" is logged, while collect() is still to be
        // called.
        EventLog log;
        log.install();
        qCInfo(lcTestEvents, "uno");
    }
    // The handler before it has every message as it was, and alone once the log is gone.
    qCInfo(lcTestEvents, "dos");
    QCOMPARE(passedOn, (QStringList {QStringLiteral("uno"), QStringLiteral("dos")}));
}

QTEST_GUILESS_MAIN(tst_EventLog)
#include "tst_eventlog.moc"
