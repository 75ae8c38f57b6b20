/*
 * Builds a real main window on a room file and checks what a person would see. Most tests write a
 * JSON file of rooms into a working directory of their own, construct the window there, let its
 * 100 ms timer tick and then read the panels' labels back as text. The file must be in place
 * before the window is constructed, because the rooms are read once, at that point. The helpers at
 * the top turn label texts into numbers and names, with NaN, -1 or "(none)" for what cannot be
 * found. The tests share no fixture state, so each sets up what it needs.
 */
#include "mainwindow.h"
#include "roomsmodel.h"
#include "roomwidget.h"
#include "testfiles.h"
#include "testrules.h"
#include "testwidgets.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>

#include <algorithm>
#include <array>

using namespace TestSupport;

namespace {

// The top-level widgets as a set: Qt keeps them in no particular order.
QWidgetList topLevelWidgets()
{
    // Sorting by address gives the same order for the same widgets, so two lists taken at
    // different moments compare equal exactly when no top-level widget has come or gone in
    // between.
    QWidgetList widgets = QApplication::topLevelWidgets();
    std::sort(widgets.begin(), widgets.end());
    return widgets;
}

// Makes one entry of the room file. The values go in as given, without a range check, so a test
// can also describe a room that starts outside its ranges, such as a CO2 of 9999.
QJsonObject roomObject(const QString &name, double co2, double temp, double noise, int fan,
    const QJsonArray &rules = {})
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("co2"), co2},
        {QStringLiteral("temp"), temp}, {QStringLiteral("noise"), noise},
        {QStringLiteral("fan_percent"), fan}, {QStringLiteral("rules"), rules}};
}

QByteArray roomFile(const QJsonArray &rooms)
{
    return QJsonDocument(rooms).toJson(QJsonDocument::Compact);
}

// Room i is called "Sala i" and starts at a CO2 of 500 + i: a count of 2 gives "Sala 0" at 500 and
// "Sala 1" at 501, so neighbouring panels differ in more than their name.
QByteArray numberedRooms(int count)
{
    QJsonArray rooms;
    for (int i = 0; i < count; ++i)
        rooms.append(roomObject(QStringLiteral("Sala %1").arg(i), 500 + i, 20, 40, 10));
    return roomFile(rooms);
}

QWidget *contentWidget(const MainWindow &window)
{
    return window.findChild<QWidget *>(QStringLiteral("scrollAreaWidgetContents"));
}

// The panels from top to bottom, as the content widget's layout holds them.
// Anything in the layout that is not a panel shows up as a null entry.
QList<RoomWidget *> panelsOf(const MainWindow &window)
{
    // An empty list means either no rooms or no content layout at all; a test that must tell the
    // two apart checks the layout itself, as formAndMenus() does.
    QList<RoomWidget *> panels;
    const QWidget *content = contentWidget(window);
    if (!content || !content->layout())
        return panels;
    const QLayout *layout = content->layout();
    // A spacer or nested layout has no widget and the cast passes null through, so callers compare
    // sizes and look for null before they use the pointers.
    for (int i = 0; i < layout->count(); ++i)
        panels.append(qobject_cast<RoomWidget *>(layout->itemAt(i)->widget()));
    return panels;
}

