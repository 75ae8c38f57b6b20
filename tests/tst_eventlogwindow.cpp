/*
 * Fills an EventLog behind a shown EventLogWindow and checks that the view stays at the newest row
 * while its scroll bar is at the end, and stays put once scrolled back.
 */
#include "eventlog.h"
#include "eventlogwindow.h"

#include <QListView>
#include <QScrollBar>
#include <QTest>

class tst_EventLogWindow : public QObject
{
    Q_OBJECT

private slots:
    void followsTheNewestUnlessScrolledBack();
};

namespace {

void addEvents(EventLog &log, int count)
{
    for (int i = 0; i < count; ++i) {
        log.append({QDateTime::currentDateTime(), QtWarningMsg, QStringLiteral("climate.live.payloads"),
            QStringLiteral("Mensaje rechazado en «climate/aula_1a/sensor/co2/state»: %1").arg(i)});
    }
}

} // namespace

void tst_EventLogWindow::followsTheNewestUnlessScrolledBack()
{
    // The window works on a pointer to the log, so the log is declared first and destroyed last.
    EventLog log;
    addEvents(log, 200);
    EventLogWindow window(&log);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A window of its own that leaves the dashboard usable.
    QVERIFY(window.isWindow());
    QCOMPARE(window.windowModality(), Qt::NonModal);
    QCOMPARE(window.windowTitle(), QStringLiteral("Registro"));
    QScrollBar *bar = window.view()->verticalScrollBar();
    QTRY_COMPARE(bar->value(), bar->maximum());

    addEvents(log, 50);
    QTRY_COMPARE(bar->value(), bar->maximum());
    // Numbering restarts with each batch: 200 + 50 rows make 249 the last index, and its text ends
    // in 49.
    QVERIFY(window.view()->model()->index(249, 0).data().toString().endsWith(QStringLiteral(": 49")));

    bar->setValue(0);
    addEvents(log, 50);
    QCOMPARE(bar->value(), 0);
}

QTEST_MAIN(tst_EventLogWindow)
#include "tst_eventlogwindow.moc"
