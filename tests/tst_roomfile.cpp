/*
 * Checks how a list of rooms and their rules is saved to a JSON file and loaded back. Most tests
 * follow one path: build rooms in memory, save them, then read the raw text or the parsed JSON and
 * the loaded rooms, so a mistake shared by writer and reader cannot hide itself. Table-driven
 * tests feed hand-written elements to the loader to pin down what a missing, mistyped or
 * out-of-range value becomes. Others make the save fail and look at what is left on disk and at
 * the Spanish reason given. The tests share a temporary directory that is renewed before they run,
 * so none depends on another's files.
 */
#include "roomfile.h"
#include "room.h"
#include "rule.h"
#include "testfiles.h"
#include "testrules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace TestSupport;

namespace {

// Everything in a directory, hidden entries included, so a left-over temporary file shows.
QStringList entriesOf(const QString &dirPath)
{
    // Sorting by name gives a fixed order, so callers can compare the result with a literal list.
    // QDir::System adds entries such as broken links, which the other filters would leave out.
    return QDir(dirPath).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Comparing bits is stricter than comparing values: 0.0f and -0.0f are equal as values, and
// QCOMPARE accepts floats that are merely very close.
quint32 bitsOf(float value)
{
    quint32 bits;
    // Copying the bytes is the defined way to look at a float's representation; reading it through
    // a cast pointer would break the aliasing rules.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// The room keeps its fan step to itself; it shows in how far one holding rule,
// alone in the room, moves the fan. The window from 00:00 to an invalid stop
// lasts the whole day, and no finite CO2 reading is at or below minus infinity.
int fanStepOf(room r)
{
    // The room is taken by value, so stripping its rules here leaves the caller's room as it was.
    // Its own rules must go, or one of them could decide the speed instead of the probe rule.
    while (!r.getRules().isEmpty())
        r.removeRule(0);
    r.addRule(rule(-std::numeric_limits<float>::infinity(), 0, 0, 0, QTime(0, 0), QTime()));
    // Starting from the middle of 0 to 100 leaves space for a step either way without meeting the
    // clamp. With a step of 5 the fan goes from 50 to 55 and the result is 5.
    r.forceAdjust(50);
    r.adjust();
    return r.getFanPercent() - 50;
}

// The readings have no setters: a room with chosen readings is built the way
// the file builds it, from an object in memory. forceAdjust clamps the fan
// speed, so an unclamped one goes in that way too.
room makeRoom(const QString &name, float co2, float temp, float noise, int fanPercent = 0)
{
    // Widening a float to a double loses nothing, so the room gets exactly the reading passed in.
    // That holds for NaN and the infinities too, since no JSON text is involved yet.
    return room::fromJSON({
        {QStringLiteral("name"), name},
        {QStringLiteral("co2"), double(co2)},
        {QStringLiteral("temp"), double(temp)},
        {QStringLiteral("noise"), double(noise)},
        {QStringLiteral("fan_percent"), fanPercent},
    });
}

// The room that data/sala1.json holds, with the fan set as a program would set it.
room sala1()
{
    room r = room::fromJSON({
        {QStringLiteral("name"), QStringLiteral("Sala 1")},
        {QStringLiteral("co2"), 415.5},
        {QStringLiteral("temp"), 21.3},
        {QStringLiteral("noise"), 48.5},
    });
    // 35 lies within 0 to 100, so the clamp in forceAdjust does not alter it. The readings and the
    // rule must match the data file digit for digit, as the saved text is compared with it byte by
    // byte.
    r.forceAdjust(35);
    r.addRule(rule(1000, 26, 18, 70, QTime(8, 0), QTime(18, 30)));
    return r;
}

// The room that data/proportional.json holds: a threshold rule beside a
// proportional one, whose thresholds are those of a new rule.
room aula2aWithBothKinds()
{
    // Here the fan speed goes in through the object rather than through forceAdjust; both ways
    // must end in the same fan_percent key in the file.
    room r = room::fromJSON({
        {QStringLiteral("name"), QStringLiteral("Aula 2A")},
        {QStringLiteral("co2"), 900},
        {QStringLiteral("temp"), 22.5},
        {QStringLiteral("noise"), 45},
        {QStringLiteral("fan_percent"), 40},
    });
    r.addRule(rule(1000, 26, 18, 70, QTime(8, 0), QTime(18, 30)));
    // The arguments after the two times are the lower and upper CO2 levels, then the lowest and
    // highest fan speed. The three fields set next replace defaults, so that the saved file shows
    // values that a fallback could not have supplied.
    rule p = rule::co2Proportional(QTime(7, 0), QTime(19, 0), 600, 1200, 15, 90);
    p.dead_band = 40;
    p.ramp_per_second = 1.5;
    p.min_hold_seconds = 120;
    r.addRule(p);
    return r;
}

// Identical rooms are enough here: callers need a text of a certain size, or a count to compare
// after loading.
QVector<room> manyRooms(int count)
{
    QVector<room> rooms;
    for (int i = 0; i < count; ++i)
        rooms.append(sala1());
    return rooms;
}

// What a room must read back as, kept apart from the room itself.
struct ExpectedRoom
{
    QString name;
    // These are the values given to the builder, not values read from a room. Comparing with them
    // also catches a loss on the way into the room, which comparing two rooms would miss.
    float co2, temp, noise;
    int fanPercent;
    QVector<rule> rules;
};

// Draws raw bit patterns until one is finite, so subnormal, tiny and huge values come up as well
// as ordinary ones. Only patterns with all exponent bits set are refused, 1 in 256, so the loop
// rarely goes round twice.
float finiteFloatFrom(QRandomGenerator &gen)
{
    for (;;) {
        const quint32 bits = gen.generate();
        float value;
        std::memcpy(&value, &bits, sizeof value);
        if (std::isfinite(value))
            return value;
    }
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them in the order they are
// declared. A slot whose name ends in _data is not a test itself: it supplies the rows for the
// slot with the same name without that ending.
class tst_RoomFile : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test knows this slot by its name and calls it before each test function, and again before
    // each row of a table.
    void init();

    void workedExampleIsWrittenExactly();
    void workedExampleReadsBack();
    void loadFailureGivesEmptyList_data();
    void loadFailureGivesEmptyList();
    void roomFallbacks_data();
    void roomFallbacks();
    void ruleFallbacks_data();
    void ruleFallbacks();
    void roundTripKeepsEveryBit();
    void bothKindsAreWrittenExactlyAndReadBack();
    void proportionalFallbacks_data();
    void proportionalFallbacks();
    void topicIdIsWrittenOnlyWhereTheNameGivesAnother_data();
    void topicIdIsWrittenOnlyWhereTheNameGivesAnother();
    void topicIdIsReadSafely_data();
    void topicIdIsReadSafely();
    void keysOfOthersAreKept();
    void alarmThresholdIsWrittenOnlyWhenSet_data();
    void alarmThresholdIsWrittenOnlyWhenSet();
    void unkeptValuesReadBackAsZero_data();
    void unkeptValuesReadBackAsZero();
    void roomsWithTheSameNameBothSurvive();
    void namesReadBackWhole_data();
    void namesReadBackWhole();

    void emptyListWritesEmptyArray();
    void savingOverLongerFileLeavesOnlyNewText();
    void savingIntoMissingDirectoryCreatesNothing();
    void savingToDirectoryPathFails();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();

private:
    // A fresh directory for every test function, so each one sees only its own files.
    std::unique_ptr<QTemporaryDir> dir;
};

// Gives the coming test an empty directory and makes any warning count as a failure. If the check
// in here fails, Qt Test does not run the test function itself.
void tst_RoomFile::init()
{
    // Assigning the new directory destroys the previous QTemporaryDir, which deletes the files of
    // the test before.
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    // The file functions stay silent whatever happens.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// Compares bytes, not parsed JSON, so key order, indentation, number format and the final line
// break are all part of what must stay the same.
void tst_RoomFile::workedExampleIsWrittenExactly()
{
    const QString path = dir->filePath(QStringLiteral("sala1"));
    QVERIFY(saveRoomsToFile({sala1()}, path));
    QCOMPARE(readFile(path), readFile(testDataPath(QStringLiteral("sala1.json"))));
}

// The id counts as the room's own only when it differs from the one derived from the name. Each
// row gives the steps an editor would take, the id that must result, and whether the file has to
// hold it.
void tst_RoomFile::topicIdIsWrittenOnlyWhereTheNameGivesAnother_data()
{
    QTest::addColumn<QString>("name");
    // Given after the name, as the editor gives it; null: never given.
    QTest::addColumn<QString>("given");
    // Null means that the room is not renamed.
    QTest::addColumn<QString>("renamedTo");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("written");

    QTest::newRow("none given: the name's") << "Biblioteca" << QString() << QString() << "biblioteca" << false;
    QTest::newRow("the name's own given") << "Biblioteca" << "biblioteca" << QString() << "biblioteca" << false;
    QTest::newRow("another given") << "Biblioteca" << "sala_7" << QString() << "sala_7" << true;
    // The new name alone would give biblioteca_norte. The id stays biblioteca, so the two differ
    // and the key has to be written, or the next load would derive the wrong id.
    QTest::newRow("kept through a rename") << "Biblioteca" << "biblioteca" << "Biblioteca Norte"
                                           << "biblioteca" << true;
    QTest::newRow("none given: a rename changes it") << "Biblioteca" << QString() << "Biblioteca Norte"
                                                     << "biblioteca_norte" << false;
    QTest::newRow("renamed to what gives it") << "Sala" << "biblioteca" << "Biblioteca" << "biblioteca"
                                              << false;
    // The empty literal becomes an empty but non-null QString, so the test does call setTopicId
    // with it. A null QString in this column would skip the call and leave the id that comes from
    // the name.
    QTest::newRow("emptied: no sensor") << "Biblioteca" << "" << QString() << "" << true;
}

void tst_RoomFile::topicIdIsWrittenOnlyWhereTheNameGivesAnother()
{
    QFETCH(QString, name);
    QFETCH(QString, given);
    QFETCH(QString, renamedTo);
    QFETCH(QString, id);
    QFETCH(bool, written);

    room r(name);
    // isNull, not isEmpty: an id given as empty is a choice the room must keep, while a null one
    // means that nobody set any.
    if (!given.isNull())
        r.setTopicId(given);
    if (!renamedTo.isNull()) {
        r.setName(renamedTo);
        // The editor gives the id it showed again with the new name.
        if (!given.isNull())
            r.setTopicId(given);
    }
    // Checked before saving, so a wrong id in memory is not mistaken for a fault of the file.
    QCOMPARE(r.topicId(), id);
    const QString path = dir->filePath(QStringLiteral("test"));
    QVERIFY(saveRoomsToFile({r}, path));
    // The file is parsed with Qt's own reader here, because loadRoomsFromFile would fill in a
    // missing id and hide whether the key was there.
    const QJsonObject saved = QJsonDocument::fromJson(readFile(path)).array().at(0).toObject();
    QCOMPARE(saved.contains(QStringLiteral("topic_id")), written);
    if (written)
        QCOMPARE(saved.value(QStringLiteral("topic_id")).toString(), id);
    const QVector<room> back = loadRoomsFromFile(path);
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first().topicId(), id);
    // A room read back is written back byte for byte.
    const QString again = dir->filePath(QStringLiteral("again"));
    // Saving the loaded room again shows that loading does not turn a derived id into a given one:
    // if it did, a later rename would no longer change the id.
    QVERIFY(saveRoomsToFile(back, again));
    QCOMPARE(readFile(again), readFile(path));
}

// The rows go from a plain id to values that need cleaning and values that are no id at all. The
// room is always named Sala 1, so sala_1 in the second column means that the value was passed over
// in favour of the name.
void tst_RoomFile::topicIdIsReadSafely_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QString>("id");

    QTest::newRow("an id") << QJsonValue(QStringLiteral("aula_1a")) << "aula_1a";
    // A hand-written id cannot add levels or wildcards to a topic.
    QTest::newRow("levels and wildcards") << QJsonValue(QStringLiteral("Aula/+/#")) << "aula";
    QTest::newRow("the dashboard's own") << QJsonValue(QStringLiteral("_dashboard")) << "dashboard";
    QTest::newRow("not a string: the name's") << QJsonValue(7) << "sala_1";
    QTest::newRow("null: the name's") << QJsonValue() << "sala_1";
    // An empty string is a valid answer and does not fall back to the name, unlike null or a
    // number.
    QTest::newRow("empty: no sensor") << QJsonValue(QString()) << "";
}

// Builds the room straight from an object, with no file in between, since only the reading of one
// key is in question.
void tst_RoomFile::topicIdIsReadSafely()
{
    QFETCH(QJsonValue, value);
    QFETCH(QString, id);
    const room r = room::fromJSON({{QStringLiteral("name"), QStringLiteral("Sala 1")},
        {QStringLiteral("topic_id"), value}});
    QCOMPARE(r.topicId(), id);
}

// A key the room has no use for (the replay's air of the room, a newer
// version's) goes back into the file as it was: a save from the editor
// loses nothing another reader keeps there.
void tst_RoomFile::keysOfOthersAreKept()
{
    const QJsonObject others {{QStringLiteral("outdoor_co2"), 415.5},
        {QStringLiteral("ach_fan0"), 0.4}, {QStringLiteral("ach_fan100"), 6},
        {QStringLiteral("later_version"), QJsonObject {{QStringLiteral("x"), QJsonArray {1, "a"}}}}};
    // The foreign keys are kept apart in others, so that the comparison at the end uses the
    // original values and not something that went through a room.
    QJsonObject object = others;
    object.insert(QStringLiteral("name"), QStringLiteral("Aula 1A"));
    object.insert(QStringLiteral("fan_percent"), 20);
    const QString path = dir->filePath(QStringLiteral("test"));
    QVERIFY(saveRoomsToFile({room::fromJSON(object)}, path));
    const QVector<room> loaded = loadRoomsFromFile(path);
    QCOMPARE(loaded.size(), 1);
    // Copies, renames and saves the loaded room over the same file. The foreign keys must
    // therefore survive two saves, one load, a copy and a change of name.
    room edited = loaded.first();
    edited.setName(QStringLiteral("Aula 1B"));
    QVERIFY(saveRoomsToFile({edited}, path));
    const QJsonObject saved = QJsonDocument::fromJson(readFile(path)).array().at(0).toObject();
    // Only the foreign keys are compared, as the save may add keys of its own. Comparing whole
    // values also covers the nested object and its array.
    for (auto it = others.begin(); it != others.end(); ++it)
        QCOMPARE(saved.value(it.key()), it.value());
    // The room's own keys are the room's: its name as edited.
    QCOMPARE(saved.value(QStringLiteral("name")).toString(), QStringLiteral("Aula 1B"));
}

// The value column is what the file would hold under alarm_co2, and the threshold column what the
// room must make of it. Any negative number would do as the mark for none, since the test only
// asks whether it is at least 0.
void tst_RoomFile::alarmThresholdIsWrittenOnlyWhenSet_data()
{
    QTest::addColumn<QJsonValue>("value");
    // -1: the room has none of its own.
    QTest::addColumn<double>("threshold");

    QTest::newRow("a number") << QJsonValue(1200) << 1200.0;
    QTest::newRow("a fraction") << QJsonValue(1250.5) << 1250.5;
    // Undefined stands for a key that is not there at all, as opposed to the next row, where the
    // key is present and holds null.
    QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << -1.0;
    QTest::newRow("null") << QJsonValue() << -1.0;
    QTest::newRow("a number in quotes is none") << QJsonValue(QStringLiteral("1200")) << -1.0;
    // The largest finite float is about 3.4e38, so 1e300 would turn into infinity if it were
    // narrowed. It must count as no threshold instead.
    QTest::newRow("beyond a float is none") << QJsonValue(1e300) << -1.0;
}

void tst_RoomFile::alarmThresholdIsWrittenOnlyWhenSet()
{
    QFETCH(QJsonValue, value);
    QFETCH(double, threshold);
    QJsonObject object {{QStringLiteral("name"), QStringLiteral("Sala 1")}};
    // Leaves the key out for the absent row, so that the room meets an object that never had it.
    if (!value.isUndefined())
        object.insert(QStringLiteral("alarm_co2"), value);
    const room r = room::fromJSON(object);
    // This check comes before the dereference below on purpose: QCOMPARE leaves the function when
    // it fails, so an empty optional is never dereferenced.
    QCOMPARE(r.alarmCo2().has_value(), threshold >= 0);
    if (threshold >= 0)
        QCOMPARE(*r.alarmCo2(), float(threshold));

    const QString path = dir->filePath(QStringLiteral("test"));
    QVERIFY(saveRoomsToFile({r}, path));
    const QJsonObject saved = QJsonDocument::fromJson(readFile(path)).array().at(0).toObject();
    // A room without one keeps exactly the keys it had.
    QCOMPARE(saved.contains(QStringLiteral("alarm_co2")), threshold >= 0);
    if (threshold >= 0)
        QCOMPARE(saved.value(QStringLiteral("alarm_co2")).toDouble(), threshold);
    const QVector<room> back = loadRoomsFromFile(path);
    // Compares the optionals themselves, which covers both cases: two empty ones are equal, and an
    // empty one never equals a number.
    QCOMPARE(back.first().alarmCo2(), r.alarmCo2());
}

// Reads the data file directly rather than a file just saved, so a change made to writer and
// reader alike still shows.
void tst_RoomFile::workedExampleReadsBack()
{
    const QVector<room> rooms = loadRoomsFromFile(testDataPath(QStringLiteral("sala1.json")));
    QCOMPARE(rooms.size(), 1);
    const room &r = rooms.first();
    QCOMPARE(r.getName(), QStringLiteral("Sala 1"));
    QCOMPARE(r.getCO2(), 415.5f);
    // 21.3 has no exact binary form, so this reading is the one that goes through rounding.
    // QCOMPARE allows a tiny difference in floats; roundTripKeepsEveryBit is the test that demands
    // the exact bits.
    QCOMPARE(r.getTemp(), 21.3f);
    QCOMPARE(r.getNoise(), 48.5f);
    QCOMPARE(r.getFanPercent(), 35);
    // The step is not in the file, so this is the default that any loaded room must have.
    QCOMPARE(fanStepOf(r), 5);
    QCOMPARE(r.getRules().size(), 1);
    QCOMPARE(r.getRules().first(), rule(1000, 26, 18, 70, QTime(8, 0), QTime(18, 30)));
}

// Rows come in two forms. With text, path is a file name to be created in the temporary directory;
// without text, path is used as it stands and points at the test data.
void tst_RoomFile::loadFailureGivesEmptyList_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");

    const QString here = QStringLiteral("test");
    // A missing or blank file counts as an empty list and not as an error, so the reason has to
    // stay empty for it.
    const QString noProblem;
    QTest::newRow("missing file") << testDataPath(QStringLiteral("no such file")) << QByteArray()
                                  << noProblem;
    // An empty file needs a data file of its own, because empty text in this table means that no
    // file is to be written.
    QTest::newRow("empty file") << testDataPath(QStringLiteral("empty.json")) << QByteArray()
                                << noProblem;
    QTest::newRow("only white space") << here << QByteArray(" \n\t\n") << noProblem;
    QTest::newRow("empty array") << testDataPath(QStringLiteral("empty-array.json")) << QByteArray()
                                 << noProblem;
    QTest::newRow("invalid JSON: file cut short")
        << testDataPath(QStringLiteral("truncated.json")) << QByteArray()
        << QStringLiteral("no es JSON válido: falta la «}» que cierra un objeto "
                          "(cerca de la línea 10, columna 29)");
    QTest::newRow("trailing comma after the last room")
        << here << QByteArray("[\n    {\"name\": \"Aula 1A\"},\n    {\"name\": \"Aula 1B\"},\n]\n")
        << QStringLiteral("no es JSON válido: falta un objeto tras una coma (¿sobra una coma al "
                          "final?) (cerca de la línea 4, columna 2)");
    // The column counts characters, not the bytes of UTF-8: the bad byte is the 19th.
    QTest::newRow("invalid UTF-8 after accented letters")
        << here << QByteArray("[{\"name\": \"Química\xff\"}]")
        << QStringLiteral("no es JSON válido: hay texto que no es UTF-8 válido "
                          "(cerca de la línea 1, columna 19)");
    QTest::newRow("text after the list")
        << here << QByteArray("[]\n[]")
        << QStringLiteral("no es JSON válido: sobra texto tras el "
                          "final de la lista (cerca de la línea 2, "
                          "columna 1)");
    QTest::newRow("top-level object")
        << testDataPath(QStringLiteral("object.json")) << QByteArray()
        << QStringLiteral("no contiene una lista de salas entre «[» y «]», sino un objeto entre "
                          "«{» y «}»");
    QTest::newRow("path is a directory") << testDataPath(QStringLiteral(".")) << QByteArray()
                                         << QStringLiteral("es una carpeta, no un archivo");
}

void tst_RoomFile::loadFailureGivesEmptyList()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);

    // Turns the bare file name into a path in the temporary directory. The rows without text keep
    // their path, including the one that must not exist.
    if (!text.isEmpty()) {
        path = dir->filePath(path);
        QVERIFY(writeFile(path, text));
    }
    // First without the second argument: the reason is optional, and leaving it out must not
    // change the result.
    QVERIFY(loadRoomsFromFile(path).isEmpty());
    // Told only for a file that holds something but not a room list.
    QString told = QStringLiteral("left over");
    QVERIFY(loadRoomsFromFile(path, &told).isEmpty());
    QCOMPARE(told, problem);
}

