/*
 * Drives a MainWindow through its menu actions, panel buttons and dialogs, then compares the
 * panels, the bytes of the room file and the dialogs still open with what the step should leave.
 * Before each test or data row, init makes a new working directory holding three sample rooms. The
 * helpers trigger a command and then pick up its dialog from the top-level widgets, which works
 * because the window's dialogs do not block. Expected results are built as a list of rooms, which
 * panelsShow and savedBytes turn into panels and file text. Tests that compare readings stop the
 * tick timer first, since readings on the move would match neither.
 */
#include "mainwindow.h"
#include "roomfile.h"
#include "roomchooser.h"
#include "panelevents.h"
#include "roomeditor.h"
#include "roomsmodel.h"
#include "roomwidget.h"
#include "testfiles.h"
#include "testrules.h"
#include "testwidgets.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <memory>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#endif

using namespace TestSupport;

namespace {

// A relative name, so it means a file in the current directory. Tests that list that directory
// expect this entry and no stray ones.
const QString roomFile = QStringLiteral("test");

// Distinct readings in every room, so a panel showing the wrong room shows.
QVector<room> sampleRooms()
{
    const auto make = [](const QString &name, double co2, double temp, double noise, int fan,
                          const QVector<rule> &rules) {
        room r = room::fromJSON({
            {QStringLiteral("name"), name},
            {QStringLiteral("co2"), co2},
            {QStringLiteral("temp"), temp},
            {QStringLiteral("noise"), noise},
            {QStringLiteral("fan_percent"), fan},
        });
        for (const rule &each : rules)
            r.addRule(each);
        return r;
    };
    // Tests count on these positions and rules: Biblioteca has one rule, the other two rooms have
    // two. The times cover two rules that meet at 14:30, one that runs past midnight from 22:00 to
    // 6:00, and one with null times. In a rule the first number is the CO2 maximum, the second the
    // temperature maximum and the fourth the noise maximum.
    return {
        make(QStringLiteral("Aula 1A"), 415.5, 21.5, 48.5, 35,
            {rule(1000, 26, 18, 70, QTime(8, 0), QTime(14, 30)),
                rule(1400, 30, 12, 80, QTime(14, 30), QTime(20, 0))}),
        make(QStringLiteral("Biblioteca"), 650, 19.25, 30, 10,
            {rule(900, 24, 19, 45, QTime(9, 0), QTime(21, 0))}),
        make(QStringLiteral("Gimnasio"), 1210.5, 17, 85.5, 60,
            {rule(1600, 28, 10, 95, QTime(22, 0), QTime(6, 0)),
                rule(2000, 40, 0, 100, QTime(), QTime())}),
    };
}

// What the room file must hold for this list: the writer's own text.
QByteArray savedBytes(const QVector<room> &rooms)
{
    const QString path = QStringLiteral("expected.json");
    if (!saveRoomsToFile(rooms, path))
        return {};
    const QByteArray bytes = readFile(path);
    // Removed at once, since it lies in the same directory as the room file and the tests that
    // list that directory would find it.
    QFile::remove(path);
    return bytes;
}

// Looks the action up by its object name, at any depth below the window. Callers use the result
// unchecked, so the name has to exist.
QAction *action(MainWindow &window, const char *name)
{
    return window.findChild<QAction *>(QLatin1String(name));
}

// The panels in the order of the column, top to bottom.
QVector<RoomWidget *> panels(MainWindow &window)
{
    QVector<RoomWidget *> result;
    // Takes the first scroll area below the window and expects its layout to hold panels alone. An
    // item of another kind would come back as a null entry, and would still count in the size that
    // panelsShow compares.
    const QLayout *column = window.findChild<QScrollArea *>()->widget()->layout();
    for (int i = 0; i < column->count(); ++i)
        result.append(qobject_cast<RoomWidget *>(column->itemAt(i)->widget()));
    return result;
}

// Gathers the text of every label at any depth. The order follows the tree of children, not the
// screen, so callers either ask whether a text is there or compare two lists taken from the same
// panel.
QStringList panelTexts(const RoomWidget *panel)
{
    QStringList texts;
    for (const QLabel *label : panel->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

QString co2Text(const room &r)
{
    // With 'g' trailing zeros are dropped: 415.5 gives the prefix and "415.5", 650 the prefix and
    // "650". The label must be written the same way, because the list of texts is searched for the
    // whole string.
    return QString(co2Prefix + QStringLiteral("%1")).arg(double(r.getCO2()), 0, 'g', -1);
}

// Panel i shows room i: its name and its readings; and no other panel is left
// in the content widget.
bool panelsShow(MainWindow &window, const QVector<room> &rooms)
{
    const QVector<RoomWidget *> column = panels(window);
    // Has to come first: the loop below reads both lists with the same index.
    if (column.size() != rooms.size())
        return false;
    for (int i = 0; i < rooms.size(); ++i) {
        const QStringList texts = panelTexts(column.at(i));
        if (!texts.contains(rooms.at(i).getName()) || !texts.contains(co2Text(rooms.at(i))))
            return false;
    }
    // The layout does not list a panel that was taken out of it but is still a child of the
    // content widget. Counting the children finds such a leftover.
    return window.findChild<QScrollArea *>()->widget()->findChildren<RoomWidget *>().size()
        == rooms.size();
}

// Gives the first visible top-level widget of the type, or null. Hidden ones are passed over,
// because a closed dialog can live on until it is deleted. With QDialog as the type any dialog
// matches, so the caller has to know that just one is open.
template<class Dialog> Dialog *openDialog()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<Dialog *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

int visibleDialogCount()
{
    int count = 0;
    // Each term is a bool, added as 0 or 1. Dialogs that are closed but not yet deleted do not
    // count.
    for (QWidget *widget : QApplication::topLevelWidgets())
        count += qobject_cast<QDialog *>(widget) && widget->isVisible();
    return count;
}

// The text has to match in full. Null means that there is no such button, which
// ruleTrialSeesEditedRules uses to show that a command is not offered.
QPushButton *buttonNamed(QWidget *widget, const QString &text)
{
    for (QPushButton *button : widget->findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

QPushButton *modifyButton(RoomWidget *panel)
{
    return buttonNamed(panel, QStringLiteral("Modificar"));
}

void clickSave(RoomEditor *editor)
{
    // Asks for the button by its role, so its label does not matter. A click on a disabled button
    // does nothing, so if the editor refused to save, it would stay open and the checks on panels
    // and file would fail.
    editor->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Save)->click();
}

QTableWidget *ruleTable(RoomEditor *editor)
{
    return editor->findChild<QTableWidget *>();
}

void setName(RoomEditor *editor, const QString &name)
{
    // Found by object name, because the editor has other line edits, such as co2LowEdit.
    editor->findChild<QLineEdit *>(QStringLiteral("nameEdit"))->setText(name);
}

// Each of these opens one dialog.
void triggerOpening(MainWindow &window, const char *name)
{
    // Has to come before the trigger, as the dialog is shown while trigger() runs. Callers look
    // for the dialog straight after, with no turn of the event loop, so the command must show it
    // and return; one that waited for the answer would hold the test here.
    expectShowWarnings();
    action(window, name)->trigger();
}

// The same for a button: the dialog is already open when click() returns.
void clickOpening(QAbstractButton *button)
{
    expectShowWarnings();
    button->click();
}

// For a dialog whose acceptance opens the next one, as a chooser leads on to an editor or a
// confirmation. It calls accept() directly instead of looking for the button.
void acceptOpening(QDialog *dialog)
{
    expectShowWarnings();
    dialog->accept();
}

// Names the dialog that a data row stops at. cancelChangesNothing handles all six values,
// tickGoesOnWhileDialogOpen four of them; a new value needs a case in the tests whose tables use
// it.
enum class Scenario {
    AddEditor,
    ModifyChooser,
    ModifyEditor,
    PanelEditor,
    DeleteChooser,
    DeleteConfirmation,
};

} // namespace

// Qt Test runs the private slots as tests, with init before and cleanup after each one, and again
// for each data row. No row therefore sees the files or windows of the one before.
class tst_Editing : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void addRoom();
    void addFirstRoomCreatesFile();
    void modifyFromMenuRenames();
    void modifyFromPanelEditsRules();
    void aRuleMadeProportionalIsSavedWithItsKind();
    void deleteRoom();
    void cancelChangesNothing_data();
    void cancelChangesNothing();
    void failedSaveKeepsEdit_data();
    void failedSaveKeepsEdit();
    void tickGoesOnWhileDialogOpen_data();
    void tickGoesOnWhileDialogOpen();
    void editAppliesToCurrentReadings();
    void roomDeletedWhileEditorOpen_data();
    void roomDeletedWhileEditorOpen();
    void modelTellsEveryChangeOfTheList();
    void addedRoomCommandAsksWhichRoom();
    void addedRoomIsScrolledIntoView_data();
    void addedRoomIsScrolledIntoView();
    void damagedRoomFileIsKept_data();
    void damagedRoomFileIsKept();
    void closingAfterFailedSaveAsks_data();
    void closingAfterFailedSaveAsks();
    void ruleTrialSeesEditedRules();

private:
    // Opens the editor of room index through the menu's "Modificar" and its chooser.
    RoomEditor *openEditorFromMenu(MainWindow &window, int index);
    // Deletes room index through "Eliminar", its chooser and its confirmation.
    void deleteFromMenu(MainWindow &window, int index);

    // Held by pointer so that each test can have its own: init makes it and cleanup drops it.
    std::unique_ptr<WorkingDirectory> dir;
};

void tst_Editing::init()
{
    dir = std::make_unique<WorkingDirectory>();
    QVERIFY(dir->isValid());
    // Comes after the directory is made, because roomFile is relative to it. If a check fails in
    // init, Qt Test does not run the test itself.
    QVERIFY(saveRoomsToFile(sampleRooms(), roomFile));
}

void tst_Editing::cleanup()
{
    // A test that failed half-way may leave a dialog open.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<QDialog *>(widget))
            delete widget;
    }
    // Dropped here and not left to init: assigning a new directory there would build it before the
    // old one is destroyed, and the two would overlap.
    dir.reset();
}

// Goes from the menu to the chooser to the editor and gives the editor, or null if either dialog
// fails to appear. The index counts from 0, while the chooser's list shows positions from 1.
RoomEditor *tst_Editing::openEditorFromMenu(MainWindow &window, int index)
{
    triggerOpening(window, "actionModificar");
    auto *chooser = openDialog<RoomChooser>();
    // QVERIFY returns without a value, so it cannot be used in a function that gives a pointer.
    // Null hands the failure to the caller's own QVERIFY.
    if (!chooser)
        return nullptr;
    chooser->setChosenIndex(index);
    acceptOpening(chooser);
    return openDialog<RoomEditor>();
}

void tst_Editing::deleteFromMenu(MainWindow &window, int index)
{
    triggerOpening(window, "actionEliminar_2");
    auto *chooser = openDialog<RoomChooser>();
    // A failed check leaves this helper alone: the test is marked as failed, but the caller runs
    // on.
    QVERIFY(chooser);
    chooser->setChosenIndex(index);
    acceptOpening(chooser);
    auto *box = openDialog<QMessageBox>();
    QVERIFY(box);
    // The room is gone from the panels and the file when click() returns; callers compare both
    // straight away.
    box->button(QMessageBox::Yes)->click();
}

void tst_Editing::addRoom()
{
    MainWindow window(nullptr);
    // Stopped before the event loop can run, so no tick changes the readings that the expected
    // list repeats.
    tickTimer(window)->stop();
    // Kept to compare by address later: a panel that was rebuilt with the same contents would not
    // pass as the old one.
    const QVector<RoomWidget *> before = panels(window);

    triggerOpening(window, "actionAgregar");
    RoomEditor *editor = openDialog<RoomEditor>();
    QVERIFY(editor);
    QCOMPARE(editor->windowTitle(), QStringLiteral("Agregar sala"));
    QCOMPARE(editor->roomName(), QString());
    QCOMPARE(ruleTable(editor)->rowCount(), 0);

    setName(editor, QStringLiteral("Sala de música"));
    editor->findChild<QPushButton *>(QStringLiteral("addRuleButton"))->click();
    ruleTable(editor)->item(0, RoomEditor::StartColumn)->setText(QStringLiteral("10:00"));
    // Typed with a decimal comma; the expected rule holds 65.5. modifyFromPanelEditsRules types a
    // point instead, so both ways of writing are covered.
    ruleTable(editor)->item(0, RoomEditor::MaxNoiseColumn)->setText(QStringLiteral("65,5"));
    clickSave(editor);

    QVector<room> expected = sampleRooms();
    room added(QStringLiteral("Sala de música"));
    // Just the start and the noise were typed. The rest is what a new row starts with: 2000, 40
    // and 0 as limits, and 23:59 as the stop.
    added.addRule(rule(2000, 40, 0, 65.5f, QTime(10, 0), QTime(23, 59)));
    expected.append(added);

    QVERIFY(panelsShow(window, expected));
    // The panels that were there stay as they were, the new one comes last.
    QCOMPARE(panels(window).mid(0, 3), before);
    QCOMPARE(readFile(roomFile), savedBytes(expected));
    QCOMPARE(visibleDialogCount(), 0);
}

void tst_Editing::addFirstRoomCreatesFile()
{
    // Before the window is built, which reads the file as it starts; removed later, the rooms
    // would already be loaded.
    QVERIFY(QFile::remove(roomFile));
    MainWindow window(nullptr);
    tickTimer(window)->stop();

    // With no room, there is nothing to modify or delete.
    QVERIFY(!action(window, "actionModificar")->isEnabled());
    QVERIFY(!action(window, "actionEliminar_2")->isEnabled());

    triggerOpening(window, "actionAgregar");
    RoomEditor *editor = openDialog<RoomEditor>();
    QVERIFY(editor);
    setName(editor, QStringLiteral("Aula 1A"));
    clickSave(editor);

    // A room made from its name alone has default readings and no rules, and that is what an
    // editor saved with just a name has to produce.
    const QVector<room> expected = {room(QStringLiteral("Aula 1A"))};
    QVERIFY(panelsShow(window, expected));
    QCOMPARE(readFile(roomFile), savedBytes(expected));
    QVERIFY(action(window, "actionModificar")->isEnabled());
    QVERIFY(action(window, "actionEliminar_2")->isEnabled());

    // Deleting the only room leaves an empty list, saved as such.
    deleteFromMenu(window, 0);
    QVERIFY(panelsShow(window, {}));
    QCOMPARE(readFile(roomFile), savedBytes({}));
    QVERIFY(!action(window, "actionModificar")->isEnabled());
}

void tst_Editing::modifyFromMenuRenames()
{
    MainWindow window(nullptr);
    tickTimer(window)->stop();
    const QVector<RoomWidget *> before = panels(window);
    // A QPointer turns null when its panel is destroyed, which a plain pointer could not show.
    const QPointer<RoomWidget> oldPanel = before.at(1);

    triggerOpening(window, "actionModificar");
    auto *chooser = openDialog<RoomChooser>();
    QVERIFY(chooser);
    QCOMPARE(chooser->windowTitle(), QStringLiteral("Modificar sala"));
    // Each room after its position, so that rooms of the same name differ.
    QStringList entries;
    for (int i = 0; i < chooser->findChild<QListWidget *>()->count(); ++i)
        entries.append(chooser->findChild<QListWidget *>()->item(i)->text());
    QCOMPARE(entries,
        QStringList({QStringLiteral("1. Aula 1A"), QStringLiteral("2. Biblioteca"),
            QStringLiteral("3. Gimnasio")}));
    // Index 1 is the entry that the list shows as "2. Biblioteca".
    chooser->setChosenIndex(1);
    acceptOpening(chooser);

    RoomEditor *editor = openDialog<RoomEditor>();
    QVERIFY(editor);
    QCOMPARE(editor->windowTitle(), QStringLiteral("Modificar sala"));
    QCOMPARE(editor->roomName(), QStringLiteral("Biblioteca"));
    QCOMPARE(ruleTable(editor)->rowCount(), 1);
    QCOMPARE(ruleTable(editor)->item(0, RoomEditor::StartColumn)->text(), QStringLiteral("09:00"));

    setName(editor, QStringLiteral("Biblioteca nueva"));
    // An emptied time cell stands for no time: the expected rule below has a null QTime as its
    // stop, while the start stays 09:00.
    ruleTable(editor)->item(0, RoomEditor::StopColumn)->setText(QString());
    clickSave(editor);

    QVector<room> expected = sampleRooms();
    expected[1].setName(QStringLiteral("Biblioteca nueva"));
    expected[1].modifyRule(0, rule(900, 24, 19, 45, QTime(9, 0), QTime()));

    QVERIFY(panelsShow(window, expected));
    // A new panel in the same place; the old one is gone, the others untouched.
    const QVector<RoomWidget *> after = panels(window);
    // No event loop has run since the save, so the old panel has to be deleted right away; one
    // merely scheduled for deletion would still be there. The new panel is not compared with the
    // old address, which the allocator may use again.
    QVERIFY(oldPanel.isNull());
    QVERIFY(after.at(1) != nullptr);
    QCOMPARE(after.at(0), before.at(0));
    QCOMPARE(after.at(2), before.at(2));
    QCOMPARE(readFile(roomFile), savedBytes(expected));

    // The new panel's button opens the editor of the renamed room.
    clickOpening(modifyButton(after.at(1)));
    editor = openDialog<RoomEditor>();
    QVERIFY(editor);
    QCOMPARE(editor->roomName(), QStringLiteral("Biblioteca nueva"));
    // Nothing was edited since it opened, so it closes without asking about changes.
    editor->reject();
}

void tst_Editing::modifyFromPanelEditsRules()
{
    MainWindow window(nullptr);
    tickTimer(window)->stop();
    const QVector<RoomWidget *> before = panels(window);

    clickOpening(modifyButton(before.at(2)));
    RoomEditor *editor = openDialog<RoomEditor>();
    QVERIFY(editor);
    QCOMPARE(editor->windowTitle(), QStringLiteral("Modificar sala"));
    QCOMPARE(editor->roomName(), QStringLiteral("Gimnasio"));

    QTableWidget *table = ruleTable(editor);
    QCOMPARE(table->rowCount(), 2);
    table->selectRow(0);
    editor->findChild<QPushButton *>(QStringLiteral("removeRuleButton"))->click();
    // With the first rule removed, row 0 is the former second one (2000, 40, 0, 100, no times),
    // and its temperature maximum goes from 40 to 31.5. The row added next therefore becomes row
    // 1.
    table->item(0, RoomEditor::MaxTempColumn)->setText(QStringLiteral("31.5"));
    editor->findChild<QPushButton *>(QStringLiteral("addRuleButton"))->click();
    table->item(1, RoomEditor::MaxCo2Column)->setText(QStringLiteral("1100"));
    clickSave(editor);

    QVector<room> expected = sampleRooms();
    expected[2].removeRule(0);
    expected[2].modifyRule(0, rule(2000, 31.5f, 0, 100, QTime(), QTime()));
    // A new row with just its CO2 typed: 40, 0 and 100 as the other limits, from 00:00 to 23:59.
    expected[2].addRule(rule(1100, 40, 0, 100, QTime(0, 0), QTime(23, 59)));

    QVERIFY(panelsShow(window, expected));
    // The name is the same, so is the panel.
    QCOMPARE(panels(window), before);
    QCOMPARE(readFile(roomFile), savedBytes(expected));
}

void tst_Editing::aRuleMadeProportionalIsSavedWithItsKind()
{
    MainWindow window(nullptr);
    tickTimer(window)->stop();
    clickOpening(modifyButton(panels(window).at(2)));
    RoomEditor *editor = openDialog<RoomEditor>();
    QVERIFY(editor);

    // The current row decides which rule the kind and its parameters belong to, so it has to be
    // set before the combo box is touched. Row 1 is the rule without times.
    ruleTable(editor)->setCurrentCell(1, RoomEditor::StartColumn);
    // The parameters' fields come into the open dialog, which grows.
    expectShowWarnings();
    // Index 1 stands for Co2Proportional, as the expected rule shows. A change in the order of the
    // combo box's entries would break this.
    editor->findChild<QComboBox *>(QStringLiteral("kindCombo"))->setCurrentIndex(1);
    editor->findChild<QLineEdit *>(QStringLiteral("co2LowEdit"))->setText(QStringLiteral("700"));
    clickSave(editor);

    QVector<room> expected = sampleRooms();
    // A copy of the sample rule, so that all its fields except the kind and co2_low must come
    // through the editor unchanged.
    rule made = expected[2].getRule(1);
    made.kind = rule::Kind::Co2Proportional;
    made.co2_low = 700;
    expected[2].modifyRule(1, made);
    QCOMPARE(window.roomsModel()->at(2).getRules(), expected[2].getRules());
    QCOMPARE(readFile(roomFile), savedBytes(expected));
    // savedBytes uses the same writer as the window, so the two would agree even if the writer
    // left the kind out. The text is therefore searched directly, and the file read back to see
    // that the kind survives loading.
    QVERIFY(readFile(roomFile).contains("\"kind\": \"co2_proportional\""));
    QCOMPARE(loadRoomsFromFile(roomFile).at(2).getRules(), expected[2].getRules());
}

void tst_Editing::deleteRoom()
{
    MainWindow window(nullptr);
    tickTimer(window)->stop();
    const QVector<RoomWidget *> before = panels(window);
    const QPointer<RoomWidget> deleted = before.at(1);

    triggerOpening(window, "actionEliminar_2");
    auto *chooser = openDialog<RoomChooser>();
    QVERIFY(chooser);
    QCOMPARE(chooser->windowTitle(), QStringLiteral("Eliminar sala"));
    chooser->setChosenIndex(1);
    acceptOpening(chooser);

    auto *box = openDialog<QMessageBox>();
    QVERIFY(box);
    QCOMPARE(box->windowTitle(), QStringLiteral("Eliminar sala"));
    QVERIFY(box->text().contains(QStringLiteral("Biblioteca")));
    // Nothing happens before the answer, and Enter would keep the room.
    QVERIFY(panelsShow(window, sampleRooms()));
    // Enter presses the default button, so it has to be the one that deletes nothing.
    QCOMPARE(box->defaultButton(), box->button(QMessageBox::Cancel));
    QCOMPARE(box->defaultButton()->text(), QStringLiteral("Cancelar"));
    box->button(QMessageBox::Yes)->click();

    QVector<room> expected = sampleRooms();
    expected.removeAt(1);
    QVERIFY(panelsShow(window, expected));
    QVERIFY(deleted.isNull());
    // The two remaining panels are the same objects as before, in the same order, with the gap
    // closed.
    QCOMPARE(panels(window), QVector<RoomWidget *>({before.at(0), before.at(2)}));
    QCOMPARE(readFile(roomFile), savedBytes(expected));
}

void tst_Editing::cancelChangesNothing_data()
{
    QTest::addColumn<Scenario>("scenario");
    QTest::addColumn<bool>("withFile");
    QTest::addColumn<bool>("escapeKey");

    QTest::newRow("new room, Cancelar") << Scenario::AddEditor << true << false;
    QTest::newRow("new room, Escape") << Scenario::AddEditor << true << true;
    // Cancelling must not create a room file where there was none.
    QTest::newRow("new room, no room file") << Scenario::AddEditor << false << false;
    QTest::newRow("room chooser of Modificar") << Scenario::ModifyChooser << true << false;
    QTest::newRow("editor of Modificar, after edits") << Scenario::ModifyEditor << true << false;
    QTest::newRow("editor of Modificar, Escape") << Scenario::ModifyEditor << true << true;
    QTest::newRow("editor of a panel, after edits") << Scenario::PanelEditor << true << false;
    QTest::newRow("room chooser of Eliminar") << Scenario::DeleteChooser << true << false;
    QTest::newRow("confirmation of Eliminar") << Scenario::DeleteConfirmation << true << false;
    QTest::newRow("confirmation of Eliminar, Escape")
        << Scenario::DeleteConfirmation << true << true;
}

void tst_Editing::cancelChangesNothing()
{
    QFETCH(Scenario, scenario);
    QFETCH(bool, withFile);
    QFETCH(bool, escapeKey);

    // Done before the window exists, which then starts with an empty list. The same readFile call
    // gives the bytes before and after, so both sides treat a missing file alike.
    if (!withFile)
        QVERIFY(QFile::remove(roomFile));
    const QByteArray original = readFile(roomFile);
    const QVector<room> rooms = withFile ? sampleRooms() : QVector<room>();

    QDialog *dialog = nullptr;
    {
        // Lives in an inner block, so that the window is destroyed before the last checks and
        // anything written on its way out would show.
        MainWindow window(nullptr);
        tickTimer(window)->stop();
        // A real key press needs an active window. The rows that click Cancelar do without and
        // leave the window hidden.
        if (escapeKey) {
            expectShowWarnings();
            window.show();
        }
        const QVector<RoomWidget *> before = panels(window);

        switch (scenario) {
        case Scenario::AddEditor:
            triggerOpening(window, "actionAgregar");
            dialog = openDialog<RoomEditor>();
            QVERIFY(dialog);
            // The line that asks for a name goes, which changes the shown dialog's size limits.
            if (escapeKey)
                expectShowWarnings(1);
            setName(static_cast<RoomEditor *>(dialog), QStringLiteral("Aula 9"));
            break;
        case Scenario::ModifyChooser:
            triggerOpening(window, "actionModificar");
            dialog = openDialog<RoomChooser>();
            break;
        case Scenario::ModifyEditor:
        case Scenario::PanelEditor: {
            // The comma operator clicks the panel's button first and then gives the editor it
            // opened, so both ways in fit one expression.
            RoomEditor *editor = scenario == Scenario::ModifyEditor
                ? openEditorFromMenu(window, 0)
                : (clickOpening(modifyButton(before.at(0))), openDialog<RoomEditor>());
            QVERIFY(editor);
            setName(editor, QStringLiteral("Otro nombre"));
            // Together with the name and the removed row, this makes one edit of each sort; if the
            // editor worked on the window's own room instead of a copy, any of them would show in
            // the panels.
            ruleTable(editor)->item(0, RoomEditor::MaxCo2Column)->setText(QStringLiteral("1"));
            ruleTable(editor)->selectRow(1);
            editor->findChild<QPushButton *>(QStringLiteral("removeRuleButton"))->click();
            dialog = editor;
            break;
        }
        case Scenario::DeleteChooser:
            triggerOpening(window, "actionEliminar_2");
            dialog = openDialog<RoomChooser>();
            break;
        case Scenario::DeleteConfirmation: {
            triggerOpening(window, "actionEliminar_2");
            auto *chooser = openDialog<RoomChooser>();
            QVERIFY(chooser);
            // Accepted with the choice the chooser opens with; which room it is does not matter,
            // as the deletion is then refused.
            acceptOpening(chooser);
            dialog = openDialog<QMessageBox>();
            break;
        }
        }
        QVERIFY(dialog);
        // A closed editor may be deleted while the events are waited for.
        const QPointer<QDialog> shown = dialog;

        if (escapeKey) {
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            // Sent to the widget with the focus, as a keyboard would, so the key must also find
            // its way from a field inside the dialog up to the dialog itself. This is why the
            // dialog has to be active first.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
            // An edited editor asks first; the answer that throws the edits away.
            if (auto *question = dialog->findChild<QMessageBox *>(QStringLiteral("discardQuestion")))
                question->button(QMessageBox::Discard)->click();
            QTRY_VERIFY(!shown || !shown->isVisible());
        } else if (auto *box = qobject_cast<QMessageBox *>(dialog)) {
            box->button(QMessageBox::Cancel)->click();
        } else {
            dialog->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Cancel)->click();
        }
        // A closed dialog may be hidden or already deleted; either counts as gone.
        QVERIFY(!shown || !shown->isVisible());
        QCOMPARE(visibleDialogCount(), 0);

        // Compared by address: cancelling must not even rebuild a panel.
        QCOMPARE(panels(window), before);
        QVERIFY(panelsShow(window, rooms));
        QCOMPARE(QFile::exists(roomFile), withFile);
        QCOMPARE(readFile(roomFile), original);
    }
    // Closing the window writes nothing either, and no stray file is left.
    QCOMPARE(readFile(roomFile), original);
    // The full listing also catches a temporary or backup file, which reading the room file alone
    // would miss.
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        withFile ? QStringList({roomFile}) : QStringList());
}

