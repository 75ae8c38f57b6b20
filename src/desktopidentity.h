#pragma once

// The dashboard as a desktop knows it: the name of its menu entry
// (climate-dashboard.desktop, which gives its name and icon to the shell) and
// its window icon, compiled in from the same SVG the package installs.
//
// The application's display name is deliberately left unset: Qt would add it
// to every window's title on the screen ("MainWindow — …"), and the window's
// title is "MainWindow" and nothing more.
void applyDesktopIdentity();
