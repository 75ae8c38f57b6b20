#ifndef MAINWINDOW_H
#define MAINWINDOW_H

#include "room.h"

#include <QMainWindow>
#include <QString>
#include <QVector>

class RoomWidget;

namespace Ui {
class MainWindow;
}

// The dashboard: one panel per room of the room file "test", in file order,
// every room stepped and redrawn every 100 ms.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);
    ~MainWindow() override;

private slots:
    void onTimerTick();

private:
    void addRoomsUI();
    void loadRoomData();

    Ui::MainWindow *ui;
    QVector<room> roomList;
    // Entry i shows roomList[i]; the panels belong to the scroll area's content widget.
    QVector<RoomWidget *> roomWidgets;
};

// Reads a whole room file. Any failure (no file, not JSON, not an array) gives
// an empty list; otherwise every element of the array gives one room.
QVector<room> loadRoomsFromFile(const QString &path);

// Writes the rooms as indented JSON. The old file is replaced only once the new
// text is completely written, so a failure returns false and keeps it as it was.
bool saveRoomsToFile(const QVector<room> &rooms, const QString &path);

#endif // MAINWINDOW_H