void tst_Editing::failedSaveKeepsEdit_data()
{
    QTest::addColumn<bool>("fileSizeLimit");

    QTest::newRow("the room file's name taken by a directory") << false;
#ifdef Q_OS_UNIX
    QTest::newRow("the disk takes no more bytes") << true;
#endif
}

void tst_Editing::failedSaveKeepsEdit()
{
    QFETCH(bool, fileSizeLimit);

    MainWindow window(nullptr);
    tickTimer(window)->stop();
    // Read before anything stands in the way, for the row in which the old file must survive a
    // write that fails.
    const QByteArray original = readFile(roomFile);

#ifdef Q_OS_UNIX
    rlimit previousLimit {};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &previousLimit) == 0);
    // Past the limit, a write fails with EFBIG instead of killing the process.
    const auto previousSignal = std::signal(SIGXFSZ, SIG_IGN);
    // Puts limit and signal handling back even if a check returns early; otherwise later tests in
    // this process could not write their files either.
    auto restoreLimit = qScopeGuard([previousLimit, previousSignal] {
        setrlimit(RLIMIT_FSIZE, &previousLimit);
        std::signal(SIGXFSZ, previousSignal);
    });
    if (fileSizeLimit) {
        // Below the size of the text, which so cannot be written in full.
        rlimit limit = previousLimit;
        // Lowers the soft limit and leaves the hard one, so an ordinary process may raise it
        // again. The text of three rooms is far longer than 64 bytes.
        limit.rlim_cur = 64;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &limit) == 0);
    }