QStringList labelTexts(const QWidget *panel)
{
    // The search is recursive, so labels nested deeper in the panel count too. The helpers below
    // pick out a label by its text and do not rely on the order.
    QStringList texts;
    for (const QLabel *label : panel->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

// The number after the prefix of the one label that starts with it; NaN when
// there is no such label, or more than one, or no number after it.
float reading(const QWidget *panel, const QString &prefix)
{
    // The prefix is escaped because it is plain text that may hold characters special to a
    // pattern, and anchored so that it matches at the start of a label alone.
    const QStringList texts = labelTexts(panel).filter(
        QRegularExpression(QLatin1Char('^') + QRegularExpression::escape(prefix)));
    if (texts.size() != 1)
        return qQNaN();
    bool ok = false;
    // The whole rest of the label has to parse as a number: "620" gives 620, while a unit after
    // the digits would make toFloat() fail and the reading NaN.
    const float value = texts.first().mid(prefix.size()).toFloat(&ok);
    return ok ? value : float(qQNaN());
}

// The fan speed from the percentage label, or -1 if there is not exactly one.
int fanPercent(const QWidget *panel)
{
    // The minus sign is accepted so that a negative speed is read and then fails a range check,
    // instead of passing for a missing label. A label "30%" loses its last character and gives 30.
    static const QRegularExpression percent(QStringLiteral("^(-?\\d+)%$"));
    const QStringList texts = labelTexts(panel).filter(percent);
    if (texts.size() != 1)
        return -1;
    return texts.first().chopped(1).toInt();
}

// What a person reads on the panel, name included, to see whether anything moved.
QStringList shownTexts(const QList<RoomWidget *> &panels)
{
    QStringList texts;
    for (const RoomWidget *panel : panels)
        texts.append(panel ? labelTexts(panel).join(QLatin1Char('|')) : QStringLiteral("null"));
    return texts;
}

// Which of the candidate names each panel shows, top to bottom.
QStringList panelNames(const QList<RoomWidget *> &panels, const QStringList &candidates)
{
    QStringList names;
    for (const RoomWidget *panel : panels) {
        const QStringList texts = panel ? labelTexts(panel) : QStringList();
        QString shown = QStringLiteral("(none)");
        for (const QString &candidate : candidates) {
            // The label must equal the candidate exactly, so a shortened name counts as not shown.
            // There is no early exit: if a panel showed two candidates, the later one in the list
            // would win.
            if (texts.contains(candidate))
                shown = candidate;
        }
        names.append(shown);
    }
    return names;
}

// True when all four values lie within the limits expected after a tick, both ends included. A
// missing or doubled percentage label gives -1 from fanPercent() and so fails as well.
bool readingsInRange(const QWidget *panel)
{
    // Written as positive tests, so that a NaN reading fails them.
    const float co2 = reading(panel, co2Prefix);
    const float temp = reading(panel, tempPrefix);
    const float noise = reading(panel, noisePrefix);
    const int fan = fanPercent(panel);
    return co2 >= 100 && co2 <= 2000 && temp >= 0 && temp <= 40 && noise >= 20 && noise <= 100
        && fan >= 0 && fan <= 100;
}

// Marks every text looked up in the form's translation context, so a test can
// see which texts went through it.
class ContextMarker : public QTranslator
{
public:
    // A translator with no file loaded reports itself empty, and installTranslator() then returns
    // false, which would fail the check in the test that installs this one.
    bool isEmpty() const override { return false; }
    QString translate(
        const char *context, const char *sourceText, const char *disambiguation, int) const override
    {
        // A null string means "no translation here", so Qt goes on to the next translator or to
        // the source text. Texts from other contexts, or with a disambiguation, therefore stay
        // unmarked and fail the comparison.
        if (qstrcmp(context, "MainWindow") != 0 || (disambiguation && *disambiguation))
            return {};
        return QStringLiteral("<%1>").arg(QString::fromUtf8(sourceText));
    }
};

} // namespace

// Qt Test finds the private slots through the meta-object and runs them as tests in the order
// declared. A slot ending in _data is not a test: it fills the table for its namesake, which then
// runs once for each row.
class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void metaObjectHasOnlyTheTickSlot();
    void formAndMenus();
    void textsGoThroughTheFormsContext();
    void panelsInFileOrder();
    void tickRedrawsEveryPanelInPlace();
    void tickOfRoomsFedFromElsewhere();
    void unusableRoomFileGivesEmptyArea_data();
    void unusableRoomFileGivesEmptyArea();
    void roomFileIsReadOnceAndNeverWritten_data();
    void roomFileIsReadOnceAndNeverWritten();
    void manyPanelsScroll_data();
    void manyPanelsScroll();
    void longNameKeepsColumnInWindow_data();
    void longNameKeepsColumnInWindow();
    void commandWithShortcut();
    void fanToolTipSaysWhatDecidesIt_data();
    void fanToolTipSaysWhatDecidesIt();
    void unplacedCommandChangesNothing_data();
    void unplacedCommandChangesNothing();
    void alarmsShowInLiveModeAlone();
};

void tst_MainWindow::metaObjectHasOnlyTheTickSlot()
{
    const QMetaObject &meta = MainWindow::staticMetaObject;
    QCOMPARE(meta.className(), "MainWindow");
    QCOMPARE(meta.superClass(), &QMainWindow::staticMetaObject);
    // The offset is the number of inherited entries, so a count equal to the offset means that the
    // class adds none of its own. The method check below uses the same arithmetic, with a
    // difference of 1.
    QCOMPARE(meta.propertyCount(), meta.propertyOffset());
    QCOMPARE(meta.enumeratorCount(), meta.enumeratorOffset());

    // One own method, so no signal and no other slot.
    QCOMPARE(meta.methodCount() - meta.methodOffset(), 1);
    // Own methods are numbered from the offset on, and with just one of them the offset is its
    // index.
    const QMetaMethod slot = meta.method(meta.methodOffset());
    QCOMPARE(slot.methodSignature(), QByteArray("onTimerTick()"));
    QCOMPARE(slot.methodType(), QMetaMethod::Slot);
    QCOMPARE(slot.access(), QMetaMethod::Private);
    QCOMPARE(slot.returnMetaType(), QMetaType::fromType<void>());
}

