/*
 * Puts an OverviewModel on top of a RoomsModel and checks which cells it reports as changed, what
 * its cells say and which rooms a search text finds. The rooms are filled first and the overview
 * built on them; where signals are checked, the spies come next and only then do the rooms change,
 * so the set-up is never counted. Tests that need exact readings use the Live tick mode, because
 * the default simulation moves them at random.
 */
#include "overviewmodel.h"
#include "roomsmodel.h"
#include "testrooms.h"
#include "testrules.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using TestSupport::roomAsRead;

namespace {

// A live model of count rooms, their readings as the sensors set them: no
// random step moves them behind a test's back.
struct LiveRooms
{
    // Row i starts at 500 + 10 * i ppm, so row 3, which the change tests pick, reads 530 ppm, 21
    // °C and 40 dB with its fan at 50 %. Expected values further down rest on these numbers.
    explicit LiveRooms(int count)
    {
        QVector<room> list;
        for (int i = 0; i < count; ++i)
            list.append(roomAsRead(QStringLiteral("Aula %1").arg(i), 500 + 10 * i, 21, 40, 50));
        // The states come after the reset because setReadingsStatus() addresses a room by its row,
        // which has to exist by then.
        rooms.setTickMode(RoomsModel::TickMode::Live);
        rooms.resetRooms(list);
        for (int row = 0; row < count; ++row)
            rooms.setReadingsStatus(row, ReadingsStatus::all(ReadingState::Measured));
    }

    RoomsModel rooms;
};

// The corners of one dataChanged range with both ends included: a single cell has equal first and
// last values.
struct Cells
{
    int firstRow;
    int lastRow;
    int firstColumn;
    int lastColumn;
};

Cells cellsOf(const QList<QVariant> &signal)
{
    const auto topLeft = signal.at(0).value<QModelIndex>();
    const auto bottomRight = signal.at(1).value<QModelIndex>();
    return {topLeft.row(), bottomRight.row(), topLeft.column(), bottomRight.column()};
}

} // namespace

// QTest keeps data columns in a QVariant, so addColumn() and QFETCH() need these types known to
// the metatype system.
Q_DECLARE_METATYPE(std::function<void(RoomsModel &)>)
Q_DECLARE_METATYPE(ReadingsStatus)

// The overview's table over the rooms model: the cells it says changed, and
// a model Qt's own tester finds sound through every change the rooms go through.
class TestOverviewModel : public QObject
{
    Q_OBJECT

private slots:
    void soundThroughEveryChange();
    void tellsOnlyTheCellsThatChanged_data();
    void tellsOnlyTheCellsThatChanged();
    void tickTellsTheChangedRangeAndNeverResets();
    void showsWhatItLastTold();
    void cellsSay_data();
    void cellsSay();
    void matchesNameOrTopic();
};

