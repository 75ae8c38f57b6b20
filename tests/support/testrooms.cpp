/*
 * Makes test rooms by way of the room file's JSON, either parsed at once by room::fromJSON or left
 * as text for a program to read.
 */
#include "testrooms.h"

#include "testrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace TestSupport {

room roomAsRead(const QString &name, double co2, double temp, double noise, int fanPercent)
{
    return room::fromJSON(QJsonObject {{QStringLiteral("name"), name}, {QStringLiteral("co2"), co2},
        {QStringLiteral("temp"), temp}, {QStringLiteral("noise"), noise},
        {QStringLiteral("fan_percent"), fanPercent}});
}

QByteArray raisingRoomsFile(const QStringList &names)
{
    QJsonArray rooms;
    for (const QString &name : names) {
        // The readings start inside the rule's limits: 400 is below 1000, 21 lies between -100 and
        // 100, and 30 is below 100.
        rooms.append(QJsonObject {
            {QStringLiteral("name"), name},
            {QStringLiteral("co2"), 400},
            {QStringLiteral("temp"), 21},
            {QStringLiteral("noise"), 30},
            {QStringLiteral("fan_percent"), 0},
            {QStringLiteral("rules"), QJsonArray {alwaysActiveRuleObject(1000, 100, -100, 100)}},
        });
    }
    return QJsonDocument(rooms).toJson();
}

} // namespace TestSupport