// Compares the window with its form, piece by piece. The window is never shown here, so its size
// is still the one set during construction and no window system has had a say in it.
void tst_MainWindow::formAndMenus()
{
    WorkingDirectory dir;
    QVERIFY(dir.writeRoomFile(numberedRooms(2)));
    MainWindow window(nullptr);

    QCOMPARE(window.objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(window.windowTitle(), QStringLiteral("MainWindow"));
    QCOMPARE(window.size(), QSize(858, 736));
    QVERIFY(!window.isVisible());

    auto *central = window.findChild<QWidget *>(QStringLiteral("centralwidget"));
    QVERIFY(central);
    QCOMPARE(window.centralWidget(), central);
    QVERIFY(central->layout());
    QCOMPARE(central->layout()->objectName(), QStringLiteral("verticalLayout"));

    auto *scrollArea = window.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    QVERIFY(scrollArea);
    QCOMPARE(scrollArea->parentWidget(), central);
    // One item, the scroll area, fills the whole central widget; anything added next to it in this
    // layout would take room from the panels.
    QCOMPARE(central->layout()->count(), 1);
    QCOMPARE(central->layout()->itemAt(0)->widget(), scrollArea);
    // Resizable means that the scroll area stretches the content widget to the view when it fits,
    // which manyPanelsScroll() relies on.
    QVERIFY(scrollArea->widgetResizable());
    QWidget *content = contentWidget(window);
    QVERIFY(content);
    QCOMPARE(scrollArea->widget(), content);
    QVERIFY(content->layout());
    QCOMPARE(content->layout()->objectName(), QStringLiteral("verticalLayout_2"));

    auto *menuBar = window.findChild<QMenuBar *>(QStringLiteral("menubar"));
    QVERIFY(menuBar);
    QCOMPARE(window.menuBar(), menuBar);
    auto *menu = window.findChild<QMenu *>(QStringLiteral("menuAdd_room"));
    QVERIFY(menu);
    QCOMPARE(menu->parent(), menuBar);
    // A menu appears in its bar through its menuAction(), so this list of one shows that the bar
    // holds this menu and nothing else.
    QCOMPARE(menuBar->actions(), QList<QAction *> {menu->menuAction()});
    QCOMPARE(menu->title(), QStringLiteral("Sala..."));

    QStringList texts;
    QStringList names;
    for (const QAction *action : menu->actions()) {
        texts.append(action->text());
        names.append(action->objectName());
        // The actions belong to the window and not to the menu, so taking one out of the menu does
        // not delete it.
        QCOMPARE(action->parent(), &window);
        QVERIFY(action->shortcut().isEmpty());
        QVERIFY(action->icon().isNull());
        QVERIFY(!action->isCheckable());
    }
    QCOMPARE(texts, (QStringList {"Agregar", "Modificar", "Eliminar"}));
    QCOMPARE(names, (QStringList {"actionAgregar", "actionModificar", "actionEliminar_2"}));

    // The first "Eliminar" exists but stands nowhere, so nobody can choose it.
    auto *hidden = window.findChild<QAction *>(QStringLiteral("actionEliminar"));
    QVERIFY(hidden);
    QCOMPARE(hidden->parent(), &window);
    QCOMPARE(hidden->text(), QStringLiteral("Eliminar"));
    // An action lists here the widgets it has been added to; an empty list means that no menu,
    // tool bar or other widget offers it.
    QVERIFY(hidden->associatedObjects().isEmpty());
    QVERIFY(!window.actions().contains(hidden));

    auto *statusBar = window.findChild<QStatusBar *>(QStringLiteral("statusbar"));
    QVERIFY(statusBar);
    QCOMPARE(window.statusBar(), statusBar);
    QVERIFY(statusBar->currentMessage().isEmpty());

    QTimer *timer = tickTimer(window);
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 100);
    QVERIFY(timer->isActive());
    QVERIFY(!timer->isSingleShot());

    // Nothing ever writes to the status bar, ticking included.
    QSignalSpy ticks(timer, &QTimer::timeout);
    QTRY_VERIFY(ticks.count() >= 3);
    QVERIFY(statusBar->currentMessage().isEmpty());
}

// Construction is what sets the texts, so the translator has to be installed before the window
// exists. No room file is written, since the panels play no part here.
void tst_MainWindow::textsGoThroughTheFormsContext()
{
    WorkingDirectory dir;
    QVERIFY(dir.isValid());
    ContextMarker marker;
    QVERIFY(QCoreApplication::installTranslator(&marker));
    // Runs on an early return from a failed check too, so the marks cannot leak into later tests.
    // Being declared after the marker and before the window, it runs once the window is gone and
    // while the marker still exists.
    const auto uninstall = qScopeGuard([&] { QCoreApplication::removeTranslator(&marker); });

    MainWindow window(nullptr);
    QCOMPARE(window.windowTitle(), QStringLiteral("<MainWindow>"));
    auto *menu = window.findChild<QMenu *>(QStringLiteral("menuAdd_room"));
    QVERIFY(menu);
    QCOMPARE(menu->title(), QStringLiteral("<Sala...>"));
    // Both "Eliminar" actions are listed, the one in the menu and the one that is placed nowhere,
    // since each has its text set separately.
    const QList<std::pair<const char *, const char *>> actions {
        {"actionAgregar", "<Agregar>"},
        {"actionEliminar", "<Eliminar>"},
        {"actionModificar", "<Modificar>"},
        {"actionEliminar_2", "<Eliminar>"},
    };
    for (const auto &[name, text] : actions) {
        auto *action = window.findChild<QAction *>(QLatin1String(name));
        QVERIFY2(action, name);
        QCOMPARE(action->text(), QLatin1String(text));
    }
}

void tst_MainWindow::panelsInFileOrder()
{
    // Hand-written, with two rooms of the same name: only the order tells them apart.
    WorkingDirectory dir;
    QVERIFY(dir.writeRoomFile(readFile(testDataPath(QStringLiteral("hand_written_rooms.json")))));
    MainWindow window(nullptr);

    const QList<RoomWidget *> panels = panelsOf(window);
    QCOMPARE(panels.size(), 3);
    QVERIFY(!panels.contains(nullptr));
    // The same count by a search of the whole window shows that no panel exists outside the
    // layout.
    QCOMPARE(window.findChildren<RoomWidget *>().size(), 3);
    for (RoomWidget *panel : panels)
        QCOMPARE(panel->parentWidget(), contentWidget(window));

    const QStringList names {"Aula 1A", "Laboratorio de Química"};
    QCOMPARE(
        panelNames(panels, names), (QStringList {"Aula 1A", "Laboratorio de Química", "Aula 1A"}));

    // Before the first tick the panels show the file's values.
    const QList<std::array<float, 3>> readings {
        {620, 21.5f, 45}, {980, 23, 61.25f}, {1310, 19, 38}};
    const QList<int> fans {20, 55, 0};
    for (int i = 0; i < panels.size(); ++i) {
        // For floats QCOMPARE compares approximately, so rounding on the way through JSON, label
        // text and back does no harm. A NaN from a missing label still fails.
        QCOMPARE(reading(panels[i], co2Prefix), readings[i][0]);
        QCOMPARE(reading(panels[i], tempPrefix), readings[i][1]);
        QCOMPARE(reading(panels[i], noisePrefix), readings[i][2]);
        QCOMPARE(fanPercent(panels[i]), fans[i]);
    }
}