#endif
    if (!fileSizeLimit) {
        // The window has its rooms loaded by now, so the directory stands in the way of the save
        // and not of the loading.
        QVERIFY(QFile::remove(roomFile));
        QVERIFY(QDir::current().mkdir(roomFile));
    }

    RoomEditor *editor = openEditorFromMenu(window, 0);
    QVERIFY(editor);
    setName(editor, QStringLiteral("Aula 1B"));
    expectShowWarnings();
    clickSave(editor);
#ifdef Q_OS_UNIX
    // Lifted by hand straight after the save, since savedBytes and the second save below write
    // more than 64 bytes. The guard is dismissed because its work is done here.
    restoreLimit.dismiss();
    QVERIFY(setrlimit(RLIMIT_FSIZE, &previousLimit) == 0);
    std::signal(SIGXFSZ, previousSignal);
#endif

    // The user is told, with the file named, without blocking the window.
    auto *box = openDialog<QMessageBox>();
    QVERIFY(box);
    QCOMPARE(box->icon(), QMessageBox::Warning);
    const QString shownPath = QDir::toNativeSeparators(QDir::current().absoluteFilePath(roomFile));
    QVERIFY2(box->text().contains(shownPath), qPrintable(box->text()));
    // The editor closes although the save failed: the change is in the window's list by then, not
    // in the dialog.
    QCOMPARE(editor->isVisible(), false);

    // The window keeps the change ...
    QVector<room> expected = sampleRooms();
    expected[0].setName(QStringLiteral("Aula 1B"));
    QVERIFY(panelsShow(window, expected));
    // ... and the old file is intact: the same bytes, or the directory it was.
    if (fileSizeLimit)
        QCOMPARE(readFile(roomFile), original);
    else
        QVERIFY(QFileInfo(roomFile).isDir());
    // No temporary file is left beside it.
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList({roomFile}));
    box->button(QMessageBox::Ok)->click();

    // Once the file can be written again, the next accepted change saves the
    // kept one with it.
    if (!fileSizeLimit)
        QVERIFY(QDir::current().rmdir(roomFile));
    editor = openEditorFromMenu(window, 2);
    QVERIFY(editor);
    setName(editor, QStringLiteral("Polideportivo"));
    clickSave(editor);
    expected[2].setName(QStringLiteral("Polideportivo"));
    QVERIFY(!openDialog<QMessageBox>());
    // Holds both new names, "Aula 1B" and "Polideportivo": a save writes the whole list, so the
    // change kept from the failed save goes out with the next one.
    QCOMPARE(readFile(roomFile), savedBytes(expected));
}

