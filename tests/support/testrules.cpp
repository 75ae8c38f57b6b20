/*
 * Supplies rules that are in force at any time of day, both as a rule and as its JSON object, and
 * the text QtTest prints when two rules differ.
 */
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

// Stands outside TestSupport, in the global namespace with rule, so that argument-dependent lookup
// finds it from inside QtTest.
char *toString(const rule &r)
{
    const auto time = [](QTime t) {
        return t.isValid() ? t.toString(QStringLiteral("HH:mm:ss.zzz")) : QStringLiteral("invalid");
    };
    // Nine significant digits are enough to tell any two floats apart: 0.1f prints as 0.100000001.
    QString text = QStringLiteral("rule(%1, %2, %3, %4, %5 to %6)")
                       .arg(double(r.max_co2), 0, 'g', 9)
                       .arg(double(r.max_temp), 0, 'g', 9)
                       .arg(double(r.min_temp), 0, 'g', 9)
                       .arg(double(r.max_noise), 0, 'g', 9)
                       .arg(time(r.start), time(r.stop));
    if (r.isProportional()) {
        text += QStringLiteral(
            ", proportional %1..%2 ppm to %3..%4 %, band %5, ramp %6/s, hold %7 s")
                    .arg(double(r.co2_low), 0, 'g', 9)
                    .arg(double(r.co2_high), 0, 'g', 9)
                    .arg(double(r.min_fan), 0, 'g', 9)
                    .arg(double(r.max_fan), 0, 'g', 9)
                    .arg(double(r.dead_band), 0, 'g', 9)
                    .arg(double(r.ramp_per_second), 0, 'g', 9)
                    .arg(double(r.min_hold_seconds), 0, 'g', 9);
    }
    // The returned array is allocated with new[], and QtTest deletes it after printing.
    return QTest::toString(text);
}
