#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "roomchooser.h"
#include "roomeditor.h"
#include "roomevents.h"
#include "roomwidget.h"

#include <QCloseEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>

namespace {

// Tells of the double clicks on the widgets it watches.
class DoubleClickFilter : public QObject
{
public:
    DoubleClickFilter(std::function<void(QObject *)> clicked, QObject *parent)
        : QObject(parent)
        , onDoubleClick(std::move(clicked))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonDblClick)
            onDoubleClick(watched);
        return false;
    }

private:
    std::function<void(QObject *)> onDoubleClick;
};

// Relative on purpose: the room file is the one in the working directory.
const QString roomFilePath = QStringLiteral("test");

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
    , roomFile(roomFilePath)
{
    ui->setupUi(this);
    events = new RoomEvents(this);
    doubleClicks = new DoubleClickFilter(
        [this](QObject *watched) {
            const qsizetype index = roomWidgets.indexOf(qobject_cast<RoomWidget *>(watched));
            if (index >= 0)
                emit events->roomActivated(int(index));
        },
        this);
    loadRoomData();
    addRoomsUI();

    // Owned by the window; it runs until the window is destroyed.
    auto *timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, &MainWindow::onTimerTick);
    timer->start(100);

    connectEditingActions();
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::setRuleTrial(const QString &commandText, const RuleTrial &trial)
{
    ruleTrialText = commandText;
    ruleTrial = trial;
}

void MainWindow::loadRoomData()
{
    roomList = roomFile.load();
}

void MainWindow::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (roomFile.problem().isEmpty() || roomFileProblemTold)
        return;
    roomFileProblemTold = true;
    // Over the window, once it is on the screen.
    QTimer::singleShot(0, this, [this] { tellRoomFileProblem(); });
}

void MainWindow::tellRoomFileProblem()
{
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Archivo de salas ilegible"),
        tr("No se pudo leer el archivo de salas «%1»: %2.")
            .arg(roomFile.shownPath(), roomFile.problem()),
        QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(tr("La ventana empieza sin salas y el archivo queda como está: "
                               "antes de guardar el primer cambio, se conservará como copia "
                               "en la misma carpeta."));
    box->button(QMessageBox::Ok)->setText(tr("Aceptar"));
    box->open();
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    if (!lastSaveFailed || closingWithoutSaving) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    askBeforeClosingUnsaved();
}

void MainWindow::askBeforeClosingUnsaved()
{
    // One question at a time, however often the user clicks the close button.
    if (findChild<QMessageBox *>(QStringLiteral("unsavedQuestion")))
        return;
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Cambios sin guardar"),
        tr("El último cambio no se pudo guardar en el archivo de salas «%1».")
            .arg(roomFile.shownPath()),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this);
    box->setObjectName(QStringLiteral("unsavedQuestion"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(tr("Si cierra sin guardar, el cambio se pierde."));
    box->button(QMessageBox::Save)->setText(tr("Reintentar"));
    box->button(QMessageBox::Discard)->setText(tr("Cerrar sin guardar"));
    box->button(QMessageBox::Cancel)->setText(tr("Cancelar"));
    box->setDefaultButton(QMessageBox::Save);
    box->setEscapeButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::finished, this, [this, box] {
        QAbstractButton *clicked = box->clickedButton();
        if (clicked == box->button(QMessageBox::Discard)) {
            closingWithoutSaving = true;
            // Not from inside the box's own signal, which is still being delivered.
            QTimer::singleShot(0, this, &QWidget::close);
        } else if (clicked == box->button(QMessageBox::Save) && saveRoomList()) {
            QTimer::singleShot(0, this, &QWidget::close);
        }
    });
    box->open();
}

void MainWindow::addRoomsUI()
{
    roomWidgets.reserve(roomList.size());
    for (const room &r : std::as_const(roomList)) {
        auto *panel = createRoomPanel(r);
        ui->verticalLayout_2->addWidget(panel);
        roomWidgets.append(panel);
    }
    // Every new widget posts itself a request to be polished. Left for the
    // event loop, they are handled after the window is shown and laid out,
    // and each panel's button then asks for its panel to be laid out anew,
    // which makes Qt search the whole queue of posted events once per room.
    // Handled here, before anything is laid out, they cost one pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);

    // The column grows only once the new panel is shown and laid out, some
    // passes of the event loop after it was added: only then can it be reached.
    connect(ui->scrollArea->verticalScrollBar(), &QScrollBar::rangeChanged, this,
        [this] { revealAddedPanel(); });
}

