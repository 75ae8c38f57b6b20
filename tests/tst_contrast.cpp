/*
 * Runs contrastRatio and readableOn over tables of colours. Each _data slot names columns and
 * rows, and the slot of the same name fetches them once for each row, so a new case is a new row.
 */
#include "contrast.h"

#include <QTest>

// WCAG 2's contrast, held against the figures its own documents give, and
// the text colour brought up to it.
class TestContrast : public QObject
{
    Q_OBJECT

private slots:
    void ratios_data();
    void ratios();
    void readableOn_data();
    void readableOn();
};

void TestContrast::ratios_data()
{
    QTest::addColumn<QColor>("a");
    QTest::addColumn<QColor>("b");
    QTest::addColumn<double>("ratio");

    QTest::newRow("black on white, the most there is") << QColor(Qt::black) << QColor(Qt::white) << 21.0;
    QTest::newRow("either way round") << QColor(Qt::white) << QColor(Qt::black) << 21.0;
    QTest::newRow("a colour on itself") << QColor(0x8a, 0x6d, 0x00) << QColor(0x8a, 0x6d, 0x00) << 1.0;
    // The lightest grey on white that reaches AA, and the one just lighter.
    QTest::newRow("#767676 on white") << QColor(0x76, 0x76, 0x76) << QColor(Qt::white) << 4.54;
    QTest::newRow("#777777 on white") << QColor(0x77, 0x77, 0x77) << QColor(Qt::white) << 4.48;
}

void TestContrast::ratios()
{
    QFETCH(QColor, a);
    QFETCH(QColor, b);
    QFETCH(double, ratio);

    // The tolerance of 0.01 suits figures given to two decimals, and still tells 4.54 from 4.48.
    QVERIFY2(qAbs(contrastRatio(a, b) - ratio) < 0.01, qPrintable(QString::number(contrastRatio(a, b))));
}

void TestContrast::readableOn_data()
{
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("background");
    QTest::addColumn<bool>("unchanged");

    QTest::newRow("already readable stays") << QColor(0x1e, 0x7b, 0x34) << QColor(Qt::white) << true;
    QTest::newRow("amber on a light grey darkens")
        << QColor(0xc2, 0x57, 0x00) << QColor(0xef, 0xef, 0xef) << false;
    QTest::newRow("a faint grey on a light grey darkens")
        << QColor(0xbe, 0xbe, 0xbe) << QColor(0xef, 0xef, 0xef) << false;
    QTest::newRow("dark red on a dark window lightens")
        << QColor(0xc0, 0x18, 0x2a) << QColor(0x2b, 0x2b, 0x2b) << false;
    // White on this grey gives 4.48, and black 21 / 4.48, about 4.69, so the darker side has a
    // little more room.
    QTest::newRow("on a middle grey") << QColor(0x80, 0x80, 0x80) << QColor(0x77, 0x77, 0x77) << false;
}

void TestContrast::readableOn()
{
    QFETCH(QColor, text);
    QFETCH(QColor, background);
    QFETCH(bool, unchanged);

    // The leading :: is needed: inside the class the plain name finds the slot, which takes no
    // arguments.
    const QColor readable = ::readableOn(text, background);
    QVERIFY2(contrastRatio(readable, background) >= readableContrast,
        qPrintable(QString::number(contrastRatio(readable, background))));
    // In the other rows the ratio alone is held, so the test does not fix which colour is picked.
    if (unchanged)
        QCOMPARE(readable, text);
}

QTEST_GUILESS_MAIN(TestContrast)
#include "tst_contrast.moc"
