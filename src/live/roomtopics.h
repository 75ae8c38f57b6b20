#ifndef LIVE_ROOMTOPICS_H
#define LIVE_ROOMTOPICS_H

#include <QByteArray>

// The topics of a room under PREFIX/ID/, as its sensors, its fan and this
// program use them: one list, for the live rooms and for the discovery that
// tells a building's system where to find them.
namespace RoomTopics {

inline const QByteArray co2 = QByteArrayLiteral("sensor/co2/state");
inline const QByteArray temperature = QByteArrayLiteral("sensor/temperature/state");
inline const QByteArray noise = QByteArrayLiteral("sensor/noise/state");
// All three at once, as a JSON object.
inline const QByteArray state = QByteArrayLiteral("state");
inline const QByteArray status = QByteArrayLiteral("status");
inline const QByteArray fanSet = QByteArrayLiteral("fan/percentage/set");
// What a fan says of itself: shown, never taken as its value.
inline const QByteArray fanState = QByteArrayLiteral("fan/percentage/state");
inline const QByteArray alert = QByteArrayLiteral("alert/state");

} // namespace RoomTopics

#endif // LIVE_ROOMTOPICS_H
