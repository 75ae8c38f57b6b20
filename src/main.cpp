#include "liveoptions.h"
#include "liverooms.h"
#include "mainwindow.h"
#include "qttranslations.h"

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>
#include <memory>

namespace {

int refuse(const QString &message)
{
    std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
        qPrintable(message));
    return 2;
}

} // namespace

int qMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    installQtTranslations(&app);

    QCoreApplication::setApplicationName(QStringLiteral("climate-dashboard"));
    QCoreApplication::setApplicationVersion(QStringLiteral(CLIMATE_VERSION));

    // Each subsystem adds its options to the parser and reads its own values
    // back; a value it refuses ends the program before any window opens.
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Panel del clima interior de las salas y de sus ventiladores."));
    parser.addHelpOption();
    parser.addVersionOption();
    addLiveOptions(parser);
    // Unknown options and missing values end the program here, as --help does.
    parser.process(app);

    QString error;
    LiveOptions liveOptions;
    if (!readLiveOptions(parser, &liveOptions, &error))
        return refuse(error);

    MainWindow window(nullptr);
    // Without --broker there is no live mode: no socket, nothing published.
    std::unique_ptr<LiveRooms> liveRooms;
    if (liveOptions.enabled) {
        liveRooms = std::make_unique<LiveRooms>(&window, liveOptions);
        liveRooms->start();
    }
    window.show();
    return app.exec();
}

// On Windows, Qt's entry point starts the program through qMain or main,
// depending on the toolchain; elsewhere the process starts at main. Both lead
// to the same place. Where Qt calls qMain it also renames main to qMain
// (QT_NEEDS_QMAIN), so there this forwarder would define qMain a second time.
#ifndef QT_NEEDS_QMAIN
int main(int argc, char **argv)
{
    return qMain(argc, argv);
}
#endif
