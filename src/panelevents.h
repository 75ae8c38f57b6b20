#ifndef PANELEVENTS_H
#define PANELEVENTS_H

#include "roomkey.h"

#include <QObject>

// What the user does to the window's panels beyond editing, told to whoever
// listens: the window emits these and never listens itself.
class PanelEvents : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

signals:
    // The panel of the room at row of the window's model was double-clicked,
    // or its row of the overview chosen with Enter or a double click.
    void roomActivated(int row, RoomKey key);
};

#endif // PANELEVENTS_H
