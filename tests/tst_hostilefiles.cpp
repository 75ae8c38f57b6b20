// Room files that a careless editor, a broken disk or a malicious hand could
// leave in the working directory. Each must give a defined result, the rooms
// that Qt's JSON parser yields or no rooms at all, and never a crash or hang.
// The big inputs are generated here, so no huge fixture is kept in the tree.

#include "mainwindow.h"
#include "roomfile.h"
#include "roomwidget.h"
#include "testfiles.h"
#include "testrules.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTest>

#include <limits>

using namespace TestSupport;

namespace {

const QString roomFile = QStringLiteral("test");

// Qt's parser refuses documents nested deeper than this many arrays and objects.
constexpr int parserNestingLimit = 1024;

constexpr char unwritten[] = "the room file could not be written";

// The text written as the room file and read back; false, with nothing read,
// when the file could not even be written, which must fail the test rather
// than pass for a file that gives no rooms.
bool loadText(const QByteArray &text, QVector<room> *rooms, QString *problem = nullptr)
{
    if (!writeFile(roomFile, text))
        return false;
    QString why;
    *rooms = loadRoomsFromFile(roomFile, &why);
    if (problem)
        *problem = why;
    return true;
}

QStringList namesOf(const QVector<room> &rooms)
{
    QStringList names;
    for (const room &r : rooms)
        names.append(r.getName());
    return names;
}

QList<int> ruleCountsOf(const QVector<room> &rooms)
{
    QList<int> counts;
    for (const room &r : rooms)
        counts.append(int(r.getRules().size()));
    return counts;
}

QByteArray nested(int depth, const QByteArray &inner = {})
{
    return QByteArray(depth, '[') + inner + QByteArray(depth, ']');
}

QString withNul(const char *before, const char *after)
{
    return QLatin1String(before) + QChar(u'\0') + QLatin1String(after);
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Thresholds of 0 make the increase test hold for any clamped reading.
const QByteArray raisingRule = compact(alwaysActiveRuleObject(0, 0, 0, 0));
// Only the decrease test holds: clamped readings never exceed 2000 ppm or
// 40 °C, and the noise is never below 20 dB.
const QByteArray loweringRule = compact(alwaysActiveRuleObject(2000, 40, 0, 0));

} // namespace

class tst_HostileFiles : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void unreadableTextGivesNoRooms_data();
    void unreadableTextGivesNoRooms();
    void oddButValidTextGivesItsRooms_data();
    void oddButValidTextGivesItsRooms();
    void readingsBeyondFloatClampOnFirstTick_data();
    void readingsBeyondFloatClampOnFirstTick();
    void fanAtIntLimitsSettlesInRange_data();
    void fanAtIntLimitsSettlesInRange();
    void thresholdsBeyondFloat();
    void nameOfSeveralMegabytes();
    void roomWithManyRules();
    void manyRooms();
    void roomFileIsADirectory();

private:
    WorkingDirectory dir;
};

void tst_HostileFiles::initTestCase()
{
    QVERIFY(dir.isValid());
}