// Each row is one array element as text and the room it must turn into. An unusable value falls
// back on its own, without dropping the room or the rest of its members.
void tst_RoomFile::roomFallbacks_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<QString>("name");
    QTest::addColumn<float>("co2");
    QTest::addColumn<float>("temp");
    QTest::addColumn<float>("noise");
    QTest::addColumn<int>("fanPercent");
    QTest::addColumn<int>("ruleCount");

    // What the element reads as: anything not given is what an empty object gives.
    struct Row
    {
        const char *rowName;
        const char *element;
        const char *name = "";
        // The fields after name are filled by position in the rows below, fan speed first, because
        // most rows need no more than that. The columns have another order, with the readings
        // first, so the loop at the end streams them by name.
        int fanPercent = 0;
        float co2 = 0;
        float temp = 0;
        float noise = 0;
        int ruleCount = 0;
    };
    // The rows use these as the last whole numbers that fit. 2147483647 is kept, while 2147483648
    // does not fit an int and gives 0 instead of wrapping round to a negative speed.
    const int intMax = std::numeric_limits<int>::max();
    const int intMin = std::numeric_limits<int>::min();
    const Row rows[] = {
        // Elements that are no object give a room read from an empty object.
        {"element is a number", "7"},
        {"element is a string", R"("Sala 1")"},
        {"element is null", "null"},
        {"element is an array", R"([{"name": "Sala"}])"},
        {"empty object", "{}"},

        // The name-taking constructor is used, never the default name "Sin nombre".
        {"name missing", R"({"co2": 400})", "", 0, 400},
        {"name is a number", R"({"name": 12})"},
        {"name is null", R"({"name": null})"},
        {"name is an array", R"({"name": ["Sala"]})"},

        // fan_percent is an int or nothing; nothing clamps it to 0..100.
        {"fan_percent 42.5", R"({"name": "Sala", "fan_percent": 42.5})", "Sala"},
        {"fan_percent 150", R"({"name": "Sala", "fan_percent": 150})", "Sala", 150},
        {"fan_percent -10", R"({"name": "Sala", "fan_percent": -10})", "Sala", -10},
        {"fan_percent 42.0", R"({"name": "Sala", "fan_percent": 42.0})", "Sala", 42},
        {"fan_percent 1e10", R"({"name": "Sala", "fan_percent": 1e10})", "Sala"},
        {"fan_percent largest int", R"({"name": "Sala", "fan_percent": 2147483647})", "Sala",
            intMax},
        {"fan_percent one above the largest int", R"({"name": "Sala", "fan_percent": 2147483648})",
            "Sala"},
        {"fan_percent smallest int", R"({"name": "Sala", "fan_percent": -2147483648})", "Sala",
            intMin},
        {"fan_percent as a string", R"({"name": "Sala", "fan_percent": "35"})", "Sala"},

        // Numbers in strings are not converted; readings are not range-checked on load.
        {"co2 as a string of digits", R"({"name": "Sala", "co2": "415"})", "Sala"},
        {"temp true, noise null", R"({"name": "Sala", "temp": true, "noise": null})", "Sala"},
        {"readings out of range kept",
            R"({"name": "Sala", "co2": 5000, "temp": -40.5, "noise": 1e30})", "Sala", 0, 5000,
            -40.5f, 1e30f},

        // The fan step is not stored: every room read has the step of 5.
        {"members for the fan step ignored",
            R"({"name": "Sala", "fan_change": 20, "fanChange": 30, "fan_step": 40,)"
            R"( "step": 50, "fan_percent": 10})",
            "Sala", 10},
        {"unknown members ignored",
            R"({"color": "red", "name": "Sala", "co2_ppm": 900, "co2": 400})", "Sala", 0, 400},

        {"rules is an object", R"({"name": "Sala", "rules": {"max_co2": 1000}})", "Sala"},
        {"rules is a string", R"({"name": "Sala", "rules": "[]"})", "Sala"},
        {"rules is null", R"({"name": "Sala", "rules": null})", "Sala"},
        {"rules holding elements of every kind",
            R"({"name": "Sala", "rules": [{}, 1, null, "x", [], {}]})", "Sala", 0, 0, 0, 0, 6},
    };
    // Streams one value per column, in the order in which the columns were added; Qt Test matches
    // them by position and type, not by name.
    for (const Row &row : rows) {
        QTest::newRow(row.rowName)
            << QByteArray(row.element) << QString::fromUtf8(row.name) << row.co2 << row.temp
            << row.noise << row.fanPercent << row.ruleCount;
    }
}

