/*
 * Checks a room's panel widget from the outside: a test builds it from a room value, feeds it new
 * readings, statuses or alarms, and compares the labels, bar, tool tips and drawn pixels that
 * result. Labels are mostly found by the start of their text or by their place in the layouts, so
 * wording and order are part of what is held fixed. Functions ending in _data supply rows to the
 * test of the same name, which QtTest runs once per row. The default locale is shared by the whole
 * process, so it is set before the first test and put back after each one.
 */
#include "testrooms.h"
#include "co2alarm.h"
#include "contrast.h"
#include "room.h"
#include "readingsstatus.h"
#include "roomwidget.h"
#include "testwidgets.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QLocale>
#include <QMetaMethod>
#include <QProgressBar>
#include <QPushButton>
#include <QPalette>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace TestSupport;

namespace {

// Serves both as the expected caption in the layout test and as the prefix by which the font test
// finds that label.
const QString fanCaption = QStringLiteral("Velocidad del Ventilador");


// The readings are fixed so that only the fan differs between two calls. The fan bar rows pass
// values such as 150 and -20 through here and expect them unclamped in the percent text.
room roomWithFan(int fanPercent)
{
    return TestSupport::roomAsRead(QStringLiteral("Aula"), 800, 21, 40, fanPercent);
}

// The fixed-pitch family depends on the machine the test runs on, so it is asked of the system.
// "Courier New" is expected only where the system font lists no family.
QString expectedMonoFamily()
{
    const QStringList families = QFontDatabase::systemFont(QFontDatabase::FixedFont).families();
    return families.isEmpty() ? QStringLiteral("Courier New") : families.first();
}

} // namespace

// QtTest runs the private slots in the order declared here. It calls initTestCase once before them
// and cleanup after every test function and every data row, even a failed one, and it does not run
// the _data slots as tests.
class tst_RoomWidget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void textsAfterConstruction_data();
    void textsAfterConstruction();
    void updateDisplayRewritesReadingsButNotName();
    void accessibilityReadsTheTextsOnceAClientIsActive();
    void fanBar_data();
    void fanBar();
    void widgetTree();
    void readingsUseFixedPitchFont();
    void buttonForwardsEveryClick();
    void metaObjectHasOnlyTheSignal();
    void heightIsLimited();
    void nameKeepsAutomaticTextFormat();
    void emptyName();
    void unknownReadingsLook_data();
    void unknownReadingsLook();
    void statesAreFramedApart();
    void alarmIsAFrameASignAndATip();
    void readingsAreReadable_data();
    void readingsAreReadable();
    void longNamesKeepBothEnds_data();
    void longNamesKeepBothEnds();
};

void tst_RoomWidget::initTestCase()
{
    // A locale with a decimal comma: a formatter that followed the default
    // locale would show it in every fraction below.
    QLocale::setDefault(QLocale(QLocale::German));
    // Confirms that the default locale really writes a decimal comma. Without that, the full stops
    // expected later would prove nothing about the panel's formatting. A failure here stops the
    // whole run.
    QCOMPARE(QLocale().toString(1.5), QStringLiteral("1,5"));
}

// textsAfterConstruction replaces the default locale on every row and may leave early on a failed
// check. Restoring it here, not there, keeps later tests from depending on which row ran last.
void tst_RoomWidget::cleanup()
{
    QLocale::setDefault(QLocale(QLocale::German));
}

// Crosses nine sets of values with two locales, giving 18 rows with the same expected texts under
// both locales.
void tst_RoomWidget::textsAfterConstruction_data()
{
    // The order of the columns must match the order of the values streamed into each row below,
    // and each type must match its QFETCH in the test.
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<double>("co2");
    QTest::addColumn<double>("temp");
    QTest::addColumn<double>("noise");
    QTest::addColumn<int>("fanPercent");
    QTest::addColumn<QString>("co2Text");
    QTest::addColumn<QString>("tempText");
    QTest::addColumn<QString>("noiseText");
    QTest::addColumn<QString>("percentText");

    // The reading texts here hold only the number; the label's prefix is added when the row is
    // streamed.
    struct Row
    {
        const char *name;
        double co2, temp, noise;
        int fanPercent;
        const char *co2Text, *tempText, *noiseText, *percentText;
    };
    // The expected texts keep six significant digits and drop trailing zeros: 1234.5678 becomes
    // 1234.57 and 99.99999 becomes 100. Plain notation reaches down to 0.0001, while 0.00001 turns
    // into 1e-05.
    const Row rows[] = {
        {"whole numbers have no decimal point", 1000, 0, 35, 45, "1000", "0", "35", "45%"},
        {"fractions use a full stop", 450.5, 21.25, 40.75, 0, "450.5", "21.25", "40.75", "0%"},
        {"negative reading keeps its minus sign", 100, -3.5, 20, 100, "100", "-3.5", "20", "100%"},
        // 812.3 widens to 812.2999877929688: six digits hide the float's error.
        {"six significant digits", 812.3, 22.123456, 99.99999, 7, "812.3", "22.1235", "100", "7%"},
        {"no digit grouping below a million", 123456, 1234.5678, 999999, 50, "123456", "1234.57",
            "999999", "50%"},
        {"exponent from a million", 1234567, 0.00001, 1000000, 50, "1.23457e+06", "1e-05", "1e+06",
            "50%"},
        // 999999.9 is 999999.875 as a float, which rounds to a million.
        {"rounding up to a million gives an exponent", 999999.9, 0.0001, 0.00012345, 50, "1e+06",
            "0.0001", "0.00012345", "50%"},
        {"fan speed out of range is shown as read", 800, 21, 40, 150, "800", "21", "40", "150%"},
        {"negative fan speed keeps its minus sign", 800, 21, 40, -20, "800", "21", "40", "-20%"},
    };
    // Both languages write a decimal comma, so a full stop in a label cannot have come from either
    // default locale.
    const QLocale locales[] = {QLocale(QLocale::German), QLocale(QLocale::Spanish)};
    for (const QLocale &locale : locales) {
        for (const Row &row : rows) {
            // The language goes into the row's name so that the same case has a different name
            // under each locale, and a failure tells which one it was.
            QTest::addRow(
                "%s, %s", qPrintable(QLocale::languageToString(locale.language())), row.name)
                << locale << row.co2 << row.temp << row.noise << row.fanPercent
                << co2Prefix + QLatin1String(row.co2Text)
                << tempPrefix + QLatin1String(row.tempText)
                << noisePrefix + QLatin1String(row.noiseText)
                << QString::fromLatin1(row.percentText);
        }
    }
}