void tst_MainWindow::tickRedrawsEveryPanelInPlace()
{
    // The fan of each room can only go one way, so every panel's fan tells
    // whether it shows its own room after the ticks.
    const QJsonArray rooms {
        roomObject(QStringLiteral("Sin reglas"), 800, 20, 50, 30),
        roomObject(
            QStringLiteral("Sube"), 800, 20, 50, 0, {alwaysActiveRuleObject(0, 100, -100, 1000)}),
        roomObject(
            QStringLiteral("Baja"), 800, 20, 50, 100, {alwaysActiveRuleObject(5000, 100, -100, 0)}),
        // Out of range in the file; the first tick brings it back.
        roomObject(QStringLiteral("Fuera de rango"), 9999, -50, 500, 50),
        roomObject(QStringLiteral("Sin reglas"), 1200, 30, 70, 70),
    };
    // Declared before the window, so it is destroyed after it: the directory is there for as long
    // as the window lives. The other tests keep to the same order.
    WorkingDirectory dir;
    QVERIFY(dir.writeRoomFile(roomFile(rooms)));
    MainWindow window(nullptr);
    QVERIFY(showAndWait(window));

    const QList<RoomWidget *> panels = panelsOf(window);
    QCOMPARE(panels.size(), rooms.size());
    // Every room starts inside its ranges, or is pulled into them, so that five
    // steps cannot all be swallowed by a clamp and leave a panel as it was.
    const QStringList before = shownTexts(panels);

    QTimer *timer = tickTimer(window);
    QVERIFY(timer);
    QCOMPARE(timer->interval(), 100);
    QVERIFY(timer->isActive());
    QSignalSpy ticks(timer, &QTimer::timeout);
    // The spy is connected after the window, so each count comes after a whole tick.
    QTRY_VERIFY(ticks.count() >= 5);

    // The same pointers in the same order: a tick updates the existing panels and does not replace
    // them with new ones.
    QCOMPARE(panelsOf(window), panels);
    const QStringList after = shownTexts(panels);
    for (int i = 0; i < panels.size(); ++i) {
        QVERIFY2(after[i] != before[i], qPrintable(after[i]));
        QVERIFY2(readingsInRange(panels[i]), qPrintable(after[i]));
    }
    QCOMPARE(panelNames(panels, {"Sin reglas", "Sube", "Baja", "Fuera de rango"}),
        (QStringList {"Sin reglas", "Sube", "Baja", "Fuera de rango", "Sin reglas"}));
    QCOMPARE(fanPercent(panels[0]), 30);
    // An active rule moves the fan by 5 points a tick, so five ticks take "Sube" from 0 to 25 and
    // "Baja" from 100 to 75. More ticks may have passed by now, hence the inequalities; the rooms
    // without rules must match exactly.
    QVERIFY(fanPercent(panels[1]) >= 25);
    QVERIFY(fanPercent(panels[2]) <= 75);
    QCOMPARE(fanPercent(panels[3]), 50);
    QCOMPARE(fanPercent(panels[4]), 70);

    // A long run keeps every reading in range and every fan at its end stop.
    QTRY_VERIFY_WITH_TIMEOUT(ticks.count() >= 25, 10000);
    for (RoomWidget *panel : panels)
        QVERIFY2(readingsInRange(panel), qPrintable(labelTexts(panel).join(QLatin1Char('|'))));
    // End to end takes 100 / 5 = 20 ticks, so after 25 both fans have reached their stops, and the
    // exact comparison shows that they do not run past them.
    QCOMPARE(fanPercent(panels[1]), 100);
    QCOMPARE(fanPercent(panels[2]), 0);
    QCOMPARE(panelsOf(window), panels);
}