void tst_RoomFile::roomFallbacks()
{
    QFETCH(QByteArray, element);
    QFETCH(QString, name);
    QFETCH(float, co2);
    QFETCH(float, temp);
    QFETCH(float, noise);
    QFETCH(int, fanPercent);
    QFETCH(int, ruleCount);

    // The element between two ordinary rooms, so its place in the list shows too.
    const QString path = dir->filePath(QStringLiteral("test"));
    // The neighbours also show that a bad element neither ends the list nor vanishes from it:
    // three elements must give three rooms.
    QVERIFY(
        writeFile(path, "[{\"name\": \"before\"},\n" + element + ",\n{\"name\": \"after\"}]\n"));
    const QVector<room> rooms = loadRoomsFromFile(path);
    QCOMPARE(rooms.size(), 3);
    QCOMPARE(rooms.at(0).getName(), QStringLiteral("before"));
    QCOMPARE(rooms.at(2).getName(), QStringLiteral("after"));

    const room &r = rooms.at(1);
    QCOMPARE(r.getName(), name);
    QCOMPARE(r.getCO2(), co2);
    QCOMPARE(r.getTemp(), temp);
    QCOMPARE(r.getNoise(), noise);
    QCOMPARE(r.getFanPercent(), fanPercent);
    // A rules value that is not an array gives no rules, while each element of a real array gives
    // one, whatever its kind. The row with six mixed elements must therefore count 6.
    QCOMPARE(r.getRules().size(), ruleCount);
    QCOMPARE(fanStepOf(r), 5);
}

