#ifndef ROOMCHOOSER_H
#define ROOMCHOOSER_H

#include <QDialog>
#include <QStringList>

class QListWidget;
class QPushButton;

// A small dialog that lets the user pick one room from a list of names, each
// shown after its position. It answers with a row number, since two rooms may
// have the same name.
class RoomChooser : public QDialog
{
    Q_OBJECT

public:
    RoomChooser(const QStringList &names, const QString &acceptText, QWidget *parent = nullptr);

    // The chosen row, or -1 when none is chosen.
    int chosenIndex() const;
    void setChosenIndex(int index);

private:
    QListWidget *list;
    QPushButton *acceptButton;
};

#endif // ROOMCHOOSER_H
