#include "room.h"
#include "roomsmodel.h"
#include "rule.h"
#include "testrules.h"

#include <QAbstractItemModelTester>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace TestSupport;

namespace {

// A room whose one always-active rule raises its fan on every tick, whatever
// the simulation does to its readings: no CO2 reading is at or below -1.
room raisingRoom(const QString &name, int fan = 0)
{
    room r(name);
    r.setReadings(800, 22, 50);
    r.forceAdjust(fan);
    r.addRule(alwaysActive(rule(-1, 100, -100, 1000, QTime(), QTime())));
    return r;
}

QVector<room> raisingRooms(int count)
{
    QVector<room> rooms;
    for (int i = 0; i < count; ++i)
        rooms.append(raisingRoom(QStringLiteral("Sala %1").arg(i)));
    return rooms;
}

QVector<RoomKey> keysOf(const RoomsModel &model)
{
    QVector<RoomKey> keys;
    for (int row = 0; row < model.size(); ++row)
        keys.append(model.keyAt(row));
    return keys;
}

// What a spy on dataChanged saw: first row, last row, roles.
struct Change
{
    int first;
    int last;
    QList<int> roles;
};

QVector<Change> changesOf(const QSignalSpy &spy)
{
    QVector<Change> changes;
    for (const QList<QVariant> &arguments : spy) {
        changes.append({arguments.at(0).toModelIndex().row(), arguments.at(1).toModelIndex().row(),
            arguments.at(2).value<QList<int>>()});
    }
    return changes;
}

// The model, held to the item-model contract through everything a test does to it.
struct TestedModel
{
    TestedModel()
        : tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest)
    {
    }

    RoomsModel model;
    QAbstractItemModelTester tester;
};

} // namespace

class tst_RoomsModel : public QObject
{
    Q_OBJECT

private slots:
    void keysStayWithTheirRooms();
    void listChangesAreToldWithRowAndKey();
    void replacingTellsARenameOnlyForANewName_data();
    void replacingTellsARenameOnlyForANewName();
    void settersTellTheirRow();
    void simulatedTickStepsAndRunsRules();
    void liveTickRunsOnlyRulesNotHeld();
    void liveTickKeepsWhatMovedEachFan();
    void liveRoomsKnowNothingUntilTold();
    void tickIsToldOnceOverTheWholeList();
    void workBetweenRoomsRunsInsideTheTick_data();
    void workBetweenRoomsRunsInsideTheTick();
    void workNeverRunsWithinItself();
    void rolesGiveWhatTheRoomsHold();
};

void tst_RoomsModel::keysStayWithTheirRooms()
{
    TestedModel tested;
    RoomsModel &model = tested.model;
    model.resetRooms(raisingRooms(3));
    const QVector<RoomKey> first = keysOf(model);
    for (const RoomKey key : first)
        QVERIFY(key.isValid());
    QCOMPARE(QSet<RoomKey>(first.begin(), first.end()).size(), 3);

    // A key follows its room as the rows before it go, and through a rename.
    model.removeRoom(0);
    QCOMPARE(model.rowOf(first.at(0)), -1);
    QCOMPARE(model.rowOf(first.at(1)), 0);
    QCOMPARE(model.rowOf(first.at(2)), 1);
    room renamed = model.at(1);
    renamed.setName(QStringLiteral("Otra"));
    model.replaceRoom(1, renamed);
    QCOMPARE(model.keyAt(1), first.at(2));

    // A room that comes later, even under a removed room's name, gets a key
    // no room has had.
    const RoomKey added = model.appendRoom(raisingRoom(QStringLiteral("Sala 0")));
    QVERIFY(!first.contains(added));
    QCOMPARE(model.rowOf(added), 2);
    model.resetRooms(raisingRooms(3));
    for (const RoomKey key : keysOf(model)) {
        QVERIFY(!first.contains(key));
        QVERIFY(key != added);
    }
    QCOMPARE(model.rowOf(RoomKey()), -1);
}

