/*
 * Drives the RoomEditor dialog the way a user would, writing into its cells, fields and buttons
 * and then reading back what it reports and what applyTo() puts into a room. Widgets are looked up
 * by object name or by their text, so those names and the Spanish wording are part of what is
 * tested. The functions ending in _data supply rows to the test of the same stem, which fetches
 * them by column name. A test that needs a dialog builds its own, so no state passes from one to
 * the next. Tests that follow the keyboard focus first open the dialog and wait for its window to
 * become active.
 */
#include "room.h"
#include "roomeditor.h"
#include "testrules.h"
#include "testwidgets.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

using namespace TestSupport;

namespace {

// findChild() is const yet returns a pointer that can be written through, which is why a const
// editor is enough here even for tests that edit cells. It gives null when no child has this name
// and type, and the callers use the result unchecked.
QTableWidget *tableOf(const RoomEditor &editor)
{
    return editor.findChild<QTableWidget *>(QStringLiteral("ruleTable"));
}

// The button box is found by type alone, without a name, so this relies on the dialog's first
// QDialogButtonBox being the one that holds Save.
QPushButton *saveButtonOf(const RoomEditor &editor)
{
    return editor.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save);
}

// Stricter than == in one way and looser in another: 0.0f and -0.0f are equal to == but differ
// here, while a NaN equals itself here if the bits are the same.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Field by field, the floats to the bit: a rule that went through the table
// and came back must be the very same rule.
bool identicalRule(const rule &a, const rule &b)
{
    // The kind and the proportional parameters are not compared. A test that involves proportional
    // rules therefore compares with rule's own ==, or checks the kind separately.
    return a.start == b.start && a.stop == b.stop && sameBits(a.max_co2, b.max_co2)
        && sameBits(a.max_temp, b.max_temp) && sameBits(a.min_temp, b.min_temp)
        && sameBits(a.max_noise, b.max_noise);
}

// The order counts: the same rules in another sequence are not identical. Comparing the sizes
// first keeps b.at(i) within range.
bool identicalRules(const QVector<rule> &a, const QVector<rule> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (!identicalRule(a.at(i), b.at(i)))
            return false;
    }
    return true;
}

// The numbers are, in order, the highest CO2, the highest temperature, the lowest temperature and
// the highest noise; texts() finds them in the columns with those headings. The maximum
// temperature comes before the minimum, which is easy to swap when adding a rule.
rule officeHours()
{
    return rule(1000, 26, 18, 70, QTime(8, 0), QTime(18, 30));
}

// Readings and a fan speed that no edit may touch; fromJSON is the only way in.
rule proportionalHours()
{
    // CO2 runs from 700 to 1200 and the fan from 10 to 90. The suspect rows start from these
    // limits: co2_low set to 1200 just meets the upper end, and min_fan set to 95 goes past the
    // maximum of 90.
    return rule::co2Proportional(QTime(8, 0), QTime(18, 30), 700, 1200, 10, 90);
}

// These fields are shared by all the rules and show the one that is current in the table, so a
// caller makes its row current before reading or writing them.
QLineEdit *parameterEdit(const RoomEditor &editor, const char *name)
{
    return editor.findChild<QLineEdit *>(QLatin1String(name));
}

// Fills the editor with a sound rule and then the suspect one, so that the
// mark has to find its own row, and checks that each warning is told beside
// the row and under the table, and that the rules can still be saved: a file
// may hold such a rule on purpose.
void expectWarnings(
    RoomEditor &editor, const rule &sound, const rule &suspect, const QStringList &warnings)
{
    // A blank name would disable Save by itself, so a name is set here to let the check on the
    // button speak for the rules alone.
    editor.setRoomName(QStringLiteral("Aula 1A"));
    editor.setRules({sound, suspect});
    QTableWidget *table = tableOf(editor);
    const auto *warning = editor.findChild<QLabel *>(QStringLiteral("warningLabel"));

    // A failing QVERIFY returns from this helper only, not from the test that called it. The
    // caller has to look at QTest::currentTestFailed() before going on.
    QVERIFY(saveButtonOf(editor)->isEnabled());
    // isVisibleTo() tells whether the label would show if the editor did. The editor is never
    // opened here, so isVisible() would be false in every case.
    QCOMPARE(warning->isVisibleTo(&editor), !warnings.isEmpty());
    QVERIFY(table->verticalHeaderItem(0)->toolTip().isEmpty());
    // The suspect rule is in the second row, index 1, and its warnings are read from the tooltip
    // of that row's header.
    const QString mark = table->verticalHeaderItem(1)->toolTip();
    for (const QString &each : warnings) {
        QVERIFY2(mark.contains(each), qPrintable(mark));
        QVERIFY2(warning->text().contains(each), qPrintable(warning->text()));
    }
}

// The readings 812.5, 21.25 and 48.5 are exact in binary floating point, so no rounding can blur a
// comparison made before and after an edit. The fan speed of 35 differs from the 90 that applyTo()
// later forces, which keeps the two states apart.
room roomWithReadings(const QString &name, const QVector<rule> &rules)
{
    room r = room::fromJSON({
        {QStringLiteral("name"), name},
        {QStringLiteral("co2"), 812.5},
        {QStringLiteral("temp"), 21.25},
        {QStringLiteral("noise"), 48.5},
        {QStringLiteral("fan_percent"), 35},
    });
    for (const rule &each : rules)
        r.addRule(each);
    return r;
}

} // namespace

// Qt Test runs the private slots in the order declared here, and calls a slot ending in _data to
// fill the table for its namesake instead of running it as a test. A new test has to be declared
// under private slots to be found at all.
class tst_RoomEditor : public QObject
{
    Q_OBJECT

private slots:
    void texts();
    void numberText_data();
    void numberText();
    void untouchedRulesComeBackExactly();
    void cellText_data();
    void cellText();
    void malformedCellCanBeMended();
    void blankNameIsRefused_data();
    void blankNameIsRefused();
    void suspectRuleIsWarned_data();
    void suspectRuleIsWarned();
    void addAndRemoveRules();
    void applyTo_data();
    void applyTo();
    void keyboard_data();
    void keyboard();
    void askBeforeDiscarding_data();
    void askBeforeDiscarding();
    void tabOrder();
    void commandOnlyWithValidInput();
    void topicIdFollowsTheNameOnlyUntilEdited_data();
    void topicIdFollowsTheNameOnlyUntilEdited();
    void kindSwitchKeepsWhatEachKindHolds();
    void proportionalParametersAreReadAsCellsAre();
    void alarmThresholdOfItsOwn_data();
    void alarmThresholdOfItsOwn();
};