void tst_RoomWidget::textsAfterConstruction()
{
    QFETCH(QLocale, locale);
    QFETCH(double, co2);
    QFETCH(double, temp);
    QFETCH(double, noise);
    QFETCH(int, fanPercent);
    QFETCH(QString, co2Text);
    QFETCH(QString, tempText);
    QFETCH(QString, noiseText);
    QFETCH(QString, percentText);

    // The default must change before the panel exists, because the texts compared below are those
    // written during construction; updateDisplay is not called here.
    QLocale::setDefault(locale);
    const RoomWidget panel(
        TestSupport::roomAsRead(QStringLiteral("Aula 1"), co2, temp, noise, fanPercent), nullptr);

    QLabel *co2Label = labelStartingWith(panel, co2Prefix);
    QLabel *tempLabel = labelStartingWith(panel, tempPrefix);
    QLabel *noiseLabel = labelStartingWith(panel, noisePrefix);
    QLabel *fanPercentLabel = percentLabel(panel);
    // All pointers are checked before the first is used. A failed QVERIFY returns from the test,
    // so a missing label is reported as a failure instead of crashing the run.
    QVERIFY(co2Label);
    QVERIFY(tempLabel);
    QVERIFY(noiseLabel);
    QVERIFY(fanPercentLabel);
    QCOMPARE(co2Label->text(), co2Text);
    QCOMPARE(tempLabel->text(), tempText);
    QCOMPARE(noiseLabel->text(), noiseText);
    QCOMPARE(fanPercentLabel->text(), percentText);
    QVERIFY(labelStartingWith(panel, QStringLiteral("Aula 1")));
}

void tst_RoomWidget::updateDisplayRewritesReadingsButNotName()
{
    RoomWidget panel(TestSupport::roomAsRead(QStringLiteral("Aula 1"), 1000, 21.5, 35, 45), nullptr);

    // The second room has another name on purpose. An update takes over its readings and fan but
    // must leave the name given at construction.
    panel.updateDisplay(TestSupport::roomAsRead(QStringLiteral("Laboratorio"), 1234.5, -2, 60.25, 80));

    QCOMPARE(labelStartingWith(panel, co2Prefix)->text(), co2Prefix + QStringLiteral("1234.5"));
    QCOMPARE(labelStartingWith(panel, tempPrefix)->text(), tempPrefix + QStringLiteral("-2"));
    QCOMPARE(labelStartingWith(panel, noisePrefix)->text(), noisePrefix + QStringLiteral("60.25"));
    QCOMPARE(percentLabel(panel)->text(), QStringLiteral("80%"));
    QCOMPARE(panel.findChild<QProgressBar *>()->value(), 80);

    // Both checks are needed: the old name must still be shown, and no label may have picked up
    // the new one.
    QVERIFY(labelStartingWith(panel, QStringLiteral("Aula 1")));
    QVERIFY(!labelStartingWith(panel, QStringLiteral("Laboratorio")));
}