void MainWindow::onTimerTick()
{
    // Each room is stepped and shown before the next one is stepped, and each
    // reads the clock itself when its rules are judged.
    for (qsizetype i = 0; i < roomList.size(); ++i) {
        room &r = roomList[i];
        if (readingsSimulated)
            r.updateInfo();
        if (!rulesRunFor || rulesRunFor(int(i)))
            r.adjust();
        roomWidgets.at(i)->updateDisplay(r);
        if (workBetweenRooms && (i + 1) % workEveryRooms == 0)
            workBetweenRooms();
    }
    // Should the added panel have been laid out without the column growing.
    if (panelToReveal)
        revealAddedPanel();
    emit events->ticked();
}

void MainWindow::setReadingsSimulated(bool simulated)
{
    readingsSimulated = simulated;
}

void MainWindow::setWorkBetweenRooms(int everyRooms, std::function<void()> work)
{
    workEveryRooms = std::max(everyRooms, 1);
    workBetweenRooms = std::move(work);
}

void MainWindow::setRulesRunFor(std::function<bool(int roomIndex)> runsRules)
{
    rulesRunFor = std::move(runsRules);
}

void MainWindow::revealAddedPanel()
{
    if (!panelToReveal)
        return;
    const QRect placed = panelToReveal->geometry();
    // Until it is laid out it stands where a new widget stands, or beyond the column's end.
    if (panelToReveal->isHidden() || placed.top() <= 0
        || placed.bottom() >= ui->scrollAreaWidgetContents->height())
        return;
    const QWidget *viewport = ui->scrollArea->viewport();
    const QRect shown(panelToReveal->mapTo(viewport, QPoint()), placed.size());
    const bool inView = viewport->rect().contains(shown)
        || (shown.top() >= 0 && shown.height() > viewport->height());
    if (inView) {
        panelToReveal.clear();
        return;
    }
    // The panels that scrolling brings into view are laid out anew, which may
    // move this one again: it is looked at again at the next tick.
    ui->scrollArea->ensureWidgetVisible(panelToReveal, 0, 0);
}

RoomWidget *MainWindow::createRoomPanel(const room &r)
{
    auto *panel = new RoomWidget(r, nullptr);
    // The connection dies with the panel, so the lambda never sees a stale pointer.
    connect(panel, &RoomWidget::modifyRequested, this, [this, panel] { openRoomEditor(panel); });
    // A double click on the panel or on a label in it, which lets it pass.
    panel->installEventFilter(doubleClicks);
    return panel;
}

void MainWindow::connectEditingActions()
{
    connect(ui->actionAgregar, &QAction::triggered, this, [this] { openRoomEditor(nullptr); });
    connect(ui->actionModificar, &QAction::triggered, this, [this] {
        chooseRoom(tr("Modificar sala"), tr("Modificar"),
            [this](RoomWidget *panel) { openRoomEditor(panel); });
    });
    connect(ui->actionEliminar_2, &QAction::triggered, this, [this] {
        chooseRoom(tr("Eliminar sala"), tr("Eliminar"),
            [this](RoomWidget *panel) { confirmRoomRemoval(panel); });
    });
    updateEditingActions();
}

QAction *MainWindow::addRoomCommand(const QString &text, const QString &chooserTitle,
    const QString &acceptText, const std::function<void(int index)> &chosen)
{
    auto *action = new QAction(text, this);
    ui->menuAdd_room->addAction(action);
    roomCommands.append(action);
    connect(action, &QAction::triggered, this, [this, chooserTitle, acceptText, chosen] {
        chooseRoom(chooserTitle, acceptText, [this, chosen](RoomWidget *panel) {
            const qsizetype index = roomWidgets.indexOf(panel);
            if (index >= 0)
                chosen(int(index));
        });
    });
    updateEditingActions();
    return action;
}

void MainWindow::updateEditingActions()
{
    // With no room there is nothing to choose.
    ui->actionModificar->setEnabled(!roomList.isEmpty());
    ui->actionEliminar_2->setEnabled(!roomList.isEmpty());
    for (QAction *command : std::as_const(roomCommands))
        command->setEnabled(!roomList.isEmpty());
}

void MainWindow::chooseRoom(const QString &title, const QString &acceptText,
    const std::function<void(RoomWidget *)> &chosen)
{
    QStringList names;
    names.reserve(roomList.size());
    QVector<QPointer<RoomWidget>> panels;
    panels.reserve(roomWidgets.size());
    for (qsizetype i = 0; i < roomList.size(); ++i) {
        names.append(roomList.at(i).getName());
        panels.append(roomWidgets.at(i));
    }

    auto *chooser = new RoomChooser(names, acceptText, this);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowTitle(title);
    connect(chooser, &QDialog::accepted, this, [chooser, panels, chosen] {
        const int index = chooser->chosenIndex();
        if (index >= 0 && index < panels.size() && panels.at(index))
            chosen(panels.at(index));
    });
    chooser->open();
}