void tst_HostileFiles::unreadableTextGivesNoRooms_data()
{
    QTest::addColumn<QByteArray>("text");

    // What a well-formed file looks like, to cut it short below.
    QVector<room> sample;
    for (int i = 0; i < 3; ++i) {
        room r(QStringLiteral("Aula %1").arg(i));
        r.addRule(rule(1000, 26, 18, 70, QTime(8, 0), QTime(18, 30)));
        sample.append(r);
    }
    QVERIFY(saveRoomsToFile(sample, QStringLiteral("sample")));
    QFile sampleFile(QStringLiteral("sample"));
    QVERIFY(sampleFile.open(QIODevice::ReadOnly));
    const QByteArray whole = sampleFile.readAll();
    QCOMPARE(loadRoomsFromFile(QStringLiteral("sample")).size(), 3);

    QTest::newRow("one level deeper than the parser allows") << nested(parserNestingLimit + 1);
    QTest::newRow("nesting a hundred thousand levels deep") << nested(100000);
    QTest::newRow("rules nested one level too deep")
        << "[{\"name\":\"a\",\"rules\":" + nested(parserNestingLimit - 1) + "}]";
    QTest::newRow("number beyond double") << QByteArray(R"([{"co2":1e400}])");
    QTest::newRow("negative number beyond double") << QByteArray(R"([{"temp":-1e400}])");
    QTest::newRow("number below the smallest double") << QByteArray(R"([{"noise":1e-400}])");
    QTest::newRow("number of a hundred thousand digits")
        << "[{\"co2\":" + QByteArray(100000, '7') + "}]";
    QTest::newRow("NaN") << QByteArray(R"([{"co2":NaN}])");
    QTest::newRow("Infinity") << QByteArray(R"([{"co2":Infinity}])");
    QTest::newRow("invalid UTF-8 byte in a name") << QByteArray("[{\"name\":\"Aula\xff\"}]");
    QTest::newRow("overlong UTF-8 sequence") << QByteArray("[{\"name\":\"\xc0\xaf\"}]");
    QTest::newRow("UTF-8 encoded surrogate") << QByteArray("[{\"name\":\"\xed\xa0\x80\"}]");
    QTest::newRow("UTF-8 sequence cut short") << QByteArray("[{\"name\":\"\xe2\x82\"}]");
    QTest::newRow("invalid UTF-8 outside a string") << QByteArray("[\xff]");
    QTest::newRow("UTF-16 text with its byte-order mark") << QByteArray("\xff\xfe[\0]\0", 6);
    QTest::newRow("raw NUL between elements") << QByteArray("[{}\0,{}]", 8);
    QTest::newRow("raw NUL after the array") << QByteArray("[{}]\0", 5);
    QTest::newRow("raw NUL as the whole file") << QByteArray(4096, '\0');
    QTest::newRow("truncated in the middle") << whole.left(whole.size() / 2);
    QTest::newRow("truncated inside a string") << whole.left(whole.indexOf("Aula 1") + 3);
    QTest::newRow("last bracket missing") << whole.left(whole.lastIndexOf(']'));
    QTest::newRow("second document after the first") << whole + whole;
    QTest::newRow("trailing comma") << QByteArray("[{},]");
}

void tst_HostileFiles::unreadableTextGivesNoRooms()
{
    QFETCH(QByteArray, text);
    QVector<room> rooms;
    QString problem;
    QVERIFY2(loadText(text, &rooms, &problem), unwritten);
    QVERIFY(rooms.isEmpty());
    // The user is told why the file gave no rooms.
    QVERIFY2(!problem.isEmpty(), "no reason given for a file that cannot be read");
}

void tst_HostileFiles::oddButValidTextGivesItsRooms_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("ruleCounts");

    // The outer array is the list of rooms; its one element, an array, reads as an empty room.
    QTest::newRow("nesting at the parser's limit")
        << nested(parserNestingLimit) << QStringList {QString()} << QList<int> {0};
    // A rule that is an array of arrays reads as a rule from an empty object.
    QTest::newRow("rules nested up to the limit")
        << "[{\"name\":\"a\",\"rules\":" + nested(parserNestingLimit - 2) + "}]"
        << QStringList {QStringLiteral("a")} << QList<int> {1};
    QTest::newRow("UTF-8 byte-order mark")
        << QByteArray("\xef\xbb\xbf[{\"name\":\"Aula\"}]") << QStringList {QStringLiteral("Aula")}
        << QList<int> {0};
    QTest::newRow("\\u0000 escape in a name")
        << QByteArray(R"([{"name":"Au\u0000la"}])") << QStringList {withNul("Au", "la")}
        << QList<int> {0};
    QTest::newRow("raw NUL byte in a name") << QByteArray("[{\"name\":\"Au\0la\"}]", 18)
                                            << QStringList {withNul("Au", "la")} << QList<int> {0};
    // The key with a NUL inside is another key, not "name".
    QTest::newRow("raw NUL byte in a key")
        << QByteArray("[{\"na\0me\":\"Aula\"}]", 18) << QStringList {QString()} << QList<int> {0};
    QTest::newRow("lone surrogate escape")
        << QByteArray(R"([{"name":"\ud800"}])") << QStringList {QString(QChar(0xd800))}
        << QList<int> {0};
    // The parser keeps the last of equal keys, also when its type differs.
    QTest::newRow("duplicate keys")
        << QByteArray(R"([{"name":"a","rules":[{},{}],"name":"b","rules":[{}],"co2":1,"co2":"x"}])")
        << QStringList {QStringLiteral("b")} << QList<int> {1};
    QTest::newRow("control characters in a name")
        << QByteArray("[{\"name\":\"a\tb\x01\"}]") << QStringList {QStringLiteral("a\tb\x01")}
        << QList<int> {0};
}