void tst_RoomWidget::accessibilityReadsTheTextsOnceAClientIsActive()
{
    // Without a client the readings' labels hold their texts all the same;
    // once one becomes active, each reading's accessible name is its text, as
    // for any label, and a name given by anyone else stays as given.
    const auto restore = qScopeGuard([] { QAccessible::setActive(false); });
    RoomWidget panel(roomWithFan(10), nullptr);
    // This label stands outside the panel as a control: its name was set by hand, and neither the
    // panel's updates nor the activation below may replace it.
    QLabel named(QStringLiteral("Otra"));
    named.setAccessibleName(QStringLiteral("Nombre propio"));
    panel.updateDisplay(TestSupport::roomAsRead(QStringLiteral("Aula"), 1234.5, 22.5, 61, 35));
    // The pointers are collected once and read again after the second update, so the test also
    // relies on the panel rewriting its labels in place and not creating new ones.
    const QList<QLabel *> readings {labelStartingWith(panel, co2Prefix),
        labelStartingWith(panel, tempPrefix), labelStartingWith(panel, noisePrefix),
        percentLabel(panel)};
    QCOMPARE(readings.at(0)->text(), co2Prefix + QStringLiteral("1234.5"));
    QCOMPARE(readings.at(1)->text(), tempPrefix + QStringLiteral("22.5"));
    QCOMPARE(readings.at(3)->text(), QStringLiteral("35%"));

    // Activation applies to the whole process, which is why the guard at the top switches it off
    // again on every way out, a failed check included.
    QAccessible::setActive(true);
    panel.updateDisplay(TestSupport::roomAsRead(QStringLiteral("Aula"), 999, 23, 62, 40));
    for (QLabel *label : readings) {
        // The explicit name has to stay empty. Qt's interface for a label then answers with the
        // label's own text, so the name read out cannot lag behind an update.
        QVERIFY2(label->accessibleName().isEmpty(), qPrintable(label->accessibleName()));
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(label);
        QVERIFY(face);
        QCOMPARE(face->text(QAccessible::Name), label->text());
    }
    QCOMPARE(readings.at(2)->text(), noisePrefix + QStringLiteral("62"));
    QCOMPARE(named.accessibleName(), QStringLiteral("Nombre propio"));
}

void tst_RoomWidget::fanBar_data()
{
    // The first percent builds the panel and the others reach it through updateDisplay, in order.
    // A row of {40, 150} therefore tests an update, and {150} alone tests construction.
    QTest::addColumn<QVector<int>>("percents");
    QTest::addColumn<int>("barValue");
    QTest::addColumn<QString>("percentText");

    // A new QProgressBar holds minimum - 1, its "no progress" value, until a
    // value within its range arrives.
    QTest::newRow("zero gives an empty bar") << QVector<int> {0} << 0 << QStringLiteral("0%");
    QTest::newRow("hundred gives a full bar")
        << QVector<int> {100} << 100 << QStringLiteral("100%");
    QTest::newRow("150 on a new panel shows no progress")
        << QVector<int> {150} << -1 << QStringLiteral("150%");
    QTest::newRow("-20 on a new panel shows no progress")
        << QVector<int> {-20} << -1 << QStringLiteral("-20%");
    // QProgressBar ignores a value outside its range, so the bar stays at 40 while the label
    // beside it already says 150%. Bar and label may disagree in this case.
    QTest::newRow("150 after 40 keeps 40")
        << QVector<int> {40, 150} << 40 << QStringLiteral("150%");
    QTest::newRow("-20 after 40 keeps 40")
        << QVector<int> {40, -20} << 40 << QStringLiteral("-20%");
    // A rejected value must not leave the bar stuck: after 40 and an ignored 150, the 65 is taken
    // again.
    QTest::newRow("back in range after 150")
        << QVector<int> {40, 150, 65} << 65 << QStringLiteral("65%");
}

void tst_RoomWidget::fanBar()
{
    QFETCH(QVector<int>, percents);
    QFETCH(int, barValue);
    QFETCH(QString, percentText);

    // Every row must hold at least one percent, since first() requires a list that is not empty.
    RoomWidget panel(roomWithFan(percents.first()), nullptr);
    for (int i = 1; i < percents.size(); ++i)
        panel.updateDisplay(roomWithFan(percents.at(i)));

    auto *bar = panel.findChild<QProgressBar *>();
    QVERIFY(bar);
    QCOMPARE(bar->value(), barValue);
    // Applies to the rows that expect -1. Comparing with a newly made bar ties that number to
    // QProgressBar's own untouched state.
    if (barValue < bar->minimum())
        QCOMPARE(bar->value(), QProgressBar().value());
    QCOMPARE(percentLabel(panel)->text(), percentText);
}

