#include "testrooms.h"
#include "panellayout_p.h"
#include "room.h"
#include "roomwidget.h"
#include "testwidgets.h"

#include <QJsonObject>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

// The panel's layout machinery on its own: what counts as in view, and the
// layout that lays a panel out again only when a size hint changed.

using RoomWidgetPrivate::isInView;
using namespace TestSupport;

namespace {

room roomWith(double co2, double temp, double noise, int fanPercent)
{
    return TestSupport::roomAsRead(QString(), co2, temp, noise, fanPercent);
}

// The width a layout gives the label's hint.
int hintedWidth(const QLabel *label)
{
    return label->sizeHint().expandedTo(label->minimumSize()).width();
}

} // namespace

class tst_PanelLayout : public QObject
{
    Q_OBJECT

private slots:
    void inView_data();
    void inView();
    void textChangesAreAppliedOnlyWhenAHintChanges();
    void invalidateWithoutHoldLaysOutAsUsual();
    void textsInRangeKeepTheMinimumWidth_data();
    void textsInRangeKeepTheMinimumWidth();
    void percentagesFromZeroToAHundredKeepTheMinimumWidth();
};

void tst_PanelLayout::inView_data()
{
    QTest::addColumn<QRect>("child");
    QTest::addColumn<QPoint>("middlePos");
    QTest::addColumn<bool>("inView");

    // A 100x100 window holds a 300x300 middle widget, which holds the child.
    QTest::newRow("inside both") << QRect(10, 10, 20, 20) << QPoint(0, 0) << true;
    QTest::newRow("partly inside the window") << QRect(90, 90, 20, 20) << QPoint(0, 0) << true;
    QTest::newRow("inside the middle, below the window")
        << QRect(10, 150, 20, 20) << QPoint(0, 0) << false;
    QTest::newRow("scrolled into the window") << QRect(10, 150, 20, 20) << QPoint(0, -100) << true;
    QTest::newRow("scrolled out of the window")
        << QRect(10, 10, 20, 20) << QPoint(0, -100) << false;
    QTest::newRow("touching the edge only") << QRect(100, 10, 20, 20) << QPoint(0, 0) << false;
    QTest::newRow("outside its own parent") << QRect(310, 10, 20, 20) << QPoint(-250, 0) << false;
}

void tst_PanelLayout::inView()
{
    QFETCH(QRect, child);
    QFETCH(QPoint, middlePos);
    QFETCH(bool, inView);

    QWidget window;
    window.resize(100, 100);
    auto *middle = new QWidget(&window);
    middle->setGeometry(QRect(middlePos, QSize(300, 300)));
    auto *widget = new QWidget(middle);
    widget->setGeometry(child);
    QCOMPARE(isInView(widget), inView);
    QVERIFY(isInView(&window));
}

void tst_PanelLayout::textChangesAreAppliedOnlyWhenAHintChanges()
{
    // A panel inside a window, as in the column: the window's own size limits
    // stay the same whatever the panel does.
    QWidget window;
    window.resize(400, 100);
    auto *panel = new QWidget(&window);
    auto *layout = new PanelLayout;
    auto *label = new QLabel(QStringLiteral("12345"));
    auto *other = new QLabel(QStringLiteral("fixed"));
    layout->addWidget(label);
    layout->addWidget(other);
    layout->watch({label});
    // Laid out, the panel takes its size hint, so a wider text moves the other label.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    panel->setLayout(layout);
    // Shown, so that a layout request that got through would be carried out.
    // The window has no size limits to pass on, so no platform warns.
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::sendPostedEvents();
    const QRect before = other->geometry();

    // A text of the same width leaves the panel as it was laid out.
    layout->holdTextChanges(true);
    label->setText(QStringLiteral("54321"));
    layout->holdTextChanges(false);
    QCoreApplication::sendPostedEvents();
    layout->applyTextChanges();
    QCOMPARE(other->geometry(), before);
    QCOMPARE(label->text(), QStringLiteral("54321"));

    // A wider one lays it out at once, with no event loop in between.
    const QSize wideHint = QLabel(QStringLiteral("1234567890")).sizeHint();
    layout->holdTextChanges(true);
    label->setText(QStringLiteral("1234567890"));
    layout->holdTextChanges(false);
    // Held, the change asked Qt for nothing.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(other->geometry(), before);
    layout->applyTextChanges();
    QCOMPARE(label->sizeHint(), wideHint);
    QVERIFY(other->geometry() != before);
}

