#ifndef LOCALCLOCK_P_H
#define LOCALCLOCK_P_H

//
// Internal to the climate library: not part of the room's interface. The
// clock the rooms judge their rules by.
//

#include <QTime>
#include <QtGlobal>

namespace RoomPrivate {

// The local time of day, as QTime::currentTime() gives it, read from the clock
// on every call, with the zone's offset from UTC worked out once per second.
QTime currentLocalTime();

// Milliseconds on a monotonic clock, from the first call on: what the rules
// that ramp and hold measure their time by, whatever the wall clock does.
qint64 steadyMs();

} // namespace RoomPrivate

#endif // LOCALCLOCK_P_H