// Takes the model through live mode, where values come from outside, and back to the simulation.
// The rules, the callback and the status are each set through the model and checked in the model,
// in the panel or in both.
void tst_MainWindow::tickOfRoomsFedFromElsewhere()
{
    const QJsonObject raises = alwaysActiveRuleObject(0, 100, -100, 1000);
    const QJsonArray rooms {
        roomObject(QStringLiteral("Retenida"), 800, 20, 50, 30, {raises}),
        roomObject(QStringLiteral("Libre"), 800, 20, 50, 30, {raises}),
        roomObject(QStringLiteral("Sin reglas"), 800, 20, 50, 30),
    };
    WorkingDirectory dir;
    QVERIFY(dir.writeRoomFile(roomFile(rooms)));
    MainWindow window(nullptr);
    RoomsModel &model = *window.roomsModel();
    // Set before events are processed again. The timer already runs, but it cannot fire until
    // then, so no simulated tick disturbs the starting values that are compared exactly below.
    model.setTickMode(RoomsModel::TickMode::Live);
    model.setRulesHeld(0, true);
    int betweenRooms = 0;
    model.setWorkBetweenRooms(2, [&betweenRooms] { ++betweenRooms; });
    QCOMPARE(model.size(), 3);
    RoomWidget *panel = panelsOf(window).at(2);

    // Set from outside, unclamped: the panel shows it after the next tick.
    model.setReadings(2, 3000, -12.5f, 120);
    QStringList shownAtTick;
    QSignalSpy ticks(&model, &RoomsModel::ticked);
    // The texts are taken inside the signal and not after the wait, so the checks show that the
    // panel has already been drawn by the time this slot runs.
    connect(&model, &RoomsModel::ticked, this, [&] { shownAtTick = labelTexts(panel); });
    QTRY_VERIFY(ticks.count() >= 5);
    // All three values lie outside the limits the simulation keeps to, 2000, 0 and 100, so seeing
    // them unchanged shows that live mode does not clamp.
    QVERIFY(shownAtTick.contains(co2Prefix + QStringLiteral("3000")));
    QVERIFY(shownAtTick.contains(tempPrefix + QStringLiteral("-12.5")));
    QVERIFY(shownAtTick.contains(noisePrefix + QStringLiteral("120")));

    // No random walk; rules held for the first room only.
    QCOMPARE(model.at(0).getCO2(), 800.0f);
    QCOMPARE(model.at(1).getNoise(), 50.0f);
    // The first two rooms have the same rule and start, so holding the rules is the sole
    // difference: one fan stays at 30 while the other climbs.
    QCOMPARE(model.at(0).getFanPercent(), 30);
    // Five ticks give 30 + 5 * 5 = 55, and from 14 ticks on the stop at 100 applies. The count is
    // cast because std::min needs both arguments to be of one type.
    QCOMPARE(model.at(1).getFanPercent(), std::min(30 + 5 * int(ticks.count()), 100));
    // After the second room of three, once as the rooms are stepped and once
    // as their panels are drawn, on every tick.
    QCOMPARE(betweenRooms, 2 * int(ticks.count()));

    // A status set from outside shows at once, greyed with its reason.
    model.setReadingsStatus(2,
        ReadingsStatus::all(ReadingState::NoReadingYet, QStringLiteral("Aún no hay lecturas del sensor")));
    QLabel *co2Label = labelStartingWith(*panel, co2Prefix);
    QVERIFY(co2Label);
    QVERIFY(!co2Label->isEnabled());
    QCOMPARE(co2Label->toolTip(), QStringLiteral("Aún no hay lecturas del sensor"));
    // A default status takes the greying away again, at once and without a tick in between.
    model.setReadingsStatus(2, {});
    QVERIFY(co2Label->isEnabled());

    // Back to the simulation.
    model.setTickMode(RoomsModel::TickMode::Simulated);
    model.setRulesHeld(0, false);
    model.setWorkBetweenRooms(0, {});
    // Events are not processed between the mode change and this line, so the number is exactly
    // that of the live ticks. The callback count must stay at twice this value while further ticks
    // go by.
    const int before = int(ticks.count());
    QTRY_VERIFY(ticks.count() >= before + 2);
    QCOMPARE(betweenRooms, 2 * before);
    QVERIFY(model.at(0).getFanPercent() > 30);
    // The reading of 3000 set from outside is pulled back into range once the simulation steps the
    // room again.
    QVERIFY(model.at(2).getCO2() <= 2000);
}

// The last column says whether the user gets a message. A missing file, an empty file and an empty
// array are ordinary ways of having no rooms and stay silent; broken JSON or the wrong kind of
// value does not.
void tst_MainWindow::unusableRoomFileGivesEmptyArea_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("told");

    QTest::newRow("no room file") << false << QByteArray() << false;
    QTest::newRow("empty file") << true << QByteArray() << false;
    QTest::newRow("not JSON") << true << QByteArray("[{\"name\": \"Aula 1A\",") << true;
    QTest::newRow("an object, not an array")
        << true << QByteArray("{\"name\": \"Aula 1A\"}") << true;
    QTest::newRow("empty array") << true << QByteArray("[]") << false;
}

void tst_MainWindow::unusableRoomFileGivesEmptyArea()
{
    QFETCH(bool, exists);
    QFETCH(QByteArray, contents);
    QFETCH(bool, told);

    WorkingDirectory dir;
    QVERIFY(dir.isValid());
    if (exists)
        QVERIFY(dir.writeRoomFile(contents));
    MainWindow window(nullptr);
    // A file that holds something other than rooms is told of, over the window.
    if (told)
        expectShowWarnings();
    QVERIFY(showAndWait(window));
    // A message is a child of the main window that is a window in its own right. Menus are such
    // children too, but stay hidden until opened, so visibility is part of the test.
    const auto messageShown = [&window] {
        const QWidgetList children = window.findChildren<QWidget *>();
        return std::any_of(children.begin(), children.end(),
            [](const QWidget *child) { return child->isWindow() && child->isVisible(); });
    };
    if (told)
        QTRY_VERIFY(messageShown());
    // Gives an unexpected message the chance to appear; without this the silent rows could pass
    // merely by looking too early.
    QCoreApplication::processEvents();
    QCOMPARE(messageShown(), told);

    QVERIFY(panelsOf(window).isEmpty());
    QVERIFY(window.findChildren<RoomWidget *>().isEmpty());
    QVERIFY(window.findChild<QMenuBar *>(QStringLiteral("menubar")));
    QVERIFY(window.findChild<QStatusBar *>(QStringLiteral("statusbar")));
    auto *scrollArea = window.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    QVERIFY(scrollArea);
    QCOMPARE(scrollArea->widget(), contentWidget(window));

    QTimer *timer = tickTimer(window);
    QVERIFY(timer);
    QVERIFY(timer->isActive());
    QSignalSpy ticks(timer, &QTimer::timeout);
    QTRY_VERIFY(ticks.count() >= 3);
    QVERIFY(panelsOf(window).isEmpty());
    // With no file at the start there must be none now, and an unusable one must still be there:
    // neither loading nor ticking creates or removes it.
    QCOMPARE(QFile::exists(QStringLiteral("test")), exists);
}

void tst_MainWindow::roomFileIsReadOnceAndNeverWritten_data()
{
    QTest::addColumn<QString>("change");

    // The empty value matches none of the branches in the test, so this row checks a plain run
    // without outside changes.
    QTest::newRow("left alone") << QString();
    QTest::newRow("rewritten with other rooms") << QStringLiteral("rewrite");
    QTest::newRow("emptied") << QStringLiteral("empty");
    QTest::newRow("deleted") << QStringLiteral("delete");
}

