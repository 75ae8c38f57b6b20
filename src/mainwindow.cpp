#include "mainwindow.h"
#include "ui_mainwindow.h"

#include "roomwidget.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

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
}

MainWindow::~MainWindow()
{
    delete ui;
}

void MainWindow::loadRoomData()
{
    // Relative on purpose: the room file is the one in the working directory.
    roomList = loadRoomsFromFile(QStringLiteral("test"));
}

void MainWindow::addRoomsUI()
{
    roomWidgets.reserve(roomList.size());
    for (const room &r : std::as_const(roomList)) {
        auto *panel = new RoomWidget(r, nullptr);
        ui->verticalLayout_2->addWidget(panel);
        roomWidgets.append(panel);
    }
    // Every new widget posts itself a request to be polished. Left for the
    // event loop, they are handled after the window is shown and laid out,
    // and each panel's button then asks for its panel to be laid out anew,
    // which makes Qt search the whole queue of posted events once per room.
    // Handled here, before anything is laid out, they cost one pass.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::PolishRequest);

    // A panel out of view is not laid out again when its texts change (see
    // RoomWidget::updateDisplay). The ones that scrolling or a taller view
    // brings into view are refreshed, with the same room, as soon as the
    // content has moved, so that they are laid out before they are drawn.
    const auto refreshPanelsInView = [this] {
        const QRect view(-ui->scrollAreaWidgetContents->pos(), ui->scrollArea->viewport()->size());
        const int count = std::min(roomList.size(), roomWidgets.size());
        for (int i = 0; i < count; ++i) {
            if (roomWidgets.at(i)->geometry().intersects(view))
                roomWidgets.at(i)->updateDisplay(roomList.at(i));
        }
    };
    QScrollBar *scrollBar = ui->scrollArea->verticalScrollBar();
    connect(scrollBar, &QScrollBar::valueChanged, this, refreshPanelsInView);
    connect(scrollBar, &QScrollBar::rangeChanged, this, refreshPanelsInView);
}

void MainWindow::onTimerTick()
{
    // Each room is stepped and shown before the next one is stepped, and each
    // reads the clock itself when its rules are judged.
    for (int i = 0; i < roomList.size(); ++i) {
        room &r = roomList[i];
        r.updateInfo();
        r.adjust();
        roomWidgets.at(i)->updateDisplay(r);
    }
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

bool saveRoomsToFile(const QVector<room> &rooms, const QString &path)
{
    QJsonArray array;
    for (const room &r : rooms)
        array.append(r.toJSON());
    const QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Indented);

    // The text goes to a temporary file beside the target, which replaces the
    // target only after every byte was written: a full disk or an I/O error
    // leaves the previous room file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // An uncommitted QSaveFile discards its temporary file when it goes out of scope.
    if (file.write(text) != text.size())
        return false;
    return file.commit();
}
