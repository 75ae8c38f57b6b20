/*
 * Checks that QDialogButtonBox labels its standard buttons in Spanish once installQtTranslations
 * has run on the application, which happens once, ahead of all the rows.
 */
#include "qttranslations.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTest>

class tst_Translations : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void standardButtonsSpeakSpanish_data();
    void standardButtonsSpeakSpanish();
};

void tst_Translations::initTestCase()
{
    // Qt Test skips the remaining tests when this fails, so missing translations give this one
    // message instead of a wrong label per row.
    QVERIFY2(installQtTranslations(QCoreApplication::instance()),
        "Qt's Spanish translations (qtbase_es.qm) were not found; scripts/setup.sh installs "
        "qt6-translations-l10n");
}

void tst_Translations::standardButtonsSpeakSpanish_data()
{
    QTest::addColumn<QDialogButtonBox::StandardButton>("button");
    QTest::addColumn<QString>("text");

    // Buttons the program leaves as Qt labels them, and the ones it names itself.
    QTest::newRow("Ok") << QDialogButtonBox::Ok << "Aceptar";
    QTest::newRow("Cancel") << QDialogButtonBox::Cancel << "Cancelar";
    QTest::newRow("Save") << QDialogButtonBox::Save << "Guardar";
    QTest::newRow("Retry") << QDialogButtonBox::Retry << "Reintentar";
}

void tst_Translations::standardButtonsSpeakSpanish()
{
    QFETCH(QDialogButtonBox::StandardButton, button);
    QFETCH(QString, text);

    QDialogButtonBox box(button);
    // A label may mark its shortcut letter with &, so "&Guardar" is compared as "Guardar".
    QCOMPARE(box.button(button)->text().remove(QLatin1Char('&')), text);
}

// Widgets need a QApplication, which this macro creates before initTestCase runs.
QTEST_MAIN(tst_Translations)
#include "tst_translations.moc"
