#include "testrooms.h"
#include "readingformat_p.h"
#include "room.h"
#include "roomwidget.h"
#include "testwidgets.h"

#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QRandomGenerator>
#include <QTest>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

// The panel writes its readings with a formatter of its own; what it writes
// must be, character for character, what QString::arg writes for the reading
// widened to double. arg is the reference here, so every expected text is
// computed with it rather than written down.

using namespace TestSupport;

namespace {

QString expectedText(const QString &prefix, float reading)
{
    return QString(prefix + QStringLiteral("%1"))
        .arg(double(reading), 0, 'g', -1, QLatin1Char(' '));
}

room roomWith(float co2, float temp, float noise)
{
    return TestSupport::roomAsRead(QStringLiteral("Aula"), co2, temp, noise);
}

float floatFromBits(quint32 bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Shows the values three at a time, one per reading, and tells the first one
// whose text differs from arg's; empty if none does.
class Checker
{
public:
    Checker()
        : panel(roomWith(1, 1, 1), nullptr)
        , co2(labelStartingWith(panel, co2Prefix))
        , temp(labelStartingWith(panel, tempPrefix))
        , noise(labelStartingWith(panel, noisePrefix))
    { }

    bool found() const { return co2 && temp && noise; }

    QString firstMismatch(const QVector<float> &values)
    {
        for (int i = 0; i < values.size(); i += 3) {
            const float a = values.at(i);
            const float b = values.at(std::min(i + 1, int(values.size()) - 1));
            const float c = values.at(std::min(i + 2, int(values.size()) - 1));
            // The expectations come from what the room holds: a NaN may not
            // survive the JSON object, and that is not what is tested here.
            const room r = roomWith(a, b, c);
            panel.updateDisplay(r);
            if (co2->text() != expectedText(co2Prefix, r.getCO2()))
                return describe(co2->text(), expectedText(co2Prefix, r.getCO2()), r.getCO2());
            if (temp->text() != expectedText(tempPrefix, r.getTemp()))
                return describe(temp->text(), expectedText(tempPrefix, r.getTemp()), r.getTemp());
            if (noise->text() != expectedText(noisePrefix, r.getNoise()))
                return describe(
                    noise->text(), expectedText(noisePrefix, r.getNoise()), r.getNoise());
        }
        return QString();
    }

private:
    static QString describe(const QString &shown, const QString &expected, float value)
    {
        quint32 bits;
        std::memcpy(&bits, &value, sizeof bits);
        return QStringLiteral("%1 (bits 0x%2): shown \"%3\", arg gives \"%4\"")
            .arg(double(value), 0, 'g', 17)
            .arg(bits, 8, 16, QLatin1Char('0'))
            .arg(shown, expected);
    }

    RoomWidget panel;
    QLabel *co2;
    QLabel *temp;
    QLabel *noise;
};

} // namespace

class tst_ReadingFormat : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void singleValues_data();
    void singleValues();
    void sweep_data();
    void sweep();
};

void tst_ReadingFormat::initTestCase()
{
    // A decimal comma and digit grouping: a formatter that followed the
    // default locale would differ from arg's plain placeholder at once.
    QLocale::setDefault(QLocale(QLocale::German));
    QCOMPARE(QLocale().toString(1234.5), QStringLiteral("1.234,5"));
}