// Pins the wording the user sees. Headers and buttons are compared as whole lists, so an added
// column or push button fails here as well as a changed text.
void tst_RoomEditor::texts()
{
    RoomEditor editor;
    QTableWidget *table = tableOf(editor);
    QStringList headers;
    for (int column = 0; column < table->columnCount(); ++column)
        headers.append(table->horizontalHeaderItem(column)->text());
    QCOMPARE(headers,
        QStringList({QStringLiteral("Desde"), QStringLiteral("Hasta"),
            QStringLiteral("CO2 máx. [ppm]"), QStringLiteral("Temp. máx. [°C]"),
            QStringLiteral("Temp. mín. [°C]"), QStringLiteral("Ruido máx. [dB]")}));

    // Only membership is checked for the labels, because the editor has others, such as the ones
    // for problems and warnings, whose text depends on its contents.
    QStringList labels;
    for (const QLabel *label : editor.findChildren<QLabel *>())
        labels.append(label->text());
    QVERIFY(labels.contains(QStringLiteral("Nombre")));
    QVERIFY(labels.contains(QStringLiteral("Reglas")));

    QStringList buttons;
    for (const QPushButton *button : editor.findChildren<QPushButton *>())
        buttons.append(button->text());
    // findChildren() follows the object tree and not the screen, so the texts are sorted to make
    // the comparison independent of how the dialog is put together.
    buttons.sort();
    QCOMPARE(buttons,
        QStringList({QStringLiteral("Añadir regla"), QStringLiteral("Cancelar"),
            QStringLiteral("Guardar"), QStringLiteral("Quitar regla")}));

    // One row per rule, times as HH:mm, an invalid time as an empty cell.
    editor.setRules({officeHours(), rule(1400, 30, 12, 80, QTime(), QTime(7, 5))});
    // The second rule mixes an invalid start with a stop of 07:05, so one row shows both the empty
    // cell and the leading zeros.
    QCOMPARE(table->rowCount(), 2);
    QStringList cells;
    for (int row = 0; row < 2; ++row) {
        for (int column = 0; column < table->columnCount(); ++column)
            cells.append(table->item(row, column)->text());
    }
    QCOMPARE(cells,
        QStringList(
            {"08:00", "18:30", "1000", "26", "18", "70", "", "07:05", "1400", "30", "12", "80"}));
}

void tst_RoomEditor::numberText_data()
{
    // The column types must match those in the QFETCH lines exactly. A plain string literal still
    // fits a QString column, since Qt Test converts it while the row is streamed in.
    QTest::addColumn<float>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("whole number has no decimal point") << 1000.0f << "1000";
    QTest::newRow("zero") << 0.0f << "0";
    QTest::newRow("negative") << -3.5f << "-3.5";
    QTest::newRow("float nearest 21.3 shows as typed") << 21.3f << "21.3";
    QTest::newRow("float nearest 0.1 shows as typed") << 0.1f << "0.1";
    // Floats near 21.3 are about 0.0000019 apart. The one nearest 21.3 is about 21.2999992 and the
    // next about 21.3000011, so "21.3" would read back as the wrong neighbour and the text needs
    // eight digits.
    QTest::newRow("float next to 21.3 needs eight digits")
        << std::nextafter(21.3f, 100.0f) << "21.300001";
    QTest::newRow("seven digits") << 1234.567f << "1234.567";
}

void tst_RoomEditor::numberText()
{
    QFETCH(float, value);
    QFETCH(QString, text);
    // numberText() is called on the class, without an editor, so a failure here is one of
    // formatting and not of the table.
    QCOMPARE(RoomEditor::numberText(value), text);
    // Whatever is shown reads back to the same float.
    QVERIFY(sameBits(text.toFloat(), value));
}

// Passes only if rules() does not rebuild a rule from what its cells show: a start of 08:00:30
// appears as 08:00, and parsing that text again would lose the 30 seconds.
void tst_RoomEditor::untouchedRulesComeBackExactly()
{
    // Seconds are not shown, and 21.3 is not exactly 21.3: neither may be
    // lost by a rule that the user did not change.
    const QVector<rule> rules = {
        rule(2000, 21.3f, std::nextafter(18.0f, 0.0f), 0.1f, QTime(8, 0, 30), QTime()),
        rule(0, 0, 0, 0, QTime(), QTime()),
        rule(),
    };
    RoomEditor editor;
    editor.setRoomName(QStringLiteral("Aula 1A"));
    editor.setRules(rules);
    // The second rule has neither a start nor a stop, which earns a warning but is not an error.
    // Input stays valid and Save stays enabled.
    QVERIFY(editor.hasValidInput());
    QVERIFY(saveButtonOf(editor)->isEnabled());
    QVERIFY(identicalRules(editor.rules(), rules));
    QCOMPARE(editor.roomName(), QStringLiteral("Aula 1A"));
}

void tst_RoomEditor::cellText_data()
{
    QTest::addColumn<int>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QTime>("time");
    QTest::addColumn<float>("number");
    // What the cell shows once accepted, or what the line under the table says.
    QTest::addColumn<QString>("shown");

    // Two time columns and two number columns stand for the six. A row for another column also
    // needs its own case in the switch in cellText().
    const int start = RoomEditor::StartColumn;
    const int stop = RoomEditor::StopColumn;
    const int co2 = RoomEditor::MaxCo2Column;
    const int minTemp = RoomEditor::MinTempColumn;
    const QTime none;
    const QString badTime = QStringLiteral("hora no válida; escriba HH:mm o deje la celda vacía");
    const QString badNumber = QStringLiteral("número no válido");
    const QString grouped = QStringLiteral("escriba los miles sin separador (1000)");
    const QString tooLarge = QStringLiteral("número demasiado grande: el archivo de salas guarda "
                                            "como mucho 3,4e38 en valor absoluto");

    QTest::newRow("time HH:mm") << start << "07:45" << true << QTime(7, 45) << 0.0f << "07:45";
    QTest::newRow("time with one-digit hour")
        << stop << "7:45" << true << QTime(7, 45) << 0.0f << "07:45";
    QTest::newRow("time with spaces around")
        << start << " 23:59 " << true << QTime(23, 59) << 0.0f << "23:59";
    // An empty time cell is a value of its own, the invalid QTime, while an empty number cell is
    // refused further down.
    QTest::newRow("empty time is the invalid time") << stop << "" << true << none << 0.0f << "";
    QTest::newRow("blank time is the invalid time") << start << "   " << true << none << 0.0f << "";
    QTest::newRow("hour 24") << start << "24:00" << false << none << 0.0f << badTime;
    QTest::newRow("minute 60") << stop << "12:60" << false << none << 0.0f << badTime;
    QTest::newRow("time with seconds") << start << "08:00:00" << false << none << 0.0f << badTime;
    QTest::newRow("time without colon") << start << "0800" << false << none << 0.0f << badTime;
    QTest::newRow("time as words") << stop << "mediodía" << false << none << 0.0f << badTime;

    // Full stop and comma are both taken as the decimal mark, and an accepted number is shown back
    // with a full stop: "17,5" becomes "17.5".
    QTest::newRow("number with full stop")
        << co2 << "1250.5" << true << none << 1250.5f << "1250.5";
    QTest::newRow("number with comma") << minTemp << "17,5" << true << none << 17.5f << "17.5";
    QTest::newRow("decimal comma with spaces around")
        << minTemp << " 25,5 " << true << none << 25.5f << "25.5";
    QTest::newRow("negative number") << minTemp << "-4" << true << none << -4.0f << "-4";
    QTest::newRow("number with exponent") << co2 << "1e3" << true << none << 1000.0f << "1000";
    // Three digits after the mark look like a group of thousands, but no grouped number starts
    // with a lone zero, so "0,500" can only mean 0.5.
    QTest::newRow("three decimals after a zero")
        << minTemp << "0,500" << true << none << 0.5f << "0.5";
    // A group of thousands has one to three digits before its first separator. Four digits rule
    // that reading out, and "1000.250" is 1000.25.
    QTest::newRow("three decimals after four digits")
        << co2 << "1000.250" << true << none << 1000.25f << "1000.25";
    QTest::newRow("four decimals") << minTemp << "1.2345" << true << none << 1.2345f << "1.2345";
    QTest::newRow("trailing zeros") << co2 << "1000.0" << true << none << 1000.0f << "1000";
    // The typed text lies slightly below the largest float, closer to it than to the float
    // beneath, so it rounds up to the maximum. The cell then shows that value's own text, with
    // nine digits.
    QTest::newRow("largest float") << co2 << "3.4028234e38" << true << none
                                   << std::numeric_limits<float>::max() << "3.40282347e+38";
    // Shown back as the value's own text, which is then taken as that value.
    QTest::newRow("decimals that show as if grouped")
        << minTemp << "123,4560" << true << none << 123.456f << "123.456";
    QTest::newRow("empty number") << co2 << "" << false << none << 0.0f << badNumber;
    QTest::newRow("number as words") << co2 << "mil" << false << none << 0.0f << badNumber;
    QTest::newRow("number and unit") << co2 << "1000 ppm" << false << none << 0.0f << badNumber;
    // This could be 1 written with three decimals or 1000 written with a separator, so the cell
    // refuses to choose, and the message quotes the text as typed.
    QTest::newRow("thousands with a full stop")
        << co2 << "1.000" << false << none << 0.0f
        << QStringLiteral("«1.000» puede leerse de dos maneras");
    QTest::newRow("thousands with a comma") << co2 << "1,000" << false << none << 0.0f << grouped;
    QTest::newRow("negative thousands") << minTemp << "-1.000" << false << none << 0.0f << grouped;
    QTest::newRow("millions") << co2 << "12.345.678" << false << none << 0.0f << grouped;
    QTest::newRow("thousands and decimals") << co2 << "1.000,5" << false << none << 0.0f << grouped;
    // Qt's own number parsing takes "nan" and "inf" as valid, so these two rows make sure that the
    // cell turns them down.
    QTest::newRow("not a number") << co2 << "nan" << false << none << 0.0f << badNumber;
    QTest::newRow("infinity") << co2 << "inf" << false << none << 0.0f << badNumber;
    // 1e40 fits a double but not a float, whereas 1e400 fits neither. Both must be told as too
    // large and not as text that is no number, whichever step of the reading notices it.
    QTest::newRow("beyond float") << co2 << "1e40" << false << none << 0.0f << tooLarge;
    QTest::newRow("beyond float, negative")
        << minTemp << "-1e39" << false << none << 0.0f << tooLarge;
    QTest::newRow("beyond double") << co2 << "1e400" << false << none << 0.0f << tooLarge;
}