void tst_Editing::tickGoesOnWhileDialogOpen_data()
{
    QTest::addColumn<Scenario>("scenario");

    // Each row stands for a dialog that would stop the ticks if the window waited for it in a
    // blocking call.
    QTest::newRow("editor of a new room") << Scenario::AddEditor;
    QTest::newRow("room chooser") << Scenario::ModifyChooser;
    QTest::newRow("editor of the ticking room") << Scenario::PanelEditor;
    QTest::newRow("confirmation of Eliminar") << Scenario::DeleteConfirmation;
}

void tst_Editing::tickGoesOnWhileDialogOpen()
{
    QFETCH(Scenario, scenario);

    const QByteArray original = readFile(roomFile);
    {
        MainWindow window(nullptr);
        expectShowWarnings();
        window.show();
        RoomWidget *panel = panels(window).at(0);
        // Taken before the dialog opens, while the timer is already running, so any difference
        // later comes from a tick.
        const QStringList before = panelTexts(panel);

        switch (scenario) {
        case Scenario::AddEditor:
            triggerOpening(window, "actionAgregar");
            break;
        case Scenario::ModifyChooser:
            triggerOpening(window, "actionModificar");
            break;
        case Scenario::PanelEditor:
            clickOpening(modifyButton(panel));
            break;
        case Scenario::DeleteConfirmation:
            triggerOpening(window, "actionEliminar_2");
            QVERIFY(openDialog<RoomChooser>());
            acceptOpening(openDialog<RoomChooser>());
            QVERIFY(openDialog<QMessageBox>());
            break;
        default:
            // Guards against a row added to the table without a case here.
            QFAIL("no such row");
        }
        QDialog *dialog = openDialog<QDialog>();
        QVERIFY(dialog);
        // Modal and yet not blocking: the user cannot reach the window behind, while its timer
        // goes on.
        QVERIFY(dialog->isModal());

        // The readings move while the dialog waits for the user.
        QTRY_VERIFY(panelTexts(panel) != before);
        QVERIFY(dialog->isVisible());
        dialog->reject();
    }
    // Ticks are never written.
    QCOMPARE(readFile(roomFile), original);
}