// Changes the file behind the running window's back and checks both directions: the panels keep
// the rooms first read, and the file keeps what was last put there from outside.
void tst_MainWindow::roomFileIsReadOnceAndNeverWritten()
{
    QFETCH(QString, change);

    const QByteArray original = readFile(testDataPath(QStringLiteral("hand_written_rooms.json")));
    QVERIFY(!original.isEmpty());
    const QStringList names {"Aula 1A", "Laboratorio de Química", "Otra sala"};
    const QStringList shownNames {"Aula 1A", "Laboratorio de Química", "Aula 1A"};

    WorkingDirectory dir;

    QVERIFY(dir.writeRoomFile(original));
    QByteArray expected = original;
    {
        // The inner block destroys the window before the file is compared, so a write made while
        // closing or in the destructor would be noticed as well.
        MainWindow window(nullptr);
        QVERIFY(showAndWait(window));
        QTimer *timer = tickTimer(window);
        QVERIFY(timer);
        QSignalSpy ticks(timer, &QTimer::timeout);
        QTRY_VERIFY(ticks.count() >= 2);

        if (change == QLatin1String("rewrite")) {
            expected = numberedRooms(5);
            // The new name is one of the candidates, so a second reading would show up as "Otra
            // sala" followed by four times "(none)" instead of the three original names.
            expected.replace("Sala 0", "Otra sala");
            QVERIFY(dir.writeRoomFile(expected));
        } else if (change == QLatin1String("empty")) {
            expected.clear();
            QVERIFY(dir.writeRoomFile(expected));
        } else if (change == QLatin1String("delete")) {
            QVERIFY(QFile::remove(QStringLiteral("test")));
        }

        // The count goes on from before the change, so at least one tick, and usually three, comes
        // after it.
        QTRY_VERIFY(ticks.count() >= 5);
        QCOMPARE(panelNames(panelsOf(window), names), shownNames);

        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(panelNames(panelsOf(window), names), shownNames);
    }

    if (change == QLatin1String("delete")) {
        QVERIFY(!QFile::exists(QStringLiteral("test")));
    } else {
        QCOMPARE(readFile(QStringLiteral("test")), expected);
    }
    // Nothing else was left behind either, such as a half-written copy.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        change == QLatin1String("delete") ? QStringList() : QStringList {"test"});
}

void tst_MainWindow::manyPanelsScroll_data()
{
    QTest::addColumn<int>("rooms");
    QTest::addColumn<bool>("scrolls");

    QTest::newRow("two rooms fit") << 2 << false;
    QTest::newRow("thirty rooms do not") << 30 << true;
}

void tst_MainWindow::manyPanelsScroll()
{
    QFETCH(int, rooms);
    QFETCH(bool, scrolls);

    WorkingDirectory dir;

    QVERIFY(dir.writeRoomFile(numberedRooms(rooms)));
    MainWindow window(nullptr);
    QVERIFY(showAndWait(window));

    auto *scrollArea = window.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    QVERIFY(scrollArea);
    QWidget *content = contentWidget(window);
    QVERIFY(content);
    QCOMPARE(panelsOf(window).size(), rooms);

    if (scrolls) {
        // The layout settles through events after the window is shown, so the scroll range is
        // waited for and not read at once.
        QTRY_VERIFY(scrollArea->verticalScrollBar()->maximum() > 0);
        QVERIFY(content->height() > scrollArea->viewport()->height());
        // The last panel can be brought into view.
        RoomWidget *last = panelsOf(window).constLast();
        scrollArea->ensureWidgetVisible(last);
        // The visible region leaves out what the ancestors clip away, so it stays empty for as
        // long as the panel lies outside the view.
        QTRY_VERIFY(!last->visibleRegion().isEmpty());
        QVERIFY(scrollArea->verticalScrollBar()->value() > 0);
    } else {
        // A content widget that fits is stretched to the view and never scrolls.
        QTRY_COMPARE(content->size(), scrollArea->viewport()->size());
        QCOMPARE(scrollArea->verticalScrollBar()->maximum(), 0);
    }
}

void tst_MainWindow::longNameKeepsColumnInWindow_data()
{
    QTest::addColumn<QString>("name");

    // The repeated text ends in a space, which is why the check of the name's end trims it first.
    // The other row offers no place to break a line.
    QTest::newRow("a long name of words")
        << QStringLiteral("Sala de reuniones del departamento de ciencias naturales ").repeated(5);
    QTest::newRow("three hundred letters without a space") << QString(300, QLatin1Char('X'));
}