// Writes one text into one cell of an otherwise sound editor. Every row checks the validity and
// the marks; then a refused text must stay and block accept(), while an accepted one must change
// its own field and nothing else.
void tst_RoomEditor::cellText()
{
    QFETCH(int, column);
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(QTime, time);
    QFETCH(float, number);
    QFETCH(QString, shown);

    RoomEditor editor;
    editor.setRoomName(QStringLiteral("Aula 1A"));
    editor.setRules({officeHours()});
    QTableWidget *table = tableOf(editor);
    const auto *problem = editor.findChild<QLabel *>(QStringLiteral("problemLabel"));
    QTableWidgetItem *item = table->item(0, column);
    // Setting the item's text makes the table report a changed item, as an edit by the user would.
    // The editor reacts during this call, so the checks can follow without waiting.
    item->setText(text);

    QCOMPARE(editor.hasValidInput(), valid);
    QCOMPARE(saveButtonOf(editor)->isEnabled(), valid);
    // The cell itself is marked, and a line says which one and why.
    QCOMPARE(item->background().style() != Qt::NoBrush, !valid);
    QCOMPARE(item->toolTip().isEmpty(), valid);
    QCOMPARE(problem->isVisibleTo(&editor), !valid);
    if (!valid) {
        // Rules are numbered from 1 in messages, so row 0 of the table is "Regla 1".
        QVERIFY(problem->text().startsWith(QStringLiteral("Regla 1, «")));
        QVERIFY(problem->text().contains(table->horizontalHeaderItem(column)->text()));
        QVERIFY2(problem->text().contains(shown), qPrintable(problem->text()));
        QVERIFY2(item->toolTip().contains(shown), qPrintable(item->toolTip()));
        // The refused text is left in the cell as typed, so that the user can correct it instead
        // of starting again.
        QCOMPARE(item->text(), text);
        // Accepting is refused however it is asked for.
        expectShowWarnings();
        editor.show();
        editor.accept();
        // A dialog that has not been closed already has Rejected as its result, so this line alone
        // would prove little. That the window is still visible shows that accept() did not go
        // through.
        QCOMPARE(editor.result(), int(QDialog::Rejected));
        QVERIFY(editor.isVisible());
        return;
    }

    // The cell is rewritten in the standard form once accepted: "7:45" turns into "07:45" and
    // "1000.0" into "1000".
    QCOMPARE(item->text(), shown);
    const rule edited = editor.rules().at(0);
    // Starting from the rule the editor was given and changing one field means that the comparison
    // at the end also covers the five cells that were not touched.
    rule expected = officeHours();
    // Covers the columns that the data rows use. Without a case for its column, a new row would be
    // compared with the unchanged rule and fail for a misleading reason.
    switch (column) {
    case RoomEditor::StartColumn:
        expected.start = time;
        break;
    case RoomEditor::StopColumn:
        expected.stop = time;
        break;
    case RoomEditor::MaxCo2Column:
        expected.max_co2 = number;
        break;
    case RoomEditor::MinTempColumn:
        expected.min_temp = number;
        break;
    }
    QVERIFY(identicalRule(edited, expected));
}

// Follows two malformed cells in different rows as they are put right one after the other, the
// first by a new text and the second by removing its row.
void tst_RoomEditor::malformedCellCanBeMended()
{
    RoomEditor editor;
    editor.setRoomName(QStringLiteral("Aula 1A"));
    editor.setRules({officeHours(), officeHours()});
    QTableWidget *table = tableOf(editor);
    table->item(0, RoomEditor::StopColumn)->setText(QStringLiteral("25:00"));
    table->item(1, RoomEditor::MaxNoiseColumn)->setText(QStringLiteral("x"));
    QVERIFY(!saveButtonOf(editor)->isEnabled());
    // Every malformed cell is told, one line each, in the order of the table.
    const auto *problem = editor.findChild<QLabel *>(QStringLiteral("problemLabel"));
    const QStringList lines = problem->text().split(QLatin1Char('\n'));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).startsWith(QStringLiteral("Regla 1, «Hasta»: hora no válida")));
    QVERIFY(lines.at(1).startsWith(QStringLiteral("Regla 2, «Ruido máx. [dB]»: número no válido")));

    // One mended cell is not enough while another is still malformed.
    table->item(0, RoomEditor::StopColumn)->setText(QStringLiteral("21:00"));
    QCOMPARE(table->item(0, RoomEditor::StopColumn)->background().style(), Qt::NoBrush);
    QVERIFY(!saveButtonOf(editor)->isEnabled());
    // What remains must be the former second line, word for word. The other rule keeps its number
    // 2, since no row has been removed yet.
    QCOMPARE(problem->text(), lines.at(1));

    // Removing the row with the malformed cell mends the table too.
    table->selectRow(1);
    // The button works on the selected rows, hence the selection just before. Index 1 goes, and
    // the mended rule with its stop of 21:00 is left in row 0.
    editor.findChild<QPushButton *>(QStringLiteral("removeRuleButton"))->click();
    QVERIFY(saveButtonOf(editor)->isEnabled());
    QVERIFY(!problem->isVisibleTo(&editor));
    QCOMPARE(editor.rules().at(0).stop, QTime(21, 0));
}

