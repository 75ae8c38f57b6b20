#include "rule.h"

#include <QJsonObject>
#include <QLocale>
#include <QTest>
#include <QTime>

// A rule's times are read from the room file as QTime::fromString(text,
// "HH:mm") reads them, whatever shortcut the reader takes for the common
// form. fromString is the reference: every expectation is computed with it.

namespace {

rule ruleWithTimes(const QString &start, const QString &stop)
{
    return rule::fromJSON(
        QJsonObject {{QStringLiteral("start"), start}, {QStringLiteral("stop"), stop}});
}

QTime reference(const QString &text)
{
    return QTime::fromString(text, QStringLiteral("HH:mm"));
}

// The first of the texts whose reading differs from fromString's, described;
// empty if none does.
QString firstMismatch(const QStringList &texts)
{
    for (const QString &text : texts) {
        // The same text as start and as stop: both ends are read alike.
        const rule r = ruleWithTimes(text, text);
        const QTime expected = reference(text);
        if (r.start != expected || r.stop != expected || r.start.isValid() != expected.isValid()) {
            return QStringLiteral("\"%1\": read as %2 / %3, fromString gives %4")
                .arg(text, r.start.toString(QStringLiteral("HH:mm:ss.zzz")),
                    r.stop.toString(QStringLiteral("HH:mm:ss.zzz")),
                    expected.isValid() ? expected.toString(QStringLiteral("HH:mm:ss.zzz"))
                                       : QStringLiteral("invalid"));
        }
    }
    return QString();
}

} // namespace

class tst_RuleTime : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void texts_data();
    void texts();
    void everyTwoDigitPair_data();
    void everyTwoDigitPair();
};

void tst_RuleTime::cleanup()
{
    QLocale::setDefault(QLocale::c());
}

void tst_RuleTime::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");

    // valid is what fromString gives today; it keeps each row honest about
    // the case it is named for.
    QTest::newRow("midnight") << QStringLiteral("00:00") << true;
    QTest::newRow("last minute of the day") << QStringLiteral("23:59") << true;
    QTest::newRow("hour 24") << QStringLiteral("24:00") << false;
    QTest::newRow("minute 60") << QStringLiteral("12:60") << false;
    QTest::newRow("one-digit hour") << QStringLiteral("7:05") << false;
    QTest::newRow("one-digit minute") << QStringLiteral("07:5") << false;
    QTest::newRow("dash instead of colon") << QStringLiteral("07-05") << false;
    QTest::newRow("full-width colon") << QStringLiteral("07\uFF1A05") << false;
    QTest::newRow("Arabic-Indic digits") << QStringLiteral("\u0660\u0667:\u0660\u0665") << false;
    QTest::newRow("full-width digits") << QStringLiteral("\uFF10\uFF17:\uFF10\uFF15") << false;
    QTest::newRow("leading space") << QStringLiteral(" 07:05") << false;
    QTest::newRow("trailing space") << QStringLiteral("07:05 ") << false;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("with seconds") << QStringLiteral("07:05:00") << false;
    QTest::newRow("three-digit hour") << QStringLiteral("007:05") << false;
    QTest::newRow("sign before the hour") << QStringLiteral("+7:05") << false;
    QTest::newRow("colon only") << QStringLiteral(":") << false;
    QTest::newRow("five characters, no colon") << QStringLiteral("07005") << false;
}

void tst_RuleTime::texts()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);

    const QTime expected = reference(text);
    QCOMPARE(expected.isValid(), valid);

    // The default locale must not matter to either reading; Arabic has
    // digits of its own.
    const QLocale locales[]
        = {QLocale::c(), QLocale(QLocale::German), QLocale(QLocale::Arabic, QLocale::Egypt)};
    for (const QLocale &locale : locales) {
        QLocale::setDefault(locale);
        const rule r = ruleWithTimes(text, text);
        QCOMPARE(r.start.isValid(), expected.isValid());
        QCOMPARE(r.start, expected);
        QCOMPARE(r.stop, expected);
        if (valid) {
            QCOMPARE(r.start.second(), 0);
            QCOMPARE(r.start.msec(), 0);
        }
    }
}

void tst_RuleTime::everyTwoDigitPair_data()
{
    QTest::addColumn<QLocale>("locale");

    QTest::newRow("C locale") << QLocale::c();
    QTest::newRow("German locale") << QLocale(QLocale::German);
    QTest::newRow("Arabic locale with digits of its own")
        << QLocale(QLocale::Arabic, QLocale::Egypt);
}

void tst_RuleTime::everyTwoDigitPair()
{
    QFETCH(QLocale, locale);
    QLocale::setDefault(locale);

    // "00:00" to "99:99": the valid times and every out-of-range hour and
    // minute of the same form.
    QStringList texts;
    texts.reserve(100 * 100);
    for (int hour = 0; hour < 100; ++hour) {
        for (int minute = 0; minute < 100; ++minute) {
            texts.append(QStringLiteral("%1:%2")
                             .arg(hour, 2, 10, QLatin1Char('0'))
                             .arg(minute, 2, 10, QLatin1Char('0')));
        }
    }
    QCOMPARE(texts.first(), QStringLiteral("00:00"));
    QCOMPARE(texts.last(), QStringLiteral("99:99"));

    const QString mismatch = firstMismatch(texts);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
}

QTEST_APPLESS_MAIN(tst_RuleTime)
#include "tst_ruletime.moc"