// Walks the nested layouts by index: name, readings column and button in the main row; three
// readings and the fan row in the column; caption, bar and percent in the fan row. That makes the
// six labels counted at the end.
void tst_RoomWidget::widgetTree()
{
    const RoomWidget panel(TestSupport::roomAsRead(QStringLiteral("Aula 1"), 1000, 21, 35, 45), nullptr);

    // qobject_cast gives null for any other type, so each cast followed by QVERIFY checks the kind
    // of item as well as its place.
    auto *mainLayout = qobject_cast<QHBoxLayout *>(panel.layout());
    QVERIFY(mainLayout);
    QCOMPARE(mainLayout->count(), 3);

    auto *nameLabel = qobject_cast<QLabel *>(mainLayout->itemAt(0)->widget());
    QVERIFY(nameLabel);
    QCOMPARE(nameLabel->text(), QStringLiteral("Aula 1"));
    // The style sheet is compared as a string, so even a change of spacing or of the order of its
    // properties fails here.
    QCOMPARE(nameLabel->styleSheet(), QStringLiteral("font-size: 24px; font-weight: bold;"));
    QCOMPARE(nameLabel->alignment(), Qt::AlignCenter);

    auto *infoLayout = qobject_cast<QVBoxLayout *>(mainLayout->itemAt(1)->layout());
    QVERIFY(infoLayout);
    QCOMPARE(infoLayout->count(), 4);
    // The order of this array is the order in which the readings must stand from top to bottom.
    const QString prefixes[] = {co2Prefix, tempPrefix, noisePrefix};
    for (int i = 0; i < 3; ++i) {
        auto *label = qobject_cast<QLabel *>(infoLayout->itemAt(i)->widget());
        QVERIFY(label);
        QVERIFY2(label->text().startsWith(prefixes[i]), qPrintable(label->text()));
    }

    auto *fanLayout = qobject_cast<QHBoxLayout *>(infoLayout->itemAt(3)->layout());
    QVERIFY(fanLayout);
    QCOMPARE(fanLayout->count(), 3);
    auto *caption = qobject_cast<QLabel *>(fanLayout->itemAt(0)->widget());
    QVERIFY(caption);
    QCOMPARE(caption->text(), fanCaption);
    auto *bar = qobject_cast<QProgressBar *>(fanLayout->itemAt(1)->widget());
    QVERIFY(bar);
    QCOMPARE(bar->minimum(), 0);
    QCOMPARE(bar->maximum(), 100);
    // The percentage has a label of its own, which can also show values the bar refuses, so the
    // bar draws no text.
    QVERIFY(!bar->isTextVisible());
    auto *fanPercentLabel = qobject_cast<QLabel *>(fanLayout->itemAt(2)->widget());
    QVERIFY(fanPercentLabel);
    QCOMPARE(fanPercentLabel->text(), QStringLiteral("45%"));
    QCOMPARE(fanPercentLabel->alignment(), Qt::AlignRight);

    auto *button = qobject_cast<QPushButton *>(mainLayout->itemAt(2)->widget());
    QVERIFY(button);
    QCOMPARE(button, panel.findChild<QPushButton *>());

    // Every item goes in with the defaults: no stretch, no alignment.
    for (QBoxLayout *layout : {static_cast<QBoxLayout *>(mainLayout),
             static_cast<QBoxLayout *>(infoLayout), static_cast<QBoxLayout *>(fanLayout)}) {
        for (int i = 0; i < layout->count(); ++i) {
            QCOMPARE(layout->stretch(i), 0);
            QCOMPARE(layout->itemAt(i)->alignment(), Qt::Alignment());
        }
    }

    // The tree is all there is: six labels, one bar, one button.
    QCOMPARE(panel.findChildren<QLabel *>().size(), 6);
    QCOMPARE(panel.findChildren<QProgressBar *>().size(), 1);
    QCOMPARE(panel.findChildren<QPushButton *>().size(), 1);
}

void tst_RoomWidget::readingsUseFixedPitchFont()
{
    RoomWidget panel(TestSupport::roomAsRead(QStringLiteral("Aula 1"), 1000, 21, 35, 45), nullptr);
    const QString monoFamily = expectedMonoFamily();

    for (const QString &prefix : {co2Prefix, tempPrefix, noisePrefix}) {
        QLabel *label = labelStartingWith(panel, prefix);
        QVERIFY(label);
        QCOMPARE(label->font().family(), monoFamily);
        QVERIFY(label->font().fixedPitch());
        // Only the family is chosen: the size follows the panel's font.
        QCOMPARE(label->font().pointSizeF(), panel.font().pointSizeF());
        QCOMPARE(label->font().weight(), panel.font().weight());
        QVERIFY(!label->font().italic());
    }

    // Size, weight and style are left unset, so a change of the panel's font
    // reaches the readings while their family stays.
    QFont bigFont = panel.font();
    // Size, weight and slant are all changed at once. A reading that had fixed any of them for
    // itself would keep its old value and fail below.
    bigFont.setPointSize(23);
    bigFont.setBold(true);
    bigFont.setItalic(true);
    panel.setFont(bigFont);
    for (const QString &prefix : {co2Prefix, tempPrefix, noisePrefix}) {
        QLabel *label = labelStartingWith(panel, prefix);
        QCOMPARE(label->font().family(), monoFamily);
        QCOMPARE(label->font().pointSize(), 23);
        QVERIFY(label->font().bold());
        QVERIFY(label->font().italic());
    }

    QLabel *nameLabel = labelStartingWith(panel, QStringLiteral("Aula 1"));
    QLabel *caption = labelStartingWith(panel, fanCaption);
    QLabel *fanPercentLabel = percentLabel(panel);
    for (QLabel *label : {nameLabel, caption, fanPercentLabel}) {
        QVERIFY(label);
        // WA_SetFont is set on a widget that was given a font of its own. These three labels must
        // be without it, so that they follow the panel's font.
        QVERIFY2(!label->testAttribute(Qt::WA_SetFont), qPrintable(label->text()));
        QCOMPARE(label->font().family(), panel.font().family());
        QVERIFY(!label->font().fixedPitch());
    }
    // The name label is left out of this full comparison because its style sheet gives it its own
    // size and weight.
    QCOMPARE(caption->font(), panel.font());
    QCOMPARE(fanPercentLabel->font(), panel.font());
}

