#ifndef TESTROOMS_H
#define TESTROOMS_H

#include "room.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace TestSupport {

// A room as the room file's reader makes it, with these readings unclamped
// and this fan: the room's own interface has no other way to set them. An
// empty name is written as one, which the reader takes as it is.
room roomAsRead(const QString &name, double co2, double temp, double noise, int fanPercent = 0);

// The room file's text of rooms with these names, in this order, each at
// 400 ppm, 21 °C and 30 dB with its fan at 0, and with one rule, at every
// hour, that raises its fan above 1000 ppm: a program started on it moves a
// fan as soon as that room's CO2 comes above 1000.
QByteArray raisingRoomsFile(const QStringList &names);

} // namespace TestSupport

#endif // TESTROOMS_H
