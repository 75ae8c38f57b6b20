#include "counttext.h"

#include <QTest>

#include <limits>

// A count's text agrees with the count, as Spanish has it: the singular for
// one alone, zero included among the plurals.
class tst_CountText : public QObject
{
    Q_OBJECT

private slots:
    void agreesWithTheCount_data();
    void agreesWithTheCount();
};

void tst_CountText::agreesWithTheCount_data()
{
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << qint64(0) << QStringLiteral("0 muestras en espera");
    QTest::newRow("one") << qint64(1) << QStringLiteral("1 muestra en espera");
    QTest::newRow("two") << qint64(2) << QStringLiteral("2 muestras en espera");
    QTest::newRow("beyond an int") << std::numeric_limits<qint64>::max()
                                   << QStringLiteral("9223372036854775807 muestras en espera");
}

void tst_CountText::agreesWithTheCount()
{
    QFETCH(qint64, n);
    QFETCH(QString, expected);
    QCOMPARE(countText("HistoryStore", "%n muestra en espera", "%n muestras en espera", n), expected);
}

QTEST_GUILESS_MAIN(tst_CountText)
#include "tst_counttext.moc"