void tst_ReadingFormat::singleValues_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("literal");

    // The literal is what arg writes: it keeps each row honest about the
    // case it is named for. The panel is compared with arg itself.
    QTest::newRow("tie at the seventh digit rounds up, above a thousand")
        << 1999.125 << QStringLiteral("1999.13");
    QTest::newRow("tie at the seventh digit rounds up, around a hundred")
        << 100.0625 << QStringLiteral("100.063");
    QTest::newRow("tie below a hundred") << 12.34375 << QStringLiteral("12.3438");
    QTest::newRow("tie in the noise range") << 20.03125 << QStringLiteral("20.0313");
    QTest::newRow("tie that rounds up to a million") << 999999.5 << QStringLiteral("1e+06");
    QTest::newRow("negative tie rounds away from zero") << -1999.125 << QStringLiteral("-1999.13");
    QTest::newRow("tie whose seventh digit is odd already")
        << 1999.375 << QStringLiteral("1999.38");
    QTest::newRow("just above a tie")
        << double(std::nextafter(1999.125f, 3000.0f)) << QStringLiteral("1999.13");
    QTest::newRow("just below a tie")
        << double(std::nextafter(1999.125f, 0.0f)) << QStringLiteral("1999.12");
    QTest::newRow("zero") << 0.0 << QStringLiteral("0");
    QTest::newRow("negative zero") << -0.0 << QStringLiteral("0");
    QTest::newRow("whole number") << 1000.0 << QStringLiteral("1000");
    QTest::newRow("whole number at the top of the CO2 range") << 2000.0 << QStringLiteral("2000");
    QTest::newRow("small number in exponent form") << 1e-05 << QStringLiteral("1e-05");
    QTest::newRow("smallest number without exponent") << 0.0001 << QStringLiteral("0.0001");
    QTest::newRow("seven digits take an exponent") << 1234567.0 << QStringLiteral("1.23457e+06");
    QTest::newRow("largest float") << double(FLT_MAX) << QStringLiteral("3.40282e+38");
    QTest::newRow("smallest normal float") << double(FLT_MIN) << QStringLiteral("1.17549e-38");
    QTest::newRow("smallest subnormal float")
        << double(std::numeric_limits<float>::denorm_min()) << QStringLiteral("1.4013e-45");
    QTest::newRow("negative reading") << -3.5 << QStringLiteral("-3.5");
    QTest::newRow("six digits hide the float's error") << 812.3 << QStringLiteral("812.3");
    QTest::newRow("too large for a float is infinite") << 1e300 << QStringLiteral("inf");
    QTest::newRow("too large negative is minus infinity") << -1e300 << QStringLiteral("-inf");
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN()
                                  << QStringLiteral("nan");
}

void tst_ReadingFormat::singleValues()
{
    QFETCH(double, value);
    QFETCH(QString, literal);

    const room r = roomWith(float(value), float(value), float(value));
    const float reading = r.getCO2();
    if (std::isnan(value))
        QVERIFY(std::isnan(reading));
    else
        QCOMPARE(reading, float(value));

    // The row shows what it is named for only if arg writes the literal.
    QCOMPARE(expectedText(co2Prefix, reading), co2Prefix + literal);
    QCOMPARE(RoomWidgetPrivate::readingText(co2Prefix, reading), expectedText(co2Prefix, reading));

    const RoomWidget panel(r, nullptr);
    QLabel *co2 = labelStartingWith(panel, co2Prefix);
    QLabel *temp = labelStartingWith(panel, tempPrefix);
    QLabel *noise = labelStartingWith(panel, noisePrefix);
    QVERIFY(co2 && temp && noise);
    QCOMPARE(co2->text(), expectedText(co2Prefix, reading));
    QCOMPARE(temp->text(), expectedText(tempPrefix, reading));
    QCOMPARE(noise->text(), expectedText(noisePrefix, reading));
}

void tst_ReadingFormat::sweep_data()
{
    QTest::addColumn<QVector<float>>("values");

    // A fixed seed, so that a failure can be repeated.
    QRandomGenerator random(20261221);
    QVector<float> bits;
    for (int i = 0; i < 300000; ++i)
        bits.append(floatFromBits(random.generate()));
    QTest::newRow("random bit patterns") << bits;

    // The readings as the ticks leave them: whole tenths within each range,
    // and the floats between them.
    QVector<float> tenths;
    for (int k = 1000; k <= 20000; ++k)
        tenths.append(float(k) / 10.0f);
    QTest::newRow("CO2 range in tenths") << tenths;

    const struct
    {
        const char *name;
        float lowest, highest;
    } ranges[] = {{"CO2 range", 100, 2000}, {"temperature range", 0, 40}, {"noise range", 20, 100}};
    for (const auto &range : ranges) {
        QVector<float> values;
        for (int i = 0; i < 60000; ++i) {
            values.append(
                range.lowest + float(random.generateDouble()) * (range.highest - range.lowest));
        }
        QTest::addRow("random floats in the %s", range.name) << values;
    }

    // Every float that lies exactly halfway at the seventh digit in the
    // reading ranges: multiples of 1/64 whose seventh digit is a 5 and
    // nothing after it.
    QVector<float> ties;
    for (int k = 0; k <= 2000 * 64; ++k) {
        const float value = float(k) / 64.0f;
        char digits[32];
        std::snprintf(digits, sizeof digits, "%.6e", double(value));
        if (std::strtod(digits, nullptr) == double(value) && std::strchr(digits, 'e')[-1] == '5')
            ties.append(value);
    }
    QVERIFY(ties.size() > 100);
    QTest::newRow("exact ties in the reading ranges") << ties;
}

void tst_ReadingFormat::sweep()
{
    QFETCH(QVector<float>, values);

    Checker checker;
    QVERIFY(checker.found());
    const QString mismatch = checker.firstMismatch(values);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_MAIN(tst_ReadingFormat)
#include "tst_readingformat.moc"