void tst_Editing::editAppliesToCurrentReadings()
{
    MainWindow window(nullptr);
    RoomWidget *panel = panels(window).at(1);
    const QStringList atOpen = panelTexts(panel);

    clickOpening(modifyButton(panel));
    RoomEditor *editor = openDialog<RoomEditor>();
    QVERIFY(editor);
    setName(editor, QStringLiteral("Sala de lectura"));
    // The readings have to move between opening and saving. Otherwise an editor that wrote back
    // the readings it was opened with would pass as well.
    QTRY_VERIFY(panelTexts(panel) != atOpen);
    // Stopped right after the change was seen, so that the texts read next belong to the same
    // readings as the save.
    tickTimer(window)->stop();
    const QStringList atAccept = panelTexts(panel);
    clickSave(editor);

    // The saved room has the readings of the moment of accepting, which the
    // new panel goes on showing.
    const QVector<room> saved = loadRoomsFromFile(roomFile);
    QCOMPARE(saved.size(), 3);
    QCOMPARE(saved.at(1).getName(), QStringLiteral("Sala de lectura"));
    QVERIFY(atAccept.contains(co2Text(saved.at(1))));
    QVERIFY(atAccept.contains(QStringLiteral("%1%").arg(saved.at(1).getFanPercent())));
    // The list is read back from the file, so this ties file and panels together: the new panel
    // shows the saved readings, not default ones.
    QVERIFY(panelsShow(window, saved));
}

void tst_Editing::roomDeletedWhileEditorOpen_data()
{
    QTest::addColumn<int>("deleted");
    QTest::addColumn<bool>("editLands");

    // The editor is open on room 1. When that room itself is deleted, its edit has nowhere to land
    // and saving must change nothing; when room 0 goes, the edit has to follow the room to its new
    // index.
    QTest::newRow("the edited room") << 1 << false;
    QTest::newRow("a room before it") << 0 << true;
}

void tst_Editing::roomDeletedWhileEditorOpen()
{
    QFETCH(int, deleted);
    QFETCH(bool, editLands);

    MainWindow window(nullptr);
    tickTimer(window)->stop();

    // The window's dialogs block the user, not the program: it can still
    // delete a room while an editor is open.
    clickOpening(modifyButton(panels(window).at(1)));
    // A QPointer, because the window might delete the editor along with the room; the check after
    // the deletion would then fail instead of touching a dead object.
    QPointer<RoomEditor> editor = openDialog<RoomEditor>();
    QVERIFY(editor);
    deleteFromMenu(window, deleted);

    QVector<room> expected = sampleRooms();
    expected.removeAt(deleted);
    QCOMPARE(readFile(roomFile), savedBytes(expected));

    QVERIFY(editor && editor->isVisible());
    setName(editor, QStringLiteral("Biblioteca central"));
    clickSave(editor);
    // The edited room was at index 1 and moved to 0 when the room before it went. An edit applied
    // by its old index would rename Gimnasio instead.
    if (editLands)
        expected[0].setName(QStringLiteral("Biblioteca central"));
    QVERIFY(panelsShow(window, expected));
    QCOMPARE(readFile(roomFile), savedBytes(expected));
}

