#include "mainwindow.h"
#include "qttranslations.h"

#include <QApplication>

int qMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    installQtTranslations(&app);
    MainWindow window(nullptr);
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