// A name of nothing but white space counts as blank, yet the white space around a real name is not
// trimmed: " Aula 1A " has to come back with both of its spaces.
void tst_RoomEditor::blankNameIsRefused_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("empty") << "" << false;
    QTest::newRow("spaces") << "   " << false;
    QTest::newRow("tab and newline") << "\t\n" << false;
    QTest::newRow("a name") << "Aula 1A" << true;
    QTest::newRow("spaces around a name are kept") << " Aula 1A " << true;
}

void tst_RoomEditor::blankNameIsRefused()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);

    RoomEditor editor;
    editor.setRules({officeHours()});
    editor.setRoomName(name);
    const auto *problem = editor.findChild<QLabel *>(QStringLiteral("problemLabel"));
    QCOMPARE(editor.hasValidInput(), valid);
    QCOMPARE(saveButtonOf(editor)->isEnabled(), valid);
    QCOMPARE(problem->isVisibleTo(&editor), !valid);
    // With a valid name the label is emptied as well as hidden, so no old message can show up
    // later.
    QCOMPARE(
        problem->text(), valid ? QString() : QStringLiteral("Escriba un nombre para la sala."));
    // accept() sets the result even though the dialog was never shown, so no window is needed for
    // this check.
    editor.accept();
    QCOMPARE(editor.result(), int(valid ? QDialog::Accepted : QDialog::Rejected));
    if (valid)
        QCOMPARE(editor.roomName(), name);
}

// A rule of either kind that cannot do what it seems to, each after a sound
// rule of its kind.
void tst_RoomEditor::suspectRuleIsWarned_data()
{
    QTest::addColumn<rule>("edited");
    QTest::addColumn<QStringList>("warnings");

    const QString noWindow = QStringLiteral("sin «Desde» ni «Hasta» no actúa nunca");
    const QString crossed = QStringLiteral("la temperatura mínima es mayor que la máxima");
    const QTime none;

    QTest::newRow("ordinary rule") << officeHours() << QStringList();
    QTest::newRow("both times empty")
        << rule(1000, 26, 18, 70, none, none) << QStringList {noWindow};
    // One end is enough: a rule with a stop but no start gets no warning about its window.
    QTest::newRow("only the start empty")
        << rule(1000, 26, 18, 70, none, QTime(18, 0)) << QStringList();
    // The temperatures are given as maximum, then minimum, so 18 and 26 cross here: the lowest
    // allowed lies above the highest.
    QTest::newRow("minimum above maximum")
        << rule(1000, 18, 26, 70, QTime(8, 0), QTime(18, 0)) << QStringList {crossed};
    QTest::newRow("minimum equal to maximum")
        << rule(1000, 21, 21, 70, QTime(8, 0), QTime(18, 0)) << QStringList();
    QTest::newRow("both at once") << rule(1000, 18, 26, 70, none, none)
                                  << QStringList {noWindow, crossed};

    const QString crossedCo2 = QStringLiteral("el CO2 bajo no es menor que el alto");
    const QString crossedFan = QStringLiteral("el ventilador mínimo es mayor que el máximo");
    const QString noRamp = QStringLiteral("el ventilador no se mueve nunca");
    // Gives back a sound proportional rule after applying the change to it. Each row thus differs
    // from the ordinary rule in just the fields named in its lambda, and its warnings can come
    // from nowhere else.
    const auto with = [](auto change) {
        rule r = proportionalHours();
        change(r);
        return r;
    };

    QTest::newRow("ordinary proportional rule") << proportionalHours() << QStringList();
    // Equality is judged differently from field to field: two equal CO2 limits draw a warning,
    // while equal temperatures or equal fan speeds do not.
    QTest::newRow("co2_low equal to co2_high")
        << with([](rule &r) { r.co2_low = 1200; }) << QStringList {crossedCo2};
    QTest::newRow("co2_low above co2_high")
        << with([](rule &r) { r.co2_low = 1500; }) << QStringList {crossedCo2};
    QTest::newRow("min fan above max fan")
        << with([](rule &r) { r.min_fan = 95; }) << QStringList {crossedFan};
    QTest::newRow("min fan equal to max fan: a constant fan, on purpose")
        << with([](rule &r) { r.min_fan = 90; }) << QStringList();
    QTest::newRow("ramp of zero") << with([](rule &r) { r.ramp_per_second = 0; })
                                  << QStringList {noRamp};
    // The ramp is -1 here and 0 in the row above, so a ramp must be greater than zero to avoid the
    // warning. The order of the expected texts is free, since they are looked for one by one.
    QTest::newRow("all at once") << with([](rule &r) {
        r.co2_low = 1500;
        r.min_fan = 95;
        r.ramp_per_second = -1;
    }) << QStringList {crossedCo2, crossedFan, noRamp};
    // Its thresholds are not its to judge by: crossed temperatures are no warning.
    QTest::newRow("crossed temperature thresholds of a proportional rule") << with([](rule &r) {
        r.min_temp = 30;
        r.max_temp = 20;
    }) << QStringList();
}

// Checks one suspect rule in the second row, then mends it and expects the warning and the mark to
// go without the rules being set anew.
void tst_RoomEditor::suspectRuleIsWarned()
{
    QFETCH(rule, edited);
    QFETCH(QStringList, warnings);
    const bool proportional = edited.isProportional();

    RoomEditor editor;
    // The sound rule is of the same kind as the suspect one, so a check made for one kind cannot
    // pass just because the neighbour is of the other.
    expectWarnings(editor, proportional ? proportionalHours() : officeHours(), edited, warnings);
    // Without this return the test would go on after a failure inside the helper and report
    // further failures that follow from the first.
    if (QTest::currentTestFailed())
        return;
    QTableWidget *table = tableOf(editor);
    const auto *warning = editor.findChild<QLabel *>(QStringLiteral("warningLabel"));
    const QString mark = table->verticalHeaderItem(1)->toolTip();
    // The tooltip has one line per warning, so three warnings need two line breaks. The lower
    // bound of 0 covers a sound rule, where the subtraction gives -1.
    QCOMPARE(mark.count(QLatin1Char('\n')), std::max(int(warnings.size()) - 1, 0));
    if (warnings.isEmpty()) {
        QVERIFY(mark.isEmpty());
        QCOMPARE(table->verticalHeaderItem(1)->text(), QStringLiteral("2"));
        return;
    }
    QVERIFY(warning->text().startsWith(QStringLiteral("Regla 2: ")));
    QVERIFY(warning->text().endsWith(QStringLiteral("Se puede guardar igualmente.")));
    QCOMPARE(table->verticalHeaderItem(1)->text(), QStringLiteral("2 ⚠"));

    // Mended where it was written, the warning goes: a threshold rule in its
    // cells, a proportional one in its fields.
    if (proportional) {
        // The fields act on the current rule, so the second row has to be made current before
        // anything is typed into them.
        table->setCurrentCell(1, RoomEditor::StartColumn);
        // The three values cure whichever fault the row brought: 700 is below 1200, 10 is below 90
        // and 2 is above zero.
        parameterEdit(editor, "co2LowEdit")->setText(QStringLiteral("700"));
        parameterEdit(editor, "minFanEdit")->setText(QStringLiteral("10"));
        parameterEdit(editor, "rampEdit")->setText(QStringLiteral("2"));
    } else {
        table->item(1, RoomEditor::StartColumn)->setText(QStringLiteral("08:00"));
        // 10 is below both maximum temperatures found in the threshold rows that warn, 26 and 18.
        table->item(1, RoomEditor::MinTempColumn)->setText(QStringLiteral("10"));
    }
    QVERIFY(!warning->isVisibleTo(&editor));
    QVERIFY(table->verticalHeaderItem(1)->toolTip().isEmpty());
}

