#ifndef EVENTLOGWINDOW_H
#define EVENTLOGWINDOW_H

#include <QWidget>

class EventLog;
class QListView;

// "Registro": the events of an EventLog, oldest first, in a window of its own
// that leaves the dashboard usable. It follows the newest event while the
// list is scrolled to its end, and stays where the person scrolled otherwise.
class EventLogWindow : public QWidget
{
    Q_OBJECT

public:
    explicit EventLogWindow(EventLog *log, QWidget *parent = nullptr);

    QListView *view() const { return list; }

private:
    QListView *list;
};

#endif // EVENTLOGWINDOW_H
