#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "counttext.h"
#include "panelevents.h"
#include "roomchooser.h"
#include "roomeditor.h"
#include "roomsmodel.h"
#include "roomwidget.h"

#include <QCloseEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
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
    model = new RoomsModel(this);
    panelSignals = new PanelEvents(this);
    doubleClicks = new DoubleClickFilter(
        [this](QObject *watched) {
            const qsizetype row = roomWidgets.indexOf(qobject_cast<RoomWidget *>(watched));
            if (row >= 0)
                emit panelSignals->roomActivated(int(row), model->keyAt(int(row)));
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
    model->resetRooms(roomFile.load());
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
    createPanels();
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
    connectModel();
}

void MainWindow::createPanels()
{
    roomWidgets.reserve(model->size());
    for (int row = 0; row < model->size(); ++row) {
        auto *panel = createRoomPanel(row);
        ui->verticalLayout_2->addWidget(panel);
        roomWidgets.append(panel);
    }
}

void MainWindow::connectModel()
{
    connect(model, &QAbstractItemModel::dataChanged, this,
        [this](const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles) {
            showRooms(topLeft.row(), bottomRight.row(), roles);
        });
    connect(model, &QAbstractItemModel::rowsInserted, this,
        [this](const QModelIndex &, int first, int last) { insertPanels(first, last); });
    connect(model, &QAbstractItemModel::rowsRemoved, this,
        [this](const QModelIndex &, int first, int last) { removePanels(first, last); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] { rebuildPanels(); });
    connect(model, &RoomsModel::roomRenamed, this, [this](int row) { replacePanel(row); });
    connect(model, &RoomsModel::alarmRaised, this, &MainWindow::updateAlarmCount);
    connect(model, &RoomsModel::alarmCleared, this, &MainWindow::updateAlarmCount);
}

void MainWindow::updateAlarmCount()
{
    const int count = model->activeAlarmCount();
    if (!alarmCount) {
        if (count == 0)
            return;
        alarmCount = new QLabel(this);
        alarmCount->setObjectName(QStringLiteral("alarmCount"));
        alarmCount->setTextFormat(Qt::PlainText);
        alarmCount->setStyleSheet(QStringLiteral("color: #b00058; font-weight: bold;"));
        statusBar()->addPermanentWidget(alarmCount);
    }
    alarmCount->setText(countText("MainWindow", "%n alarma de CO2", "%n alarmas de CO2", count));
    alarmCount->setVisible(count > 0);
}

void MainWindow::showAlarm(int row, RoomWidget *panel)
{
    panel->setAlarm(model->alarm(row), model->alarmThreshold(row));
    // Alarms come with live mode, once the panels may be there already; a
    // simulated dashboard's panels keep the menu they had.
    if (panel->contextMenuPolicy() == Qt::CustomContextMenu)
        return;
    panel->setContextMenuPolicy(Qt::CustomContextMenu);
    const RoomKey key = model->keyAt(row);
    connect(panel, &QWidget::customContextMenuRequested, this,
        [this, key, panel](const QPoint &at) { openPanelMenu(key, panel, at); });
}

void MainWindow::openPanelMenu(RoomKey key, RoomWidget *panel, const QPoint &at)
{
    const int row = model->rowOf(key);
    if (row < 0)
        return;
    auto *menu = new QMenu(panel);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction *acknowledge = menu->addAction(QStringLiteral("Reconocer la alarma de CO2"));
    const Co2Alarm &alarm = model->alarm(row);
    acknowledge->setEnabled(alarm.isOn() && !alarm.acknowledged());
    // Looked up again when chosen: the list may have changed meanwhile.
    connect(acknowledge, &QAction::triggered, this, [this, key] {
        const int chosen = model->rowOf(key);
        if (chosen >= 0)
            model->acknowledgeAlarm(chosen);
    });
    menu->popup(panel->mapToGlobal(at));
}

void MainWindow::onTimerTick()
{
    // The model steps every room; its dataChanged over the whole list redraws
    // every panel, and ticked() follows.
    model->tick();
    // Should the added panel have been laid out without the column growing.
    if (panelToReveal)
        revealAddedPanel();
}

void MainWindow::showRooms(int first, int last, const QList<int> &roles)
{
    const bool everyRole = roles.isEmpty();
    const bool values = everyRole || roles.contains(RoomsModel::Co2Role)
        || roles.contains(RoomsModel::TemperatureRole) || roles.contains(RoomsModel::NoiseRole)
        || roles.contains(RoomsModel::FanPercentRole);
    // Readings and fans set between ticks are drawn by the next tick, which
    // tells every row at once: a stream of sensor readings costs no drawing
    // of its own, and every panel shows what the rules last judged.
    const bool drawValues = everyRole || (values && first == 0 && last == model->size() - 1);
    const bool drawStatus = everyRole || roles.contains(RoomsModel::ReadingsStaleRole)
        || roles.contains(RoomsModel::ReadingsStaleReasonRole)
        || roles.contains(RoomsModel::Co2StateRole);
    const bool drawFanNote = everyRole || roles.contains(RoomsModel::FanNoteRole);
    const bool drawAlarm = model->alarmsEnabled()
        && (everyRole || roles.contains(RoomsModel::AlarmStateRole)
            || roles.contains(RoomsModel::AlarmAcknowledgedRole));
    for (int row = first; row <= last; ++row) {
        RoomWidget *panel = roomWidgets.at(row);
        if (drawAlarm)
            showAlarm(row, panel);
        if (drawStatus)
            panel->setReadingsStatus(model->readingsStatus(row));
        if (drawFanNote)
            panel->setFanNote(model->fanNote(row));
        // A reading known again is written at once, not "—" until the next tick.
        if (drawStatus && !drawValues)
            panel->updateDisplay(model->at(row));
        if (drawValues) {
            panel->updateDisplay(model->at(row));
            // Drawing takes most of a tick: input is taken in between here too.
            model->roomShown(row);
        }
    }
}

void MainWindow::insertPanels(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        auto *panel = createRoomPanel(row);
        ui->verticalLayout_2->insertWidget(row, panel);
        // Its name's style sheet takes effect when it is polished: done now, the
        // first layout gives it its final height, and the place it is scrolled to stays.
        panel->ensurePolished();
        roomWidgets.insert(row, panel);
    }
    updateEditingActions();
}

