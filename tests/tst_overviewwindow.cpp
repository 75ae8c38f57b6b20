#include "overviewmodel.h"
#include "overviewwindow.h"
#include "roomsmodel.h"
#include "testrooms.h"
#include "testwidgets.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>

#include <memory>

using TestSupport::roomAsRead;

namespace {

// Names that sort differently from the readings, and some that a filter keeps.
QVector<room> schoolRooms(int count)
{
    QVector<room> list;
    for (int i = 0; i < count; ++i) {
        const QString name = i % 3 == 0
            ? QStringLiteral("Laboratorio de Ciencias Naturales y Tecnología %1").arg(i)
            : QStringLiteral("Aula %1").arg(i);
        // The remainder keeps readings between 400 and 1899 ppm and makes them jump with i: 400,
        // 819, 1238, 1657, then 576. As 7919 and 1500 share no factor, no two rooms in lists this
        // short start equal.
        list.append(roomAsRead(name, 400 + (i * 7919) % 1500, 21, 40, 50));
    }
    return list;
}

// Whether each row's cell of the column is in order after the one above it.
bool sortedBy(const QSortFilterProxyModel &rows, int column, Qt::SortOrder order)
{
    for (int row = 1; row < rows.rowCount(); ++row) {
        const QVariant above = rows.index(row - 1, column).data(OverviewModel::SortRole);
        const QVariant below = rows.index(row, column).data(OverviewModel::SortRole);
        // Names sort as the locale does, numbers as numbers.
        const int comparison = above.typeId() == QMetaType::QString
            ? QString::localeAwareCompare(above.toString(), below.toString())
            : (above.toDouble() < below.toDouble() ? -1 : above.toDouble() > below.toDouble() ? 1 : 0);
        // The sign flips for a descending order. Only a pair strictly out of order fails, so equal
        // neighbours pass either way.
        if (comparison * (order == Qt::AscendingOrder ? 1 : -1) > 0)
            return false;
    }
    return true;
}

// The key stays with a room while its row moves, which is why tests compare it and not row
// numbers. -1 means that no row, or more than one, is selected.
qint64 selectedKey(const OverviewWindow &overview)
{
    const QModelIndexList rows = overview.table()->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.first().data(OverviewModel::KeyRole).toLongLong() : -1;
}

// The overview of count of the school's rooms, made over them and shown.
struct ShownOverview
{
    RoomsModel rooms;
    std::unique_ptr<OverviewWindow> window;

    explicit ShownOverview(int count)
    {
        rooms.resetRooms(schoolRooms(count));
        window = std::make_unique<OverviewWindow>(&rooms, nullptr);
        TestSupport::expectShowWarnings();
        window->show();
    }
};

} // namespace

// The "Resumen" window: its order, its filter and its selection through the
// ticks, and what a person does in it with the keyboard alone.
class TestOverviewWindow : public QObject
{
    Q_OBJECT

private slots:
    void worstAirFirst();
    void sortAndSelectionHoldThroughTicks_data();
    void sortAndSelectionHoldThroughTicks();
    void filterHoldsThroughTicks();
    void refreshedOnceAnIntervalWhileShown();
    void roomAskedFor_data();
    void roomAskedFor();
    void keyboardAlone();
    void alarmsShownSortedAndAcknowledged();
};