void tst_Editing::addedRoomIsScrolledIntoView_data()
{
    QTest::addColumn<int>("added");

    QTest::newRow("the first room added") << 1;
    // The column already scrolled to its end for the first one.
    QTest::newRow("a second room added after it") << 2;
    QTest::newRow("a third one") << 3;
}

void tst_Editing::addedRoomIsScrolledIntoView()
{
    QFETCH(int, added);

    // The sample of eight rooms, a little more than the window shows.
    QVERIFY(QFile::remove(roomFile));
    // Looked up from the test's sources or build directory. The copy takes the name that the
    // window loads, so the file in examples is not written to.
    QVERIFY(QFile::copy(QFINDTESTDATA("../examples/rooms.json"), roomFile));
    MainWindow window(nullptr);
    expectShowWarnings(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *scrollArea = window.findChild<QScrollArea *>();
    // The column starts at its top, so a last panel that is in view later was scrolled there.
    QCOMPARE(scrollArea->verticalScrollBar()->value(), 0);
    // As a user finds it: ticking for a while before the room is added.
    QSignalSpy ticks(tickTimer(window), &QTimer::timeout);
    QTRY_VERIFY(ticks.count() >= 3);

    for (int room = 1; room <= added; ++room) {
        triggerOpening(window, "actionAgregar");
        RoomEditor *editor = openDialog<RoomEditor>();
        QVERIFY(editor);
        // The line that asks for a name goes, which changes the shown dialog's size limits.
        expectShowWarnings(1);
        setName(editor, QStringLiteral("Sala nueva %1").arg(room));
        // The room goes on ticking while the user writes.
        ticks.clear();
        // Ten ticks leave time for repeated updates of the panels to disturb a pending layout or
        // scroll position before the room is added.
        QTRY_VERIFY(ticks.count() >= 10);
        clickSave(editor);

        // The new panel, last in the column, is scrolled into the view in full.
        RoomWidget *last = panels(window).constLast();
        const auto shownWhole = [scrollArea, last] {
            // Until the column is laid out again the panel stands at the top.
            const bool placed = last->y() > scrollArea->viewport()->height();
            // Maps the panel's corner into the viewport's coordinates. The viewport must contain
            // the whole rectangle, so a panel that is cut off at the bottom does not count.
            const QRect inViewport(last->mapTo(scrollArea->viewport(), QPoint()), last->size());
            return placed && scrollArea->viewport()->rect().contains(inViewport);
        };
        // Retried, because the scrolling may have to wait until the column is laid out with its
        // new height.
        QTRY_VERIFY2(shownWhole(), qPrintable(QStringLiteral("room %1 of %2").arg(room).arg(added)));
        // And stays so while the rooms tick on: before the column grows to hold
        // it, a panel squeezed in where the last one stood looks in view too.
        ticks.clear();
        QTRY_VERIFY(ticks.count() >= 5);
        // Checked once and not retried: the panel has to be in view now, not come back into view
        // later.
        QVERIFY(shownWhole());
    }
}

void tst_Editing::damagedRoomFileIsKept_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("earlierCopies");

    const QByteArray sample = savedBytes(sampleRooms());
    QByteArray trailingComma = sample;
    // The last closing brace ends the last room, so the text now ends in "},]" apart from white
    // space, which JSON does not allow.
    trailingComma.insert(sample.lastIndexOf('}') + 1, ',');

    const QString comma = QStringLiteral("¿sobra una coma al final?");
    QTest::newRow("trailing comma after the last room") << trailingComma << false << comma << false;
    QTest::newRow("trailing comma, earlier copies beside it")
        << trailingComma << false << comma << true;
    // Half of the text ends somewhere inside the list, so its closing bracket is missing.
    QTest::newRow("truncated") << sample.left(sample.size() / 2) << false
                               << QStringLiteral("no es JSON válido") << false;
    QTest::newRow("not an array") << QByteArray(R"({"name": "Aula 1A"})") << false
                                  << QStringLiteral("sino un objeto") << false;
    // The contents go into a file inside the directory. They are a valid empty list, so the row
    // also shows that the window does not look for rooms in there.
    QTest::newRow("a directory") << QByteArray("[]") << true
                                 << QStringLiteral("es una carpeta, no un archivo") << false;
    // The byte 0xff cannot occur in UTF-8, while the rest is well-formed JSON, so the encoding is
    // the one thing wrong.
    QTest::newRow("invalid UTF-8")
        << QByteArray("[{\"name\": \"Aula\xff\"}]") << false << QStringLiteral("UTF-8") << false;
    // Nothing to tell and nothing to keep.
    QTest::newRow("no file") << QByteArray() << false << QString() << false;
    // An empty reason marks the rows in which the user is told nothing and no copy is kept.
    QTest::newRow("only white space") << QByteArray("\n  \n") << false << QString() << false;
}

void tst_Editing::damagedRoomFileIsKept()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, directory);
    QFETCH(QString, reason);
    QFETCH(bool, earlierCopies);

    // A directory holding a file that is a room list is no room file either.
    const QString kept = directory ? roomFile + QStringLiteral("/test") : roomFile;
    QVERIFY(QFile::remove(roomFile));
    if (directory)
        QVERIFY(QDir::current().mkdir(roomFile));
    // For the "no file" row neither condition holds, so nothing is put in place of the file just
    // removed.
    if (directory || !contents.isEmpty())
        QVERIFY(writeFile(kept, contents));
    // Copies kept by earlier runs, under every name of the next half minute.
    const QString copyPattern = roomFile + QStringLiteral(".ilegible-*");
    QStringList earlier;
    if (earlierCopies) {
        const QDateTime now = QDateTime::currentDateTime();
        // Copies are named by the second. Seconds -2 to 30 give 33 names, so whichever of them the
        // save falls in, its name is taken and the window has to find another.
        for (int second = -2; second <= 30; ++second) {
            earlier.append(roomFile + QStringLiteral(".ilegible-")
                + now.addSecs(second).toString(QStringLiteral("yyyyMMdd-HHmmss")));
            // Each copy holds its own name as contents, so one that was overwritten or exchanged
            // with another is noticed.
            QVERIFY(writeFile(earlier.constLast(), earlier.constLast().toUtf8()));
        }
    }

    MainWindow window(nullptr);
    tickTimer(window)->stop();
    // One show for the window and, when there is something to report, another for the message box.
    expectShowWarnings(reason.isEmpty() ? 1 : 2);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(panelsShow(window, {}));
    const QString shownPath = QDir::toNativeSeparators(QDir::current().absoluteFilePath(roomFile));
    if (reason.isEmpty()) {
        // Gives a message that waits in the event queue the chance to appear, so that its absence
        // means something.
        QCoreApplication::processEvents();
        QVERIFY(!openDialog<QMessageBox>());
    } else {
        // Told once, over the window, naming the file and what is wrong with it.
        QTRY_VERIFY(openDialog<QMessageBox>());
        auto *box = openDialog<QMessageBox>();
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QVERIFY2(box->text().contains(shownPath), qPrintable(box->text()));
        QVERIFY2(box->text().contains(reason), qPrintable(box->text()));
        box->button(QMessageBox::Ok)->click();
        // Loading and reporting alone must leave the damaged file where it is; it is set aside by
        // the first save, further down.
        QCOMPARE(readFile(kept), contents);
    }

    // The first accepted edit keeps what was there beside the new file.
    triggerOpening(window, "actionAgregar");
    RoomEditor *editor = openDialog<RoomEditor>();
    QVERIFY(editor);
    setName(editor, QStringLiteral("Aula 2B"));
    // The same save also opens the message that says where the copy went.
    if (!reason.isEmpty())
        expectShowWarnings(1);
    clickSave(editor);
    QVector<room> expected = {room(QStringLiteral("Aula 2B"))};
    QCOMPARE(readFile(roomFile), savedBytes(expected));

    // AllEntries takes in directories, since in the directory row the copy is a directory too. The
    // pattern also matches the earlier copies, which the loop below takes out of the list.
    QStringList copies = QDir::current().entryList({copyPattern}, QDir::AllEntries);
    // None of them is overwritten.
    for (const QString &each : std::as_const(earlier)) {
        QCOMPARE(readFile(each), each.toUtf8());
        copies.removeOne(each);
    }
    // What is left after that is the copy made by this save: one for damaged contents, none if
    // there was nothing to keep.
    QCOMPARE(copies.size(), reason.isEmpty() ? 0 : 1);
    if (!reason.isEmpty()) {
        const QString copy = copies.first();
        // A directory is set aside whole, with the file inside it still under its own name.
        QCOMPARE(readFile(directory ? copy + QStringLiteral("/test") : copy), contents);
        auto *box = openDialog<QMessageBox>();
        QVERIFY(box);
        QCOMPARE(box->icon(), QMessageBox::Information);
        QVERIFY2(
            box->text().contains(QDir::toNativeSeparators(QDir::current().absoluteFilePath(copy))),
            qPrintable(box->text()));
        box->button(QMessageBox::Ok)->click();
    }

    // Later saves have nothing more to keep.
    editor = openEditorFromMenu(window, 0);
    QVERIFY(editor);
    setName(editor, QStringLiteral("Aula 2C"));
    clickSave(editor);
    expected[0].setName(QStringLiteral("Aula 2C"));
    QCOMPARE(readFile(roomFile), savedBytes(expected));
    QVERIFY(!openDialog<QMessageBox>());
    // The room file, the one new copy if there is a reason, and the earlier ones: with 33 of
    // those, 2 + 33 = 35. A second save that made another copy would raise the count.
    QCOMPARE(QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(),
        (reason.isEmpty() ? 1 : 2) + earlier.size());
}

