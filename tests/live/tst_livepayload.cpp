/*
 * Passes raw bytes to the LivePayload parsers and room names to topicIdForName, and compares the
 * results with tables of accepted and refused input. Each _data function supplies the rows for the
 * test of the same name. The parsers report a refusal as an empty optional, which the tables write
 * as false in "taken" or as -1; topicIdForName answers with an empty string when nothing usable
 * remains. The rows share no state, so their order is free.
 */
#include "payload.h"
#include "topicid.h"

#include <QTest>

#include <cmath>

using LivePayload::Quantity;

// Qt Test keeps table cells by meta type, so the enum has to be known there to serve as a column
// for addColumn and QFETCH.
Q_DECLARE_METATYPE(LivePayload::Quantity)

// The sensors' payloads and the rooms' topic ids, without any broker.
class TestLivePayload : public QObject
{
    Q_OBJECT

private slots:
    void reading_data();
    void reading();
    void state_data();
    void state();
    void stateTime_data();
    void stateTime();
    void status_data();
    void status();
    void fanPercent_data();
    void fanPercent();
    void topicId_data();
    void topicId();
};

void TestLivePayload::reading_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Quantity>("quantity");
    QTest::addColumn<bool>("taken");
    // Refused rows put 0 here as a filler that reading() does not look at.
    QTest::addColumn<float>("value");

    QTest::newRow("whole number") << QByteArray("415") << Quantity::CO2 << true << 415.0f;
    QTest::newRow("decimals") << QByteArray("21.30") << Quantity::Temperature << true << 21.3f;
    QTest::newRow("negative temperature") << QByteArray("-12.5") << Quantity::Temperature << true << -12.5f;
    QTest::newRow("plus sign") << QByteArray("+20") << Quantity::Temperature << true << 20.0f;
    QTest::newRow("exponent") << QByteArray("4.2e2") << Quantity::CO2 << true << 420.0f;
    // Command-line tools such as echo end their output with a line break, so white space around
    // the number is dropped. Between digits it is not: "1 2" is refused below.
    QTest::newRow("line break of echo") << QByteArray("55\n") << Quantity::Noise << true << 55.0f;
    QTest::newRow("spaces around") << QByteArray("  55 \r\n") << Quantity::Noise << true << 55.0f;
    QTest::newRow("alarming CO2 beyond the simulation") << QByteArray("3000") << Quantity::CO2 << true << 3000.0f;
    QTest::newRow("lowest CO2") << QByteArray("0") << Quantity::CO2 << true << 0.0f;
    // The upper bound is inclusive: 100000 is taken, and 100000.5 further down is refused.
    QTest::newRow("highest CO2") << QByteArray("100000") << Quantity::CO2 << true << 100000.0f;
    // One decibel below the first refused whole value, 195.
    QTest::newRow("highest noise") << QByteArray("194") << Quantity::Noise << true << 194.0f;
    QTest::newRow("lowest temperature") << QByteArray("-90") << Quantity::Temperature << true << -90.0f;

    QTest::newRow("empty") << QByteArray() << Quantity::CO2 << false << 0.0f;
    QTest::newRow("only spaces") << QByteArray("  ") << Quantity::CO2 << false << 0.0f;
    QTest::newRow("text") << QByteArray("hello") << Quantity::CO2 << false << 0.0f;
    QTest::newRow("nan") << QByteArray("nan") << Quantity::CO2 << false << 0.0f;
    QTest::newRow("NaN") << QByteArray("NaN") << Quantity::Temperature << false << 0.0f;
    QTest::newRow("inf") << QByteArray("inf") << Quantity::CO2 << false << 0.0f;
    QTest::newRow("minus infinity") << QByteArray("-infinity") << Quantity::Temperature << false << 0.0f;
    // Larger than a double can hold, which ends near 1.8e308, so it must not pass as infinity.
    QTest::newRow("overflow") << QByteArray("1e999") << Quantity::CO2 << false << 0.0f;
    // C's strtod would read this as 26 and the next one as 16; a payload has to be decimal.
    QTest::newRow("hex") << QByteArray("0x1A") << Quantity::CO2 << false << 0.0f;
    QTest::newRow("hex float") << QByteArray("0x1p4") << Quantity::CO2 << false << 0.0f;
    QTest::newRow("quoted number") << QByteArray("\"415\"") << Quantity::CO2 << false << 0.0f;
    QTest::newRow("number and text") << QByteArray("415ppm") << Quantity::CO2 << false << 0.0f;
    QTest::newRow("two numbers") << QByteArray("1 2") << Quantity::CO2 << false << 0.0f;
    // The point is the one decimal separator, whatever the locale of the machine.
    QTest::newRow("decimal comma") << QByteArray("21,5") << Quantity::Temperature << false << 0.0f;
    QTest::newRow("two signs") << QByteArray("+-5") << Quantity::Temperature << false << 0.0f;
    QTest::newRow("lone sign") << QByteArray("-") << Quantity::Temperature << false << 0.0f;
    QTest::newRow("lone point") << QByteArray(".") << Quantity::Temperature << false << 0.0f;
    QTest::newRow("negative CO2") << QByteArray("-1") << Quantity::CO2 << false << 0.0f;
    QTest::newRow("CO2 above a tenth of the air") << QByteArray("100000.5") << Quantity::CO2 << false << 0.0f;
    QTest::newRow("temperature above a sauna") << QByteArray("100.1") << Quantity::Temperature << false << 0.0f;
    QTest::newRow("temperature below the coldest air") << QByteArray("-273.15") << Quantity::Temperature << false << 0.0f;
    QTest::newRow("noise beyond what air carries") << QByteArray("195") << Quantity::Noise << false << 0.0f;
    QTest::newRow("JSON object") << QByteArray("{\"co2\": 415}") << Quantity::CO2 << false << 0.0f;
    // The length is given because the constructor would otherwise stop at the NUL and leave "41",
    // a valid number. The literal is split since "\05" would be read as a single octal escape.
    QTest::newRow("NUL inside") << QByteArray("41\0" "5", 4) << Quantity::CO2 << false << 0.0f;
    // Split for a similar reason: a hexadecimal escape takes in all hex digits that follow, so the
    // 4 would become part of it.
    QTest::newRow("invalid UTF-8") << QByteArray("\xff\xfe" "4") << Quantity::CO2 << false << 0.0f;
    // 307200 digits. The value is also far out of bounds, so the row asks for a refusal without
    // saying on which ground.
    QTest::newRow("300 KB of digits") << QByteArray(300 * 1024, '1') << Quantity::CO2 << false << 0.0f;
}