void tst_RoomWidget::buttonForwardsEveryClick()
{
    RoomWidget panel(TestSupport::roomAsRead(QStringLiteral("Aula 1"), 1000, 21, 35, 45), nullptr);
    expectShowWarnings();
    panel.show();
    // The simulated mouse clicks are aimed at the button's place in its window, so the window is
    // brought up and laid out first.
    QVERIFY(QTest::qWaitForWindowExposed(&panel));

    auto *button = panel.findChild<QPushButton *>();
    QVERIFY(button);
    QCOMPARE(button->text(), QStringLiteral("Modificar"));
    QCOMPARE(button->parentWidget(), &panel);
    QVERIFY(button->isVisible());

    QSignalSpy spy(&panel, &RoomWidget::modifyRequested);
    QVERIFY(spy.isValid());

    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(spy.count(), 1);
    // The recorded argument list is empty: the button's own clicked signal carries a checked flag,
    // and the panel does not pass it on.
    QVERIFY(spy.at(0).isEmpty());

    button->click();
    QCOMPARE(spy.count(), 2);
    QVERIFY(spy.at(1).isEmpty());

    // One click of each kind follows directly on the other, with no event loop run in between by
    // the test. None may be merged or dropped, so the count goes from 2 to 4.
    QTest::mouseClick(button, Qt::LeftButton);
    button->click();
    QCOMPARE(spy.count(), 4);
}

void tst_RoomWidget::metaObjectHasOnlyTheSignal()
{
    const QMetaObject &mo = RoomWidget::staticMetaObject;
    QCOMPARE(mo.className(), "RoomWidget");
    QCOMPARE(mo.superClass(), &QWidget::staticMetaObject);

    // methodCount includes what QWidget and QObject declare, and methodOffset is where the class's
    // own methods begin. The difference is what the class adds, and its single entry has the index
    // methodOffset. A new slot or invokable method breaks this check.
    QCOMPARE(mo.methodCount() - mo.methodOffset(), 1);
    const QMetaMethod method = mo.method(mo.methodOffset());
    QCOMPARE(method.methodSignature(), QByteArray("modifyRequested()"));
    QCOMPARE(method.methodType(), QMetaMethod::Signal);
    QCOMPARE(method.access(), QMetaMethod::Public);
    QCOMPARE(method.returnType(), int(QMetaType::Void));
    QCOMPARE(method.parameterCount(), 0);

    // A count equal to its offset means that the class adds none of that kind to what it inherits.
    QCOMPARE(mo.propertyCount(), mo.propertyOffset());
    QCOMPARE(mo.enumeratorCount(), mo.enumeratorOffset());
    QCOMPARE(mo.classInfoCount(), mo.classInfoOffset());
    // Constructors are not inherited, so this count has no offset. It covers only those marked
    // Q_INVOKABLE.
    QCOMPARE(mo.constructorCount(), 0);
}

void tst_RoomWidget::heightIsLimited()
{
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    // Built without a parent; adding it to the layout makes the window its parent, so it is
    // destroyed with the window on the stack and must not be deleted here.
    auto *panel = new RoomWidget(TestSupport::roomAsRead(QStringLiteral("Aula 1"), 1000, 21, 35, 45), nullptr);
    layout->addWidget(panel);
    QCOMPARE(panel->maximumHeight(), 120);

    // The window is far taller than the panel's limit of 120, so the layout has spare height to
    // offer and the limit is really put to the test.
    window.resize(600, 400);
    expectShowWarnings();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Makes sure the window got the height asked for. In a smaller window the panel might stay
    // below 120 for want of room, whatever its limit.
    QCOMPARE(window.height(), 400);
    QVERIFY2(panel->height() <= 120, QByteArray::number(panel->height()));
    QVERIFY(panel->height() > 0);
}

void tst_RoomWidget::nameKeepsAutomaticTextFormat()
{
    const RoomWidget panel(TestSupport::roomAsRead(QStringLiteral("<b>Lab</b>"), 1000, 21, 35, 45), nullptr);
    // text() returns the string as it was set, tags included, so the label can be found by it
    // however it is drawn.
    QLabel *nameLabel = labelStartingWith(panel, QStringLiteral("<b>Lab</b>"));
    QVERIFY(nameLabel);
    QCOMPARE(nameLabel->textFormat(), Qt::AutoText);
    for (QLabel *label : panel.findChildren<QLabel *>())
        QCOMPARE(label->textFormat(), Qt::AutoText);
}

void tst_RoomWidget::emptyName()
{
    const RoomWidget panel(TestSupport::roomAsRead(QString(), 1000, 21, 35, 45), nullptr);
    // The label is reached by its place in the layout, because an empty prefix would match the
    // start of any label's text.
    auto *mainLayout = qobject_cast<QHBoxLayout *>(panel.layout());
    QVERIFY(mainLayout);
    auto *nameLabel = qobject_cast<QLabel *>(mainLayout->itemAt(0)->widget());
    QVERIFY(nameLabel);
    // Null and empty strings compare equal in Qt, so either one passes.
    QCOMPARE(nameLabel->text(), QString());
}

