#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "room.h"
#include "roomfile.h"
#include "roomkey.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class PanelEvents;
class QAction;
class RoomEditor;
class RoomWidget;
class RoomsModel;

namespace Ui {
class MainWindow;
}

// The dashboard: one panel per room of the room file "test", in file order,
// every room stepped and redrawn every 100 ms. The rooms are a RoomsModel the
// window owns, loads from the room file and ticks; the panels are a view of
// it. The menu and the panels' buttons edit the rooms; every accepted change
// is saved to the room file at once.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The rooms, in the order of the panels, which the window's timer ticks.
    // Whatever feeds, records or follows the rooms goes through it.
    RoomsModel *roomsModel() const { return model; }

    // A double click on a panel, as a signal.
    PanelEvents *panelEvents() const { return panelSignals; }

    // Adds a plain command at the end of the room menu, after a separator,
    // for what a subsystem offers beside the rooms.
    QAction *addCommand(const QString &text);

    // Adds a command to the room menu that asks which room, as "Modificar"
    // does, and hands the row of the chosen room to chosen. It is enabled
    // while there are rooms.
    QAction *addRoomCommand(const QString &text, const QString &chooserTitle,
        const QString &acceptText, const std::function<void(int row)> &chosen);

    // Shows text as the status bar's message, unless it shows it already. A
    // menu's status tip may wipe the message; the next call puts it back.
    void showStatus(const QString &text);

    // Tries out the rules being edited for a room before they are saved: called
    // with the room's row in the model (as the panels are numbered), the room
    // as it is now, the same room as the editor would leave it, and the
    // editor, to parent what it shows.
    using RuleTrial
        = std::function<void(int row, const room &current, const room &edited, QWidget *editor)>;
    // Offers trial as a command with the given text in the editor of every
    // room of the list; an empty trial offers nothing.
    void setRuleTrial(const QString &commandText, const RuleTrial &trial);
    // Whether the editor shows each room's topic id, for the person to keep
    // through a rename or change; hidden unless set, and a rename then
    // changes the id with the name.
    void setTopicIdsShown(bool shown) { topicIdsShown = shown; }

protected:
    void showEvent(QShowEvent *event) override;
    // While the last change could not be saved, asks before the window closes.
    void closeEvent(QCloseEvent *event) override;

private slots:
    void onTimerTick();

private:
    void addRoomsUI();
    void loadRoomData();
    // The one place where panels are made: at start and for added or renamed rooms.
    RoomWidget *createRoomPanel(int row);
    void createPanels();

    // The view's side of the model's signals.
    void connectModel();
    void showRooms(int first, int last, const QList<int> &roles);
    void insertPanels(int first, int last);
    void removePanels(int first, int last);
    void replacePanel(int row);
    void rebuildPanels();

    // Editing the room list from the menu and the panels. Every dialog is opened
    // with open(), so the tick goes on while the user edits. A room is named
    // by its key, looked up again when a dialog is accepted, since the list may
    // have changed in the meantime.
    void connectEditingActions();
    void updateEditingActions();
    void chooseRoom(const QString &title, const QString &acceptText,
        const std::function<void(RoomKey)> &chosen);
    void openRoomEditor(RoomKey key);
    // The topic ids of every room but the one at exceptRow.
    QStringList otherTopicIds(int exceptRow) const;
    void confirmRoomRemoval(RoomKey key);
    void addRoom(const RoomEditor &editor);
    void modifyRoom(RoomKey key, const RoomEditor &editor);
    void removeRoom(RoomKey key);
    // Scrolls the panel of the room just added into view once the column has
    // room for it.
    void revealAddedPanel();
    // Writes the whole list to the room file; a failure is told to the user.
    // Returns whether the file now holds the list.
    bool saveRoomList();
    void tellRoomFileProblem();
    void tellKeptCopy(const QString &copyPath);
    void askBeforeClosingUnsaved();

    Ui::MainWindow *ui;
    QString ruleTrialText;
    RuleTrial ruleTrial;
    RoomsModel *model;
    // Entry i shows row i of the model; the panels belong to the scroll area's content widget.
    QVector<RoomWidget *> roomWidgets;
    // The commands added by addRoomCommand, enabled with the editing ones.
    QVector<QAction *> roomCommands;
    PanelEvents *panelSignals;
    // Turns a double click on a panel into PanelEvents::roomActivated.
    QObject *doubleClicks;
    // Read once at start; it keeps an unreadable file as a copy before the first save.
    RoomFile roomFile;
    bool roomFileProblemTold = false;
    QPointer<RoomWidget> panelToReveal;
    bool lastSaveFailed = false;
    bool closingWithoutSaving = false;
    bool topicIdsShown = false;
};

#endif // MAINWINDOW_H
