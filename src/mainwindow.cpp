#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "roomchooser.h"
#include "roomeditor.h"
#include "roomwidget.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QTimer>

#include <cerrno>

namespace {

// Relative on purpose: the room file is the one in the working directory.
const QString roomFilePath = QStringLiteral("test");

} // namespace

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent)
    , ui(new Ui::MainWindow)
{
    ui->setupUi(this);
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
    roomList = loadRoomsFromFile(roomFilePath);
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

    RoomWidget::layOutPanelsComingIntoView(ui->scrollArea);
}

void MainWindow::onTimerTick()
{
    // Each room is stepped and shown before the next one is stepped, and each
    // reads the clock itself when its rules are judged.
    for (qsizetype i = 0; i < roomList.size(); ++i) {
        room &r = roomList[i];
        r.updateInfo();
        r.adjust();
        roomWidgets.at(i)->updateDisplay(r);
    }
}

RoomWidget *MainWindow::createRoomPanel(const room &r)
{
    auto *panel = new RoomWidget(r, nullptr);
    // The connection dies with the panel, so the lambda never sees a stale pointer.
    connect(panel, &RoomWidget::modifyRequested, this, [this, panel] { openRoomEditor(panel); });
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

void MainWindow::updateEditingActions()
{
    // With no room there is nothing to choose.
    ui->actionModificar->setEnabled(!roomList.isEmpty());
    ui->actionEliminar_2->setEnabled(!roomList.isEmpty());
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
    box->setDefaultButton(QMessageBox::Yes);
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
    roomWidgets.append(panel);
    updateEditingActions();
    // Once the column has been laid out again, the new panel can be scrolled to.
    QTimer::singleShot(0, panel, [this, panel] { ui->scrollArea->ensureWidgetVisible(panel); });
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
    saveRoomList();
}

void MainWindow::saveRoomList()
{
    QString reason;
    if (saveRoomsToFile(roomList, roomFilePath, &reason))
        return;

    // The window keeps the change; only the file is behind.
    auto *box = new QMessageBox(QMessageBox::Warning, tr("Error al guardar"),
        tr("No se pudo guardar el archivo de salas «%1»: %2")
            .arg(QDir::toNativeSeparators(QDir::current().absoluteFilePath(roomFilePath)), reason),
        QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setInformativeText(tr("El cambio se conserva en la ventana, pero no en el archivo."));
    box->button(QMessageBox::Ok)->setText(tr("Aceptar"));
    box->open();
}

QVector<room> loadRoomsFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};

    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    if (!document.isArray())
        return {};

    const QJsonArray array = document.array();
    QVector<room> rooms;
    rooms.reserve(array.size());
    // An element that is not an object still gives a room, read from an empty object.
    for (const QJsonValue &value : array)
        rooms.append(room::fromJSON(value.toObject()));
    return rooms;
}

bool saveRoomsToFile(const QVector<room> &rooms, const QString &path, QString *errorString)
{
    QJsonArray array;
    for (const room &r : rooms)
        array.append(r.toJSON());
    const QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Indented);

    // The text goes to a temporary file beside the target, which replaces the
    // target only after every byte was written: a full disk or an I/O error
    // leaves the previous room file as it was.
    QSaveFile file(path);
    const auto fail = [&file, errorString] {
        if (errorString)
            *errorString = file.errorString();
        return false;
    };
    if (!file.open(QIODevice::WriteOnly))
        return fail();
    // An uncommitted QSaveFile discards its temporary file when it goes out of scope.
    if (file.write(text) != text.size())
        return fail();
    // The text may still sit in the file's buffer, and commit() does not notice
    // when writing that out fails (a full disk, a file size limit): it would put
    // a truncated file in place of the old one. Flushing first catches it.
    errno = 0;
    if (!file.flush()) {
        // After a short write Qt keeps no reason of its own; the system's error
        // of the failed write is the reason.
        const int systemError = errno;
        if (errorString)
            *errorString = systemError != 0 ? qt_error_string(systemError) : file.errorString();
        return false;
    }
    if (!file.commit())
        return fail();
    return true;
}