void tst_RoomsModel::listChangesAreToldWithRowAndKey()
{
    TestedModel tested;
    RoomsModel &model = tested.model;
    model.resetRooms(raisingRooms(2));
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    QSignalSpy added(&model, &RoomsModel::roomAdded);
    QSignalSpy gone(&model, &RoomsModel::roomRemoved);

    // Told once the list holds the change, so that a listener finds the room there.
    QString nameWhenAdded;
    connect(&model, &RoomsModel::roomAdded, this,
        [&](int row, RoomKey) { nameWhenAdded = model.at(row).getName(); });
    const RoomKey key = model.appendRoom(raisingRoom(QStringLiteral("Taller")));
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 2);
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.at(0).at(0).toInt(), 2);
    QCOMPARE(added.at(0).at(1).value<RoomKey>(), key);
    QCOMPARE(nameWhenAdded, QStringLiteral("Taller"));

    const RoomKey second = model.keyAt(1);
    model.removeRoom(1);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(gone.size(), 1);
    QCOMPARE(gone.at(0).at(0).toInt(), 1);
    QCOMPARE(gone.at(0).at(1).value<RoomKey>(), second);
    QCOMPARE(model.size(), 2);
    QCOMPARE(model.at(1).getName(), QStringLiteral("Taller"));

    // A row that is not there changes nothing.
    model.removeRoom(2);
    model.removeRoom(-1);
    QCOMPARE(gone.size(), 1);
    QCOMPARE(model.size(), 2);
}

void tst_RoomsModel::replacingTellsARenameOnlyForANewName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("renamed");

    QTest::newRow("rules edited, same name") << QStringLiteral("Sala 1") << false;
    QTest::newRow("new name") << QStringLiteral("Sala uno") << true;
    QTest::newRow("only the case differs") << QStringLiteral("sala 1") << true;
}

void tst_RoomsModel::replacingTellsARenameOnlyForANewName()
{
    QFETCH(QString, name);
    QFETCH(bool, renamed);

    TestedModel tested;
    RoomsModel &model = tested.model;
    model.resetRooms(raisingRooms(3));
    const RoomKey key = model.keyAt(1);
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy renames(&model, &RoomsModel::roomRenamed);

    room edited = model.at(1);
    edited.setName(name);
    edited.addRule(rule());
    model.replaceRoom(1, edited);
    QCOMPARE(model.at(1).getName(), name);
    QCOMPARE(model.at(1).getRules().size(), 2);
    QCOMPARE(model.keyAt(1), key);
    const QVector<Change> changes = changesOf(changed);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).first, 1);
    QCOMPARE(changes.at(0).last, 1);
    QCOMPARE(renames.size(), renamed ? 1 : 0);
    if (renamed) {
        QCOMPARE(renames.at(0).at(0).toInt(), 1);
        QCOMPARE(renames.at(0).at(1).value<RoomKey>(), key);
    }
}

void tst_RoomsModel::settersTellTheirRow()
{
    TestedModel tested;
    RoomsModel &model = tested.model;
    model.resetRooms(raisingRooms(3));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

    // As a sensor sent them: beyond the simulation's ranges.
    model.setReadings(2, 3000, -12.5f, 120);
    QCOMPARE(model.at(2).getCO2(), 3000.0f);
    QCOMPARE(model.at(2).getTemp(), -12.5f);
    QCOMPARE(model.at(2).getNoise(), 120.0f);
    // A fan is clamped, as the rules clamp it.
    model.setFanPercent(1, 150);
    QCOMPARE(model.at(1).getFanPercent(), 100);
    model.setFanPercent(1, -5);
    QCOMPARE(model.at(1).getFanPercent(), 0);

    // A status is told when it changes, not when it is set again.
    const ReadingsStatus old
        = ReadingsStatus::all(ReadingState::NoReadingYet, QStringLiteral("Aún no hay lecturas del sensor"));
    model.setReadingsStatus(0, old);
    model.setReadingsStatus(0, old);
    QCOMPARE(model.readingsStatus(0), old);
    model.setReadingsStatus(0, ReadingsStatus());
    QCOMPARE(model.readingsStatus(0), ReadingsStatus());

    const QVector<Change> changes = changesOf(changed);
    QCOMPARE(changes.size(), 5);
    const QList<int> readings {RoomsModel::Co2Role, RoomsModel::TemperatureRole, RoomsModel::NoiseRole};
    const QList<int> fan {RoomsModel::FanPercentRole};
    const QList<int> status {RoomsModel::ReadingsStaleRole, RoomsModel::ReadingsStaleReasonRole,
        RoomsModel::Co2StateRole, RoomsModel::TemperatureStateRole, RoomsModel::NoiseStateRole};
    const QVector<int> rows {2, 1, 1, 0, 0};
    const QVector<QList<int>> roles {readings, fan, fan, status, status};
    for (int i = 0; i < changes.size(); ++i) {
        QCOMPARE(changes.at(i).first, rows.at(i));
        QCOMPARE(changes.at(i).last, rows.at(i));
        QCOMPARE(changes.at(i).roles, roles.at(i));
    }

    // A row that is not there is left alone.
    model.setReadings(3, 1, 1, 1);
    model.setFanPercent(-1, 50);
    model.setReadingsStatus(3, old);
    model.setRulesHeld(3, true);
    QCOMPARE(changed.size(), 5);
}

