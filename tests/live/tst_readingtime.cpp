/*
 * Checks that whenText gives the time alone for a moment on the given day and puts the date before
 * it for an earlier day, running once per data row.
 */
#include "readingtime.h"

#include <QTest>

// The time of a reading or a command as the tool tips say it.
class TestReadingTime : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    void texts();
};

void TestReadingTime::texts_data()
{
    QTest::addColumn<QDateTime>("when");
    QTest::addColumn<QDate>("today");
    QTest::addColumn<QString>("text");

    // Passed in as the current day, so the expected texts hold whenever the test runs.
    const QDate today(2026, 12, 21);
    QTest::newRow("today: the time alone")
        << QDateTime(today, QTime(10, 32, 5)) << today << QStringLiteral("a las 10:32:05");
    // The calendar day decides, not the hours elapsed: one second before midnight already takes
    // the date.
    QTest::newRow("just before midnight, read after it: the date")
        << QDateTime(today.addDays(-1), QTime(23, 59, 59)) << today
        << QStringLiteral("el 20/12/2026 a las 23:59:59");
    QTest::newRow("a week ago") << QDateTime(today.addDays(-7), QTime(8, 0)) << today
                                << QStringLiteral("el 14/12/2026 a las 08:00:00");
    // Same day and month as today, so a comparison that left out the year would fail here.
    QTest::newRow("another year") << QDateTime(QDate(2025, 12, 21), QTime(10, 32, 5)) << today
                                  << QStringLiteral("el 21/12/2025 a las 10:32:05");
}

void TestReadingTime::texts()
{
    QFETCH(QDateTime, when);
    QFETCH(QDate, today);
    QFETCH(QString, text);

    QCOMPARE(whenText(when, today), text);
}

QTEST_GUILESS_MAIN(TestReadingTime)
#include "tst_readingtime.moc"