void MainWindow::openRoomEditor(RoomWidget *panel)
{
    const qsizetype index = panel ? roomWidgets.indexOf(panel) : -1;
    if (panel && index < 0)
        return;

    auto *editor = new RoomEditor(this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    if (panel) {
        editor->setWindowTitle(tr("Modificar sala"));
        editor->setRoomName(roomList.at(index).getName());
        editor->setRules(roomList.at(index).getRules());
        const QPointer<RoomWidget> target(panel);
        connect(editor, &QDialog::accepted, this, [this, editor, target] {
            if (target)
                modifyRoom(target, *editor);
        });
        if (ruleTrial) {
            editor->addCommand(ruleTrialText, [this, editor, target] {
                const qsizetype current = roomWidgets.indexOf(target);
                if (current < 0)
                    return;
                room edited = roomList.at(current);
                editor->applyTo(edited);
                ruleTrial(int(current), roomList.at(current), edited, editor);
            });
        }
    } else {
        editor->setWindowTitle(tr("Agregar sala"));
        connect(editor, &QDialog::accepted, this, [this, editor] { addRoom(*editor); });
    }
    editor->open();
}

void MainWindow::confirmRoomRemoval(RoomWidget *panel)
{
    const qsizetype index = roomWidgets.indexOf(panel);
    if (index < 0)
        return;

    auto *box = new QMessageBox(QMessageBox::Question, tr("Eliminar sala"),
        tr("¿Eliminar la sala «%1»?").arg(roomList.at(index).getName()),
        QMessageBox::Yes | QMessageBox::Cancel, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A name is shown as typed, never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Yes)->setText(tr("Eliminar"));
    box->button(QMessageBox::Cancel)->setText(tr("Cancelar"));
    // Deleting cannot be undone, so Enter keeps the room.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    const QPointer<RoomWidget> target(panel);
    connect(box, &QMessageBox::finished, this, [this, box, target] {
        if (target && box->clickedButton() == box->button(QMessageBox::Yes))
            removeRoom(target);
    });
    box->open();
}

void MainWindow::addRoom(const RoomEditor &editor)
{
    room newRoom(editor.roomName());
    editor.applyTo(newRoom);
    roomList.append(newRoom);
    auto *panel = createRoomPanel(roomList.constLast());
    ui->verticalLayout_2->addWidget(panel);
    // Its name's style sheet takes effect when it is polished: done now, the
    // first layout gives it its final height, and the place it is scrolled to stays.
    panel->ensurePolished();
    roomWidgets.append(panel);
    updateEditingActions();
    emit events->roomAdded(int(roomList.size() - 1));
    panelToReveal = panel;
    QTimer::singleShot(0, this, [this] { revealAddedPanel(); });
    saveRoomList();
}

void MainWindow::modifyRoom(RoomWidget *panel, const RoomEditor &editor)
{
    const qsizetype index = roomWidgets.indexOf(panel);
    if (index < 0)
        return;

    // The room as it is now, readings and fan included, takes the edits.
    room &r = roomList[index];
    const QString oldName = r.getName();
    editor.applyTo(r);
    if (r.getName() != oldName) {
        // A panel shows the name it was built with, so a renamed room gets a
        // new panel in the same place.
        RoomWidget *newPanel = createRoomPanel(r);
        delete ui->verticalLayout_2->replaceWidget(panel, newPanel);
        roomWidgets[index] = newPanel;
        delete panel;
        emit events->roomRenamed(int(index));
    }
    saveRoomList();
}

void MainWindow::removeRoom(RoomWidget *panel)
{
    const qsizetype index = roomWidgets.indexOf(panel);
    if (index < 0)
        return;

    roomList.removeAt(index);
    roomWidgets.removeAt(index);
    ui->verticalLayout_2->removeWidget(panel);
    delete panel;
    updateEditingActions();
    emit events->roomRemoved(int(index));
    saveRoomList();
}

bool MainWindow::saveRoomList()
{
    QString reason;
    QString keptCopy;
    if (roomFile.save(roomList, &reason, &keptCopy)) {
        lastSaveFailed = false;
        if (!keptCopy.isEmpty())
            tellKeptCopy(keptCopy);
        return true;
    }
    lastSaveFailed = true;

    // The window keeps the change; only the file is behind.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Error al guardar"),
        tr("No se pudo guardar el archivo de salas «%1»: %2.").arg(roomFile.shownPath(), reason),
        QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(tr("El cambio se conserva en la ventana, pero no en el archivo."));
    box->button(QMessageBox::Ok)->setText(tr("Aceptar"));
    box->open();
    return false;
}

void MainWindow::tellKeptCopy(const QString &copyPath)
{
    auto *box = new QMessageBox(QMessageBox::Information, tr("Copia del archivo ilegible"),
        tr("El archivo de salas «%1», que no se podía leer, se conservó como «%2» "
           "antes de guardar la lista nueva.")
            .arg(roomFile.shownPath(), RoomFile::shownPath(copyPath)),
        QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Ok)->setText(tr("Aceptar"));
    box->open();
}
