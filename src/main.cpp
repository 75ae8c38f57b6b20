#include "mainwindow.h"

#include <QApplication>

int qMain(int argc, char **argv)
{
    QApplication app(argc, argv);
    MainWindow window(nullptr);
    window.show();
    return app.exec();
}

// On Windows, Qt's entry point starts the program through qMain or main,
// depending on the toolchain; elsewhere the process starts at main. Both lead
// to the same place.
int main(int argc, char **argv)
{
    return qMain(argc, argv);
}
