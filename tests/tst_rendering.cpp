#include "testrooms.h"
#include "mainwindow.h"
#include "testrooms.h"
#include "roomwidget.h"
#include "testrooms.h"
#include "testfiles.h"
#include "testrooms.h"
#include "testrules.h"
#include "testrooms.h"
#include "testwidgets.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <functional>

// A tick lays out and repaints only what it must of the panels in view, and
// leaves the others until scrolling or a resize brings them into view. What
// the window shows must nevertheless be what a freshly built and drawn panel
// shows, at every moment the event loop has had its turn.

using namespace TestSupport;

namespace {

// Rooms whose fans climb or fall by one step a tick from assorted speeds, so
// that the percentage changes its width ("5%", "10%", "100%") in some panel
// on almost every tick, in view or not. Some readings start out of range.
QByteArray generatedRooms(int count)
{
    QJsonArray rooms;
    for (int i = 0; i < count; ++i) {
        const bool climbs = i % 3 != 2;
        const QJsonArray rules {
            alwaysActiveRuleObject(climbs ? 0 : 5000, 100, -100, climbs ? 1000 : 0)};
        // The first panel is the widest; its fan climbs from 0 to 100 while
        // it is scrolled out of view, and it widens the whole column.
        const QString name = i == 0 ? QStringLiteral("Sala de reuniones de la planta baja")
                                    : QStringLiteral("Sala %1%2").arg(i).arg(QString(i % 7, 'x'));
        rooms.append(QJsonObject {{QStringLiteral("name"), name},
            {QStringLiteral("co2"), i % 5 == 0 ? 9999 : 400 + 20 * i},
            {QStringLiteral("temp"), i % 4 == 0 ? -50 : 15 + 0.25 * i},
            {QStringLiteral("noise"), i % 6 == 0 ? 500 : 30 + 0.5 * i},
            {QStringLiteral("fan_percent"), (i * 35) % 105}, {QStringLiteral("rules"), rules}});
    }
    return QJsonDocument(rooms).toJson(QJsonDocument::Compact);
}

// The reading a label shows; NaN if it shows none.
float reading(const QWidget *panel, const QString &prefix)
{
    const QLabel *label = labelStartingWith(*panel, prefix);
    bool ok = false;
    const float value = label ? label->text().mid(prefix.size()).toFloat(&ok) : 0;
    return ok ? value : qQNaN();
}

// The room a panel shows, read back from its texts. Six significant digits
// read into a float give the float that is written in the same six digits.
room roomShownBy(const QWidget *panel)
{
    const auto *name = qobject_cast<QLabel *>(panel->layout()->itemAt(0)->widget());
    const QLabel *percent = percentLabel(*panel);
    return room::fromJSON(QJsonObject {{QStringLiteral("name"), name ? name->text() : QString()},
        {QStringLiteral("co2"), double(reading(panel, co2Prefix))},
        {QStringLiteral("temp"), double(reading(panel, tempPrefix))},
        {QStringLiteral("noise"), double(reading(panel, noisePrefix))},
        {QStringLiteral("fan_percent"), percent ? percent->text().chopped(1).toInt() : -1}});
}

// Each widget of the panel, by its place among the children, as
// "class geometry text".
QStringList layoutOf(const QWidget *panel)
{
    QStringList widgets;
    for (const QWidget *child : panel->findChildren<QWidget *>()) {
        QString text;
        if (const auto *label = qobject_cast<const QLabel *>(child))
            text = label->text();
        else if (const auto *bar = qobject_cast<const QProgressBar *>(child))
            text = QString::number(bar->value());
        const QRect g = child->geometry();
        widgets.append(QStringLiteral("%1 %2,%3 %4x%5 %6")
                           .arg(QLatin1String(child->metaObject()->className()))
                           .arg(g.x())
                           .arg(g.y())
                           .arg(g.width())
                           .arg(g.height())
                           .arg(text));
    }
    return widgets;
}

// What a panel looks like once a tick has brought its room into range: every
// reading in range, the bar at the percentage, and no text cut off.
QString problemsOf(const QWidget *panel, bool ticked)
{
    const struct
    {
        const QString &prefix;
        float lowest, highest;
    } ranges[] = {{co2Prefix, 100, 2000}, {tempPrefix, 0, 40}, {noisePrefix, 20, 100}};
    for (const auto &range : ranges) {
        const float value = reading(panel, range.prefix);
        if (ticked && !(value >= range.lowest && value <= range.highest))
            return QStringLiteral("%1 out of range").arg(range.prefix);
    }
    const QLabel *percent = percentLabel(*panel);
    const auto *bar = panel->findChild<QProgressBar *>();
    if (!percent || !bar || QString::number(bar->value()) + QLatin1Char('%') != percent->text())
        return QStringLiteral("the bar and the percentage disagree");
    for (const QLabel *label : panel->findChildren<QLabel *>()) {
        if (label->width() < label->sizeHint().width())
            return QStringLiteral("\"%1\" is cut off").arg(label->text());
    }
    return QString();
}

// The ticks are run by hand, so that each step sees a known number of them.
bool showWithoutTimer(MainWindow &window, const QSize &size)
{
    for (QTimer *timer : window.findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        timer->stop();
    expectShowWarnings();
    window.resize(size);
    window.show();
    return QTest::qWaitForWindowExposed(&window);
}

QString describe(const QString &step, const QStringList &shown, const QStringList &expected)
{
    return QStringLiteral("%1: shown\n  %2\nfresh\n  %3")
        .arg(step, shown.join(QStringLiteral("\n  ")), expected.join(QStringLiteral("\n  ")));
}

// What the backing store holds, drawn bit by bit as the panels asked for
// repaints, against the whole window drawn from scratch; empty if they are the
// same. Only the offscreen platform hands its backing store out as a screen
// grab, elsewhere nothing is compared.
QString differenceFromFreshDrawing(QWidget &window)
{
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        return QString();
    const QImage shown = window.screen()
                             ->grabWindow(window.winId())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (shown.isNull())
        return QStringLiteral("nothing to grab");
    if (shown.size() != fresh.size())
        return QStringLiteral("the grabs differ in size");
    if (shown == fresh)
        return QString();
    const QString prefix = QDir::temp().filePath(QStringLiteral("tst_rendering-"));
    shown.save(prefix + QStringLiteral("shown.png"));
    fresh.save(prefix + QStringLiteral("fresh.png"));
    return QStringLiteral("the window differs from a fresh drawing; see ") + prefix
        + QStringLiteral("*.png");
}

room roomWith(double co2, double temp, double noise, int fanPercent)
{
    return TestSupport::roomAsRead(QStringLiteral("Aula"), co2, temp, noise, fanPercent);
}

} // namespace

class tst_Rendering : public QObject
{
    Q_OBJECT

private slots:
    void windowShowsWhatAFreshPanelShows();
    void panelRepaintsAllThatChanged_data();
    void panelRepaintsAllThatChanged();

private:
    void checkWindow(MainWindow &window, const QString &step, bool ticked);
    void compareWithFreshWindow(MainWindow &window, const QString &step);
};

void tst_Rendering::checkWindow(MainWindow &window, const QString &step, bool ticked)
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    auto *area = window.findChild<QScrollArea *>();
    QVERIFY(area);
    const QRect view(-area->widget()->pos(), area->viewport()->size());
    int inView = 0;
    for (RoomWidget *panel : area->widget()->findChildren<RoomWidget *>()) {
        if (!panel->geometry().intersects(view))
            continue;
        ++inView;
        const QString problems = problemsOf(panel, ticked);
        QVERIFY2(problems.isEmpty(), qPrintable(step + QStringLiteral(": ") + problems));

        // The same room in a panel of the same size, built and laid out anew.
        // It has a parent, as the panel has, since a window's layout takes
        // wider margins.
        QWidget holder;
        holder.resize(panel->size());
        auto *fresh = new RoomWidget(roomShownBy(panel), &holder);
        fresh->ensurePolished();
        fresh->setGeometry(panel->rect());
        fresh->layout()->activate();
        QCOMPARE(fresh->size(), panel->size());
        const QStringList shown = layoutOf(panel);
        const QStringList expected = layoutOf(fresh);
        QVERIFY2(shown == expected, qPrintable(describe(step, shown, expected)));
    }
    QVERIFY2(inView > 0, qPrintable(step));

