#ifndef ROOM_P_H
#define ROOM_P_H

//
// Internal to the climate library: not part of the room's interface. The tests
// use it to judge time windows at chosen instants instead of the wall clock.
//

#include "rule.h"

#include <QTime>

namespace RoomPrivate {

// Whether the daily window of r contains now (rule::isActiveAt, which says
// how an invalid end gives the window its meaning).
inline bool isActiveAt(const rule &r, QTime now)
{
    return r.isActiveAt(now);
}

} // namespace RoomPrivate

#endif // ROOM_P_H