// Each row is one element of a rules array and the rule it must become. A threshold that cannot be
// read becomes 0 and a time that cannot be read becomes invalid, each without touching the other
// fields.
void tst_RoomFile::ruleFallbacks_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<float>("maxCo2");
    QTest::addColumn<float>("maxTemp");
    QTest::addColumn<float>("minTemp");
    QTest::addColumn<float>("maxNoise");
    QTest::addColumn<QTime>("start");
    QTest::addColumn<QTime>("stop");

    const QTime invalid;
    const QTime t0800(8, 0), t1830(18, 30);
    // The text ends in a comma, so a row that uses it must add at least one more member for the
    // JSON to be valid.
    const QByteArray thresholds = R"("max_co2": 1000, "max_temp": 26, "min_temp": 18, )"
                                  R"("max_noise": 70, )";

    QTest::newRow("complete rule")
        << QByteArray("{" + thresholds + R"("start": "08:00", "stop": "18:30"})") << 1000.f << 26.f
        << 18.f << 70.f << t0800 << t1830;
    QTest::newRow("keys in another order and spacing")
        << QByteArray(R"({"stop":"18:30","start":"08:00","max_noise":70,"min_temp":18,)"
                      R"("max_temp":26,"max_co2":1000})")
        << 1000.f << 26.f << 18.f << 70.f << t0800 << t1830;
    // The stop is earlier than the start. Both are kept as written, neither swapped nor refused,
    // so a window may run past midnight.
    QTest::newRow("last minutes of the day")
        << QByteArray("{" + thresholds + R"("start": "23:59", "stop": "00:00"})") << 1000.f << 26.f
        << 18.f << 70.f << QTime(23, 59) << QTime(0, 0);

    // Not the values of the default rule (2000, 40, 0, 100, 00:00 to 23:59).
    QTest::newRow("empty object") << QByteArray("{}") << 0.f << 0.f << 0.f << 0.f << invalid
                                  << invalid;
    QTest::newRow("rule is a number")
        << QByteArray("5") << 0.f << 0.f << 0.f << 0.f << invalid << invalid;
    QTest::newRow("rule is null") << QByteArray("null") << 0.f << 0.f << 0.f << 0.f << invalid
                                  << invalid;
    QTest::newRow("rule is a string")
        << QByteArray(R"("08:00")") << 0.f << 0.f << 0.f << 0.f << invalid << invalid;
    // Quoted numbers are not converted, but the times, which are meant to be strings, are still
    // read from the same element.
    QTest::newRow("thresholds as strings")
        << QByteArray(R"({"max_co2": "1000", "max_temp": "26", "min_temp": "18",)"
                      R"( "max_noise": "70", "start": "08:00", "stop": "18:30"})")
        << 0.f << 0.f << 0.f << 0.f << t0800 << t1830;
    QTest::newRow("thresholds null and false")
        << QByteArray(R"({"max_co2": null, "max_temp": false, "start": "08:00"})") << 0.f << 0.f
        << 0.f << 0.f << t0800 << invalid;

    // A time that is not "HH:mm" is invalid; the rule is added all the same.
    QTest::newRow("start 25:00") << QByteArray(
        "{" + thresholds + R"("start": "25:00", "stop": "18:30"})")
                                 << 1000.f << 26.f << 18.f << 70.f << invalid << t1830;
    QTest::newRow("start empty") << QByteArray(
        "{" + thresholds + R"("start": "", "stop": "18:30"})")
                                 << 1000.f << 26.f << 18.f << 70.f << invalid << t1830;
    QTest::newRow("start without leading zero")
        << QByteArray("{" + thresholds + R"("start": "8:00", "stop": "18:30"})") << 1000.f << 26.f
        << 18.f << 70.f << invalid << t1830;
    QTest::newRow("start with seconds")
        << QByteArray("{" + thresholds + R"("start": "08:00:30", "stop": "18:30"})") << 1000.f
        << 26.f << 18.f << 70.f << invalid << t1830;
    QTest::newRow("start as a number")
        << QByteArray("{" + thresholds + R"("start": 800, "stop": "18:30"})") << 1000.f << 26.f
        << 18.f << 70.f << invalid << t1830;
    QTest::newRow("stop 24:00") << QByteArray(
        "{" + thresholds + R"("start": "08:00", "stop": "24:00"})")
                                << 1000.f << 26.f << 18.f << 70.f << t0800 << invalid;
    QTest::newRow("stop 18:60") << QByteArray(
        "{" + thresholds + R"("start": "08:00", "stop": "18:60"})")
                                << 1000.f << 26.f << 18.f << 70.f << t0800 << invalid;
    QTest::newRow("stop missing") << QByteArray("{" + thresholds + R"("start": "08:00"})") << 1000.f
                                  << 26.f << 18.f << 70.f << t0800 << invalid;
}

