#ifndef TESTRULES_H
#define TESTRULES_H

#include "rule.h"

#include <QJsonObject>
#include <QMetaType>

namespace TestSupport {

// The rule with a window that holds at every instant of the day, so that a test
// does not depend on when it runs: a start at midnight lies after the invalid
// stop, so the window runs through midnight and never closes. It is written in
// the room file as "00:00" to "".
rule alwaysActive(rule r);

// The room file's object of an always-active rule with these thresholds.
QJsonObject alwaysActiveRuleObject(double maxCo2, double maxTemp, double minTemp, double maxNoise);

} // namespace TestSupport

Q_DECLARE_METATYPE(rule)

// How QCOMPARE shows a rule that differs: its six fields, the floats in full.
char *toString(const rule &r);

#endif // TESTRULES_H