void tst_PanelLayout::invalidateWithoutHoldLaysOutAsUsual()
{
    QWidget panel;
    auto *layout = new PanelLayout;
    auto *label = new QLabel(QStringLiteral("a"));
    layout->addWidget(label);
    layout->watch({label});
    panel.setLayout(layout);
    layout->activate();
    const QSize small = panel.minimumSizeHint();

    // Not held: the change goes to Qt as any layout's would.
    label->setText(QStringLiteral("a much longer text than before"));
    QVERIFY(panel.minimumSizeHint().width() > small.width());
}

// A panel lays itself out again only for a text that may change a hint; every
// reading in range and every percentage a rule gives must leave it as it is.
void tst_PanelLayout::textsInRangeKeepTheMinimumWidth_data()
{
    QTest::addColumn<room>("shown");
    QTest::addColumn<bool>("keepsHints");

    QTest::newRow("whole numbers") << roomWith(2000, 40, 100, 0) << true;
    QTest::newRow("six digits") << roomWith(1999.95, 39.9999, 99.9999, 5) << true;
    QTest::newRow("below one") << roomWith(100.001, 0.123457, 20.0001, 10) << true;
    QTest::newRow("the longest") << roomWith(1234.57, 0.000123457, 50, 100) << true;
    QTest::newRow("an exponent") << roomWith(500, 9.99999e-05, 50, 55) << true;
    QTest::newRow("the smallest float") << roomWith(500, 1.4013e-45, 50, 55) << true;
    QTest::newRow("longer than any in range") << roomWith(-1.23457e+10, 20, 50, 55) << false;
}

void tst_PanelLayout::textsInRangeKeepTheMinimumWidth()
{
    QFETCH(room, shown);
    QFETCH(bool, keepsHints);

    RoomWidget panel(shown, nullptr);
    const RoomWidgetPrivate::PanelMetrics &metrics = RoomWidgetPrivate::panelMetrics(
        labelStartingWith(panel, co2Prefix)->font(), percentLabel(panel)->font());
    QVERIFY(metrics.readingsFixedPitch);
    bool allKept = true;
    for (const QString &prefix : {co2Prefix, tempPrefix, noisePrefix}) {
        const QLabel *label = labelStartingWith(panel, prefix);
        QVERIFY(label);
        const bool kept = RoomWidgetPrivate::keepsReadingHint(metrics, label->text());
        allKept = allKept && kept;
        // Whatever is said to keep the hint keeps it.
        if (kept)
            QCOMPARE(hintedWidth(label), label->minimumWidth());
    }
    QCOMPARE(allKept, keepsHints);
}

void tst_PanelLayout::percentagesFromZeroToAHundredKeepTheMinimumWidth()
{
    RoomWidget panel(roomWith(500, 20, 50, 0), nullptr);
    const QLabel *label = percentLabel(panel);
    QVERIFY(label);
    for (int percent = 0; percent <= 100; ++percent) {
        panel.updateDisplay(roomWith(500, 20, 50, percent));
        QVERIFY(RoomWidgetPrivate::keepsPercentHint(label->text()));
        QCOMPARE(hintedWidth(label), label->minimumWidth());
    }
    for (const char *text : {"101%", "-5%", "1000%", "5", "%", "5 %"})
        QVERIFY2(!RoomWidgetPrivate::keepsPercentHint(QString::fromLatin1(text)), text);
}

QTEST_MAIN(tst_PanelLayout)
#include "tst_panellayout.moc"
