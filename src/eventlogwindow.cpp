/*
 * Puts a list view over an EventLog's model, between an introduction and a close button. The
 * window only views the log and does not own it. Two slots on the log's row signals work as a
 * pair: one notes before an insertion whether the list is at its end, the other scrolls afterwards
 * if it was.
 */
#include "eventlogwindow.h"

#include "eventlog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

EventLogWindow::EventLogWindow(EventLog *log, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , list(new QListView(this))
{
    setWindowTitle(tr("Registro"));
    setObjectName(QStringLiteral("eventLogWindow"));
    auto *layout = new QVBoxLayout(this);
    auto *intro = new QLabel(
        tr("Los últimos %1 sucesos: conexiones, mensajes rechazados, órdenes a los "
           "ventiladores y alarmas.")
            .arg(EventLog::capacity),
        this);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    list->setModel(log);
    // A thousand rows of one line each: no row is measured on its own.
    list->setUniformItemSizes(true);
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(list);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(tr("Cerrar"));
    // The Close button has the reject role, so its click arrives as rejected.
    connect(buttons, &QDialogButtonBox::rejected, this, &QWidget::close);
    layout->addWidget(buttons);
    resize(720, 420);

    // Whether the end was in view is known only before the rows come in.
    auto atEnd = std::make_shared<bool>(true);
    // Both lambdas hold the shared flag, which so lives as long as the connections. With the bar
    // at 40 of 40 the new row is scrolled to; at 25 of 40 the view stays put.
    connect(log, &QAbstractItemModel::rowsAboutToBeInserted, this, [this, atEnd] {
        const QScrollBar *bar = list->verticalScrollBar();
        *atEnd = bar->value() >= bar->maximum();
    });
    connect(log, &QAbstractItemModel::rowsInserted, this, [this, atEnd] {
        if (*atEnd)
            list->scrollToBottom();
    });
    // Events logged before the window was built are already rows, so it opens on the newest.
    list->scrollToBottom();
}