// Adds a rule at the end and then removes rules in three steps, first one, then two that are not
// neighbours, then the last, comparing the whole list each time the order could suffer.
void tst_RoomEditor::addAndRemoveRules()
{
    RoomEditor editor;
    editor.setRoomName(QStringLiteral("Aula 1A"));
    const rule first = officeHours();
    const rule second(1500, 28, 16, 75, QTime(20, 0), QTime(6, 0));
    const rule third(1800, 35, 5, 90, QTime(), QTime());
    editor.setRules({first, second, third});
    QTableWidget *table = tableOf(editor);
    auto *addButton = editor.findChild<QPushButton *>(QStringLiteral("addRuleButton"));
    auto *removeButton = editor.findChild<QPushButton *>(QStringLiteral("removeRuleButton"));

    // Nothing selected, nothing to remove.
    QVERIFY(!removeButton->isEnabled());

    // A new rule is the default rule, in a new last row.
    addButton->click();
    QCOMPARE(table->rowCount(), 4);
    QCOMPARE(table->currentRow(), 3);
    // The three given rules must stay as they were while the new one, equal to a default rule(),
    // follows them.
    QVERIFY(identicalRules(editor.rules(), {first, second, third, rule()}));

    // The selected rows go, the others keep their order.
    table->clearSelection();
    table->selectRow(0);
    QVERIFY(removeButton->isEnabled());
    removeButton->click();
    QVERIFY(identicalRules(editor.rules(), {second, third, rule()}));

    // In this mode a second selectRow() adds to the selection instead of replacing it, which is
    // what lets two separate rows be removed with one click.
    table->setSelectionMode(QAbstractItemView::MultiSelection);
    table->clearSelection();
    table->selectRow(0);
    // Rows 0 and 2 go while row 1 stays. Taking row 0 out moves the later rows up by one, so a
    // removal that went on using the old index 2 would miss its row.
    table->selectRow(2);
    removeButton->click();
    QVERIFY(identicalRules(editor.rules(), {third}));

    table->clearSelection();
    table->selectRow(0);
    removeButton->click();
    QCOMPARE(table->rowCount(), 0);
    QVERIFY(editor.rules().isEmpty());
    // A room may have no rules at all: an empty table is valid input.
    QVERIFY(editor.hasValidInput());
}

// Each row gives the rules a room has, and the name and rules that the editor holds. The cases
// cover lists that grow, shrink, change in the middle or become empty.
void tst_RoomEditor::applyTo_data()
{
    QTest::addColumn<QVector<rule>>("before");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QVector<rule>>("after");

    const rule a = officeHours();
    const rule b(1500, 28, 16, 75, QTime(20, 0), QTime(6, 0));
    const rule c(1800, 35, 5, 90, QTime(), QTime());
    const rule d(900, 24, 19, 60, QTime(9, 0), QTime(13, 0));

    QTest::newRow("nothing changed") << QVector<rule> {a, b} << "Aula 1A" << QVector<rule> {a, b};
    QTest::newRow("renamed only") << QVector<rule> {a, b} << "Aula 1B" << QVector<rule> {a, b};
    // applyTo() does not judge the name. An empty one is held back by accept() and the Save
    // button, and is passed on when applyTo() is called directly.
    QTest::newRow("empty name") << QVector<rule> {a} << "" << QVector<rule> {a};
    QTest::newRow("first rule removed")
        << QVector<rule> {a, b, c} << "Aula 1A" << QVector<rule> {b, c};
    QTest::newRow("middle rule replaced")
        << QVector<rule> {a, b, c} << "Aula 1A" << QVector<rule> {a, d, c};
    QTest::newRow("rules added to none") << QVector<rule> {} << "Aula 1A" << QVector<rule> {a, d};
    QTest::newRow("all rules removed") << QVector<rule> {a, b, c} << "Aula 1A" << QVector<rule> {};
    // Two equal rules must stay two: they may not be merged or taken for the one already in the
    // room.
    QTest::newRow("equal rules twice") << QVector<rule> {a} << "Aula 1A" << QVector<rule> {a, a};
}

void tst_RoomEditor::applyTo()
{
    QFETCH(QVector<rule>, before);
    QFETCH(QString, name);
    QFETCH(QVector<rule>, after);

    // Every index the editor hands to the room must be a valid one.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

    const room original = roomWithReadings(QStringLiteral("Aula 1A"), before);
    RoomEditor editor;
    editor.setRoomName(name);
    editor.setRules(after);

    // Works on a copy, so that the original remains to compare the readings with.
    room edited = original;
    editor.applyTo(edited);
    QCOMPARE(edited.getName(), name);
    QVERIFY(identicalRules(edited.getRules(), after));
    QCOMPARE(edited.getCO2(), original.getCO2());
    QCOMPARE(edited.getTemp(), original.getTemp());
    QCOMPARE(edited.getNoise(), original.getNoise());
    QCOMPARE(edited.getFanPercent(), original.getFanPercent());

    // The edits are not tied to the room the editor was filled from: a room
    // that went on ticking in the meantime keeps its own readings.
    room ticked = original;
    ticked.updateInfo();
    // Forces a fan speed other than the 35 of the original room. If applyTo() brought back old
    // state, the last comparison would find 35 instead of 90.
    ticked.forceAdjust(90);
    const room beforeEdit = ticked;
    editor.applyTo(ticked);
    QVERIFY(identicalRules(ticked.getRules(), after));
    QCOMPARE(ticked.getCO2(), beforeEdit.getCO2());
    QCOMPARE(ticked.getFanPercent(), 90);
}