// The rooms stay in the default mode, so the ticks really move readings. The tester checks counts,
// indexes and row announcements as the signals arrive, and in QtTest mode a broken rule fails the
// running test.
void TestOverviewModel::soundThroughEveryChange()
{
    RoomsModel rooms;
    rooms.resetRooms({roomAsRead(QStringLiteral("Aula 1A"), 700, 21, 40),
        roomAsRead(QStringLiteral("Biblioteca"), 1200, 23, 30)});
    OverviewModel overview(&rooms);
    QAbstractItemModelTester tester(&overview, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(overview.rowCount(), 2);
    QCOMPARE(overview.columnCount(), int(OverviewModel::ColumnCount));

    for (int i = 0; i < 20; ++i)
        rooms.tick();
    rooms.appendRoom(roomAsRead(QStringLiteral("Gimnasio"), 900, 19, 60));
    QCOMPARE(overview.rowCount(), 3);
    QCOMPARE(overview.index(2, OverviewModel::RoomColumn).data().toString(), QStringLiteral("Gimnasio"));
    rooms.replaceRoom(0, roomAsRead(QStringLiteral("Aula 1B"), 700, 21, 40));
    QCOMPARE(overview.index(0, OverviewModel::RoomColumn).data().toString(), QStringLiteral("Aula 1B"));
    QCOMPARE(overview.index(0, OverviewModel::TopicColumn).data().toString(), QStringLiteral("aula_1b"));
    // With Biblioteca gone from row 1, Gimnasio moves up from row 2 to take its place.
    rooms.removeRoom(1);
    QCOMPARE(overview.rowCount(), 2);
    QCOMPARE(overview.index(1, OverviewModel::RoomColumn).data().toString(), QStringLiteral("Gimnasio"));
    rooms.tick();
    rooms.resetRooms({});
    QCOMPARE(overview.rowCount(), 0);
    rooms.tick();
}

void TestOverviewModel::tellsOnlyTheCellsThatChanged_data()
{
    using Change = std::function<void(RoomsModel &)>;
    QTest::addColumn<Change>("change");
    // -1: no signal at all.
    QTest::addColumn<int>("firstColumn");
    QTest::addColumn<int>("lastColumn");

    QTest::newRow("a CO2 reading") << Change([](RoomsModel &m) { m.setReadings(3, 900, 21, 40); })
                                   << int(OverviewModel::Co2Column) << int(OverviewModel::Co2Column);
    QTest::newRow("a temperature by a tenth")
        << Change([](RoomsModel &m) { m.setReadings(3, 530, 21.1f, 40); })
        << int(OverviewModel::TemperatureColumn) << int(OverviewModel::TemperatureColumn);
    // 530.2 still shows as 530, 21.01 as 21.0 and 40.3 as 40. No text changes, nor does the CO2
    // band, so nothing may be told.
    QTest::newRow("less than the shown digits") << Change([](RoomsModel &m) {
        m.setReadings(3, 530.2f, 21.01f, 40.3f);
    }) << -1 << -1;
    QTest::newRow("the fan") << Change([](RoomsModel &m) { m.setFanPercent(3, 70); })
                             << int(OverviewModel::FanColumn) << int(OverviewModel::FanColumn);
    // A new state changes the reading cells as well as the state cell, and one dataChanged carries
    // one rectangle, so the range runs from the CO2 column to the state column.
    QTest::newRow("the readings' state") << Change([](RoomsModel &m) {
        m.setReadingsStatus(3, ReadingsStatus::all(ReadingState::Stale, QStringLiteral("vieja")));
    }) << int(OverviewModel::Co2Column) << int(OverviewModel::StateColumn);
    QTest::newRow("the last command") << Change([](RoomsModel &m) {
        m.setFanNote(3, QStringLiteral("Última orden: 70 % a las 10:00:00"));
    }) << int(OverviewModel::CommandColumn) << int(OverviewModel::CommandColumn);
    QTest::newRow("a rename: the whole row") << Change([](RoomsModel &m) {
        room renamed = m.at(3);
        renamed.setName(QStringLiteral("Aula nueva"));
        m.replaceRoom(3, renamed);
    }) << 0 << int(OverviewModel::ColumnCount) - 1;
}

void TestOverviewModel::tellsOnlyTheCellsThatChanged()
{
    QFETCH(std::function<void(RoomsModel &)>, change);
    QFETCH(int, firstColumn);
    QFETCH(int, lastColumn);

    // No refresh interval is set and no event loop runs, so the signal has to come before change()
    // returns.
    LiveRooms live(8);
    OverviewModel overview(&live.rooms);
    QSignalSpy changed(&overview, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&overview, &QAbstractItemModel::modelReset);
    change(live.rooms);
    QCOMPARE(reset.count(), 0);
    // Silence is the expected result here, and the return keeps first() below from reading an
    // empty list.
    if (firstColumn < 0) {
        QCOMPARE(changed.count(), 0);
        return;
    }
    QCOMPARE(changed.count(), 1);
    const Cells cells = cellsOf(changed.first());
    QCOMPARE(cells.firstRow, 3);
    QCOMPARE(cells.lastRow, 3);
    QCOMPARE(cells.firstColumn, firstColumn);
    QCOMPARE(cells.lastColumn, lastColumn);
}

void TestOverviewModel::tickTellsTheChangedRangeAndNeverResets()
{
    LiveRooms live(10);
    // Rooms 2 to 4 have a rule that raises their fan on every tick.
    for (int row = 2; row <= 4; ++row) {
        // The rule goes into a copy and reaches the model only through replaceRoom(). This happens
        // before the overview exists, so its first picture already includes the changed rooms.
        room raised = live.rooms.at(row);
        raised.addRule(TestSupport::alwaysActive(rule(0, 100, -100, 1000, QTime(), QTime())));
        live.rooms.replaceRoom(row, raised);
    }
    OverviewModel overview(&live.rooms);
    QSignalSpy changed(&overview, &QAbstractItemModel::dataChanged);
    QSignalSpy reset(&overview, &QAbstractItemModel::modelReset);
    QSignalSpy layout(&overview, &QAbstractItemModel::layoutChanged);

    // The rooms model tells the tick over all ten rows; only the fans of
    // 2 to 4 moved.
    live.rooms.tick();
    QCOMPARE(changed.count(), 1);
    const Cells cells = cellsOf(changed.first());
    QCOMPARE(cells.firstRow, 2);
    QCOMPARE(cells.lastRow, 4);
    QCOMPARE(cells.firstColumn, int(OverviewModel::FanColumn));
    QCOMPARE(cells.lastColumn, int(OverviewModel::FanColumn));
    // One tick lifts the fan from 50 to 55 %. The space before the sign is a no-break one, and the
    // comparison is exact.
    QCOMPARE(overview.index(3, OverviewModel::FanColumn).data().toString(), QStringLiteral("55\u00a0%"));

    // The fans at their end stop: a tick that changes nothing tells nothing.
    for (int i = 0; i < 20; ++i)
        live.rooms.tick();
    // At 5 points a tick, 55 needs nine more ticks to reach 100, so twenty are plenty. The signals
    // of that climb are dropped before the tick that counts.
    changed.clear();
    live.rooms.tick();
    QCOMPARE(changed.count(), 0);
    QCOMPARE(reset.count(), 0);
    QCOMPARE(layout.count(), 0);
}

// With an interval set, changes wait for the refresh or a flush(), and data() goes on answering
// with what was last told. Text and sort value hold at 530 together, so a row never shows a number
// that disagrees with its place in the order.
void TestOverviewModel::showsWhatItLastTold()
{
    LiveRooms live(8);
    OverviewModel overview(&live.rooms);
    // A minute is far longer than the test runs, which leaves flush() as the only way out for a
    // change.
    overview.setRefreshInterval(60 * 1000);
    QSignalSpy changed(&overview, &QAbstractItemModel::dataChanged);
    const QModelIndex co2 = overview.index(3, OverviewModel::Co2Column);

    // A repaint before the refresh shows what the rows were sorted by.
    live.rooms.setReadings(3, 1900, 21, 40);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(co2.data().toString(), QStringLiteral("530\u00a0ppm · Buena"));
    QCOMPARE(co2.data(OverviewModel::SortRole).toDouble(), 530.0);
    overview.flush();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(co2.data().toString(), QStringLiteral("1900\u00a0ppm · Mala"));

    // 800 ppm is good, 800.4 is not: the band moves with no digit moving.
    live.rooms.setReadings(3, 800, 21, 40);
    overview.flush();
    // The step from 1900 to 800 was told by the flush above and is dropped here, so the count
    // below belongs to 800.4 alone.
    changed.clear();
    live.rooms.setReadings(3, 800.4f, 21, 40);
    overview.flush();
    QCOMPARE(changed.count(), 1);
    QCOMPARE(co2.data().toString(), QStringLiteral("800\u00a0ppm · Moderada"));
}

// Every row looks at the same room, with 1200 ppm, 21.5 °C, 41 dB and the fan at 30 %; only the
// readings' state and the column differ. An empty toolTip means the cell must have none.
void TestOverviewModel::cellsSay_data()
{
    QTest::addColumn<ReadingsStatus>("status");
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("toolTip");

    const ReadingsStatus measured = ReadingsStatus::all(ReadingState::Measured);
    QTest::newRow("CO2 with its band named")
        << measured << int(OverviewModel::Co2Column) << QStringLiteral("1200\u00a0ppm · Deficiente")
        << QStringLiteral("Aire: Deficiente (más de 1000 y hasta 1400 ppm)");
    QTest::newRow("temperature") << measured << int(OverviewModel::TemperatureColumn)
                                 << QStringLiteral("21.5\u00a0°C") << QString();
    QTest::newRow("noise") << measured << int(OverviewModel::NoiseColumn) << QStringLiteral("41\u00a0dB")
                           << QString();
    QTest::newRow("measured") << measured << int(OverviewModel::StateColumn) << QStringLiteral("medida")
                              << QString();
    QTest::newRow("simulated") << ReadingsStatus() << int(OverviewModel::StateColumn)
                               << QStringLiteral("simulada")
                               << QStringLiteral("Simulación: lecturas inventadas");
    const ReadingsStatus old = ReadingsStatus::all(ReadingState::Stale, QStringLiteral("Lecturas antiguas"));
    // An old reading hides its number: the cell shows a dash and the state, and the tool tip gives
    // the reason passed to all().
    QTest::newRow("old CO2: no band") << old << int(OverviewModel::Co2Column) << QStringLiteral("— antigua")
                                      << QStringLiteral("Lecturas antiguas");
    QTest::newRow("old readings") << old << int(OverviewModel::StateColumn) << QStringLiteral("antigua")
                                  << QStringLiteral("Lecturas antiguas");
    QTest::newRow("broker lost")
        << ReadingsStatus::all(ReadingState::Disconnected) << int(OverviewModel::StateColumn)
        << QStringLiteral("desconectado") << QString();
    QTest::newRow("no readings yet")
        << ReadingsStatus::all(ReadingState::NoReadingYet) << int(OverviewModel::StateColumn)
        << QStringLiteral("sin lecturas") << QString();
    QTest::newRow("the fan, and what decides it")
        << measured << int(OverviewModel::FanColumn) << QStringLiteral("30\u00a0%")
        << QStringLiteral("sin reglas: el ventilador no se mueve");
    // The id is the name in lower case, with underscores for spaces and the accent dropped.
    QTest::newRow("the topic id") << measured << int(OverviewModel::TopicColumn)
                                  << QStringLiteral("laboratorio_de_quimica") << QString();
}

void TestOverviewModel::cellsSay()
{
    QFETCH(ReadingsStatus, status);
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(QString, toolTip);

    RoomsModel rooms;
    rooms.setTickMode(RoomsModel::TickMode::Live);
    rooms.resetRooms({roomAsRead(QStringLiteral("Laboratorio de Química"), 1200, 21.5, 41, 30)});
    // Set before the overview is built, so its first picture has the state and no refresh is
    // needed.
    rooms.setReadingsStatus(0, status);
    OverviewModel overview(&rooms);
    const QModelIndex cell = overview.index(0, column);
    QCOMPARE(cell.data().toString(), text);
    QCOMPARE(cell.data(Qt::ToolTipRole).toString(), toolTip);
}

void TestOverviewModel::matchesNameOrTopic()
{
    RoomsModel rooms;
    rooms.resetRooms({roomAsRead(QStringLiteral("Laboratorio de Química"), 500, 21, 40),
        roomAsRead(QStringLiteral("Aula 1A"), 500, 21, 40)});
    OverviewModel overview(&rooms);
    // The accent is found only in the name and the underscore only in the topic id,
    // laboratorio_de_quimica, so the first check can pass only by name and the second only by
    // topic.
    QVERIFY(overview.matches(0, QStringLiteral("química")));
    QVERIFY(overview.matches(0, QStringLiteral("de_quim")));
    QVERIFY(!overview.matches(1, QStringLiteral("química")));
    QVERIFY(overview.matches(1, QStringLiteral("AULA")));
}

// The test class is defined in this source, so its moc output is included below; without it the
// meta-object that lists the test slots would be missing at link time.
QTEST_MAIN(TestOverviewModel)
#include "tst_overviewmodel.moc"