void MainWindow::removePanels(int first, int last)
{
    for (int row = last; row >= first; --row) {
        RoomWidget *panel = roomWidgets.takeAt(row);
        ui->verticalLayout_2->removeWidget(panel);
        delete panel;
    }
    updateEditingActions();
}

void MainWindow::replacePanel(int row)
{
    // A panel shows the name it was built with, so a renamed room gets a new
    // panel in the same place.
    RoomWidget *panel = roomWidgets.at(row);
    RoomWidget *newPanel = createRoomPanel(row);
    delete ui->verticalLayout_2->replaceWidget(panel, newPanel);
    roomWidgets[row] = newPanel;
    delete panel;
}

void MainWindow::rebuildPanels()
{
    removePanels(0, int(roomWidgets.size()) - 1);
    createPanels();
    updateEditingActions();
}

void MainWindow::revealAddedPanel()
{
    if (!panelToReveal)
        return;
    const QRect placed = panelToReveal->geometry();
    // Until it is laid out it stands where a new widget stands, or beyond the
    // column's end. And until the column has grown to hold it, the layout
    // squeezes every panel into the column's old height: the panel then
    // stands about where the last one stood, in view when the column was
    // scrolled to its end for a room added before, and is moved once the
    // column grows.
    const QWidget *column = ui->scrollAreaWidgetContents;
    if (panelToReveal->isHidden() || placed.top() <= 0 || placed.bottom() >= column->height()
        || column->height() < column->sizeHint().height())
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

RoomWidget *MainWindow::createRoomPanel(int row)
{
    auto *panel = new RoomWidget(model->at(row), nullptr);
    const ReadingsStatus status = model->readingsStatus(row);
    if (!status.allKnown()) {
        panel->setReadingsStatus(status);
        panel->updateDisplay(model->at(row));
    }
    panel->setFanNote(model->fanNote(row));
    const RoomKey key = model->keyAt(row);
    panel->setFanReason([this, key] {
        const int current = model->rowOf(key);
        return current < 0 ? QString()
                           : model->index(current).data(RoomsModel::FanReasonRole).toString();
    });
    connect(panel, &RoomWidget::modifyRequested, this, [this, key] { openRoomEditor(key); });
    if (model->alarmsEnabled())
        showAlarm(row, panel);
    // A double click on the panel or on a label in it, which lets it pass.
    panel->installEventFilter(doubleClicks);
    return panel;
}

void MainWindow::connectEditingActions()
{
    connect(ui->actionAgregar, &QAction::triggered, this, [this] { openRoomEditor(RoomKey()); });
    connect(ui->actionModificar, &QAction::triggered, this, [this] {
        chooseRoom(tr("Modificar sala"), tr("Modificar"),
            [this](RoomKey key) { openRoomEditor(key); });
    });
    connect(ui->actionEliminar_2, &QAction::triggered, this, [this] {
        chooseRoom(tr("Eliminar sala"), tr("Eliminar"),
            [this](RoomKey key) { confirmRoomRemoval(key); });
    });
    updateEditingActions();
}

QAction *MainWindow::addRoomCommand(const QString &text, const QString &chooserTitle,
    const QString &acceptText, const std::function<void(int row)> &chosen)
{
    auto *action = new QAction(text, this);
    ui->menuAdd_room->addAction(action);
    roomCommands.append(action);
    connect(action, &QAction::triggered, this, [this, chooserTitle, acceptText, chosen] {
        chooseRoom(chooserTitle, acceptText, [this, chosen](RoomKey key) {
            const int row = model->rowOf(key);
            if (row >= 0)
                chosen(row);
        });
    });
    updateEditingActions();
    return action;
}

QAction *MainWindow::addCommand(const QString &text, const QKeySequence &shortcut,
    const std::function<void()> &triggered)
{
    auto *action = new QAction(text, this);
    action->setShortcut(shortcut);
    ui->menuAdd_room->addAction(action);
    connect(action, &QAction::triggered, this, [triggered] { triggered(); });
    return action;
}

void MainWindow::updateEditingActions()
{
    // With no room there is nothing to choose.
    const bool hasRooms = !model->isEmpty();
    ui->actionModificar->setEnabled(hasRooms);
    ui->actionEliminar_2->setEnabled(hasRooms);
    for (QAction *command : std::as_const(roomCommands))
        command->setEnabled(hasRooms);
}

void MainWindow::chooseRoom(const QString &title, const QString &acceptText,
    const std::function<void(RoomKey)> &chosen)
{
    QStringList names;
    names.reserve(model->size());
    QVector<RoomKey> keys;
    keys.reserve(model->size());
    for (int row = 0; row < model->size(); ++row) {
        names.append(model->at(row).getName());
        keys.append(model->keyAt(row));
    }

    auto *chooser = new RoomChooser(names, acceptText, this);
    chooser->setAttribute(Qt::WA_DeleteOnClose);
    chooser->setWindowTitle(title);
    connect(chooser, &QDialog::accepted, this, [this, chooser, keys, chosen] {
        const int index = chooser->chosenIndex();
        if (index >= 0 && index < keys.size() && model->rowOf(keys.at(index)) >= 0)
            chosen(keys.at(index));
    });
    chooser->open();
}

QStringList MainWindow::otherTopicIds(int exceptRow) const
{
    QStringList ids;
    for (int row = 0; row < model->size(); ++row) {
        if (row != exceptRow)
            ids.append(model->at(row).topicId());
    }
    return ids;
}

void MainWindow::openRoomEditor(RoomKey key)
{
    const int row = model->rowOf(key);
    if (key.isValid() && row < 0)
        return;

    auto *editor = new RoomEditor(this);
    editor->setAttribute(Qt::WA_DeleteOnClose);
    if (key.isValid()) {
        editor->setWindowTitle(tr("Modificar sala"));
        editor->setRoomName(model->at(row).getName());
        editor->setRules(model->at(row).getRules());
        if (topicIdsShown)
            editor->showTopicId(model->at(row).topicId(), false, otherTopicIds(row));
        if (model->alarmsEnabled())
            editor->showAlarmThreshold(model->at(row).alarmCo2(), model->alarmSettings().thresholdPpm);
        connect(editor, &QDialog::accepted, this, [this, editor, key] { modifyRoom(key, *editor); });
        if (ruleTrial) {
            editor->addCommand(ruleTrialText, [this, editor, key] {
                const int current = model->rowOf(key);
                if (current < 0)
                    return;
                room edited = model->at(current);
                editor->applyTo(edited);
                ruleTrial(current, model->at(current), edited, editor);
            });
        }
    } else {
        editor->setWindowTitle(tr("Agregar sala"));
        if (topicIdsShown)
            editor->showTopicId(QString(), true, otherTopicIds(-1));
        if (model->alarmsEnabled())
            editor->showAlarmThreshold(std::nullopt, model->alarmSettings().thresholdPpm);
        connect(editor, &QDialog::accepted, this, [this, editor] { addRoom(*editor); });
    }
    editor->open();
}

void MainWindow::confirmRoomRemoval(RoomKey key)
{
    const int row = model->rowOf(key);
    if (row < 0)
        return;

    auto *box = new QMessageBox(QMessageBox::Question, tr("Eliminar sala"),
        tr("¿Eliminar la sala «%1»?").arg(model->at(row).getName()),
        QMessageBox::Yes | QMessageBox::Cancel, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // A name is shown as typed, never read as markup.
    box->setTextFormat(Qt::PlainText);
    box->button(QMessageBox::Yes)->setText(tr("Eliminar"));
    box->button(QMessageBox::Cancel)->setText(tr("Cancelar"));
    // Deleting cannot be undone, so Enter keeps the room.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::finished, this, [this, box, key] {
        if (box->clickedButton() == box->button(QMessageBox::Yes))
            removeRoom(key);
    });
    box->open();
}