// Puts the element into a room's rules, loads the file and compares the middle rule as a whole.
void tst_RoomFile::ruleFallbacks()
{
    QFETCH(QByteArray, element);
    QFETCH(float, maxCo2);
    QFETCH(float, maxTemp);
    QFETCH(float, minTemp);
    QFETCH(float, maxNoise);
    QFETCH(QTime, start);
    QFETCH(QTime, stop);

    // The element between two ordinary rules, so its place in the list shows too.
    const QByteArray ordinary = R"({"max_co2": 1, "start": "01:00", "stop": "02:00"})";
    // The surrounding rules carry a max_co2 of 1, a value no row uses, so a lost or moved element
    // would show at positions 0 and 2.
    const QString path = dir->filePath(QStringLiteral("test"));
    QVERIFY(writeFile(path,
        R"([{"name": "Sala", "rules": [)" + ordinary + ",\n" + element + ",\n" + ordinary
            + "]}]\n"));
    const QVector<room> rooms = loadRoomsFromFile(path);
    QCOMPARE(rooms.size(), 1);
    const QVector<rule> rules = rooms.first().getRules();
    QCOMPARE(rules.size(), 3);
    QCOMPARE(rules.at(0).max_co2, 1.0f);
    QCOMPARE(rules.at(2).max_co2, 1.0f);

    // The expected rule is built with the six-argument constructor, so the row must also come out
    // as a threshold rule and not as a proportional one.
    QCOMPARE(rules.at(1), rule(maxCo2, maxTemp, minTemp, maxNoise, start, stop));
}

void tst_RoomFile::bothKindsAreWrittenExactlyAndReadBack()
{
    // The threshold rule keeps its six keys alone, byte for byte as ever; the
    // proportional one adds its kind and parameters to the same six.
    const QString path = dir->filePath(QStringLiteral("test"));
    QVERIFY(saveRoomsToFile({aula2aWithBothKinds()}, path));
    QCOMPARE(readFile(path), readFile(testDataPath(QStringLiteral("proportional.json"))));

    const QVector<room> rooms = loadRoomsFromFile(path);
    QCOMPARE(rooms.size(), 1);
    // The helper builds a new room on each call, so the loaded rules are compared with ones that
    // never went near the file.
    QCOMPARE(rooms.first().getRules(), aula2aWithBothKinds().getRules());
    // Asks for the kind directly as well, so the test names the kind of each rule and its position
    // rather than leaving that to the comparison.
    QVERIFY(!rooms.first().getRule(0).isProportional());
    QVERIFY(rooms.first().getRule(1).isProportional());
}

