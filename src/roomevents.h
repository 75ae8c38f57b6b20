#ifndef ROOMEVENTS_H
#define ROOMEVENTS_H

#include <QObject>

// What happens to the window's rooms, told to whoever listens: the window
// emits these and never listens itself. Rooms are told by their index in the
// window's list, which is also the index of their panel.
class RoomEvents : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // Every room has been stepped and its panel shows it.
    void ticked();
    // A room was appended at index.
    void roomAdded(int index);
    // The room at index was removed; the ones after it moved up by one.
    void roomRemoved(int index);
    void roomRenamed(int index);
    // The panel of the room at index was double-clicked.
    void roomActivated(int index);
};

#endif // ROOMEVENTS_H