    compareWithFreshWindow(window, step);
    if (QTest::currentTestFailed())
        return;

    const QString difference = differenceFromFreshDrawing(window);
    QVERIFY2(difference.isEmpty(), qPrintable(step + QStringLiteral(": ") + difference));
}

// A window of the same size, scrolled to the same place, over the rooms that
// the panels show: a panel out of view that grew wider widens the whole
// column, in view or not.
void tst_Rendering::compareWithFreshWindow(MainWindow &window, const QString &step)
{
    auto *area = window.findChild<QScrollArea *>();
    const QList<RoomWidget *> panels = area->widget()->findChildren<RoomWidget *>();
    QJsonArray rooms;
    for (const RoomWidget *panel : panels)
        rooms.append(roomShownBy(panel).toJSON());
    QVERIFY(writeFile(QStringLiteral("test"), QJsonDocument(rooms).toJson()));

    MainWindow fresh;
    QVERIFY(showWithoutTimer(fresh, window.size()));
    QCOMPARE(fresh.size(), window.size());
    auto *freshArea = fresh.findChild<QScrollArea *>();
    freshArea->verticalScrollBar()->setValue(area->verticalScrollBar()->value());
    freshArea->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value());
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    const auto frame = [](const QScrollArea *a) {
        return QStringList {QStringLiteral("content %1x%2 at %3,%4")
                                .arg(a->widget()->width())
                                .arg(a->widget()->height())
                                .arg(a->widget()->x())
                                .arg(a->widget()->y()),
            QStringLiteral("vertical bar %1 of %2")
                .arg(a->verticalScrollBar()->value())
                .arg(a->verticalScrollBar()->maximum()),
            QStringLiteral("horizontal bar %1 of %2")
                .arg(a->horizontalScrollBar()->value())
                .arg(a->horizontalScrollBar()->maximum())};
    };
    QVERIFY2(
        frame(area) == frame(freshArea), qPrintable(describe(step, frame(area), frame(freshArea))));

    const QList<RoomWidget *> freshPanels = freshArea->widget()->findChildren<RoomWidget *>();
    QCOMPARE(freshPanels.size(), panels.size());
    const QRect view(-area->widget()->pos(), area->viewport()->size());
    for (int i = 0; i < panels.size(); ++i) {
        if (!panels.at(i)->geometry().intersects(view))
            continue;
        QCOMPARE(panels.at(i)->geometry(), freshPanels.at(i)->geometry());
        const QStringList shown = layoutOf(panels.at(i));
        const QStringList expected = layoutOf(freshPanels.at(i));
        QVERIFY2(shown == expected, qPrintable(describe(step, shown, expected)));
    }
}