// Describes which keys close the dialog and with what result. The text in startCell goes into the
// first cell before opening, and typed is sent as key strokes afterwards.
void tst_RoomEditor::keyboard_data()
{
    QTest::addColumn<bool>("withRule");
    QTest::addColumn<QString>("startCell");
    QTest::addColumn<bool>("fromTable");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    // -1: the editor stays open.
    QTest::addColumn<int>("result");

    const int accepted = QDialog::Accepted;
    const int rejected = QDialog::Rejected;
    // The casts to int are needed because the column is declared as int; an enum value streamed in
    // would count as another type.
    QTest::newRow("Return accepts")
        << true << QString() << false << QString() << int(Qt::Key_Return) << accepted;
    QTest::newRow("Enter from the table accepts when no cell is being edited")
        << true << QString() << true << QString() << int(Qt::Key_Enter) << accepted;
    QTest::newRow("Escape rejects an untouched editor")
        << false << QString() << false << QString() << int(Qt::Key_Escape) << rejected;
    QTest::newRow("Escape after typing asks first")
        << false << QString() << false << QStringLiteral("Aula 9") << int(Qt::Key_Escape) << -1;
    QTest::newRow("Return does nothing with a malformed cell")
        << true << QStringLiteral("99:99") << false << QString() << int(Qt::Key_Return) << -1;
}

// Prepares the dialog, opens it, sends the keys of the row and checks whether it closed and with
// which result.
void tst_RoomEditor::keyboard()
{
    QFETCH(bool, withRule);
    QFETCH(QString, startCell);
    QFETCH(bool, fromTable);
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(int, result);

    RoomEditor editor;
    editor.setRoomName(QStringLiteral("Aula 1A"));
    if (withRule)
        editor.setRules({officeHours()});
    // The first cell exists only if a rule was set, so a row with a startCell must also have
    // withRule true.
    if (!startCell.isEmpty())
        tableOf(editor)->item(0, 0)->setText(startCell);
    expectShowWarnings();
    editor.open();
    // Key events and focus are dependable only once the window is active, hence the wait between
    // opening and typing.
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    QWidget *target = editor.focusWidget();
    if (fromTable) {
        target = tableOf(editor);
        target->setFocus();
        // Makes a cell current without opening an editor in it, so Enter reaches the dialog and
        // does not just end the editing of a cell.
        tableOf(editor)->setCurrentCell(0, 0);
    }
    if (!typed.isEmpty())
        QTest::keyClicks(target, typed);
    // The question asked before what was typed is thrown away.
    if (key == Qt::Key_Escape && !typed.isEmpty())
        expectShowWarnings();
    QTest::keyClick(target, Qt::Key(key));

    if (result < 0) {
        QVERIFY(editor.isVisible());
        editor.reject();
        return;
    }
    QVERIFY(!editor.isVisible());
    QCOMPARE(editor.result(), result);
}

// The discard column matters only in rows with typed text, since no question is asked in the
// others.
void tst_RoomEditor::askBeforeDiscarding_data()
{
    QTest::addColumn<QString>("typed");
    // Else the window's close button.
    QTest::addColumn<bool>("byEscape");
    QTest::addColumn<bool>("discard");

    QTest::newRow("Escape on what was opened closes at once") << QString() << true << false;
    QTest::newRow("closing what was opened closes at once") << QString() << false << false;
    QTest::newRow("Escape after typing, kept editing") << QStringLiteral("B") << true << false;
    QTest::newRow("Escape after typing, discarded") << QStringLiteral("B") << true << true;
    QTest::newRow("closing after typing, kept editing") << QStringLiteral("B") << false << false;
    QTest::newRow("closing after typing, discarded") << QStringLiteral("B") << false << true;
}

// Closing an editor that holds changes must ask first, both for Escape and for the window's close
// button. The name and rules set before opening do not count as changes; only what is typed
// afterwards does.
void tst_RoomEditor::askBeforeDiscarding()
{
    QFETCH(QString, typed);
    QFETCH(bool, byEscape);
    QFETCH(bool, discard);

    RoomEditor editor;
    editor.setRoomName(QStringLiteral("Aula 1A"));
    editor.setRules({officeHours()});
    expectShowWarnings();
    editor.open();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    // With an empty text no key is sent, which leaves the editor as it was opened.
    QTest::keyClicks(editor.focusWidget(), typed);
    if (!typed.isEmpty())
        expectShowWarnings();
    if (byEscape)
        QTest::keyClick(editor.focusWidget(), Qt::Key_Escape);
    else
        editor.close();

    // The question is already there when the key or close() call returns, and the test goes on
    // running beside it. It therefore does not block the caller while it waits for an answer.
    auto *question = editor.findChild<QMessageBox *>(QStringLiteral("discardQuestion"));
    if (typed.isEmpty()) {
        QVERIFY(!question);
        QVERIFY(!editor.isVisible());
        QCOMPARE(editor.result(), int(QDialog::Rejected));
        return;
    }
    QVERIFY(question);
    QVERIFY(editor.isVisible());
    // With Cancel as the default button, pressing Return by habit keeps the edits.
    QCOMPARE(question->defaultButton(), question->button(QMessageBox::Cancel));
    question->button(discard ? QMessageBox::Discard : QMessageBox::Cancel)->click();
    if (discard) {
        // The answer may take effect only after a turn of the event loop, so this polls for a
        // while instead of looking once.
        QTRY_VERIFY(!editor.isVisible());
        QCOMPARE(editor.result(), int(QDialog::Rejected));
        return;
    }
    // Kept as typed, and asked again at the next Escape.
    QTRY_VERIFY(!editor.findChild<QMessageBox *>(QStringLiteral("discardQuestion")));
    QVERIFY(editor.isVisible());
    // The name's text was selected when the editor opened: typing replaced it.
    QCOMPARE(editor.roomName(), typed);
    expectShowWarnings();
    QTest::keyClick(editor.focusWidget(), Qt::Key_Escape);
    QVERIFY(editor.findChild<QMessageBox *>(QStringLiteral("discardQuestion")));
    QVERIFY(editor.isVisible());
    editor.reject();
}

void tst_RoomEditor::tabOrder()
{
    RoomEditor editor;
    editor.setRoomName(QStringLiteral("Aula 1A"));
    editor.setRules({officeHours()});
    expectShowWarnings();
    editor.open();
    QVERIFY(QTest::qWaitForWindowActive(&editor));

    // The name first; then the table, which Tab leaves at once; the kind of
    // the rule the table's focus made current, under it; then the buttons in
    // reading order. "Quitar regla" is skipped while disabled, and a threshold
    // rule shows no fields of a proportional one.
    QStringList order;
    // Records the focused widget before each Tab. Six stops are noted, and the sixth Tab must lead
    // back to the name, which is checked after the loop.
    for (int i = 0; i < 6; ++i) {
        QWidget *focus = QApplication::focusWidget();
        const auto *button = qobject_cast<QPushButton *>(focus);
        // Push buttons are recorded by their visible text and the other widgets by object name.
        order.append(button ? button->text() : focus->objectName());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    QCOMPARE(order,
        QStringList({QStringLiteral("nameEdit"), QStringLiteral("ruleTable"),
            QStringLiteral("kindCombo"), QStringLiteral("Añadir regla"), QStringLiteral("Guardar"),
            QStringLiteral("Cancelar")}));
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("nameEdit"));
    editor.reject();
}