void TestOverviewWindow::worstAirFirst()
{
    RoomsModel rooms;
    rooms.setTickMode(RoomsModel::TickMode::Live);
    rooms.resetRooms({roomAsRead(QStringLiteral("Aula 1"), 500, 21, 40),
        roomAsRead(QStringLiteral("Aula 2"), 1500, 21, 40),
        roomAsRead(QStringLiteral("Aula 3"), 3000, 21, 40),
        roomAsRead(QStringLiteral("Aula 4"), 900, 21, 40)});
    for (int row = 0; row < 4; ++row)
        rooms.setReadingsStatus(row, ReadingsStatus::all(ReadingState::Measured));
    // An unknown reading is no good air: it goes after every known one.
    rooms.setReadingsStatus(2, ReadingsStatus::all(ReadingState::Stale));
    // Never shown in this test, so the window has to be sorted as soon as it is built. It is also
    // why the last check asks isHidden(): isVisible() is false for any child of a window that is
    // not shown.
    OverviewWindow overview(&rooms, nullptr);
    const QSortFilterProxyModel &rows = *overview.shownRows();
    QStringList names;
    for (int row = 0; row < rows.rowCount(); ++row)
        names.append(rows.index(row, OverviewModel::RoomColumn).data().toString());
    // 1500, 900 and 500 ppm in falling order, then Aula 3, whose 3000 would lead if it were not
    // stale.
    QCOMPARE(names, (QStringList {"Aula 2", "Aula 4", "Aula 1", "Aula 3"}));
    QCOMPARE(overview.findChild<QLabel *>(QStringLiteral("overviewCount"))->text(), QStringLiteral("4 salas"));
    // Live readings: no word of a simulation.
    QVERIFY(overview.findChild<QLabel *>(QStringLiteral("overviewMode"))->isHidden());
}

void TestOverviewWindow::sortAndSelectionHoldThroughTicks_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<Qt::SortOrder>("order");

    QTest::newRow("worst air first, as it opens") << int(OverviewModel::Co2Column) << Qt::DescendingOrder;
    QTest::newRow("by name") << int(OverviewModel::RoomColumn) << Qt::AscendingOrder;
    QTest::newRow("by temperature, the coldest first")
        << int(OverviewModel::TemperatureColumn) << Qt::AscendingOrder;
    // All fans start at 50 %, so this case begins with nothing but ties and asks whether the
    // selected room keeps its selection among equals.
    QTest::newRow("by fan") << int(OverviewModel::FanColumn) << Qt::DescendingOrder;
}

