#include "controller.h"
#include "testfiles.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

namespace {

// "Name=fan" items: each a room with that fan in the file.
QByteArray roomsText(const QStringList &rooms)
{
    QJsonArray list;
    for (const QString &item : rooms) {
        const QStringList parts = item.split(QLatin1Char('='));
        list.append(QJsonObject {{QStringLiteral("name"), parts.at(0)},
            {QStringLiteral("fan_percent"), parts.value(1, QStringLiteral("0")).toInt()}});
    }
    return QJsonDocument(list).toJson();
}

// "Name=fan" of each room of the model, as the controller holds them.
QStringList roomsHeld(const RoomsModel &model)
{
    QStringList held;
    for (const room &r : model.rooms())
        held.append(QStringLiteral("%1=%2").arg(r.getName()).arg(r.getFanPercent()));
    return held;
}

} // namespace

// How a reload merges the file's rooms into the running ones: which rooms
// stay (and so keep their fan, their key and their place), which go and which
// come.
class TestControllerReload : public QObject
{
    Q_OBJECT

private slots:
    void merge_data();
    void merge();
};

void TestControllerReload::merge_data()
{
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<QStringList>("file");
    QTest::addColumn<QStringList>("after");
    // For each room after, the room before whose key it keeps, or -1 for a new key.
    QTest::addColumn<QVector<int>>("keysFrom");

    const QStringList abc {QStringLiteral("A=10"), QStringLiteral("B=20"), QStringLiteral("C=30")};
    QTest::newRow("same rooms: fans and keys kept over the file's fans")
        << abc << QStringList {"A", "B", "C"} << abc << QVector<int> {0, 1, 2};
    QTest::newRow("a room added at the end")
        << abc << QStringList {"A", "B", "C", "D=40"}
        << QStringList {"A=10", "B=20", "C=30", "D=40"} << QVector<int> {0, 1, 2, -1};
    QTest::newRow("a room removed in the middle")
        << abc << QStringList {"A", "C"} << QStringList {"A=10", "C=30"} << QVector<int> {0, 2};
    // Taken out and added again, a room would start a new history.
    QTest::newRow("a room put in the middle: it comes after the staying ones")
        << abc << QStringList {"A", "X=5", "B", "C"}
        << QStringList {"A=10", "B=20", "C=30", "X=5"} << QVector<int> {0, 1, 2, -1};
    QTest::newRow("rooms reordered: each keeps its place")
        << abc << QStringList {"C", "A", "B"} << abc << QVector<int> {0, 1, 2};
    QTest::newRow("rooms removed, added and reordered at once")
        << abc << QStringList {"Y=7", "C", "A"} << QStringList {"A=10", "C=30", "Y=7"}
        << QVector<int> {0, 2, -1};
    QTest::newRow("renamed to the same topic id: the same room under its new name")
        << QStringList {"Aula 1A=50"} << QStringList {"AULA 1A"} << QStringList {"AULA 1A=50"}
        << QVector<int> {0};
    QTest::newRow("renamed to another topic id: another room")
        << QStringList {"Aula 1A=50"} << QStringList {"Aula 1B"} << QStringList {"Aula 1B=0"}
        << QVector<int> {-1};
    QTest::newRow("rooms sharing a sensor: taken in turn")
        << QStringList {"Aula 1A=10", "aula 1a=20"} << QStringList {"aula 1A", "Aula 1a", "AULA 1A"}
        << QStringList {"aula 1A=10", "Aula 1a=20", "AULA 1A=0"} << QVector<int> {0, 1, -1};
    QTest::newRow("rooms without a topic id: by their name")
        << QStringList {"¿?=10", "日本語=20"} << QStringList {"日本語", "¿?"}
        << QStringList {"¿?=10", "日本語=20"} << QVector<int> {0, 1};
    QTest::newRow("an empty list: no rooms left")
        << abc << QStringList {} << QStringList {} << QVector<int> {};
}

void TestControllerReload::merge()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, file);
    QFETCH(QStringList, after);
    QFETCH(QVector<int>, keysFrom);

    QTemporaryDir work;
    QVERIFY(work.isValid());
    ControllerSettings settings;
    settings.roomFile = work.filePath(QStringLiteral("rooms.json"));
    QVERIFY(TestSupport::writeFile(settings.roomFile, roomsText(before)));
    // No broker listens there: the rooms wait for readings, their fans as loaded.
    settings.live.enabled = true;
    settings.live.host = QStringLiteral("127.0.0.1");
    settings.live.port = 1;
    settings.history.mode = HistorySettings::Mode::Off;
    Controller controller(settings);
    QString error;
    QVERIFY2(controller.start(&error), qPrintable(error));
    const RoomsModel &model = *controller.rooms();
    QCOMPARE(roomsHeld(model), before);
    QVector<RoomKey> keys;
    for (int row = 0; row < model.size(); ++row)
        keys.append(model.keyAt(row));

    QVERIFY(TestSupport::writeFile(settings.roomFile, roomsText(file)));
    controller.reload();
    QCOMPARE(roomsHeld(model), after);
    for (int row = 0; row < model.size(); ++row) {
        const int from = keysFrom.at(row);
        if (from >= 0)
            QVERIFY2(model.keyAt(row) == keys.at(from), qPrintable(model.at(row).getName()));
        else
            QVERIFY2(!keys.contains(model.keyAt(row)), qPrintable(model.at(row).getName()));
    }
    // The file is only read.
    QCOMPARE(TestSupport::readFile(settings.roomFile), roomsText(file));
}

QTEST_GUILESS_MAIN(TestControllerReload)

#include "tst_controllerreload.moc"
