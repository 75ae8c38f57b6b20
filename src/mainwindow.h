#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "room.h"
#include "roomfile.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class QAction;
class RoomEditor;
class RoomEvents;
class RoomWidget;

namespace Ui {
class MainWindow;
}

// The dashboard: one panel per room of the room file "test", in file order,
// every room stepped and redrawn every 100 ms. The menu and the panels' buttons
// edit the rooms; every accepted change is saved to the room file at once.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

    // The rooms, index-aligned with the panels, as the last tick left them.
    const QVector<room> &rooms() const { return roomList; }

    // Adds a command to the room menu that asks which room, as "Modificar"
    // does, and hands the index of the chosen room to chosen. It is enabled
    // while there are rooms.
    QAction *addRoomCommand(const QString &text, const QString &chooserTitle,
        const QString &acceptText, const std::function<void(int index)> &chosen);

    // Ticks and changes of the room list, as signals.
    RoomEvents *roomEvents() const { return events; }

    // For rooms fed from elsewhere than the simulation. By default a tick takes
    // a random step of every room's readings, then runs the room's rules.
    void setReadingsSimulated(bool simulated);
    // A room for which runsRules gives false keeps its fan through the tick;
    // an empty function lets every room run its rules.
    void setRulesRunFor(std::function<bool(int roomIndex)> runsRules);
    // Runs work after every everyRooms rooms of a tick, so that input which
    // must not wait for a long tick to end is taken in between; empty work
    // runs nothing.
    void setWorkBetweenRooms(int everyRooms, std::function<void()> work);

    // Room i, to set its readings or its fan from outside; its panel shows
    // them on the next tick.
    room &roomAt(int index) { return roomList[index]; }
    RoomWidget *panelAt(int index) const { return roomWidgets.at(index); }

    // Tries out the rules being edited for a room before they are saved: called
    // with the room's index in the list (as the panels are numbered), the room
    // as it is now, the same room as the editor would leave it, and the
    // editor, to parent what it shows.
    using RuleTrial
        = std::function<void(int index, const room &current, const room &edited, QWidget *editor)>;
    // Offers trial as a command with the given text in the editor of every
    // room of the list; an empty trial offers nothing.
    void setRuleTrial(const QString &commandText, const RuleTrial &trial);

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
    RoomWidget *createRoomPanel(const room &r);

    // Editing the room list from the menu and the panels. Every dialog is opened
    // with open(), so the tick goes on while the user edits. A room is named
    // by its panel, looked up again when a dialog is accepted, since the list may
    // have changed in the meantime.
    void connectEditingActions();
    void updateEditingActions();
    void chooseRoom(const QString &title, const QString &acceptText,
        const std::function<void(RoomWidget *)> &chosen);
    void openRoomEditor(RoomWidget *panel);
    void confirmRoomRemoval(RoomWidget *panel);
    void addRoom(const RoomEditor &editor);
    void modifyRoom(RoomWidget *panel, const RoomEditor &editor);
    void removeRoom(RoomWidget *panel);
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
    QVector<room> roomList;
    // Entry i shows roomList[i]; the panels belong to the scroll area's content widget.
    QVector<RoomWidget *> roomWidgets;
    bool readingsSimulated = true;
    std::function<bool(int)> rulesRunFor;
    int workEveryRooms = 0;
    std::function<void()> workBetweenRooms;
    // The commands added by addRoomCommand, enabled with the editing ones.
    QVector<QAction *> roomCommands;
    RoomEvents *events;
    // Turns a double click on a panel into RoomEvents::roomActivated.
    QObject *doubleClicks;
    // Read once at start; it keeps an unreadable file as a copy before the first save.
    RoomFile roomFile;
    bool roomFileProblemTold = false;
    QPointer<RoomWidget> panelToReveal;
    bool lastSaveFailed = false;
    bool closingWithoutSaving = false;
};

#endif // MAINWINDOW_H