void tst_RoomsModel::simulatedTickStepsAndRunsRules()
{
    TestedModel tested;
    RoomsModel &model = tested.model;
    // Out of range as the room file may give them: the first tick clamps them.
    room outOfRange = raisingRoom(QStringLiteral("Fuera de rango"), 30);
    outOfRange.setReadings(5000, -40, 0);
    model.resetRooms({outOfRange, raisingRoom(QStringLiteral("Retenida"), 30)});
    model.setRulesHeld(1, true);
    QCOMPARE(model.tickMode(), RoomsModel::TickMode::Simulated);

    for (int tick = 1; tick <= 3; ++tick) {
        model.tick();
        const room &r = model.at(0);
        QVERIFY(r.getCO2() >= 100 && r.getCO2() <= 2000);
        QVERIFY(r.getTemp() >= 0 && r.getTemp() <= 40);
        QVERIFY(r.getNoise() >= 20 && r.getNoise() <= 100);
        QCOMPARE(r.getFanPercent(), 30 + 5 * tick);
    }
    // A room whose rules are held still takes its random walk.
    QCOMPARE(model.at(1).getFanPercent(), 30);
    QVERIFY(model.at(1).getCO2() != 800.0f || model.at(1).getTemp() != 22.0f
        || model.at(1).getNoise() != 50.0f);
}

void tst_RoomsModel::liveTickRunsOnlyRulesNotHeld()
{
    TestedModel tested;
    RoomsModel &model = tested.model;
    model.resetRooms({raisingRoom(QStringLiteral("Retenida"), 30),
        raisingRoom(QStringLiteral("Libre"), 30), raisingRoom(QStringLiteral("Sin reglas"), 30)});
    room noRules(QStringLiteral("Sin reglas"));
    noRules.forceAdjust(30);
    model.replaceRoom(2, noRules);
    model.setTickMode(RoomsModel::TickMode::Live);
    model.setRulesHeld(0, true);
    model.setReadings(2, 3000, -12.5f, 120);

    for (int tick = 0; tick < 4; ++tick)
        model.tick();
    // No random walk: every reading stays as set, out of range or not.
    QCOMPARE(model.at(0).getCO2(), 800.0f);
    QCOMPARE(model.at(1).getNoise(), 50.0f);
    QCOMPARE(model.at(2).getCO2(), 3000.0f);
    QCOMPARE(model.at(2).getTemp(), -12.5f);
    QCOMPARE(model.at(0).getFanPercent(), 30);
    QCOMPARE(model.at(1).getFanPercent(), 50);
    QCOMPARE(model.at(2).getFanPercent(), 30);

    // Released, the room's rules run from the next tick.
    model.setRulesHeld(0, false);
    model.tick();
    QCOMPARE(model.at(0).getFanPercent(), 35);
    QVERIFY(!model.rulesHeld(0));
}

void tst_RoomsModel::liveTickKeepsWhatMovedEachFan()
{
    // Three rules: the first raises on CO2, the second lowers on noise, the
    // third never holds.
    const auto roomWith = [](const QString &name, float co2, float noise, int fan) {
        room r(name);
        r.setReadings(co2, 22, noise);
        r.forceAdjust(fan);
        r.addRule(alwaysActive(rule(1000, 100, -100, 1000, QTime(), QTime())));
        r.addRule(alwaysActive(rule(100000, 100, -100, 60, QTime(), QTime())));
        r.addRule(alwaysActive(rule(100000, 100, -100, 1000, QTime(), QTime())));
        return r;
    };
    TestedModel tested;
    RoomsModel &model = tested.model;
    model.setTickMode(RoomsModel::TickMode::Live);
    model.resetRooms({roomWith(QStringLiteral("Sube"), 1500, 40, 50),
        roomWith(QStringLiteral("Quieta"), 800, 40, 50),
        roomWith(QStringLiteral("Sube y baja"), 1500, 70, 50),
        roomWith(QStringLiteral("Baja"), 800, 70, 50),
        roomWith(QStringLiteral("Retenida"), 1500, 40, 50),
        roomWith(QStringLiteral("En el tope"), 1500, 40, 100)});
    for (int row = 0; row < model.size(); ++row)
        model.setReadingsStatus(row, ReadingsStatus::all(ReadingState::Measured));
    model.setRulesHeld(4, true);

    model.tick();
    // Only the fans that moved, in list order: a rule that raised and one that
    // lowered leave the fan where it was, as does a fan already at its end.
    using O = room::RuleOutcome;
    const QVector<QPair<int, QVector<O>>> expected {
        {0, {room::Raised, room::NoTestHeld, room::NoTestHeld}},
        {3, {room::NoTestHeld, room::Lowered, room::NoTestHeld}}};
    QVector<QPair<int, QVector<O>>> moves;
    for (const RoomsModel::FanMove &move : model.fanMoves()) {
        const O *outcomes = model.fanMoveOutcomes(move);
        moves.append({move.row, QVector<O>(outcomes, outcomes + move.outcomeCount)});
    }
    QCOMPARE(moves, expected);
    QCOMPARE(model.at(0).getFanPercent(), 55);
    QCOMPARE(model.at(3).getFanPercent(), 45);

    // Each tick tells its own; a change of the list forgets the last one's,
    // whose rows it moved.
    model.setRulesHeld(0, true);
    model.tick();
    QCOMPARE(model.fanMoves().size(), 1);
    QCOMPARE(model.fanMoves().first().row, 3);
    model.removeRoom(1);
    QVERIFY(model.fanMoves().isEmpty());

    // The simulation tells none.
    model.setTickMode(RoomsModel::TickMode::Simulated);
    model.tick();
    QVERIFY(model.fanMoves().isEmpty());
}