void tst_Rendering::windowShowsWhatAFreshPanelShows()
{
    // Declared before the window, which must go first.
    WorkingDirectory dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeRoomFile(generatedRooms(60)));

    {
        MainWindow window;
        QVERIFY(showWithoutTimer(window, QSize(858, 736)));

        auto *area = window.findChild<QScrollArea *>();
        QVERIFY(area);
        QScrollBar *bar = area->verticalScrollBar();
        const auto tick = [&window](int count) {
            for (int i = 0; i < count; ++i) {
                QVERIFY(QMetaObject::invokeMethod(&window, "onTimerTick", Qt::DirectConnection));
                QCoreApplication::processEvents();
            }
        };

        const std::function<void()> steps[] = {
            [] {},
            [&] { tick(3); },
            [&] { bar->setValue(bar->maximum() / 2); },
            [&] { tick(4); },
            [&] { bar->setValue(bar->maximum()); },
            [&] { tick(5); },
            [&] { window.resize(window.width() - 250, window.height() + 300); },
            [&] { tick(3); },
            [&] { bar->setValue(bar->maximum() / 3); },
            [&] { tick(6); },
            [&] { bar->setValue(0); },
            [&] { tick(2); },
            // Taller at the top: only the range of the scroll bar changes.
            [&] { window.resize(window.width() + 400, window.height() + 300); },
            [&] { tick(4); },
            [&] { window.resize(window.width(), window.height() - 700); },
            [&] { tick(1); },
        };
        int index = 0;
        for (const std::function<void()> &step : steps) {
            step();
            if (QTest::currentTestFailed())
                return;
            // Before the first tick the readings are as the file has them.
            checkWindow(window,
                QStringLiteral("step %1, scrolled to %2 of %3, window %4x%5")
                    .arg(index)
                    .arg(bar->value())
                    .arg(bar->maximum())
                    .arg(window.width())
                    .arg(window.height()),
                index > 1);
            ++index;
            if (QTest::currentTestFailed())
                return;
        }
        QVERIFY(bar->maximum() > 0);
    }
}