void tst_MainWindow::longNameKeepsColumnInWindow()
{
    QFETCH(QString, name);

    QJsonArray rooms;
    rooms.append(roomObject(QStringLiteral("Aula 1A"), 500, 20, 40, 10));
    // A fan at 100 gives the widest percentage text, "100%", and so the tightest case for the
    // column beside the long name.
    rooms.append(roomObject(name, 600, 21, 45, 100));
    WorkingDirectory dir;
    QVERIFY(dir.isValid());
    QVERIFY(dir.writeRoomFile(roomFile(rooms)));
    MainWindow window(nullptr);
    QVERIFY(showAndWait(window));
    QCOMPARE(window.width(), 858);

    // At the window's first width nothing needs the horizontal scroll bar, and
    // every panel's button and percentage stand inside the view.
    auto *scrollArea = window.findChild<QScrollArea *>(QStringLiteral("scrollArea"));
    QTRY_COMPARE(scrollArea->horizontalScrollBar()->maximum(), 0);
    const QRect view = scrollArea->viewport()->rect();
    const QList<RoomWidget *> panels = panelsOf(window);
    QCOMPARE(panels.size(), 2);
    for (RoomWidget *panel : panels) {
        for (QWidget *child : panel->findChildren<QWidget *>()) {
            const auto *button = qobject_cast<QPushButton *>(child);
            const auto *label = qobject_cast<QLabel *>(child);
            // Names and readings are passed over; what must not be pushed out of view are the
            // buttons and the fan percentage.
            if (!button && !(label && label->text().endsWith(QLatin1Char('%'))))
                continue;
            // Translates the child's top left corner into viewport coordinates, so that its
            // rectangle can be compared with the view, which starts at 0,0.
            const QRect shown(child->mapTo(scrollArea->viewport(), QPoint()), child->size());
            QVERIFY2(view.contains(shown),
                qPrintable(QStringLiteral("%1 at %2,%3 %4x%5")
                               .arg(button ? button->text() : label->text())
                               .arg(shown.x())
                               .arg(shown.y())
                               .arg(shown.width())
                               .arg(shown.height())));
        }
    }
    // The label holds the name's two ends; its tool tip, the whole name.
    const QList<QLabel *> labels = panels.at(1)->findChildren<QLabel *>();
    // The label is found by its tool tip because its text is shortened and cannot be searched for
    // by the full name.
    const auto nameLabel = std::find_if(labels.begin(), labels.end(),
        [&name](const QLabel *label) { return label->toolTip() == name; });
    QVERIFY(nameLabel != labels.end());
    const QString shown = (*nameLabel)->text();
    const qsizetype ellipsis = shown.indexOf(QChar(0x2026));
    // The position is -1 without an ellipsis and 0 if nothing stands before it; both fail, as some
    // of the name's start has to remain readable.
    QVERIFY2(ellipsis > 0, qPrintable(shown));
    QVERIFY(name.startsWith(shown.left(ellipsis)));
    QVERIFY(name.trimmed().endsWith(shown.mid(ellipsis + 1)));
}

void tst_MainWindow::commandWithShortcut()
{
    WorkingDirectory dir;
    QVERIFY(dir.isValid());
    MainWindow window(nullptr);
    int called = 0;
    // The new action is appended to the room menu, and the callback runs both for the shortcut and
    // for the menu entry, hence the count of 1 and then 2 below.
    QAction *command = window.addCommand(
        QStringLiteral("Resumen"), QKeySequence(Qt::CTRL | Qt::Key_R), [&called] { ++called; });
    auto *menu = window.findChild<QMenu *>(QStringLiteral("menuAdd_room"));
    QCOMPARE(menu->actions().constLast(), command);
    // A command of the whole list: there even without rooms.
    QVERIFY(command->isEnabled());
    QVERIFY(showAndWait(window));
    // A shortcut reaches its action only in an active window, so without this wait the key press
    // could be lost.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QTest::keySequence(&window, QKeySequence(Qt::CTRL | Qt::Key_R));
    QCOMPARE(called, 1);
    menu->actions().constLast()->trigger();
    QCOMPARE(called, 2);
}

void tst_MainWindow::fanToolTipSaysWhatDecidesIt_data()
{
    QTest::addColumn<QJsonArray>("rules");
    QTest::addColumn<QString>("reason");

    QTest::newRow("a rule raising it")
        << QJsonArray {alwaysActiveRuleObject(0, 100, -100, 1000)}
        << QStringLiteral("actúa ahora: regla 1 (sube)");
    // The same rule as above with its start emptied, so the two rows differ in nothing but whether
    // the rule can hold.
    QJsonObject never = alwaysActiveRuleObject(0, 100, -100, 1000);
    never.insert(QStringLiteral("start"), QString());
    QTest::newRow("a rule that never holds")
        << QJsonArray {never} << QStringLiteral("ninguna regla activa ahora (nunca)");
    QTest::newRow("no rule") << QJsonArray() << QStringLiteral("sin reglas: el ventilador no se mueve");
}

void tst_MainWindow::fanToolTipSaysWhatDecidesIt()
{
    QFETCH(QJsonArray, rules);
    QFETCH(QString, reason);

    WorkingDirectory dir;
    QVERIFY(dir.writeRoomFile(roomFile({roomObject(QStringLiteral("Aula 1A"), 800, 20, 50, 0, rules)})));
    MainWindow window(nullptr);
    QVERIFY(showAndWait(window));
    QLabel *percent = percentLabel(*panelsOf(window).constFirst());
    QVERIFY(percent);

    // Asked for when shown, as a pointer resting on the fan asks for it.
    QHelpEvent help(QEvent::ToolTip, QPoint(1, 1), percent->mapToGlobal(QPoint(1, 1)));
    // The offscreen platform's word on the tip window it is asked to raise.
    QTest::ignoreMessage(QtWarningMsg, "This plugin does not support raise()");
    QCoreApplication::sendEvent(percent, &help);
    QTRY_VERIFY(QToolTip::isVisible());
    // Only the beginning is compared, since the tool tip may go on after the reason.
    QVERIFY2(QToolTip::text().startsWith(reason), qPrintable(QToolTip::text()));
    // The tool tip is shared by the whole application; left open, it could satisfy the visibility
    // check of the next row before its own tip is shown.
    QToolTip::hideText();
}

void tst_MainWindow::unplacedCommandChangesNothing_data()
{
    QTest::addColumn<QString>("action");

    QTest::newRow("unplaced Eliminar") << QStringLiteral("actionEliminar");
}