void tst_RoomsModel::tickIsToldOnceOverTheWholeList()
{
    TestedModel tested;
    RoomsModel &model = tested.model;
    QStringList order;
    connect(&model, &RoomsModel::aboutToTick, this, [&] { order.append(QStringLiteral("about")); });
    connect(&model, &QAbstractItemModel::dataChanged, this,
        [&] { order.append(QStringLiteral("changed")); });
    connect(&model, &RoomsModel::ticked, this, [&] { order.append(QStringLiteral("ticked")); });

    // Nothing changed in an empty list, but the tick is still told.
    model.tick();
    QCOMPARE(order, (QStringList {QStringLiteral("about"), QStringLiteral("ticked")}));

    model.resetRooms(raisingRooms(5));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    order.clear();
    model.tick();
    QCOMPARE(order,
        (QStringList {QStringLiteral("about"), QStringLiteral("changed"), QStringLiteral("ticked")}));
    const QVector<Change> changes = changesOf(changed);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.at(0).first, 0);
    QCOMPARE(changes.at(0).last, 4);
    QCOMPARE(changes.at(0).roles,
        (QList<int> {RoomsModel::Co2Role, RoomsModel::TemperatureRole, RoomsModel::NoiseRole,
            RoomsModel::FanPercentRole}));
}

void tst_RoomsModel::workBetweenRoomsRunsInsideTheTick_data()
{
    QTest::addColumn<int>("rooms");
    QTest::addColumn<int>("everyRooms");
    QTest::addColumn<int>("runs");

    QTest::newRow("after every second room of five") << 5 << 2 << 2;
    QTest::newRow("after every room") << 3 << 1 << 3;
    QTest::newRow("after the last room only") << 4 << 4 << 1;
    QTest::newRow("fewer rooms than the period") << 3 << 50 << 0;
    QTest::newRow("a period below one counts as one") << 2 << 0 << 2;
}

void tst_RoomsModel::workBetweenRoomsRunsInsideTheTick()
{
    QFETCH(int, rooms);
    QFETCH(int, everyRooms);
    QFETCH(int, runs);

    TestedModel tested;
    RoomsModel &model = tested.model;
    model.resetRooms(raisingRooms(rooms));
    model.setTickMode(RoomsModel::TickMode::Live);
    const int last = rooms - 1;
    // The last room's reading is set in between, before the room is reached:
    // its rules judge it in the same tick. The tick's one dataChanged tells it.
    int ran = 0;
    model.setWorkBetweenRooms(everyRooms, [&] {
        ++ran;
        model.setReadings(last, 1500 + ran, 22, 50);
    });
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.tick();
    QCOMPARE(ran, runs);
    QCOMPARE(changed.size(), 1);
    if (runs > 0)
        QCOMPARE(model.at(last).getCO2(), float(1500 + runs));

    // A view that shows every row in answer to the tick gives the work as many
    // turns again, and what the work sets is still told by the tick alone.
    const auto view = connect(&model, &QAbstractItemModel::dataChanged, this,
        [&model](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
            for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                model.roomShown(row);
        });
    ran = 0;
    model.tick();
    QCOMPARE(ran, 2 * runs);
    QCOMPARE(changed.size(), 2);
    disconnect(view);
    // Outside a tick, showing a room is no turn.
    for (int row = 0; row < rooms; ++row)
        model.roomShown(row);
    QCOMPARE(ran, 2 * runs);

    // Empty work runs nothing.
    model.setWorkBetweenRooms(everyRooms, {});
    model.tick();
    QCOMPARE(ran, 2 * runs);
}