// Covers a new room, whose id follows the name, and a known one, whose id stays put on a rename.
// The own column says whether the room ends up with an id that its name does not give.
void tst_RoomEditor::topicIdFollowsTheNameOnlyUntilEdited_data()
{
    QTest::addColumn<bool>("followsName");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("own");

    // Each room is "Biblioteca" and named "Biblioteca Norte" in the editor.
    QTest::newRow("a new room follows its name") << true << QString() << "biblioteca_norte" << false;
    QTest::newRow("a new room keeps what was typed") << true << "sala_7" << "sala_7" << true;
    QTest::newRow("a rename keeps the id") << false << QString() << "biblioteca" << true;
    // The characters '/', '+' and '#' are dropped while typing, so "sala/+#7" arrives as "sala7".
    QTest::newRow("levels and wildcards cannot be typed") << false << "sala/+#7" << "sala7" << true;
    QTest::newRow("typed as the name gives it: none of its own")
        << false << "biblioteca_norte" << "biblioteca_norte" << false;
}

void tst_RoomEditor::topicIdFollowsTheNameOnlyUntilEdited()
{
    QFETCH(bool, followsName);
    QFETCH(QString, typed);
    QFETCH(QString, id);
    QFETCH(bool, own);

    RoomEditor editor;
    auto *topic = editor.findChild<QLineEdit *>(QStringLiteral("topicEdit"));
    QVERIFY(topic);
    // Hidden until asked for, as without live mode.
    QVERIFY(topic->isHidden());
    editor.setRoomName(QStringLiteral("Biblioteca"));
    editor.showTopicId(QStringLiteral("biblioteca"), followsName, {});
    QVERIFY(!topic->isHidden());
    // A null string means that nothing is typed, in which case the field must also not be cleared,
    // as that would already be an edit.
    if (!typed.isNull()) {
        topic->clear();
        // Sends key strokes instead of calling setText(), because a line edit reports textEdited
        // only for input by the user.
        QTest::keyClicks(topic, typed);
    }
    // The rename comes after the typing on purpose: an id typed by hand has to survive it, and an
    // id that follows the name has to change with it.
    editor.setRoomName(QStringLiteral("Biblioteca Norte"));
    QCOMPARE(editor.topicId(), id);

    room r(QStringLiteral("Biblioteca"));
    editor.applyTo(r);
    QCOMPARE(r.topicId(), id);
    QCOMPARE(r.hasOwnTopicId(), own);
}

// Empty and blank both mean that the room has no threshold of its own. Zero and negative numbers
// cannot be saved, and thousands with a separator are refused just as they are in a cell.
void tst_RoomEditor::alarmThresholdOfItsOwn_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("saves");
    // -1: none of its own.
    QTest::addColumn<double>("threshold");

    QTest::newRow("empty: the dashboard's") << QString() << true << -1.0;
    QTest::newRow("white space: the dashboard's") << QStringLiteral("  ") << true << -1.0;
    QTest::newRow("a number") << QStringLiteral("1200") << true << 1200.0;
    QTest::newRow("a decimal comma") << QStringLiteral("1250,5") << true << 1250.5;
    QTest::newRow("thousands are ambiguous") << QStringLiteral("1.200") << false << -1.0;
    QTest::newRow("zero") << QStringLiteral("0") << false << -1.0;
    QTest::newRow("negative") << QStringLiteral("-5") << false << -1.0;
    QTest::newRow("text") << QStringLiteral("alto") << false << -1.0;
}

void tst_RoomEditor::alarmThresholdOfItsOwn()
{
    QFETCH(QString, typed);
    QFETCH(bool, saves);
    QFETCH(double, threshold);

    RoomEditor editor;
    // None at all until asked for, as without live mode.
    QVERIFY(!editor.findChild<QLineEdit *>(QStringLiteral("alarmEdit")));
    editor.setRoomName(QStringLiteral("Gimnasio"));
    // 900 is the room's own threshold and fills the field. 1400 is the dashboard's and appears
    // only as the placeholder, the value that holds when the field is left empty.
    editor.showAlarmThreshold(900, 1400);
    auto *alarm = editor.findChild<QLineEdit *>(QStringLiteral("alarmEdit"));
    QVERIFY(alarm);
    QCOMPARE(alarm->text(), QStringLiteral("900"));
    QCOMPARE(alarm->placeholderText(), QStringLiteral("1400, la del panel"));
    alarm->clear();
    QTest::keyClicks(alarm, typed);
    QCOMPARE(saveButtonOf(editor)->isEnabled(), saves);
    // Input that cannot be saved ends the test here, before anything is applied to a room.
    if (!saves)
        return;
    room r(QStringLiteral("Gimnasio"));
    // The room starts with a threshold of 900, so an empty field has to take it away. If applyTo()
    // merely skipped an empty field, the 900 would remain and has_value() would be true.
    r.setAlarmCo2(900);
    editor.applyTo(r);
    QCOMPARE(r.alarmCo2().has_value(), threshold >= 0);
    if (threshold >= 0)
        QCOMPARE(*r.alarmCo2(), float(threshold));
}

void tst_RoomEditor::commandOnlyWithValidInput()
{
    RoomEditor editor;
    // No name is set yet, on purpose, so that the command and the Save button can be seen to
    // depend on different conditions.
    editor.setRules({officeHours()});
    QVector<QVector<rule>> calls;
    // Keeps the rules as they are at the moment of each click, so the list shows both how often
    // the command ran and with what.
    editor.addCommand(QStringLiteral("Probar"), [&] { calls.append(editor.rules()); });
    QPushButton *command = nullptr;
    for (QPushButton *button : editor.findChildren<QPushButton *>()) {
        if (button->text() == QLatin1String("Probar"))
            command = button;
    }
    QVERIFY(command);
    QVERIFY(command->isEnabled());
    // A push button in a dialog is an autoDefault one unless told otherwise, and Return could then
    // run the command in place of "Guardar".
    QVERIFY(!command->autoDefault());

    QTableWidget *table = tableOf(editor);
    table->item(0, RoomEditor::MaxCo2Column)->setText(QStringLiteral("mil"));
    QVERIFY(!command->isEnabled());
    // Not even a direct click gets through while a cell is malformed.
    command->setEnabled(true);
    command->click();
    QVERIFY(calls.isEmpty());

    table->item(0, RoomEditor::MaxCo2Column)->setText(QStringLiteral("900"));
    QVERIFY(command->isEnabled());
    // The editor has no name yet, which holds back "Guardar" only.
    QVERIFY(!saveButtonOf(editor)->isEnabled());
    command->click();
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls.at(0).size(), 1);
    QCOMPARE(calls.at(0).at(0).max_co2, 900.0f);

    // The command comes between the rule buttons and "Guardar".
    editor.setRoomName(QStringLiteral("Aula 2A"));
    expectShowWarnings();
    editor.open();
    QVERIFY(QTest::qWaitForWindowActive(&editor));
    editor.findChild<QPushButton *>(QStringLiteral("addRuleButton"))->setFocus();
    // No row is selected, so "Quitar regla" is disabled and Tab goes from the add button straight
    // to the command.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), command);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), saveButtonOf(editor));
    editor.reject();
}