void MainWindow::addRoom(const RoomEditor &editor)
{
    room newRoom(editor.roomName());
    editor.applyTo(newRoom);
    // The model tells the view, which adds the panel at the bottom of the column.
    model->appendRoom(newRoom);
    panelToReveal = roomWidgets.constLast();
    QTimer::singleShot(0, this, [this] { revealAddedPanel(); });
    saveRoomList();
}

void MainWindow::modifyRoom(RoomKey key, const RoomEditor &editor)
{
    const int row = model->rowOf(key);
    if (row < 0)
        return;

    // The room as it is now, readings and fan included, takes the edits.
    room edited = model->at(row);
    editor.applyTo(edited);
    model->replaceRoom(row, edited);
    saveRoomList();
}

void MainWindow::removeRoom(RoomKey key)
{
    const int row = model->rowOf(key);
    if (row < 0)
        return;

    model->removeRoom(row);
    saveRoomList();
}

bool MainWindow::saveRoomList()
{
    QString reason;
    QString keptCopy;
    if (roomFile.save(model->rooms(), &reason, &keptCopy)) {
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

void MainWindow::showStatus(const QString &text)
{
    // The bar's message, not a label in it: a label's new text would lay the
    // whole window, every panel in it, out again.
    if (statusBar()->currentMessage() != text)
        statusBar()->showMessage(text);
}
