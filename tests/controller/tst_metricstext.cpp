/*
 * Compares the bytes MetricsText produces with literal expected text, so a change in escaping,
 * number format or line order fails here. Two table-driven tests feed single values to the static
 * escapeLabel and number; the last builds a small exposition through one MetricsText object and
 * checks the whole text, where call order shows as line order.
 */
#include "metricstext.h"

#include <QTest>

#include <cmath>
#include <limits>

// Prometheus's text format as the metrics write it: the escapes a label
// value and a help text need, and numbers that read back as they were.
class TestMetricsText : public QObject
{
    Q_OBJECT

private slots:
    void labels_data();
    void labels();
    void numbers_data();
    void numbers();
    void aFamilyAndAHistogram();
};

void TestMetricsText::labels_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("written");

    QTest::newRow("a topic id as it is") << QByteArray("sala_de_juntas-2") << QByteArray("sala_de_juntas-2");
    QTest::newRow("a double quote") << QByteArray("a\"b") << QByteArray("a\\\"b");
    QTest::newRow("a backslash") << QByteArray("a\\b") << QByteArray("a\\\\b");
    // A sample takes one line, so a raw line feed would split it; it becomes two characters, a
    // backslash and an n.
    QTest::newRow("a line feed") << QByteArray("a\nb") << QByteArray("a\\nb");
    QTest::newRow("UTF-8 untouched") << QByteArray("química") << QByteArray("química");
}

void TestMetricsText::labels()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, written);
    QCOMPARE(MetricsText::escapeLabel(value), written);
}

void TestMetricsText::numbers_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QByteArray>("written");

    // Above the 32-bit range, and expected in plain digits without an exponent.
    QTest::newRow("a whole count") << 12345678901.0 << QByteArray("12345678901");
    QTest::newRow("a ratio, shortest") << 0.2 << QByteArray("0.2");
    // The float nearest 21.3 is not the double 21.3, so the shortest text that reads back as the
    // widened value needs 17 digits.
    QTest::newRow("a float reading widened") << double(21.3f) << QByteArray("21.299999237060547");
    QTest::newRow("negative") << -3.5 << QByteArray("-3.5");
    // Comparing text also makes this case testable, since NaN never equals itself as a double.
    QTest::newRow("not a number") << std::numeric_limits<double>::quiet_NaN() << QByteArray("NaN");
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << QByteArray("+Inf");
    QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity() << QByteArray("-Inf");
}

void TestMetricsText::numbers()
{
    QFETCH(double, value);
    QFETCH(QByteArray, written);
    QCOMPARE(MetricsText::number(value), written);
}

void TestMetricsText::aFamilyAndAHistogram()
{
    MetricsText m;
    // Help text has its backslash and line feed escaped by family itself; callers pass it raw.
    m.family("climate_co2_ppm", "gauge", "CO2 \\ en ppm\nmedido");
    m.sample("climate_co2_ppm", {{"room", "aula\"1"}}, 1500);
    m.family("t_seconds", "histogram", "Pasos.");
    // The bucket counts are already cumulative and are written unchanged: 1 up to 0.001, 3 up to
    // 0.01. The total of 4 fills both the +Inf bucket and the count, leaving one observation above
    // 0.01.
    m.histogram("t_seconds", {0.001, 0.01}, {1, 3}, 0.0125, 4);
    QCOMPARE(m.text(),
        QByteArray("# HELP climate_co2_ppm CO2 \\\\ en ppm\\nmedido\n"
                   "# TYPE climate_co2_ppm gauge\n"
                   "climate_co2_ppm{room=\"aula\\\"1\"} 1500\n"
                   "# HELP t_seconds Pasos.\n"
                   "# TYPE t_seconds histogram\n"
                   "t_seconds_bucket{le=\"0.001\"} 1\n"
                   "t_seconds_bucket{le=\"0.01\"} 3\n"
                   "t_seconds_bucket{le=\"+Inf\"} 4\n"
                   "t_seconds_sum 0.0125\n"
                   "t_seconds_count 4\n"));
}

QTEST_GUILESS_MAIN(TestMetricsText)
#include "tst_metricstext.moc"
