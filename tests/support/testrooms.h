#ifndef TESTROOMS_H
#define TESTROOMS_H

#include "room.h"

#include <QString>

namespace TestSupport {

// A room as the room file's reader makes it, with these readings unclamped
// and this fan: the room's own interface has no other way to set them. An
// empty name is written as one, which the reader takes as it is.
room roomAsRead(const QString &name, double co2, double temp, double noise, int fanPercent = 0);

} // namespace TestSupport

#endif // TESTROOMS_H