void TestOverviewWindow::sortAndSelectionHoldThroughTicks()
{
    QFETCH(int, column);
    QFETCH(Qt::SortOrder, order);

    ShownOverview shown(60);
    RoomsModel &rooms = shown.rooms;
    OverviewWindow &overview = *shown.window;
    QAbstractItemModelTester tester(overview.shownRows(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    overview.table()->sortByColumn(column, order);
    QTableView *table = overview.table();
    table->selectRow(7);
    const qint64 chosen = selectedKey(overview);
    QVERIFY(chosen > 0);
    QSignalSpy reset(overview.shownRows(), &QAbstractItemModel::modelReset);

    // The simulation's random steps reorder the rows as they go.
    for (int i = 0; i < 50; ++i) {
        rooms.tick();
        // As the refresh's timer does, every two seconds.
        overview.tableModel()->flush();
        QVERIFY2(sortedBy(*overview.shownRows(), column, order), qPrintable(QString::number(i)));
        QCOMPARE(selectedKey(overview), chosen);
    }
    QCOMPARE(table->currentIndex().data(OverviewModel::KeyRole).toLongLong(), chosen);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(overview.shownRows()->rowCount(), 60);
}

void TestOverviewWindow::filterHoldsThroughTicks()
{
    ShownOverview shown(30);
    RoomsModel &rooms = shown.rooms;
    OverviewWindow &overview = *shown.window;
    overview.filter()->setText(QStringLiteral("laboratorio"));
    const QSortFilterProxyModel &rows = *overview.shownRows();
    QCOMPARE(rows.rowCount(), 10);
    QCOMPARE(overview.findChild<QLabel *>(QStringLiteral("overviewCount"))->text(),
        QStringLiteral("10 de 30 salas"));
    for (int i = 0; i < 30; ++i) {
        rooms.tick();
        overview.tableModel()->flush();
    }
    QCOMPARE(rows.rowCount(), 10);
    for (int row = 0; row < rows.rowCount(); ++row)
        QVERIFY(rows.index(row, 0).data().toString().startsWith(QStringLiteral("Laboratorio")));
    QVERIFY(sortedBy(rows, OverviewModel::Co2Column, Qt::DescendingOrder));

    // By topic id too, and a room added that matches shows up.
    overview.filter()->setText(QStringLiteral("aula_1"));
    // aula_1, aula_10, aula_11, aula_13, aula_14, aula_16, aula_17, aula_19
    QCOMPARE(rows.rowCount(), 8);
    rooms.appendRoom(roomAsRead(QStringLiteral("Aula 100"), 800, 21, 40));
    QCOMPARE(rows.rowCount(), 9);
    overview.filter()->clear();
    QCOMPARE(rows.rowCount(), 31);
}

void TestOverviewWindow::refreshedOnceAnIntervalWhileShown()
{
    ShownOverview shown(20);
    RoomsModel &rooms = shown.rooms;
    OverviewWindow &overview = *shown.window;
    QVERIFY(QTest::qWaitForWindowExposed(&overview));
    QSignalSpy changed(overview.tableModel(), &QAbstractItemModel::dataChanged);

    // Ticks within the refresh's two seconds are told together, once.
    for (int i = 0; i < 5; ++i)
        rooms.tick();
    QCOMPARE(changed.count(), 0);
    QVERIFY(changed.wait(4000));
    QCOMPARE(changed.count(), 1);

    // Closed, it tells nothing however long the rooms tick...
    overview.close();
    changed.clear();
    rooms.tick();
    QVERIFY(!changed.wait(2500));
    // ...and opened again it catches up at once, sorted as before.
    overview.show();
    QCOMPARE(changed.count(), 1);
    QVERIFY(sortedBy(*overview.shownRows(), OverviewModel::Co2Column, Qt::DescendingOrder));
}

void TestOverviewWindow::roomAskedFor_data()
{
    QTest::addColumn<bool>("byEnter");

    QTest::newRow("Enter") << true;
    QTest::newRow("a double click") << false;
}

void TestOverviewWindow::roomAskedFor()
{
    QFETCH(bool, byEnter);

    ShownOverview shown(12);
    RoomsModel &rooms = shown.rooms;
    OverviewWindow &overview = *shown.window;
    QVERIFY(QTest::qWaitForWindowExposed(&overview));
    QTableView *table = overview.table();
    table->setFocus();
    table->selectRow(4);
    const QModelIndex chosen = overview.shownRows()->mapToSource(table->currentIndex());
    QSignalSpy asked(&overview, &OverviewWindow::roomActivated);
    if (byEnter) {
        QTest::keyClick(table, Qt::Key_Return);
    } else {
        // As a mouse does it: a click, then the second press that makes it double.
        const QPoint cell = table->visualRect(table->currentIndex()).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);
    }
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.first().at(0).toInt(), chosen.row());
    QCOMPARE(asked.first().at(1).value<RoomKey>(), rooms.keyAt(chosen.row()));
}

void TestOverviewWindow::keyboardAlone()
{
    ShownOverview shown(12);
    RoomsModel &rooms = shown.rooms;
    OverviewWindow &overview = *shown.window;
    QVERIFY(QTest::qWaitForWindowActive(&overview));
    QTableView *table = overview.table();
    QCOMPARE(QApplication::focusWidget(), table);

    // Ctrl+F to the filter, a few letters, Down into the rows, Enter.
    QTest::keySequence(&overview, QKeySequence::Find);
    QCOMPARE(QApplication::focusWidget(), overview.filter());
    QTest::keyClicks(overview.filter(), QStringLiteral("aula 1"));
    QCOMPARE(overview.shownRows()->rowCount(), 3); // Aula 1, Aula 10, Aula 11
    QTest::keyClick(overview.filter(), Qt::Key_Down);
    QCOMPARE(QApplication::focusWidget(), table);
    QVERIFY(table->currentIndex().isValid());
    QTest::keyClick(table, Qt::Key_Down);
    QCOMPARE(table->currentIndex().row(), 1);
    QSignalSpy asked(&overview, &OverviewWindow::roomActivated);
    QTest::keyClick(table, Qt::Key_Enter);
    QCOMPARE(asked.count(), 1);
    QVERIFY(rooms.at(asked.first().at(0).toInt()).getName().startsWith(QStringLiteral("Aula 1")));

    // Escape closes it, Tab goes back to the filter first.
    QTest::keyClick(table, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), overview.filter());
    QTest::keyClick(overview.filter(), Qt::Key_Escape);
    QVERIFY(!overview.isVisible());
}