void tst_RoomsModel::workNeverRunsWithinItself()
{
    // Work that makes a view show a room, as a status it sets does, is given
    // no turn from there.
    RoomsModel model;
    model.resetRooms(raisingRooms(2));
    int ran = 0;
    int depth = 0;
    int deepest = 0;
    model.setWorkBetweenRooms(1, [&] {
        ++ran;
        deepest = std::max(deepest, ++depth);
        model.roomShown(0);
        --depth;
    });
    model.tick();
    QCOMPARE(ran, 2);
    QCOMPARE(deepest, 1);
}

void tst_RoomsModel::liveRoomsKnowNothingUntilTold()
{
    RoomsModel model;
    model.resetRooms(raisingRooms(1));
    // The simulation's rooms are all its own.
    QCOMPARE(model.knownQuantities(0), quint8(room::AllKnown));

    // A room that comes into a live model, from the file or added, is not
    // measured by its file values or its zeros: its rules judge nothing.
    model.setTickMode(RoomsModel::TickMode::Live);
    model.appendRoom(raisingRoom(QStringLiteral("Nueva"), 30));
    QCOMPARE(model.readingsStatus(1), ReadingsStatus::all(ReadingState::NoReadingYet));
    QCOMPARE(model.knownQuantities(1), quint8(0));
    model.tick();
    QCOMPARE(model.at(1).getFanPercent(), 30);
    model.resetRooms(raisingRooms(2));
    QCOMPARE(model.knownQuantities(0), quint8(0));
    QCOMPARE(model.knownQuantities(1), quint8(0));

    // Told what is measured, the rules judge that part.
    ReadingsStatus co2Only = ReadingsStatus::all(ReadingState::NoReadingYet);
    co2Only.co2 = ReadingState::Measured;
    model.setReadingsStatus(1, co2Only);
    QCOMPARE(model.knownQuantities(1), quint8(room::Co2Known));
}

void tst_RoomsModel::rolesGiveWhatTheRoomsHold()
{
    RoomsModel model;
    room r = raisingRoom(QStringLiteral("Aula 1A"), 35);
    r.setReadings(415.5f, 21.25f, 48.5f);
    const RoomKey key = model.appendRoom(r);
    ReadingsStatus status = ReadingsStatus::all(ReadingState::Measured);
    status.noise = ReadingState::Stale;
    status.noiseReason = QStringLiteral("Lecturas antiguas");
    model.setReadingsStatus(0, status);
    const QModelIndex index = model.index(0);

    QCOMPARE(model.data(index, Qt::DisplayRole).toString(), QStringLiteral("Aula 1A"));
    QCOMPARE(model.data(index, RoomsModel::NameRole).toString(), QStringLiteral("Aula 1A"));
    QCOMPARE(model.data(index, RoomsModel::Co2Role).toFloat(), 415.5f);
    QCOMPARE(model.data(index, RoomsModel::TemperatureRole).toFloat(), 21.25f);
    QCOMPARE(model.data(index, RoomsModel::NoiseRole).toFloat(), 48.5f);
    QCOMPARE(model.data(index, RoomsModel::FanPercentRole).toInt(), 35);
    QCOMPARE(model.data(index, RoomsModel::KeyRole).toULongLong(), key.value());
    QCOMPARE(model.data(index, RoomsModel::ReadingsStaleRole).toBool(), true);
    QCOMPARE(model.data(index, RoomsModel::ReadingsStaleReasonRole).toString(),
        QStringLiteral("Lecturas antiguas"));
    QCOMPARE(model.data(index, RoomsModel::Co2StateRole).toInt(), int(ReadingState::Measured));
    QCOMPARE(model.data(index, RoomsModel::NoiseStateRole).toInt(), int(ReadingState::Stale));
    QCOMPARE(model.knownQuantities(0), quint8(room::Co2Known | room::TemperatureKnown));
    QVERIFY(!model.data(model.index(1), RoomsModel::NameRole).isValid());

    const QHash<int, QByteArray> names = model.roleNames();
    QCOMPARE(names.value(RoomsModel::Co2Role), QByteArray("co2"));
    QCOMPARE(names.value(RoomsModel::FanPercentRole), QByteArray("fanPercent"));
    QCOMPARE(names.value(Qt::DisplayRole), QByteArray("display"));
}

QTEST_GUILESS_MAIN(tst_RoomsModel)
#include "tst_roomsmodel.moc"