// The macro may stand above the remaining test bodies because it needs only the class declaration;
// the slots are called through the meta-object. It creates a QApplication, which widgets cannot do
// without.
QTEST_MAIN(tst_RoomWidget)
void tst_RoomWidget::unknownReadingsLook_data()
{
    // Each row is a state in which the number gives way to a word: a stale CO2 reading is expected
    // to end in "— antigua".
    QTest::addColumn<ReadingState>("state");
    QTest::addColumn<QString>("word");

    QTest::newRow("no reading yet") << ReadingState::NoReadingYet << QStringLiteral("sin lecturas");
    QTest::newRow("stale") << ReadingState::Stale << QStringLiteral("antigua");
    QTest::newRow("kept by the broker, undated") << ReadingState::Undated << QStringLiteral("sin fecha");
    QTest::newRow("sensor offline") << ReadingState::SensorOffline << QStringLiteral("sensor apagado");
    QTest::newRow("broker lost") << ReadingState::Disconnected << QStringLiteral("desconectado");
}

void tst_RoomWidget::unknownReadingsLook()
{
    QFETCH(ReadingState, state);
    QFETCH(QString, word);

    // 620 ppm is in the good band: its green must not say the air is good.
    RoomWidget panel(TestSupport::roomAsRead(QStringLiteral("Aula 1"), 620, 21, 35, 45), nullptr);
    QLabel *co2Label = labelStartingWith(panel, co2Prefix);
    QVERIFY(co2Label);
    const QColor bandColor = co2Label->palette().color(QPalette::WindowText);
    // The band's colour must differ from the default text colour, or finding it again at the end
    // would not show that the colour came back.
    QVERIFY(bandColor != QPalette().color(QPalette::WindowText));
    // Kept to compare the objects themselves later: the same pointers in the same order mean that
    // no widget was created, removed or replaced.
    const QList<QObject *> children = panel.findChildren<QObject *>();
    const QString reason = QStringLiteral("Lecturas antiguas: la última llegó a las 10:15:00");

    // The CO2 alone unknown: the others keep their values and their look.
    ReadingsStatus status = ReadingsStatus::all(ReadingState::Measured);
    status.co2 = state;
    status.co2Reason = reason;
    panel.setReadingsStatus(status);
    QCOMPARE(co2Label->text(), co2Prefix + QStringLiteral("— ") + word);
    QVERIFY(!co2Label->isEnabled());
    // While the reading is unknown, its tool tip gives the reason in place of the air quality
    // band.
    QCOMPARE(co2Label->toolTip(), reason);
    // Greyed, and still readable on the window.
    QVERIFY(contrastRatio(co2Label->palette().color(QPalette::Disabled, QPalette::WindowText),
                co2Label->palette().color(QPalette::Window))
        >= 4.5);
    QCOMPARE(labelStartingWith(panel, tempPrefix)->text(), tempPrefix + QStringLiteral("21"));
    QVERIFY(labelStartingWith(panel, tempPrefix)->isEnabled());
    // A tick keeps the unknown reading unknown, whatever value the room holds.
    panel.updateDisplay(TestSupport::roomAsRead(QStringLiteral("Aula 1"), 1900, 22, 35, 45));
    QCOMPARE(co2Label->text(), co2Prefix + QStringLiteral("— ") + word);
    QCOMPARE(labelStartingWith(panel, tempPrefix)->text(), tempPrefix + QStringLiteral("22"));
    // Only the look and the texts change: same widgets, the button still works.
    QCOMPARE(panel.findChildren<QObject *>(), children);
    QVERIFY(panel.findChild<QPushButton *>()->isEnabled());
    // Only the reading's label may be disabled. Disabling the panel or another common parent would
    // disable the button and the percent label with it.
    QVERIFY(percentLabel(panel)->isEnabled());

    // Known again: its value and its band's colour come back with the next refresh.
    panel.setReadingsStatus(ReadingsStatus::all(ReadingState::Measured));
    // The value is 620 again, as at the start, so the label must return to exactly the colour
    // saved in bandColor, and its tool tip to the band that reaches up to 800.
    panel.updateDisplay(TestSupport::roomAsRead(QStringLiteral("Aula 1"), 620, 22, 35, 45));
    QCOMPARE(co2Label->text(), co2Prefix + QStringLiteral("620"));
    QVERIFY(co2Label->isEnabled());
    QCOMPARE(co2Label->toolTip(), QStringLiteral("Aire: Buena (hasta 800 ppm)"));
    QCOMPARE(co2Label->palette().color(QPalette::WindowText), bandColor);
}

void tst_RoomWidget::statesAreFramedApart()
{
    // The left edge of the panel, halfway down, as drawn in each state.
    const auto edgeIn = [](const ReadingsStatus &status) {
        // Every status gets a new panel of the same room, so nothing of an earlier state can
        // remain and the status alone accounts for a difference in colour.
        RoomWidget panel(TestSupport::roomAsRead(QStringLiteral("Aula 1"), 620, 21, 35, 45), nullptr);
        // grab() draws a widget that was never shown, so the size has to be set by hand. The size
        // hint gives every panel the same geometry and keeps the sampled pixel on the same spot.
        panel.resize(panel.sizeHint());
        panel.setReadingsStatus(status);
        return panel.grab().toImage().pixelColor(2, panel.height() / 2);
    };
    const QColor known = edgeIn(ReadingsStatus::all(ReadingState::Measured));
    // A status built with no arguments must look the same as one whose readings are all measured.
    QCOMPARE(edgeIn(ReadingsStatus()), known);
    // The list starts with the measured colour and grows with each state, so every new edge is
    // compared with all earlier ones. In the end six colours must be distinct.
    QList<QColor> seen {known};
    for (const ReadingState state : {ReadingState::NoReadingYet, ReadingState::Stale, ReadingState::Undated,
             ReadingState::SensorOffline, ReadingState::Disconnected}) {
        const QColor edge = edgeIn(ReadingsStatus::all(state));
        QVERIFY2(!seen.contains(edge), qPrintable(edge.name()));
        seen.append(edge);
    }
    // A sensor that never measures the noise leaves the room framed as measured.
    ReadingsStatus noNoise = ReadingsStatus::all(ReadingState::Measured);
    noNoise.noise = ReadingState::NoReadingYet;
    QCOMPARE(edgeIn(noNoise), known);
}