// The kind decides how the element is read: only the exact string co2_proportional gives a
// proportional rule. In that case unreadable parameters take the defaults of a new rule, not the 0
// that unreadable thresholds get.
void tst_RoomFile::proportionalFallbacks_data()
{
    QTest::addColumn<QByteArray>("element");
    QTest::addColumn<rule>("expected");

    // The values a proportional rule has when the file gives none: 800 to 1400 for CO2 and 20 to
    // 100 for the fan.
    const rule fresh = rule::co2Proportional(QTime(7, 0), QTime(19, 0), 800, 1400, 20, 100);
    const QByteArray window = R"("start": "07:00", "stop": "19:00")";
    QTest::newRow("kind and window alone: the parameters of a new rule")
        << QByteArray(R"({"kind": "co2_proportional", )" + window + "}") << fresh;
    // The expected rule comes from the factory without touching its dead band or hold time, so it
    // carries the defaults that the loader has to supply.
    QTest::newRow("dead band and hold unset: 50 ppm and 60 s") << QByteArray(
        R"({"kind": "co2_proportional", "co2_low": 600, "co2_high": 1000, "min_fan": 10, "max_fan": 80, )"
        + window + "}") << rule::co2Proportional(QTime(7, 0), QTime(19, 0), 600, 1000, 10, 80);
    // The string 600 is not taken as a number: the low level stays at 800, and the null and the
    // true leave the dead band and the ramp at their defaults in the same way.
    QTest::newRow("parameters as strings or null: those of a new rule") << QByteArray(
        R"({"kind": "co2_proportional", "co2_low": "600", "dead_band": null, "ramp_per_second": true, )"
        + window + "}") << fresh;
    // A threshold rule is the fallback for an unknown kind. It takes max_co2 as 900, gives 0 for
    // the three thresholds left out and makes no use of co2_low.
    QTest::newRow("a kind this version does not know: a threshold rule")
        << QByteArray(R"({"kind": "humidity", "max_co2": 900, "co2_low": 600, )" + window + "}")
        << rule(900, 0, 0, 0, QTime(7, 0), QTime(19, 0));
    QTest::newRow("kind not a string: a threshold rule")
        << QByteArray(R"({"kind": 1, "max_co2": 900, )" + window + "}")
        << rule(900, 0, 0, 0, QTime(7, 0), QTime(19, 0));
    QTest::newRow("kind in another case: a threshold rule")
        << QByteArray(R"({"kind": "CO2_proportional", "max_co2": 900, )" + window + "}")
        << rule(900, 0, 0, 0, QTime(7, 0), QTime(19, 0));
}

void tst_RoomFile::proportionalFallbacks()
{
    QFETCH(QByteArray, element);
    QFETCH(rule, expected);

    const QString path = dir->filePath(QStringLiteral("test"));
    QVERIFY(writeFile(path, R"([{"name": "Sala", "rules": [)" + element + "]}]\n"));
    const QVector<room> rooms = loadRoomsFromFile(path);
    QCOMPARE(rooms.size(), 1);
    // Comparing whole lists also checks that the element gave exactly one rule.
    QCOMPARE(rooms.first().getRules(), QVector<rule> {expected});
}

// Saves generated rooms and compares what comes back with the generated values, floats bit by bit.
// Names, readings, fan speeds, rules and times vary together, so it also covers combinations the
// tables do not list.
void tst_RoomFile::roundTripKeepsEveryBit()
{
    // A fixed seed: a failure must come back on the next run.
    QRandomGenerator gen(20261221);

    // Characters a hand-written or a generated name may hold, JSON's escapes included.
    const QStringList pieces = {QStringLiteral("a"), QStringLiteral("Z"), QStringLiteral(" "),
        QStringLiteral("1"), QStringLiteral("\""), QStringLiteral("\\"), QStringLiteral("/"),
        QStringLiteral("\n"), QStringLiteral("\r"), QStringLiteral("\t"), QStringLiteral("\u0001"),
        QStringLiteral("\u007f"), QStringLiteral("á"), QStringLiteral("ñ"), QStringLiteral("Ü"),
        QStringLiteral("€"), QStringLiteral("日"), QStringLiteral("😀"), QStringLiteral("\u00a0")};

    // Covers the largest and smallest magnitudes, subnormals such as 1e-40f, fractions with no
    // exact binary form such as 0.1f, and 16777216, which is 2 to the 24th, the end of the range
    // where a float holds every whole number.
    const QVector<float> extremes = {FLT_MAX, -FLT_MAX, FLT_MIN, -FLT_MIN, FLT_TRUE_MIN,
        -FLT_TRUE_MIN, 0.0f, 21.3f, 0.1f, 1e20f, 16777216.0f, 16777215.0f, 1e-40f};
    int nextExtreme = 0;
    // A share of the values are the extremes, in turn; the others random finite floats.
    auto nextFloat = [&]() {
        // One value in four comes from the list. A room has three readings and two rules on
        // average, so 60 rooms need about 660 floats and some 165 of them are extremes, enough to
        // go through the 13 entries about a dozen times.
        if (gen.bounded(4) == 0)
            return extremes.at(nextExtreme++ % extremes.size());
        return finiteFloatFrom(gen);
    };
    auto nextTime = [&]() {
        // One time in six is invalid, so rules with one, both or neither of their times unset all
        // turn up.
        if (gen.bounded(6) == 0)
            return QTime();
        // Seconds and milliseconds are not stored: only the minute must come back.
        return QTime(gen.bounded(24), gen.bounded(60), gen.bounded(60), gen.bounded(1000));
    };

    QVector<ExpectedRoom> expected;
    // Two fixed rooms lead the list: a name with quotes, backslashes, a line break and an accent,
    // and a name that is empty.
    expected.append({QStringLiteral("Sala \"A\" \\ C:\\aire\nsegunda línea"), 0, 0, 0, 0, {}});
    expected.append({QString(), 0, 0, 0, 0, {}});
    for (int i = 0; i < 60; ++i) {
        ExpectedRoom e;
        // 0 to 12 pieces, so empty names occur here too. Pieces are appended whole, so a character
        // made of two UTF-16 units is never cut in half.
        const int length = gen.bounded(13);
        for (int k = 0; k < length; ++k)
            e.name += pieces.at(gen.bounded(int(pieces.size())));
        e.co2 = nextFloat();
        e.temp = nextFloat();
        e.noise = nextFloat();
        // Any 32-bit pattern is used as the speed, negative ones included; the file has to keep
        // the number even where it makes no sense as a percentage.
        e.fanPercent = int(gen.generate());
        const int ruleCount = gen.bounded(5);
        for (int k = 0; k < ruleCount; ++k) {
            // C++ does not fix the order in which these arguments are evaluated, so which
            // threshold gets which number may differ between compilers. The check is not affected,
            // as it compares with the rule stored here.
            e.rules.append(
                rule(nextFloat(), nextFloat(), nextFloat(), nextFloat(), nextTime(), nextTime()));
        }
        expected.append(e);
    }
    // Random numbers would hardly ever hit the two ends of the int range, so the two fixed rooms
    // are given them.
    expected[0].fanPercent = std::numeric_limits<int>::min();
    expected[1].fanPercent = std::numeric_limits<int>::max();

    QVector<room> rooms;
    for (const ExpectedRoom &e : std::as_const(expected)) {
        // Goes through makeRoom because forceAdjust would clamp most of the random speeds to 0 or
        // 100.
        room r = makeRoom(e.name, e.co2, e.temp, e.noise, e.fanPercent);
        for (const rule &ru : e.rules)
            r.addRule(ru);
        rooms.append(r);
    }

    const QString path = dir->filePath(QStringLiteral("test"));
    QVERIFY(saveRoomsToFile(rooms, path));
    const QVector<room> back = loadRoomsFromFile(path);

    QCOMPARE(back.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const ExpectedRoom &e = expected.at(i);
        const room &r = back.at(i);
        // A failure inside a loop over 62 rooms says little without its position, so each check
        // below carries the room, and where it applies the rule, in its message.
        const QByteArray where = "room " + QByteArray::number(i);
        QVERIFY2(r.getName() == e.name, where);
        QVERIFY2(bitsOf(r.getCO2()) == bitsOf(e.co2), where + " co2");
        QVERIFY2(bitsOf(r.getTemp()) == bitsOf(e.temp), where + " temp");
        QVERIFY2(bitsOf(r.getNoise()) == bitsOf(e.noise), where + " noise");
        QVERIFY2(r.getFanPercent() == e.fanPercent, where);
        QVERIFY2(fanStepOf(r) == 5, where);

        const QVector<rule> rules = r.getRules();
        // Checked before the loop, which uses the same index for both lists and would otherwise
        // run past the end of the expected one.
        QVERIFY2(rules.size() == e.rules.size(), where);
        for (int k = 0; k < rules.size(); ++k) {
            const rule &got = rules.at(k);
            const rule &want = e.rules.at(k);
            const QByteArray which = where + " rule " + QByteArray::number(k);
            QVERIFY2(bitsOf(got.max_co2) == bitsOf(want.max_co2), which + " max_co2");
            QVERIFY2(bitsOf(got.max_temp) == bitsOf(want.max_temp), which + " max_temp");
            QVERIFY2(bitsOf(got.min_temp) == bitsOf(want.min_temp), which + " min_temp");
            QVERIFY2(bitsOf(got.max_noise) == bitsOf(want.max_noise), which + " max_noise");
            // An invalid time is written as "" and reads back invalid.
            const QTime wantStart
                = want.start.isValid() ? QTime(want.start.hour(), want.start.minute()) : QTime();
            // The expected time is rebuilt from hour and minute alone: a stop of 18:30:12.500 must
            // come back as 18:30 exactly.
            const QTime wantStop
                = want.stop.isValid() ? QTime(want.stop.hour(), want.stop.minute()) : QTime();
            QVERIFY2(got.start.isValid() == wantStart.isValid(), which + " start");
            QVERIFY2(got.start == wantStart, which + " start");
            QVERIFY2(got.stop.isValid() == wantStop.isValid(), which + " stop");
            QVERIFY2(got.stop == wantStop, which + " stop");
        }
    }
}