void TestLivePayload::reading()
{
    QFETCH(QByteArray, payload);
    QFETCH(Quantity, quantity);
    QFETCH(bool, taken);
    QFETCH(float, value);

    const std::optional<float> result = LivePayload::parseReading(payload, quantity);
    QCOMPARE(result.has_value(), taken);
    // Reading the value of an empty optional is undefined, hence the condition.
    if (taken)
        QCOMPARE(*result, value);
}

void TestLivePayload::state_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("taken");
    // NaN where a member is absent.
    QTest::addColumn<float>("co2");
    QTest::addColumn<float>("temperature");
    QTest::addColumn<float>("noise");
    // NaN can serve as the mark for "absent" because no accepted reading is NaN.
    const float none = std::nanf("");

    QTest::newRow("all three") << QByteArray(R"({"co2": 800, "temperature": 22.5, "noise": 41})")
                               << true << 800.0f << 22.5f << 41.0f;
    // One known member is enough; the other two stay empty instead of becoming 0.
    QTest::newRow("one of them") << QByteArray(R"({"temperature": -3})") << true << none << -3.0f << none;
    QTest::newRow("other members beside") << QByteArray(R"({"humidity": 40, "co2": 1200, "id": "x"})")
                                          << true << 1200.0f << none << none;

    QTest::newRow("empty") << QByteArray() << false << none << none << none;
    // Valid JSON, but without any of the three readings there is nothing to take.
    QTest::newRow("empty object") << QByteArray("{}") << false << none << none << none;
    QTest::newRow("only other members") << QByteArray(R"({"humidity": 40})") << false << none << none << none;
    QTest::newRow("broken JSON") << QByteArray(R"({"co2": 800)") << false << none << none << none;
    QTest::newRow("array") << QByteArray("[800]") << false << none << none << none;
    QTest::newRow("plain number") << QByteArray("800") << false << none << none << none;
    // Numbers have to be JSON numbers: a string is not converted, even if its text would be.
    QTest::newRow("quoted number") << QByteArray(R"({"co2": "800"})") << false << none << none << none;
    QTest::newRow("null") << QByteArray(R"({"co2": null})") << false << none << none << none;
    QTest::newRow("overflow") << QByteArray(R"({"co2": 1e999})") << false << none << none << none;
    // All or nothing: 800 is a good CO2 value, but 500 is beyond the noise limit, so the whole
    // message is refused and the 800 with it.
    QTest::newRow("one good, one out of bounds")
        << QByteArray(R"({"co2": 800, "noise": 500})") << false << none << none << none;
    // The byte c3 opens a two-byte UTF-8 sequence, but 28 is an opening parenthesis and cannot
    // continue it. The error sits in a member that would otherwise be ignored.
    QTest::newRow("invalid UTF-8 in a key")
        << QByteArray("{\"co2\": 800, \"\xc3\x28\": 1}") << false << none << none << none;
    // Well-formed and with a valid co2, so its size is what gets it refused.
    QTest::newRow("300 KB object")
        << (QByteArray(R"({"co2": 800, "pad": ")") + QByteArray(300 * 1024, 'x') + QByteArray("\"}"))
        << false << none << none << none;
}