void tst_RoomWidget::alarmIsAFrameASignAndATip()
{
    // The present reading of 1650 lies above the threshold of 1400 and below the peak of 1712 used
    // later, so the three numbers cannot be mistaken for one another in the tool tip.
    const room aula = TestSupport::roomAsRead(QStringLiteral("Aula 1"), 1650, 21, 35, 45);
    // The pixel inside the readings' frame, halfway down, and the top right
    // corner's sign, with the texts and tool tip of the panel as drawn.
    struct Look
    {
        QColor edge;
        QColor sign;
        QStringList texts;
        QString toolTip;
    };
    // A null pointer means that setAlarm is not called at all. This separates a panel that never
    // heard of alarms from one that was told of an alarm in its initial state; the two must look
    // alike.
    const auto lookOf = [&aula](const Co2Alarm *alarm) {
        RoomWidget panel(aula, nullptr);
        panel.resize(panel.sizeHint());
        // With every reading measured, a change at the sampled edge comes from the alarm and not
        // from the frame of an unknown reading.
        panel.setReadingsStatus(ReadingsStatus::all(ReadingState::Measured));
        if (alarm)
            panel.setAlarm(*alarm, 1400);
        const QImage image = panel.grab().toImage();
        QStringList texts;
        for (const QLabel *label : panel.findChildren<QLabel *>())
            texts.append(label->text());
        return Look {image.pixelColor(4, panel.height() / 2),
            image.pixelColor(panel.width() - 16, 21), texts, panel.toolTip()};
    };
    const Look none = lookOf(nullptr);
    Co2Alarm alarm;
    const Look off = lookOf(&alarm);
    QCOMPARE(off.edge, none.edge);
    QCOMPARE(off.toolTip, QString());

    alarm.state = AlarmState::On;
    // The time is made as local time and stored in UTC. The tool tip must turn it back into local
    // time to say 10:32, so the check does not depend on the machine's time zone.
    alarm.since = QDateTime(QDate(2026, 3, 2), QTime(10, 32)).toUTC();
    alarm.peak = 1712;
    const Look on = lookOf(&alarm);
    QVERIFY(on.edge != none.edge);
    QVERIFY(on.sign != none.sign);
    // The alarm shows in the frame, the sign and the tool tip; the labels keep their texts.
    QCOMPARE(on.texts, none.texts);
    QCOMPARE(on.toolTip,
        QStringLiteral("Alarma de CO2 desde las 10:32: umbral 1400 ppm, máximo 1712 ppm\n"
                       "Sin reconocer (menú del botón derecho)"));

    // The same alarm is carried on from step to step: it is still on, with the same start and
    // peak, and is now acknowledged as well.
    alarm.acknowledgedAt = QDateTime(QDate(2026, 3, 2), QTime(10, 40)).toUTC();
    const Look acknowledged = lookOf(&alarm);
    QCOMPARE(acknowledged.edge, on.edge);
    QVERIFY2(acknowledged.sign != on.sign, "the sign is hollow once acknowledged");
    QVERIFY(acknowledged.toolTip.endsWith(QStringLiteral("Reconocida a las 10:40")));

    // Added to an alarm that is already acknowledged: the sentence about the missing reading then
    // closes the tool tip.
    alarm.noData = true;
    const Look noData = lookOf(&alarm);
    QVERIFY(noData.toolTip.endsWith(
        QStringLiteral("Sin lectura de CO2 ahora: la alarma sigue hasta que una lectura la quite")));
    QCOMPARE(noData.texts, none.texts);
}

void tst_RoomWidget::readingsAreReadable_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<float>("co2");
    QTest::addColumn<QString>("band");
    QTest::addColumn<bool>("known");

    // Two windows with five cases each give ten rows. The CO2 values fall one in each band, and
    // the greyed case has an empty band because the test does not look at it.
    for (const bool dark : {false, true}) {
        const char *window = dark ? "dark window" : "light window";
        QTest::addRow("%s, good air", window) << dark << 620.0f << QStringLiteral("Buena") << true;
        QTest::addRow("%s, moderate air", window) << dark << 900.0f << QStringLiteral("Moderada") << true;
        QTest::addRow("%s, poor air", window) << dark << 1200.0f << QStringLiteral("Deficiente") << true;
        QTest::addRow("%s, bad air", window) << dark << 1800.0f << QStringLiteral("Mala") << true;
        QTest::addRow("%s, greyed unknown reading", window) << dark << 900.0f << QString() << false;
    }
}