void tst_HostileFiles::oddButValidTextGivesItsRooms()
{
    QFETCH(QByteArray, text);
    QFETCH(QStringList, names);
    QFETCH(QList<int>, ruleCounts);

    QVector<room> rooms;
    QVERIFY2(loadText(text, &rooms), unwritten);
    QCOMPARE(namesOf(rooms), names);
    QCOMPARE(ruleCountsOf(rooms), ruleCounts);

    // The writer must carry such names through unchanged, NUL and surrogate included.
    QVERIFY(saveRoomsToFile(rooms, QStringLiteral("copy")));
    const QVector<room> reread = loadRoomsFromFile(QStringLiteral("copy"));
    QCOMPARE(namesOf(reread), names);
    QCOMPARE(ruleCountsOf(reread), ruleCounts);
}

void tst_HostileFiles::readingsBeyondFloatClampOnFirstTick_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<float>("loaded");
    QTest::addColumn<float>("co2");
    QTest::addColumn<float>("temp");
    QTest::addColumn<float>("noise");

    constexpr float inf = std::numeric_limits<float>::infinity();
    QTest::newRow("1e39 narrows to infinity")
        << QByteArray(R"([{"co2":1e39,"temp":1e39,"noise":1e39}])") << inf << 2000.0f << 40.0f
        << 100.0f;
    QTest::newRow("-1e39 narrows to minus infinity")
        << QByteArray(R"([{"co2":-1e39,"temp":-1e39,"noise":-1e39}])") << -inf << 100.0f << 0.0f
        << 20.0f;
    QTest::newRow("largest double narrows to infinity")
        << QByteArray(R"([{"co2":1.7976931348623157e308,"temp":1.7976931348623157e308,)"
                      R"("noise":1.7976931348623157e308}])")
        << inf << 2000.0f << 40.0f << 100.0f;
    QTest::newRow("largest float stays finite")
        << QByteArray(R"([{"co2":3.4028234663852886e38,"temp":3.4028234663852886e38,)"
                      R"("noise":3.4028234663852886e38}])")
        << std::numeric_limits<float>::max() << 2000.0f << 40.0f << 100.0f;
}

void tst_HostileFiles::readingsBeyondFloatClampOnFirstTick()
{
    QFETCH(QByteArray, text);
    QFETCH(float, loaded);
    QFETCH(float, co2);
    QFETCH(float, temp);
    QFETCH(float, noise);

    QVector<room> rooms;
    QVERIFY2(loadText(text, &rooms), unwritten);
    QCOMPARE(rooms.size(), 1);
    room &r = rooms.first();
    QCOMPARE(r.getCO2(), loaded);
    QCOMPARE(r.getTemp(), loaded);
    QCOMPARE(r.getNoise(), loaded);

    // No step of a tick brings an infinite reading back, only the clamp does.
    r.updateInfo();
    r.adjust();
    QCOMPARE(r.getCO2(), co2);
    QCOMPARE(r.getTemp(), temp);
    QCOMPARE(r.getNoise(), noise);
}

void tst_HostileFiles::fanAtIntLimitsSettlesInRange_data()
{
    QTest::addColumn<QByteArray>("fanText");
    QTest::addColumn<QByteArray>("ruleText");
    QTest::addColumn<int>("loaded");
    QTest::addColumn<int>("afterTick");

    QTest::newRow("int max, raised")
        << QByteArray("2147483647") << raisingRule << std::numeric_limits<int>::max() << 100;
    QTest::newRow("int max, lowered")
        << QByteArray("2147483647") << loweringRule << std::numeric_limits<int>::max() << 100;
    QTest::newRow("int min, lowered")
        << QByteArray("-2147483648") << loweringRule << std::numeric_limits<int>::min() << 0;
    QTest::newRow("int min, raised")
        << QByteArray("-2147483648") << raisingRule << std::numeric_limits<int>::min() << 0;
    // Beyond int the value does not read at all, so the fan starts from 0.
    QTest::newRow("one past int max, raised") << QByteArray("2147483648") << raisingRule << 0 << 5;
    QTest::newRow("one below int min, lowered")
        << QByteArray("-2147483649") << loweringRule << 0 << 0;
}

void tst_HostileFiles::fanAtIntLimitsSettlesInRange()
{
    QFETCH(QByteArray, fanText);
    QFETCH(QByteArray, ruleText);
    QFETCH(int, loaded);
    QFETCH(int, afterTick);

    QVector<room> rooms;
    QVERIFY2(loadText("[{\"fan_percent\":" + fanText + ",\"rules\":[" + ruleText + "]}]", &rooms),
        unwritten);
    QCOMPARE(rooms.size(), 1);
    room &r = rooms.first();
    QCOMPARE(r.getFanPercent(), loaded);

    // The fan step is added to the value as read: the sum must not overflow
    // on its way to the clamp.
    r.updateInfo();
    r.adjust();
    QCOMPARE(r.getFanPercent(), afterTick);
}

