#ifndef LOCALCLOCK_P_H
#define LOCALCLOCK_P_H

//
// Internal to the climate library: not part of the room's interface. The
// clock the rooms judge their rules by.
//

#include <QTime>

namespace RoomPrivate {

// The local time of day, as QTime::currentTime() gives it, read from the clock
// on every call, with the zone's offset from UTC worked out once per second.
QTime currentLocalTime();

} // namespace RoomPrivate

#endif // LOCALCLOCK_P_H
