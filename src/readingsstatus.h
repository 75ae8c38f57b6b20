#ifndef READINGSSTATUS_H
#define READINGSSTATUS_H

#include <QString>

// What is known of a room's readings besides their values, kept per room by
// the rooms model: whoever feeds the readings sets it there, and every view
// reads it from there. The simulation's readings are always current; those of
// a sensor may be old (none came yet, the last one is too old, the sensor said
// it is offline, there is no sensor), which a panel shows greyed, with why.
struct ReadingsStatus
{
    bool stale = false;
    // Why they are old, in Spanish, as a panel's tool tip says it; empty while current.
    QString reason;

    friend bool operator==(const ReadingsStatus &a, const ReadingsStatus &b)
    {
        return a.stale == b.stale && a.reason == b.reason;
    }
    friend bool operator!=(const ReadingsStatus &a, const ReadingsStatus &b) { return !(a == b); }
};

#endif // READINGSSTATUS_H