void tst_HostileFiles::thresholdsBeyondFloat()
{
    // An infinite limit is never exceeded; a limit of minus infinity always is.
    QVector<room> rooms;
    QVERIFY2(loadText(
        R"([{"fan_percent":50,"rules":[{"max_co2":1e39,"max_temp":1e39,"min_temp":-1e39,)"
        R"("max_noise":1e39,"start":"00:00","stop":""}]},)"
        R"({"fan_percent":50,"rules":[{"max_co2":-1e39,"max_temp":0,"min_temp":0,)"
        R"("max_noise":0,"start":"00:00","stop":""}]}])", &rooms), unwritten);
    QCOMPARE(rooms.size(), 2);
    QCOMPARE(rooms.at(0).getRules().first().max_co2, std::numeric_limits<float>::infinity());
    QCOMPARE(rooms.at(1).getRules().first().max_co2, -std::numeric_limits<float>::infinity());

    for (room &r : rooms) {
        r.updateInfo();
        r.adjust();
    }
    QCOMPARE(rooms.at(0).getFanPercent(), 50);
    QCOMPARE(rooms.at(1).getFanPercent(), 55);
}

void tst_HostileFiles::nameOfSeveralMegabytes()
{
    const QString name = QStringLiteral("Sala ") + QString(8 * 1024 * 1024, QChar(u'ñ'));
    QVector<room> rooms;
    QVERIFY2(loadText("[{\"name\":\"" + name.toUtf8() + "\"}]", &rooms), unwritten);
    QCOMPARE(rooms.size(), 1);
    QVERIFY(rooms.first().getName() == name);

    QVERIFY(saveRoomsToFile(rooms, QStringLiteral("copy")));
    const QVector<room> reread = loadRoomsFromFile(QStringLiteral("copy"));
    QCOMPARE(reread.size(), 1);
    QVERIFY(reread.first().getName() == name);
}

void tst_HostileFiles::roomWithManyRules()
{
    constexpr int ruleCount = 100000;
    QByteArray text = R"([{"name":"Aula","fan_percent":0,"rules":[)";
    text.reserve(text.size() + ruleCount * (raisingRule.size() + 1) + 3);
    for (int i = 0; i < ruleCount; ++i) {
        if (i > 0)
            text += ',';
        text += raisingRule;
    }
    text += "]}]";

    QVector<room> rooms;
    QVERIFY2(loadText(text, &rooms), unwritten);
    QCOMPARE(rooms.size(), 1);
    room &r = rooms.first();
    QCOMPARE(r.getRules().size(), ruleCount);
    QCOMPARE(r.getRules().last().start, QTime(0, 0));

    // Every rule raises the fan in turn; the clamp holds it at 100 from the 20th on.
    r.updateInfo();
    r.adjust();
    QCOMPARE(r.getFanPercent(), 100);
}

void tst_HostileFiles::manyRooms()
{
    constexpr int roomCount = 200000;
    QByteArray text = "[";
    for (int i = 0; i < roomCount; ++i) {
        if (i > 0)
            text += ',';
        text += R"({"name":"Sala )" + QByteArray::number(i) + R"(","co2":5000,"fan_percent":)"
            + QByteArray::number(i % 101) + "}";
    }
    text += ']';

    QVector<room> rooms;
    QVERIFY2(loadText(text, &rooms), unwritten);
    QCOMPARE(rooms.size(), roomCount);
    QCOMPARE(rooms.first().getName(), QStringLiteral("Sala 0"));
    QCOMPARE(rooms.last().getName(), QStringLiteral("Sala 199999"));
    QCOMPARE(rooms.last().getFanPercent(), 199999 % 101);

    for (room &r : rooms)
        r.updateInfo();
    QCOMPARE(rooms.last().getCO2(), 2000.0f);
}

void tst_HostileFiles::roomFileIsADirectory()
{
    const WorkingDirectory here;
    QVERIFY(here.isValid());
    QVERIFY(QDir().mkdir(roomFile));
    // A directory that holds something is no more a room file than an empty one.
    QVERIFY(writeFile(roomFile + QStringLiteral("/test"), "[{\"name\":\"Aula\"}]"));

    QVERIFY(loadRoomsFromFile(roomFile).isEmpty());

    // The window opens without panels and ticks on.
    {
        MainWindow window;
        QVERIFY(window.findChildren<RoomWidget *>().isEmpty());
        QMetaObject::invokeMethod(&window, "onTimerTick", Qt::DirectConnection);
    }
}

QTEST_MAIN(tst_HostileFiles)
#include "tst_hostilefiles.moc"
