#ifndef FANREASON_H
#define FANREASON_H

#include "readingsstatus.h"

#include <QString>
#include <QTime>

#include <optional>
#include <utility>

class room;
class rule;

// Who moves the fans of the rooms this program shows.
enum class FanDriver {
    // This program's rules, on the readings it has.
    Here,
    // Nobody here: a dashboard that only shows what another one commands.
    ViewOnly,
};

// What decides a room's fan at this moment, as the fan's tool tip says it:
// the rules that act now and which way, or why none does ("ninguna regla
// activa ahora (08:00–14:30, 16:00–21:00)", "lecturas antiguas: ventilador
// retenido", "solo vista"). The rules are judged at now on the room's
// readings, the unknown ones taking no part, as the tick judges them;
// rulesHeld is the model's hold of the room's rules.
QString fanReason(const room &r, QTime now, const ReadingsStatus &status, bool rulesHeld,
    FanDriver driver);

// A rule's daily window as people read it: "08:00–14:30", "todo el día", "nunca".
QString ruleWindowText(const rule &r);

// The two ends of a rule's daily window as the rules read them, written as
// people write them: an invalid start opens it at "00:00", an invalid stop
// closes it at "24:00"; none when both are invalid, a window that never opens.
std::optional<std::pair<QString, QString>> ruleWindowEnds(const rule &r);

#endif // FANREASON_H
