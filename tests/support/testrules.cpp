#include "testrules.h"

#include <QTest>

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

char *toString(const rule &r)
{
    const auto time = [](QTime t) {
        return t.isValid() ? t.toString(QStringLiteral("HH:mm:ss.zzz")) : QStringLiteral("invalid");
    };
    const QString text = QStringLiteral("rule(%1, %2, %3, %4, %5 to %6)")
                             .arg(double(r.max_co2), 0, 'g', 9)
                             .arg(double(r.max_temp), 0, 'g', 9)
                             .arg(double(r.min_temp), 0, 'g', 9)
                             .arg(double(r.max_noise), 0, 'g', 9)
                             .arg(time(r.start), time(r.stop));
    return QTest::toString(text);
}