void tst_Editing::closingAfterFailedSaveAsks_data()
{
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<bool>("writableAgain");
    QTest::addColumn<bool>("closes");

    QTest::newRow("Reintentar, and the save works") << QMessageBox::Save << true << true;
    QTest::newRow("Reintentar, and the save fails again") << QMessageBox::Save << false << false;
    QTest::newRow("Cerrar sin guardar") << QMessageBox::Discard << false << true;
    // Writable again although the answer is Cancelar, because that row goes on to make a save that
    // has to work.
    QTest::newRow("Cancelar") << QMessageBox::Cancel << true << false;
}

void tst_Editing::closingAfterFailedSaveAsks()
{
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(bool, writableAgain);
    QFETCH(bool, closes);

    MainWindow window(nullptr);
    tickTimer(window)->stop();
    expectShowWarnings(1);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // A directory in the room file's place makes every save fail.
    QVERIFY(QFile::remove(roomFile));
    // Done after the window has loaded its rooms, so just the saving is hindered.
    QVERIFY(QDir::current().mkdir(roomFile));

    RoomEditor *editor = openEditorFromMenu(window, 0);
    QVERIFY(editor);
    setName(editor, QStringLiteral("Aula 1B"));
    expectShowWarnings(1);
    clickSave(editor);
    auto *failure = openDialog<QMessageBox>();
    QVERIFY(failure);
    // The message gives the cause, and not just the path. damagedRoomFileIsKept expects the same
    // words when a directory is found at loading.
    QVERIFY2(failure->text().endsWith(QStringLiteral("es una carpeta, no un archivo.")),
        qPrintable(failure->text()));
    failure->button(QMessageBox::Ok)->click();

    expectShowWarnings(1);
    // close() gives false because the window refuses the event while the question is open. The
    // answer then comes through the question's buttons, without blocking the test.
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    auto *question = openDialog<QMessageBox>();
    QVERIFY(question);
    QCOMPARE(question->windowTitle(), QStringLiteral("Cambios sin guardar"));
    QStringList texts;
    for (QAbstractButton *button : question->buttons())
        texts.append(button->text());
    // The order of a message box's buttons depends on the platform, so the labels are sorted
    // before they are compared.
    texts.sort();
    QCOMPARE(texts,
        QStringList({QStringLiteral("Cancelar"), QStringLiteral("Cerrar sin guardar"),
            QStringLiteral("Reintentar")}));
    // Enter retries, which loses nothing.
    QCOMPARE(question->defaultButton(), question->button(QMessageBox::Save));

    // The obstacle goes while the question is open, so Reintentar meets a file that can be written
    // by then.
    if (writableAgain)
        QVERIFY(QDir::current().rmdir(roomFile));
    // In this row the retry fails and opens the error message again.
    if (answer == QMessageBox::Save && !writableAgain)
        expectShowWarnings(1);
    question->button(answer)->click();

    QVector<room> expected = sampleRooms();
    expected[0].setName(QStringLiteral("Aula 1B"));
    if (closes) {
        QTRY_VERIFY(!window.isVisible());
    } else {
        // Lets a close that was put off to the event loop take place, so that a window still
        // visible afterwards has really stayed.
        QCoreApplication::processEvents();
        QVERIFY(window.isVisible());
    }
    if (answer == QMessageBox::Save && writableAgain)
        QCOMPARE(readFile(roomFile), savedBytes(expected));
    if (answer == QMessageBox::Save && !writableAgain) {
        // Told again; the question comes back at the next close.
        auto *again = openDialog<QMessageBox>();
        QVERIFY(again);
        QCOMPARE(again->windowTitle(), QStringLiteral("Error al guardar"));
        again->button(QMessageBox::Ok)->click();
        // The failed retry has used up the first question, so a new one has to be shown and the
        // change is still counted as unsaved.
        expectShowWarnings(1);
        QVERIFY(!window.close());
        QVERIFY(openDialog<QMessageBox>());
    }
    if (answer == QMessageBox::Cancel) {
        // Nothing was written; a later save that works lets the window close.
        QVERIFY(!QFile::exists(roomFile));
        editor = openEditorFromMenu(window, 1);
        QVERIFY(editor);
        // Saved without touching anything in room 1. The file must still hold the new name of room
        // 0, so accepting an editor writes everything that was kept back, and after that close()
        // is not refused.
        clickSave(editor);
        QCOMPARE(readFile(roomFile), savedBytes(expected));
        QVERIFY(window.close());
    }
}

