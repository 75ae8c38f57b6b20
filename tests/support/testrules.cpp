#include "testrules.h"

namespace TestSupport {

rule alwaysActive(rule r)
{
    r.start = QTime(0, 0);
    r.stop = QTime();
    return r;
}

QJsonObject alwaysActiveRuleObject(double maxCo2, double maxTemp, double minTemp, double maxNoise)
{
    return {{QStringLiteral("start"), QStringLiteral("00:00")}, {QStringLiteral("stop"), QString()},
        {QStringLiteral("max_co2"), maxCo2}, {QStringLiteral("max_temp"), maxTemp},
        {QStringLiteral("min_temp"), minTemp}, {QStringLiteral("max_noise"), maxNoise}};
}

} // namespace TestSupport