// The alarm column where alarms run (live mode): the standing ones first
// when sorted by it, bold until acknowledged, and Ctrl+K on the row
// acknowledges one; a simulation has no such column.
void TestOverviewWindow::alarmsShownSortedAndAcknowledged()
{
    {
        RoomsModel simulated;
        simulated.resetRooms(schoolRooms(3));
        OverviewWindow overview(&simulated, nullptr);
        QVERIFY(overview.table()->isColumnHidden(OverviewModel::AlarmColumn));
    }

    // Declared before the rooms, so destroyed after them: both clock functions below hold it by
    // reference and are used on later ticks.
    qint64 nowMs = 0;
    RoomsModel rooms;
    rooms.setTickMode(RoomsModel::TickMode::Live);
    rooms.resetRooms({roomAsRead(QStringLiteral("Aula 1"), 600, 21, 40),
        roomAsRead(QStringLiteral("Aula 2"), 1600, 21, 40),
        roomAsRead(QStringLiteral("Aula 3"), 700, 21, 40)});
    rooms.setAlarmSettings(Co2AlarmSettings());
    rooms.setAlarmClock([&nowMs] { return nowMs; },
        [&nowMs] { return QDateTime::currentDateTimeUtc().addMSecs(nowMs); });
    for (int row = 0; row < 3; ++row)
        rooms.setReadingsStatus(row, ReadingsStatus::all(ReadingState::Measured));
    OverviewWindow overview(&rooms, nullptr);
    QVERIFY(!overview.table()->isColumnHidden(OverviewModel::AlarmColumn));
    TestSupport::expectShowWarnings();
    overview.show();
    QVERIFY(QTest::qWaitForWindowActive(&overview));
    // Five minutes pass between the two ticks on the test's clock, with no real waiting, and by
    // then Aula 2 at 1600 ppm is in alarm.
    for (const qint64 at : {qint64(0), qint64(300 * 1000)}) {
        nowMs = at;
        rooms.tick();
    }
    QVERIFY(rooms.alarm(1).isOn());
    overview.tableModel()->flush();

    QSortFilterProxyModel &rows = *overview.shownRows();
    overview.table()->sortByColumn(OverviewModel::AlarmColumn, Qt::DescendingOrder);
    const QModelIndex first = rows.index(0, OverviewModel::AlarmColumn);
    QCOMPARE(rows.index(0, OverviewModel::RoomColumn).data().toString(), QStringLiteral("Aula 2"));
    QVERIFY2(first.data().toString().startsWith(QStringLiteral("desde las ")), qPrintable(first.data().toString()));
    QVERIFY(first.data(Qt::FontRole).value<QFont>().bold());
    QCOMPARE(rows.index(1, OverviewModel::AlarmColumn).data().toString(), QString());

    // The current cell is in the room column on purpose: Ctrl+K goes by the row, not by the alarm
    // cell.
    overview.table()->setCurrentIndex(rows.index(0, OverviewModel::RoomColumn));
    QTest::keyClick(overview.table(), Qt::Key_K, Qt::ControlModifier);
    QVERIFY(rooms.alarmAcknowledged(1));
    // Acknowledging does not end the alarm. It stays on, and only its cell changes: a longer text,
    // no longer bold.
    QVERIFY(rooms.alarm(1).isOn());
    overview.tableModel()->flush();
    // Fetched afresh, since the flush may have sorted the rows again and a plain QModelIndex does
    // not follow such moves.
    const QModelIndex acknowledged = rows.index(0, OverviewModel::AlarmColumn);
    QVERIFY(acknowledged.data().toString().endsWith(QStringLiteral("· reconocida")));
    QVERIFY(!acknowledged.data(Qt::FontRole).value<QFont>().bold());
}

QTEST_MAIN(TestOverviewWindow)
#include "tst_overviewwindow.moc"