void tst_Editing::ruleTrialSeesEditedRules()
{
    const QString command = QStringLiteral("Probar con el historial");
    MainWindow window(nullptr);
    tickTimer(window)->stop();
    const QByteArray fileBefore = readFile(roomFile);

    // Without a trial the editor offers none.
    clickOpening(modifyButton(panels(window).at(2)));
    QVERIFY(!buttonNamed(openDialog<RoomEditor>(), command));
    openDialog<RoomEditor>()->reject();

    QVector<std::pair<room, room>> trials;
    QVector<int> indices;
    // Records each call. The lambda takes the vectors by reference, so the window must not call it
    // once they are gone.
    window.setRuleTrial(
        command, [&](int index, const room &current, const room &edited, QWidget *editor) {
            // A failed comparison returns from the lambda alone, before anything is recorded, so
            // the count checked after the click is wrong as well.
            QCOMPARE(editor, openDialog<RoomEditor>());
            indices.append(index);
            trials.append({current, edited});
        });

    // A new room has nothing to try its rules on.
    triggerOpening(window, "actionAgregar");
    // The trial is set by now, so the button is missing because the room is new, not because there
    // is no trial.
    QVERIFY(!buttonNamed(openDialog<RoomEditor>(), command));
    openDialog<RoomEditor>()->reject();

    clickOpening(modifyButton(panels(window).at(2)));
    QPointer<RoomEditor> editor = openDialog<RoomEditor>();
    QVERIFY(editor);
    ruleTable(editor)->item(0, RoomEditor::MaxCo2Column)->setText(QStringLiteral("900"));
    setName(editor, QStringLiteral("Gimnasio nuevo"));
    buttonNamed(editor, command)->click();

    // The room as it stands and as the editor would leave it; nothing applied.
    QCOMPARE(trials.size(), 1);
    QCOMPARE(indices, QVector<int>({2}));
    const QVector<room> rooms = sampleRooms();
    // These refer to the pair inside the vector. The next trial appends to it and may move its
    // elements, so they are not used after the second click.
    const auto &[current, edited] = trials.at(0);
    // Comparing the JSON covers name, readings and rules in one go; current has to be free of the
    // edits.
    QCOMPARE(current.toJSON(), rooms.at(2).toJSON());
    room expected = rooms.at(2);
    expected.setName(QStringLiteral("Gimnasio nuevo"));
    expected.modifyRule(0, rule(900, 28, 10, 95, QTime(22, 0), QTime(6, 0)));
    QCOMPARE(edited.toJSON(), expected.toJSON());
    // Trying the rules neither closes the editor nor saves: panels and file are as they were
    // before the click.
    QVERIFY(editor->isVisible());
    QVERIFY(panelsShow(window, rooms));
    QCOMPARE(readFile(roomFile), fileBefore);

    // A room before it deleted: the same room, found at its new index.
    deleteFromMenu(window, 0);
    buttonNamed(editor, command)->click();
    // Gimnasio was at 2 and is at 1 once room 0 is gone; the recorded indices show both calls.
    QCOMPARE(indices, QVector<int>({2, 1}));
    // Still the old name, as the new one is in the editor and has not been saved.
    QCOMPARE(trials.at(1).first.getName(), QStringLiteral("Gimnasio"));

    // The room deleted meanwhile has nothing left to try on.
    deleteFromMenu(window, 1);
    buttonNamed(editor, command)->click();
    // The click on the open editor adds no trial: its room, last at index 1, is deleted, and the
    // rooms left must not be taken for it.
    QCOMPARE(trials.size(), 2);
}

// Widgets need the QApplication that QTEST_MAIN creates. The moc file is included here because the
// class is declared in a source file; slots defined further down still belong to it, since the
// class declares them.
QTEST_MAIN(tst_Editing)
#include "tst_editing.moc"

void tst_Editing::modelTellsEveryChangeOfTheList()
{
    MainWindow window(nullptr);
    tickTimer(window)->stop();
    const RoomsModel *model = window.roomsModel();
    QSignalSpy added(model, &RoomsModel::roomAdded);
    QSignalSpy removed(model, &RoomsModel::roomRemoved);
    QSignalSpy renamed(model, &RoomsModel::roomRenamed);
    QSignalSpy ticked(model, &RoomsModel::ticked);
    QSignalSpy activated(window.panelEvents(), &PanelEvents::roomActivated);
    // Taken before any change. An index shifts when a room before it goes, while the key stays
    // with its room, so each signal below is checked against both.
    const QVector<RoomKey> keys {model->keyAt(0), model->keyAt(1), model->keyAt(2)};

    // Calls the slot by its name. With the timer stopped this is the one tick that the spy may
    // count.
    QMetaObject::invokeMethod(&window, "onTimerTick");
    QCOMPARE(ticked.size(), 1);

    // A rule edit is no rename; a new name is.
    RoomEditor *editor = openEditorFromMenu(window, 0);
    QVERIFY(editor);
    clickSave(editor);
    // The editor was accepted with the name unchanged, so an accepted edit alone must not be
    // reported as a rename.
    QCOMPARE(renamed.size(), 0);
    editor = openEditorFromMenu(window, 2);
    QVERIFY(editor);
    setName(editor, QStringLiteral("Gimnasio nuevo"));
    clickSave(editor);
    QCOMPARE(renamed.size(), 1);
    QCOMPARE(renamed.first().first().toInt(), 2);
    QCOMPARE(renamed.first().at(1).value<RoomKey>(), keys.at(2));
    QCOMPARE(model->at(2).getName(), QStringLiteral("Gimnasio nuevo"));

    triggerOpening(window, "actionAgregar");
    editor = openDialog<RoomEditor>();
    QVERIFY(editor);
    setName(editor, QStringLiteral("Taller"));
    clickSave(editor);
    QCOMPARE(added.size(), 1);
    QCOMPARE(added.first().first().toInt(), 3);
    QCOMPARE(model->size(), 4);
    const RoomKey taller = added.first().at(1).value<RoomKey>();
    QCOMPARE(model->keyAt(3), taller);
    // The new room gets a key that none of the others has, so whoever holds a key cannot mistake
    // one room for another.
    QVERIFY(!keys.contains(taller));

    deleteFromMenu(window, 1);
    QCOMPARE(removed.size(), 1);
    QCOMPARE(removed.first().first().toInt(), 1);
    // The signal carries the key the room had, though the model no longer lists it when the test
    // looks.
    QCOMPARE(removed.first().at(1).value<RoomKey>(), keys.at(1));

    // A double click on a panel, or on a label in it, names the panel's room;
    // one on its button does not.
    const QVector<RoomWidget *> column = panels(window);
    // After the deletion the column is Aula 1A, Gimnasio nuevo, Taller. The panel at 2 is
    // therefore Taller, and the one at 1 has the key that was at index 2 at the start.
    QTest::mouseDClick(column.at(2), Qt::LeftButton);
    QTest::mouseDClick(column.at(1)->findChildren<QLabel *>().first(), Qt::LeftButton);
    QTest::mouseDClick(modifyButton(column.at(0)), Qt::LeftButton);
    QCOMPARE(activated.size(), 2);
    QCOMPARE(activated.at(0).first().toInt(), 2);
    QCOMPARE(activated.at(0).at(1).value<RoomKey>(), taller);
    QCOMPARE(activated.at(1).first().toInt(), 1);
    QCOMPARE(activated.at(1).at(1).value<RoomKey>(), keys.at(2));
    QCOMPARE(visibleDialogCount(), 0);
}

void tst_Editing::addedRoomCommandAsksWhichRoom()
{
    MainWindow window(nullptr);
    tickTimer(window)->stop();
    QVector<int> chosen;
    // Adds a command to the window's menu that asks for a room in a chooser and passes the chosen
    // index to the function given; the texts are the menu entry, the chooser's title and the label
    // of its button.
    QAction *command = window.addRoomCommand(QStringLiteral("Historial…"),
        QStringLiteral("Historial de una sala"), QStringLiteral("Ver"),
        [&chosen](int index) { chosen.append(index); });
    // After the editing commands, in the same menu.
    const QList<QAction *> menu = window.findChild<QMenu *>(QStringLiteral("menuAdd_room"))->actions();
    QCOMPARE(menu.last(), command);
    QVERIFY(command->isEnabled());

    expectShowWarnings();
    command->trigger();
    auto *chooser = openDialog<RoomChooser>();
    QVERIFY(chooser);
    QCOMPARE(chooser->windowTitle(), QStringLiteral("Historial de una sala"));
    chooser->setChosenIndex(2);
    // Accepted directly and not through acceptOpening, because the function just records the index
    // and no further dialog opens.
    chooser->accept();
    QCOMPARE(chosen, QVector<int>{2});

    // With no room left there is nothing to choose.
    for (int i = 0; i < 3; ++i)
        deleteFromMenu(window, 0);
    // Deleting index 0 three times empties the list, as the remaining rooms move up each time. The
    // added command is then disabled, like the window's own Modificar and Eliminar.
    QVERIFY(!command->isEnabled());
}
