#ifndef ROOM_P_H
#define ROOM_P_H

//
// Internal to the climate library: not part of the room's interface. The tests
// use it to judge time windows at chosen instants instead of the wall clock.
//

#include "rule.h"

#include <QTime>

namespace RoomPrivate {

// Whether the daily window of r contains now. QTime compares by its position in
// the day, and an invalid time compares below every valid one, which gives
// windows with an invalid end their meaning: an invalid start opens the window
// at midnight, an invalid stop closes it at the end of the day.
inline bool isActiveAt(const rule &r, QTime now)
{
    if (r.start <= r.stop)
        return now >= r.start && now <= r.stop;
    return now >= r.start || now <= r.stop;
}

} // namespace RoomPrivate

#endif // ROOM_P_H