void tst_RoomWidget::readingsAreReadable()
{
    QFETCH(bool, dark);
    QFETCH(float, co2);
    QFETCH(QString, band);
    QFETCH(bool, known);

    // The palette belongs to the whole application. The guard restores this copy even when a check
    // returns early, so a dark row cannot colour the tests that follow.
    const QPalette original = QGuiApplication::palette();
    const auto restore = qScopeGuard([&original] { QGuiApplication::setPalette(original); });
    if (dark) {
        QPalette palette = original;
        palette.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
        palette.setColor(QPalette::WindowText, QColor(0xf0, 0xf0, 0xf0));
        // This grey on the dark window reaches only a little over 2:1, well short of the 4.5
        // required. A label that simply took the palette's disabled colour would fail the greyed
        // row.
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x60, 0x60, 0x60));
        // Set before the panel is built, so that the colours chosen during construction already
        // answer to the dark window.
        QGuiApplication::setPalette(palette);
    }
    RoomWidget panel(TestSupport::roomAsRead(QStringLiteral("Aula 1"), co2, 21, 35, 45), nullptr);
    if (!known)
        panel.setReadingsStatus(ReadingsStatus::all(ReadingState::Stale));
    const QList<QLabel *> readings {labelStartingWith(panel, co2Prefix),
        labelStartingWith(panel, tempPrefix), labelStartingWith(panel, noisePrefix)};
    for (const QLabel *label : readings) {
        QVERIFY(label);
        // A disabled label is drawn with the Disabled group's colours, so the contrast has to be
        // measured on the group in use.
        const QPalette::ColorGroup group = label->isEnabled() ? QPalette::Active : QPalette::Disabled;
        const double contrast = contrastRatio(label->palette().color(group, QPalette::WindowText),
            panel.palette().color(QPalette::Window));
        // WCAG 2's level AA for normal text.
        QVERIFY2(contrast >= 4.5, qPrintable(QStringLiteral("%1: %2:1").arg(label->text()).arg(contrast)));
    }
    // The band in words beside its colour.
    if (known)
        QVERIFY2(readings.first()->toolTip().startsWith(QStringLiteral("Aire: ") + band + QLatin1String(" (")),
            qPrintable(readings.first()->toolTip()));
}

void tst_RoomWidget::longNamesKeepBothEnds_data()
{
    QTest::addColumn<QStringList>("names");

    // The names in a row differ only in the number put in for %1, at the very end, where cutting
    // off the tail would make them all look alike.
    const QString laboratory = QStringLiteral("Laboratorio de Ciencias Naturales y Tecnología %1");
    QTest::newRow("told apart by the number at their end")
        << QStringList {laboratory.arg(10), laboratory.arg(20), laboratory.arg(30)};
    const QString longer = QStringLiteral("Laboratorio de Ciencias Naturales, Tecnología, Física y "
                                          "Química del Edificio Norte, planta %1");
    QTest::newRow("too long for two lines, told apart all the same")
        << QStringList {longer.arg(1), longer.arg(2), longer.arg(3)};
    // Eighty letters without a space offer no place to break a line between words, so wrapping
    // alone cannot make this name fit.
    QTest::newRow("without spaces") << QStringList {QString(80, QLatin1Char('X')) + QStringLiteral("10"),
        QString(80, QLatin1Char('X')) + QStringLiteral("20")};
}

void tst_RoomWidget::longNamesKeepBothEnds()
{
    QFETCH(QStringList, names);

    QStringList shownNames;
    for (const QString &name : names) {
        RoomWidget panel(TestSupport::roomAsRead(name, 600, 21, 35, 45), nullptr);
        const QList<QLabel *> labels = panel.findChildren<QLabel *>();
        // The shown text may be shortened, so the label is found by its tool tip, which must hold
        // the full name.
        const auto nameLabel = std::find_if(labels.begin(), labels.end(),
            [&name](const QLabel *label) { return label->toolTip() == name; });
        QVERIFY2(nameLabel != labels.end(), qPrintable(name));
        const QString shown = (*nameLabel)->text();
        shownNames.append(shown);
        // Its end is there, whatever was left out of its middle.
        QVERIFY2(shown.endsWith(name.right(2)), qPrintable(shown));
        // The last two characters, such as "20", and the first eight, such as "Laborato", must
        // both survive, so any shortening has to happen in between.
        QVERIFY2(name.startsWith(shown.left(8)), qPrintable(shown));
        // In two lines at most, as wide as the label may be.
        const QFontMetrics metrics((*nameLabel)->font());
        // The height of 1 << 20 is in effect unlimited, so only the label's maximum width forces
        // line breaks and the result is the height the text really needs.
        const QRect needed = metrics.boundingRect(QRect(0, 0, (*nameLabel)->maximumWidth(), 1 << 20),
            Qt::AlignCenter | Qt::TextWordWrap, shown);
        QVERIFY2(needed.height() <= 2 * metrics.lineSpacing(), qPrintable(shown));
    }
    // A set drops duplicates: had two of three names been shortened to the same text, its size
    // would be 2 and not 3.
    QCOMPARE(QSet<QString>(shownNames.begin(), shownNames.end()).size(), names.size());
}

#include "tst_roomwidget.moc"