void TestLivePayload::state()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, taken);
    QFETCH(float, co2);
    QFETCH(float, temperature);
    QFETCH(float, noise);

    const std::optional<LivePayload::Readings> result = LivePayload::parseState(payload);
    QCOMPARE(result.has_value(), taken);
    if (!taken)
        return;
    // NaN never equals itself, so absence is tested with isnan. Comparing an empty optional with a
    // number gives false, so a missing member fails where a value is expected. The equality is
    // exact, which suits the table: its values have exact float forms.
    const auto check = [](const std::optional<float> &member, float expected) {
        return std::isnan(expected) ? !member.has_value() : member == expected;
    };
    QVERIFY(check(result->co2, co2));
    QVERIFY(check(result->temperature, temperature));
    QVERIFY(check(result->noise, noise));
}

void TestLivePayload::stateTime_data()
{
    QTest::addColumn<QByteArray>("time");
    // -1: the state is refused for its time.
    QTest::addColumn<qint64>("ms");
    const qint64 noon = 1766318400000; // 2025-12-21T12:00:00Z

    QTest::newRow("seconds since the epoch") << QByteArray("1766318400") << noon;
    // A quarter of a second has an exact binary form, so exactly 250 ms are expected.
    QTest::newRow("seconds with a fraction") << QByteArray("1766318400.25") << noon + 250;
    QTest::newRow("ISO 8601 in UTC") << QByteArray(R"("2025-12-21T12:00:00Z")") << noon;
    // 13:00:00.500 at one hour ahead of UTC is 12:00:00.500 in UTC, which is noon plus 500 ms.
    QTest::newRow("ISO 8601 with milliseconds and an offset")
        << QByteArray(R"("2025-12-21T13:00:00.500+01:00")") << noon + 500;
    // Midnight UTC on 1 January 2000. The bound is inclusive: the row "before 2000" lies one
    // second earlier and is refused.
    QTest::newRow("first instant allowed") << QByteArray("946684800") << qint64(946684800000);

    // Without an offset the instant would depend on the time zone of whoever reads it.
    QTest::newRow("a local time, no offset") << QByteArray(R"("2025-12-21T12:00:00")") << qint64(-1);
    QTest::newRow("a date alone") << QByteArray(R"("2025-12-21")") << qint64(-1);
    QTest::newRow("not a date") << QByteArray(R"("ayer")") << qint64(-1);
    QTest::newRow("seconds in quotes") << QByteArray(R"("1766318400")") << qint64(-1);
    // Read as seconds this lies tens of thousands of years ahead, so there has to be an upper
    // bound as well.
    QTest::newRow("milliseconds taken for seconds") << QByteArray("1766318400000") << qint64(-1);
    QTest::newRow("a clock never set") << QByteArray("0") << qint64(-1);
    QTest::newRow("before 2000") << QByteArray("946684799") << qint64(-1);
    QTest::newRow("null") << QByteArray("null") << qint64(-1);
    QTest::newRow("an object") << QByteArray(R"({"s": 1766318400})") << qint64(-1);
}

void TestLivePayload::stateTime()
{
    QFETCH(QByteArray, time);
    QFETCH(qint64, ms);

    // The cell is pasted in as raw JSON, which is why text rows bring their own quotes: the object
    // becomes {"co2": 800, "time": "ayer"}. The co2 is always valid, so a refusal is due to the
    // time.
    const auto result = LivePayload::parseState(QByteArray(R"({"co2": 800, "time": )") + time + '}');
    // A time that says no instant takes the readings with it.
    QCOMPARE(result.has_value(), ms >= 0);
    if (result)
        QCOMPARE(result->timeMs, std::optional<qint64>(ms));
    // Without one, the readings say nothing of when.
    QCOMPARE(LivePayload::parseState(R"({"co2": 800})")->timeMs, std::nullopt);
}