// Covers the floats that roundTripKeepsEveryBit leaves aside because they do not come back with
// the same bits.
void tst_RoomFile::unkeptValuesReadBackAsZero_data()
{
    // The three readings, then the four thresholds of one rule.
    QTest::addColumn<QVector<float>>("values");
    QTest::addColumn<bool>("writtenAsNull");

    // Qt's JSON classes hold a negative zero as the integer 0, so its sign is
    // the one bit of a finite float that the file does not keep. The value does.
    QTest::newRow("negative zero") << QVector<float>(7, -0.0f) << false;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    QTest::newRow("not finite") << QVector<float> {nan, inf, -inf, inf, -inf, nan, -nan} << true;
}

// JSON has no notation for NaN or infinity, so the file holds null for them, and the loader reads
// null as 0 like any other value that is no number.
void tst_RoomFile::unkeptValuesReadBackAsZero()
{
    QFETCH(QVector<float>, values);
    QFETCH(bool, writtenAsNull);

    // The first three values are the readings, and the next four the thresholds of the rule below;
    // both rows must therefore hold seven.
    room r = makeRoom(QStringLiteral("Sala"), values[0], values[1], values[2]);
    r.addRule(rule(values[3], values[4], values[5], values[6], QTime(8, 0), QTime(9, 0)));

    const QString path = dir->filePath(QStringLiteral("test"));
    QVERIFY(saveRoomsToFile({r}, path));

    if (writtenAsNull) {
        // Makes sure that the NaN did get into the room. Had it been lost in building the room,
        // the checks below would not be about saving a NaN at all.
        QVERIFY(std::isnan(r.getCO2()));
        const QJsonObject written
            = QJsonDocument::fromJson(readFile(path)).array().at(0).toObject();
        // A missing key gives an undefined value, for which isNull is false, so this also proves
        // that the key is still written.
        for (const char *key : {"co2", "temp", "noise"})
            QVERIFY2(written.value(QLatin1String(key)).isNull(), key);
        const QJsonObject writtenRule
            = written.value(QLatin1String("rules")).toArray().at(0).toObject();
        for (const char *key : {"max_co2", "max_temp", "min_temp", "max_noise"})
            QVERIFY2(writtenRule.value(QLatin1String(key)).isNull(), key);
    }

    const QVector<room> back = loadRoomsFromFile(path);
    QCOMPARE(back.size(), 1);
    // Zero of either sign passes here, so the row for negative zero asks for the value only and
    // not for the sign.
    QCOMPARE(back.first().getCO2(), 0.0f);
    QCOMPARE(back.first().getTemp(), 0.0f);
    QCOMPARE(back.first().getNoise(), 0.0f);
    // value(0) gives a default rule when the list is empty, where first() would stop the program.
    // The default has other thresholds than 0, so a lost rule still fails the comparison.
    QCOMPARE(back.first().getRules().value(0), rule(0, 0, 0, 0, QTime(8, 0), QTime(9, 0)));
}

// Nothing in the file may be keyed by name: two rooms called Aula have to stay two elements, in
// their order, told apart by their CO2 of 400 and 800.
void tst_RoomFile::roomsWithTheSameNameBothSurvive()
{
    const QVector<room> rooms = {makeRoom(QStringLiteral("Aula"), 400, 20, 40),
        makeRoom(QStringLiteral("Aula"), 800, 22, 50)};
    const QString path = dir->filePath(QStringLiteral("test"));
    QVERIFY(saveRoomsToFile(rooms, path));
    // Counts the elements in the file itself, so a failure shows whether the room was lost in
    // saving or in loading.
    QCOMPARE(QJsonDocument::fromJson(readFile(path)).array().size(), 2);

    const QVector<room> back = loadRoomsFromFile(path);
    QCOMPARE(back.size(), 2);
    QCOMPARE(back.at(0).getName(), QStringLiteral("Aula"));
    QCOMPARE(back.at(0).getCO2(), 400.0f);
    QCOMPARE(back.at(1).getName(), QStringLiteral("Aula"));
    QCOMPARE(back.at(1).getCO2(), 800.0f);
}

