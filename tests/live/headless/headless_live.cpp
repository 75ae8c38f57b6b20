// The live library on its own, as a program without a screen links it: the
// room file, the rooms model and live mode on a QCoreApplication.
//
//   climate-live-headless ROOMFILE
//
// It loads the rooms, joins them to live mode without connecting (no socket
// is opened) and ticks once; it ends with 0 when every room of the file is
// there, in live mode, with its rules held for want of readings. The test
// around it then checks that none of the libraries it loads is Qt's Gui or
// Widgets.

#include "liveoptions.h"
#include "liverooms.h"
#include "roomfile.h"
#include "roomsmodel.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: climate-live-headless ROOMFILE\n");
        return 2;
    }

    RoomFile file(arguments.at(1));
    RoomsModel model;
    model.resetRooms(file.load());
    LiveOptions options;
    options.enabled = true;
    options.host = QStringLiteral("127.0.0.1");
    options.port = 1883;
    LiveRooms liveRooms(&model, options);
    model.tick();

    bool held = model.size() > 0 && file.problem().isEmpty();
    for (int row = 0; row < model.size(); ++row)
        held = held && model.rulesHeld(row);
    const bool live = model.tickMode() == RoomsModel::TickMode::Live;
    std::printf("%d rooms, live mode %s, rules %s\n", model.size(), live ? "on" : "off",
        held ? "held" : "not held");
    return live && held ? 0 : 1;
}
