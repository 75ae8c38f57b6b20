/*
 * Builds a modal-style picker whose answer is the list's current row: the constructor fills the
 * list and wires its signals, and the accept button follows that row, enabled only while one is
 * current.
 */
#include "roomchooser.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

RoomChooser::RoomChooser(const QStringList &names, const QString &acceptText, QWidget *parent)
    : QDialog(parent)
{
    list = new QListWidget;
    list->setObjectName(QStringLiteral("roomList"));
    // Names are shown as typed, never as rich text; the position tells rooms
    // of the same name apart.
    for (int i = 0; i < names.size(); ++i)
        list->addItem(tr("%1. %2").arg(QString::number(i + 1), names.at(i)));

    auto *label = new QLabel(tr("Sala"));
    label->setBuddy(list);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    acceptButton = buttons->button(QDialogButtonBox::Ok);
    acceptButton->setText(acceptText);
    acceptButton->setDefault(true);
    buttons->button(QDialogButtonBox::Cancel)->setText(tr("Cancelar"));

    auto *layout = new QVBoxLayout;
    layout->addWidget(label);
    layout->addWidget(list);
    layout->addWidget(buttons);
    // Gives the label, list and button box, created without a parent, to the dialog, which deletes
    // them with itself.
    setLayout(layout);

    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Activating a row accepts directly, without going through the button.
    connect(list, &QListWidget::itemActivated, this, &QDialog::accept);
    connect(list, &QListWidget::currentRowChanged, this,
        [this](int row) { acceptButton->setEnabled(row >= 0); });

    setChosenIndex(names.isEmpty() ? -1 : 0);
    // With no names the row stays at -1, so currentRowChanged is not emitted and the button must
    // be disabled here.
    acceptButton->setEnabled(chosenIndex() >= 0);
    list->setFocus();
}

int RoomChooser::chosenIndex() const
{
    return list->currentRow();
}

void RoomChooser::setChosenIndex(int index)
{
    // An index of -1 clears the choice, and the resulting signal disables the accept button.
    list->setCurrentRow(index);
}