void tst_RoomFile::namesReadBackWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("accents and symbols") << QStringLiteral("Laboratorio de Química ñ €");
    QTest::newRow("quotes, backslash and control characters")
        << QStringLiteral("\"a\\b\"\t\n\u0001");
    // Qt's reader drops a raw U+FEFF right after a string's opening quote.
    QTest::newRow("starts with a byte order mark") << QStringLiteral("\uFEFFAula");
    // Dropping one mark would leave a name of a single character, and dropping both an empty name,
    // so either loss shows.
    QTest::newRow("only byte order marks") << QStringLiteral("\uFEFF\uFEFF");
    QTest::newRow("byte order mark inside") << QStringLiteral("Au\uFEFFla");
    // U+1F32C takes two UTF-16 units in a QString, and both have to come back.
    QTest::newRow("outside the basic plane") << QString::fromUcs4(U"Sala \U0001F32C");
}

void tst_RoomFile::namesReadBackWhole()
{
    QFETCH(QString, name);
    const QString path = dir->filePath(QStringLiteral("test"));
    QVERIFY(saveRoomsToFile({makeRoom(name, 400, 20, 40)}, path));
    const QVector<room> back = loadRoomsFromFile(path);
    QCOMPARE(back.size(), 1);
    QCOMPARE(back.first().getName(), name);
}

void tst_RoomFile::emptyListWritesEmptyArray()
{
    const QString path = dir->filePath(QStringLiteral("test"));
    // Old content is put there first, so the test shows that saving an empty list replaces the
    // file rather than leaving it alone.
    QVERIFY(writeFile(path, "old"));
    QVERIFY(saveRoomsToFile({}, path));
    // Qt's indented form of an empty array keeps its brackets on two lines.
    QCOMPARE(readFile(path), QByteArray("[\n]\n"));
    QVERIFY(loadRoomsFromFile(path).isEmpty());
}

// A save that wrote over the start of the old file without shortening it would leave the tail of
// fifty rooms behind the new text.
void tst_RoomFile::savingOverLongerFileLeavesOnlyNewText()
{
    const QString path = dir->filePath(QStringLiteral("test"));
    QVERIFY(saveRoomsToFile(manyRooms(50), path));
    const qint64 longer = QFileInfo(path).size();

    QVERIFY(saveRoomsToFile({sala1()}, path));
    const QByteArray expected = readFile(testDataPath(QStringLiteral("sala1.json")));
    // Guards the test itself: unless the first file was really longer, there would be no old tail
    // that could be left over.
    QVERIFY(longer > expected.size());
    QCOMPARE(readFile(path), expected);
    // The test file must be alone in the directory, which also rules out a temporary file left by
    // either save.
    QCOMPARE(entriesOf(dir->path()), QStringList {QStringLiteral("test")});
}

// The save must not create the folder it lacks. It has to fail, leave the parent empty and name
// the missing folder, not the file, in the reason.
void tst_RoomFile::savingIntoMissingDirectoryCreatesNothing()
{
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    QString reason;
    QVERIFY(!saveRoomsToFile({sala1()}, parent.filePath(QStringLiteral("missing/test")), &reason));
    QVERIFY(entriesOf(parent.path()).isEmpty());
    QCOMPARE(reason,
        QStringLiteral("la carpeta «%1» no existe")
            .arg(QDir::toNativeSeparators(parent.filePath(QStringLiteral("missing")))));
}

void tst_RoomFile::savingToDirectoryPathFails()
{
    QTemporaryDir parent;
    QVERIFY(parent.isValid());
    const QString target = parent.filePath(QStringLiteral("test"));
    QVERIFY(QDir().mkdir(target));
    // A file inside the folder makes a loss visible: a save that replaced or emptied the folder
    // would take it along.
    QVERIFY(writeFile(target + QStringLiteral("/inside"), "kept"));

    QString reason;
    QVERIFY(!saveRoomsToFile({sala1()}, target, &reason));
    QCOMPARE(reason, QStringLiteral("es una carpeta, no un archivo"));
    QVERIFY(QFileInfo(target).isDir());
    QCOMPARE(entriesOf(parent.path()), QStringList {QStringLiteral("test")});
    QCOMPARE(entriesOf(target), QStringList {QStringLiteral("inside")});
    QCOMPARE(readFile(target + QStringLiteral("/inside")), QByteArray("kept"));
}

// Both limits have to lie below the size of the text that is saved, or the save would succeed. The
// limit is in bytes.
void tst_RoomFile::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<int>("roomCount");
    QTest::addColumn<int>("limit");

    // Qt keeps a small text in its write buffer and meets the limit only when
    // the file is committed; a large text meets it in the write itself.
    QTest::newRow("small text, fails when committed") << 3 << 200;
    QTest::newRow("large text, fails while written") << 400 << 4096;
}

// A save that fails halfway must leave the old file byte for byte, no stray temporary file beside
// it, and a reason that names the size limit.
void tst_RoomFile::failedWriteKeepsOldFile()
{
#ifdef Q_OS_UNIX
    QFETCH(int, roomCount);
    QFETCH(int, limit);

    QTemporaryDir target;
    QVERIFY(target.isValid());
    const QString path = target.filePath(QStringLiteral("test"));
    const QByteArray old = readFile(testDataPath(QStringLiteral("sala1.json")));
    // The old file is written while the limit is still the normal one.
    QVERIFY(writeFile(path, old));

    // We run as root, so no permission can make the write fail: a limit on the
    // size of the files this process writes can. Beyond it the write fails with
    // EFBIG instead of killing the process, as SIGXFSZ is ignored.
    rlimit saved {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit lowered = saved;
    lowered.rlim_cur = rlim_t(limit);
    // An unprivileged process cannot set its soft limit above the hard one, so this states what
    // the setrlimit call below relies on.
    QVERIFY(saved.rlim_max == RLIM_INFINITY || lowered.rlim_cur <= saved.rlim_max);
    const QVector<room> rooms = manyRooms(roomCount);

    // Starts as true, so the check after the block can pass only if the save really reported a
    // failure.
    bool result = true;
    QString reason;
    {
        // The signal is ignored before the limit is lowered, and the guard lifts the limit before
        // it restores the handler. At no point is the low limit in force while SIGXFSZ could still
        // end the process.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &saved);
            std::signal(SIGXFSZ, oldHandler);
        });
        // The guard already exists here, so the old limit and handler come back even when this
        // check fails and leaves the function early.
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &lowered), 0);
        result = saveRoomsToFile(rooms, path, &reason);
    }

    // The checks wait until the block has ended, because the limit holds for the whole process and
    // would also hit a test log written to a file.
    QVERIFY(!result);
    QCOMPARE(reason, QStringLiteral("supera el tamaño máximo de archivo permitido"));
    QCOMPARE(readFile(path), old);
    QCOMPARE(entriesOf(target.path()), QStringList {QStringLiteral("test")});

    // With the limit lifted the same rooms are written.
    QVERIFY(saveRoomsToFile(rooms, path));
    QCOMPARE(loadRoomsFromFile(path).size(), roomCount);
#else
    QSKIP("Needs a limit on the size of written files (setrlimit)");
#endif
}

// Supplies main with a QCoreApplication and no GUI, so the tests need no display. The moc file is
// included below because the class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_RoomFile)
#include "tst_roomfile.moc"