// Switches one rule back and forth between the kinds and expects each kind to find its own values
// again. The second rule is proportional from the start and must come through unchanged.
void tst_RoomEditor::kindSwitchKeepsWhatEachKindHolds()
{
    RoomEditor editor;
    editor.setRoomName(QStringLiteral("Aula 1A"));
    editor.setRules({officeHours(), proportionalHours()});
    QTableWidget *table = tableOf(editor);
    auto *kind = editor.findChild<QComboBox *>(QStringLiteral("kindCombo"));
    auto *fields = editor.findChild<QWidget *>(QStringLiteral("parameterFields"));
    QVERIFY(kind);
    QVERIFY(fields);
    QCOMPARE(kind->count(), 2);
    QCOMPARE(kind->itemText(0), QStringLiteral("Umbral"));
    QCOMPARE(kind->itemText(1), QStringLiteral("Proporcional CO2"));
    // Nothing to choose for until a rule is current.
    QVERIFY(!kind->isEnabled());

    // The combo box and the fields belong to the current rule, so making another cell current is
    // what changes their contents.
    table->setCurrentCell(1, RoomEditor::StartColumn);
    QVERIFY(kind->isEnabled());
    QCOMPARE(kind->currentText(), QStringLiteral("Proporcional CO2"));
    QVERIFY(fields->isVisibleTo(&editor));
    QCOMPARE(parameterEdit(editor, "co2LowEdit")->text(), QStringLiteral("700"));
    QCOMPARE(parameterEdit(editor, "minHoldEdit")->text(), QStringLiteral("60"));
    // Its thresholds, which only a version without kinds reads, are greyed.
    QVERIFY(table->item(1, RoomEditor::MaxCo2Column)->data(Qt::ForegroundRole).isValid());
    QVERIFY(!table->item(0, RoomEditor::MaxCo2Column)->data(Qt::ForegroundRole).isValid());

    table->setCurrentCell(0, RoomEditor::MaxCo2Column);
    QCOMPARE(kind->currentText(), QStringLiteral("Umbral"));
    QVERIFY(!fields->isVisibleTo(&editor));

    // To proportional: the parameters of a new one, the thresholds kept.
    kind->setCurrentIndex(1);
    QVERIFY(fields->isVisibleTo(&editor));
    // A rule that becomes proportional takes its times from the row and starts with CO2 from 800
    // to 1400 and a fan from 20 to 100. The four thresholds below are those of officeHours(),
    // which the switch must leave alone.
    rule expected = rule::co2Proportional(QTime(8, 0), QTime(18, 30), 800, 1400, 20, 100);
    expected.max_co2 = 1000;
    expected.max_temp = 26;
    expected.min_temp = 18;
    expected.max_noise = 70;
    QCOMPARE(editor.rules().at(0), expected);
    // One field gets a comma and the other a full stop, to show that both are read as the decimal
    // mark here too.
    parameterEdit(editor, "co2LowEdit")->setText(QStringLiteral("650,5"));
    parameterEdit(editor, "rampEdit")->setText(QStringLiteral("0.5"));
    expected.co2_low = 650.5f;
    expected.ramp_per_second = 0.5f;
    QCOMPARE(editor.rules().at(0), expected);

    // And back: the very threshold rule it was; again: the parameters typed.
    kind->setCurrentIndex(0);
    QVERIFY(!fields->isVisibleTo(&editor));
    QVERIFY(identicalRule(editor.rules().at(0), officeHours()));
    // The kind is checked apart, since identicalRule() does not look at it.
    QCOMPARE(editor.rules().at(0).kind, rule::Kind::Threshold);
    kind->setCurrentIndex(1);
    // The field comes back with the comma exactly as typed, and not in the form with a full stop
    // that an accepted cell takes.
    QCOMPARE(parameterEdit(editor, "co2LowEdit")->text(), QStringLiteral("650,5"));
    QCOMPARE(editor.rules().at(0), expected);
    QCOMPARE(editor.rules().at(1), proportionalHours());

    // The room starts with the rules as they were before the edits, so applyTo() has to replace
    // the first and keep the second.
    room r = roomWithReadings(QStringLiteral("Aula 1A"), {officeHours(), proportionalHours()});
    editor.applyTo(r);
    QCOMPARE(r.getRules(), (QVector<rule> {expected, proportionalHours()}));

    // A rule added is a threshold rule, whatever the one before it.
    editor.findChild<QPushButton *>(QStringLiteral("addRuleButton"))->click();
    QCOMPARE(table->currentRow(), 2);
    QCOMPARE(kind->currentText(), QStringLiteral("Umbral"));
    QCOMPARE(editor.rules().at(2), rule());
}

// Parameters follow the rules for cells: an untouched one keeps its exact value, and a malformed
// one blocks Save and is named in the problem text. Here the text must also stay with its rule
// when another becomes current.
void tst_RoomEditor::proportionalParametersAreReadAsCellsAre()
{
    // Untouched, a parameter comes back to the bit, even one that typed again
    // would read as grouped thousands.
    rule exact = proportionalHours();
    // 612.125 has three digits on either side of the mark, so its text could also mean 612125. It
    // must come back from the stored value and not from a new reading of the field.
    exact.co2_low = 612.125f;
    exact.dead_band = 21.3f;
    RoomEditor editor;
    editor.setRoomName(QStringLiteral("Aula 1A"));
    editor.setRules({exact});
    QCOMPARE(editor.rules(), QVector<rule> {exact});

    tableOf(editor)->setCurrentCell(0, RoomEditor::StartColumn);
    QLineEdit *high = parameterEdit(editor, "co2HighEdit");
    const auto *problems = editor.findChild<QLabel *>(QStringLiteral("problemLabel"));
    high->setText(QStringLiteral("1.200"));
    QVERIFY(!saveButtonOf(editor)->isEnabled());
    QVERIFY(!editor.hasValidInput());
    QVERIFY2(problems->text().startsWith(
                 QStringLiteral("Regla 1, «CO2 alto [ppm]»: «1.200» puede leerse")),
        qPrintable(problems->text()));
    QVERIFY(!high->toolTip().isEmpty());

    // The mark goes with the rule: another rule current, the problem stays.
    editor.setRules({officeHours(), exact});
    tableOf(editor)->setCurrentCell(1, RoomEditor::StartColumn);
    high->setText(QStringLiteral("mil"));
    // Moving to the threshold rule takes the fields away from the malformed text, but the second
    // rule still holds it, and so Save has to stay disabled.
    tableOf(editor)->setCurrentCell(0, RoomEditor::StartColumn);
    QVERIFY(!saveButtonOf(editor)->isEnabled());
    QVERIFY(problems->text().contains(QStringLiteral("Regla 2, «CO2 alto [ppm]»")));
    tableOf(editor)->setCurrentCell(1, RoomEditor::StartColumn);
    QCOMPARE(high->text(), QStringLiteral("mil"));
    high->setText(QStringLiteral("1200"));
    QVERIFY(saveButtonOf(editor)->isEnabled());
    QVERIFY(high->toolTip().isEmpty());
    // Typing 1200 restores the value the rule had at first, so the whole rule must equal the
    // original again, with 612.125 and 21.3 undisturbed.
    QCOMPARE(editor.rules().at(1), exact);

    // A malformed parameter of a rule switched to threshold no longer counts.
    high->setText(QStringLiteral("mil"));
    // The second rule is still the current one, so the switch applies to the rule with the
    // malformed field.
    editor.findChild<QComboBox *>(QStringLiteral("kindCombo"))->setCurrentIndex(0);
    QVERIFY(saveButtonOf(editor)->isEnabled());
}

QTEST_MAIN(tst_RoomEditor)
#include "tst_roomeditor.moc"