void TestLivePayload::status_data()
{
    QTest::addColumn<QByteArray>("payload");
    // An int rather than the enum, so that a refusal fits in the same column.
    QTest::addColumn<int>("status"); // -1: refused

    QTest::newRow("online") << QByteArray("online") << int(LivePayload::SensorStatus::Online);
    QTest::newRow("offline") << QByteArray("offline") << int(LivePayload::SensorStatus::Offline);
    QTest::newRow("offline with line break") << QByteArray("offline\n") << int(LivePayload::SensorStatus::Offline);
    // Case matters: the word has to match exactly once the white space around it is gone.
    QTest::newRow("upper case") << QByteArray("ONLINE") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
    QTest::newRow("other word") << QByteArray("connected") << -1;
}

void TestLivePayload::status()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, status);

    const auto result = LivePayload::parseStatus(payload);
    QCOMPARE(result ? int(*result) : -1, status);
}

void TestLivePayload::fanPercent_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("percent"); // -1: refused

    QTest::newRow("zero") << QByteArray("0") << 0;
    QTest::newRow("hundred") << QByteArray("100") << 100;
    QTest::newRow("middle") << QByteArray("35") << 35;
    QTest::newRow("above 100") << QByteArray("101") << -1;
    QTest::newRow("negative") << QByteArray("-5") << -1;
    // A fraction is refused, not rounded to 35 or 36.
    QTest::newRow("fraction") << QByteArray("35.5") << -1;
    // Twenty nines exceed even an unsigned 64-bit integer, which ends near 1.8e19, so the value
    // must not wrap round into the range.
    QTest::newRow("huge") << QByteArray("99999999999999999999") << -1;
    QTest::newRow("empty") << QByteArray() << -1;
}

void TestLivePayload::fanPercent()
{
    QFETCH(QByteArray, payload);
    QFETCH(int, percent);

    const std::optional<int> result = LivePayload::parseFanPercent(payload);
    // -1 cannot be mistaken for a result, since accepted values run from 0 to 100.
    QCOMPARE(result.value_or(-1), percent);
}

void TestLivePayload::topicId_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");

    QTest::newRow("space and capital") << QStringLiteral("Aula 1A") << QStringLiteral("aula_1a");
    // The accented letter becomes its base letter instead of an underscore.
    QTest::newRow("accent") << QStringLiteral("Laboratorio de Química") << QStringLiteral("laboratorio_de_quimica");
    QTest::newRow("eñe and diaeresis") << QStringLiteral("Año Pingüino") << QStringLiteral("ano_pinguino");
    QTest::newRow("capital with accent") << QStringLiteral("ÁREA") << QStringLiteral("area");
    // Two spaces give one underscore, the hyphens stay, two more spaces give another, " / " gives
    // a third, and the final "!!" is dropped with the end.
    QTest::newRow("run of others becomes one")
        << QStringLiteral("Sala  --  de / juntas!!") << QStringLiteral("sala_--_de_juntas");
    QTest::newRow("underscores and hyphens kept") << QStringLiteral("a_b-c") << QStringLiteral("a_b-c");
    QTest::newRow("ends dropped") << QStringLiteral("  (Sala 2)  ") << QStringLiteral("sala_2");
    QTest::newRow("leading underscores dropped") << QStringLiteral("__x__") << QStringLiteral("x");
    // The characters with a meaning in MQTT topics cannot reach the id: "/+/#" shrinks to one
    // underscore, and that is dropped at the end.
    QTest::newRow("MQTT wildcards and levels") << QStringLiteral("a/+/#") << QStringLiteral("a");
    // The name holds the single character "ﬁ", which has to become the two letters f and i.
    QTest::newRow("ligature unfolded") << QStringLiteral("Oﬁcina") << QStringLiteral("oficina");
    // ß becomes one underscore; the space and the Ω form a single run and share the next one.
    QTest::newRow("letters without ASCII form") << QStringLiteral("Straße Ωmega") << QStringLiteral("stra_e_mega");
    QTest::newRow("empty name") << QString() << QString();
    // The id is then empty, so a caller has to expect names that yield none.
    QTest::newRow("nothing ASCII") << QStringLiteral("日本語") << QString();
    QTest::newRow("only punctuation") << QStringLiteral("¿?") << QString();
}

void TestLivePayload::topicId()
{
    QFETCH(QString, name);
    QFETCH(QString, id);

    QCOMPARE(topicIdForName(name), id);
}

// No application object is created: the functions under test work on plain values and need no
// event loop.
QTEST_APPLESS_MAIN(TestLivePayload)

#include "tst_livepayload.moc"
