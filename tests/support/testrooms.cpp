/*
 * Builds a room by handing room::fromJSON() an object made in memory, so no file has to be written
 * first.
 */
#include "testrooms.h"

#include <QJsonObject>

namespace TestSupport {

room roomAsRead(const QString &name, double co2, double temp, double noise, int fanPercent)
{
    return room::fromJSON(QJsonObject {{QStringLiteral("name"), name}, {QStringLiteral("co2"), co2},
        {QStringLiteral("temp"), temp}, {QStringLiteral("noise"), noise},
        {QStringLiteral("fan_percent"), fanPercent}});
}

} // namespace TestSupport