void tst_MainWindow::unplacedCommandChangesNothing()
{
    QFETCH(QString, action);

    const QByteArray original = readFile(testDataPath(QStringLiteral("hand_written_rooms.json")));
    WorkingDirectory dir;
    QVERIFY(dir.writeRoomFile(original));
    MainWindow window(nullptr);
    QVERIFY(showAndWait(window));
    const QList<RoomWidget *> panels = panelsOf(window);
    const QStringList names {"Aula 1A", "Laboratorio de Química"};
    const QStringList shownNames = panelNames(panels, names);
    // Taken after the window is shown and before the command runs, so a dialog opened by the
    // command would stand out as an extra entry.
    const QWidgetList topLevels = topLevelWidgets();

    auto *command = window.findChild<QAction *>(action);
    QVERIFY(command);
    QVERIFY(command->isEnabled());
    command->trigger();

    QTimer *timer = tickTimer(window);
    QVERIFY(timer);
    QSignalSpy ticks(timer, &QTimer::timeout);
    QTRY_VERIFY(ticks.count() >= 3);

    // The checks come after three more ticks, so an effect delayed until the event loop runs would
    // show as well.
    QCOMPARE(panelsOf(window), panels);
    QCOMPARE(panelNames(panels, names), shownNames);
    QCOMPARE(topLevelWidgets(), topLevels);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(window.statusBar()->currentMessage().isEmpty());
    QCOMPARE(readFile(QStringLiteral("test")), original);
}

// Follows two alarms from start to end: none in the simulation, both raised in live mode, one
// acknowledged, then each ended by a lower reading. The model is the source throughout, and the
// count label and the panel's tool tip and menu must follow it.
void tst_MainWindow::alarmsShowInLiveModeAlone()
{
    WorkingDirectory dir;
    QVERIFY(dir.writeRoomFile(roomFile({roomObject(QStringLiteral("Aula"), 1900, 20, 50, 30),
        roomObject(QStringLiteral("Taller"), 1900, 20, 50, 30)})));
    MainWindow window(nullptr);
    RoomsModel &model = *window.roomsModel();
    QSignalSpy ticks(&model, &RoomsModel::ticked);
    // The simulation at 1900 ppm and more: no alarm, no count, no menu.
    QTRY_VERIFY(ticks.count() >= 3);
    // The label is missing and not merely hidden: it is created when it is first needed, which the
    // wait further down depends on.
    QVERIFY(!window.findChild<QLabel *>(QStringLiteral("alarmCount")));
    for (const RoomWidget *panel : panelsOf(window)) {
        QCOMPARE(panel->toolTip(), QString());
        QCOMPARE(panel->contextMenuPolicy(), Qt::DefaultContextMenu);
    }

    model.setTickMode(RoomsModel::TickMode::Live);
    Co2AlarmSettings settings;
    // With no delay a high reading raises the alarm without having to last for a while first.
    settings.delayMs = 0;
    model.setAlarmSettings(settings);
    for (int row = 0; row < 2; ++row) {
        model.setReadings(row, 1500, 20, 50);
        model.setReadingsStatus(row, ReadingsStatus::all(ReadingState::Measured));
    }
    // Expected messages are announced before the event loop runs again, and the test fails if one
    // does not arrive. A pattern is used because it may match just a part of the message; a plain
    // string, as for the acknowledgement below, must equal all of it.
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Alarma de CO2 en «Aula»"));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Alarma de CO2 en «Taller»"));
    QLabel *count = nullptr;
    // The lookup sits inside the macro so that it is repeated until the label exists; the extra
    // parentheses mark the assignment as intended.
    QTRY_VERIFY((count = window.findChild<QLabel *>(QStringLiteral("alarmCount"))));
    QTRY_COMPARE(count->text(), QStringLiteral("2 alarmas de CO2"));
    RoomWidget *aula = panelsOf(window).at(0);
    QVERIFY(aula->toolTip().startsWith(QStringLiteral("Alarma de CO2 desde las ")));

    // The panel's own menu acknowledges its alarm, which stays.
    emit aula->customContextMenuRequested(QPoint(10, 10));
    auto *menu = aula->findChild<QMenu *>();
    QVERIFY(menu);
    // value(0) gives null for an empty menu where an index would be out of bounds, and the check
    // below then fails cleanly.
    QAction *acknowledge = menu->actions().value(0);
    QVERIFY(acknowledge && acknowledge->isEnabled());
    QTest::ignoreMessage(QtInfoMsg, "Alarma de CO2 de «Aula» reconocida");
    acknowledge->trigger();
    menu->close();
    QVERIFY(model.alarmAcknowledged(0));
    // Acknowledging is kept apart from the state: the alarm stays on until the reading falls, and
    // its tool tip gains the time of the acknowledgement.
    QCOMPARE(model.alarmState(0), AlarmState::On);
    QTRY_VERIFY(aula->toolTip().contains(QStringLiteral("Reconocida a las ")));

    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Fin de la alarma de CO2 en «Aula»"));
    model.setReadings(0, 1000, 20, 50);
    // One of two alarms is over, and the text changes to the singular.
    QTRY_COMPARE(count->text(), QStringLiteral("1 alarma de CO2"));
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression("Fin de la alarma de CO2 en «Taller»"));
    model.setReadings(1, 1000, 20, 50);
    // With no alarm left the label is hidden but not deleted, so the pointer found earlier is
    // still good here.
    QTRY_VERIFY(count->isHidden());
    QCOMPARE(aula->toolTip(), QString());
}

// Supplies main() with a QApplication, which the widgets need. The moc output is included below
// because the test class is declared in a source file and not in a header.
QTEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
