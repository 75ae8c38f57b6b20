#include "desktopidentity.h"

#include <QGuiApplication>
#include <QIcon>

void applyDesktopIdentity()
{
    // Without it a Wayland shell or a task bar cannot tell which menu entry
    // the window belongs to, and shows a generic icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("climate-dashboard"));
    // Compiled in, so that the window has it uninstalled and on Windows too.
    QGuiApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/climate-dashboard.svg")));
}
