#ifndef OVERVIEWWINDOW_H
#define OVERVIEWWINDOW_H

#include "roomkey.h"

#include <QWidget>

class OverviewModel;
class QLabel;
class QLineEdit;
class QSortFilterProxyModel;
class QTableView;
class RoomsModel;

// "Resumen": every room of a RoomsModel in one table, to see which of two
// hundred needs air without scrolling through their panels. Worst air first
// unless the person sorts otherwise; a filter by name or topic id; Enter or a
// double click on a row asks for the room's history. A window of its own,
// beside the dashboard, never modal; made by whoever offers it, and closed
// with the window it belongs to.
class OverviewWindow : public QWidget
{
    Q_OBJECT

public:
    OverviewWindow(RoomsModel *rooms, QWidget *parent);

    QTableView *table() const { return view; }
    QLineEdit *filter() const { return filterEdit; }
    OverviewModel *tableModel() const { return model; }
    // The sorted and filtered rows, as the table shows them.
    QSortFilterProxyModel *shownRows() const { return proxy; }

signals:
    // The room at row of the rooms model, as the panel's double click tells it.
    void roomActivated(int row, RoomKey key);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void updateCount();

    OverviewModel *model;
    QSortFilterProxyModel *proxy;
    QTableView *view;
    QLineEdit *filterEdit;
    QLabel *countLabel;
    QLabel *modeLabel;
};

#endif // OVERVIEWWINDOW_H