// A refresh repaints only the columns of a reading's number and the part of
// the bar around the ends of its old and new fill: every pixel that changes
// lies in them, for readings of every length and fills of every kind.
void tst_Rendering::panelRepaintsAllThatChanged_data()
{
    QTest::addColumn<room>("before");
    QTest::addColumn<room>("after");

    QTest::newRow("every digit of the readings")
        << roomWith(812.3, 21.5, 45, 20) << roomWith(1999.95, 38.25, 99.9999, 20);
    QTest::newRow("the longest readings in range")
        << roomWith(100, 1, 20, 20) << roomWith(100.001, 0.000123457, 20.0001, 20);
    QTest::newRow("from the longest to the shortest")
        << roomWith(1234.57, 0.000123457, 99.9999, 20) << roomWith(100, 0, 20, 20);
    QTest::newRow("an exponent in range")
        << roomWith(500, 9.99999e-05, 50, 20) << roomWith(500, 1.17549e-38, 50, 20);
    QTest::newRow("out of range and back")
        << roomWith(-1.23457e+10, 1e+20, -0.000123457, 20) << roomWith(500, 20, 50, 20);
    QTest::newRow("into out of range")
        << roomWith(500, 20, 50, 20) << roomWith(123456789, -40.0625, 1e-30, 20);
    QTest::newRow("the bar fills from empty")
        << roomWith(500, 20, 50, 0) << roomWith(500, 20, 50, 5);
    QTest::newRow("the bar fills up") << roomWith(500, 20, 50, 95) << roomWith(500, 20, 50, 100);
    QTest::newRow("the bar leaves full") << roomWith(500, 20, 50, 100) << roomWith(500, 20, 50, 90);
    QTest::newRow("the bar empties") << roomWith(500, 20, 50, 5) << roomWith(500, 20, 50, 0);
    QTest::newRow("the bar grows") << roomWith(500, 20, 50, 50) << roomWith(500, 20, 50, 55);
    QTest::newRow("the bar shrinks") << roomWith(500, 20, 50, 55) << roomWith(500, 20, 50, 40);
    QTest::newRow("the bar from none to full")
        << roomWith(500, 20, 50, 150) << roomWith(500, 20, 50, 100);
    QTest::newRow("below the range to empty")
        << roomWith(500, 20, 50, -5) << roomWith(500, 20, 50, 0);
    QTest::newRow("all at once") << roomWith(99.9, 9.9, 99.9, 10) << roomWith(1000, 10, 100, 100);
}

void tst_Rendering::panelRepaintsAllThatChanged()
{
    QFETCH(room, before);
    QFETCH(room, after);

    // Not laid out by the window: a window with a layout passes its size
    // limits on to the platform.
    QWidget window;
    window.resize(700, 140);
    auto *panel = new RoomWidget(before, &window);
    panel->setGeometry(10, 10, 680, 120);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(differenceFromFreshDrawing(window), QString());

    panel->updateDisplay(after);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(differenceFromFreshDrawing(window), QString());
}

QTEST_MAIN(tst_Rendering)
#include "testrooms.h"
#include "tst_rendering.moc"
