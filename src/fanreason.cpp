/*
 * Puts into one Spanish sentence why a room's fan moves or stays, by trying the rules on a copy of
 * the room and reading back what each one did. The cases are taken in order: a view-only program,
 * held rules, no rules, rules that act, rules in their window with no threshold passed, and last
 * the windows alone. The first case that fits returns its text, so the later ones count on the
 * earlier being ruled out.
 */
#include "fanreason.h"

#include "room.h"

#include <QStringList>
#include <QVarLengthArray>

namespace {

// The word of a room's state, as its panel writes it beside an unknown reading.
QString heldBecause(ReadingState state)
{
    // Known readings leave the switch for the general text after it; with no default branch, a
    // compiler can warn of a new state that has no words.
    switch (state) {
    case ReadingState::Simulated:
    case ReadingState::Measured:
        break;
    case ReadingState::NoReadingYet:
        return QStringLiteral("sin lecturas");
    case ReadingState::Stale:
        return QStringLiteral("lecturas antiguas");
    case ReadingState::Undated:
        return QStringLiteral("lecturas sin fecha");
    case ReadingState::SensorOffline:
        return QStringLiteral("sensor apagado");
    case ReadingState::Disconnected:
        return QStringLiteral("desconectado");
    }
    return QStringLiteral("sin lecturas actuales");
}

// Needs at least one number, as takeLast() may not be called on an empty list; fanReason checks
// first. {2} gives "la regla 2", {1, 3, 4} gives "las reglas 1, 3 y 4".
QString ruleNumbers(const QVector<int> &numbers)
{
    QStringList texts;
    for (const int number : numbers)
        texts.append(QString::number(number));
    if (texts.size() == 1)
        return QStringLiteral("la regla %1").arg(texts.first());
    const QString last = texts.takeLast();
    return QStringLiteral("las reglas %1 y %2").arg(texts.join(QStringLiteral(", ")), last);
}

} // namespace

std::optional<std::pair<QString, QString>> ruleWindowEnds(const rule &r)
{
    // The rules' own reading of invalid times.
    if (!r.start.isValid() && !r.stop.isValid())
        return std::nullopt;
    return std::pair {
        r.start.isValid() ? r.start.toString(rule::timeFormat()) : QStringLiteral("00:00"),
        r.stop.isValid() ? r.stop.toString(rule::timeFormat()) : QStringLiteral("24:00")};
}

QString ruleWindowText(const rule &r)
{
    const auto ends = ruleWindowEnds(r);
    if (!ends)
        return QStringLiteral("nunca");
    const auto &[start, stop] = *ends;
    // A QTime cannot hold 24:00, so that end comes only from an invalid stop; a rule from 00:00 to
    // 23:59 is still written with its times.
    if (start == QLatin1String("00:00") && stop == QLatin1String("24:00"))
        return QStringLiteral("todo el día");
    return start + QChar(0x2013) + stop;
}

QString fanReason(const room &r, QTime now, const ReadingsStatus &status, bool rulesHeld,
    FanDriver driver)
{
    if (driver == FanDriver::ViewOnly)
        return QStringLiteral("solo vista");
    const quint8 known = status.knownQuantities();
    // The live model holds the rules of a room with nothing measured, and of
    // every room while another dashboard drives the fans.
    if (rulesHeld) {
        return known == 0 ? heldBecause(status.roomState()) + QStringLiteral(": ventilador retenido")
                          : QStringLiteral("otro panel maneja los ventiladores");
    }
    const QVector<rule> rules = r.getRules();
    if (rules.isEmpty())
        return QStringLiteral("sin reglas: el ventilador no se mueve");

    // Judged on a copy, as the tick would judge them now.
    room probe = r;
    // One outcome per rule, in the rules' order: adjustAt gets a bare pointer and no length, so
    // the array must be as long as the list.
    QVarLengthArray<room::RuleOutcome, 8> outcomes(rules.size());
    probe.adjustAt(now, outcomes.data(), known);
    QStringList acting;
    QVector<int> inWindow;
    for (qsizetype i = 0; i < rules.size(); ++i) {
        const int number = int(i + 1);
        switch (outcomes.at(i)) {
        case room::Raised:
            acting.append(QStringLiteral("regla %1 (sube)").arg(number));
            break;
        case room::Lowered:
            acting.append(QStringLiteral("regla %1 (baja)").arg(number));
            break;
        case room::NoTestHeld:
            inWindow.append(number);
            break;
        case room::OutsideWindow:
            break;
        }
    }
    if (!acting.isEmpty()) {
        QString text = (acting.size() == 1 ? QStringLiteral("actúa ahora: ")
                                            : QStringLiteral("actúan ahora: "))
            + acting.join(QStringLiteral(", "));
        // Rules that push against an end stop, or against each other, move nothing.
        const int fan = r.getFanPercent();
        // With the fan at 100 and rule 2 raising, the text ends in "ya está en su tope (100 %)";
        // at 40, raised and lowered by the same amount, it says that the rules balance out.
        if (probe.getFanPercent() == fan && (fan <= 0 || fan >= 100))
            text += QStringLiteral("; el ventilador ya está en su tope (%1 %)").arg(fan);
        else if (probe.getFanPercent() == fan)
            text += QStringLiteral("; se compensan y el ventilador no cambia");
        return text;
    }
    if (!inWindow.isEmpty()) {
        return QStringLiteral("ninguna regla actúa ahora: %1 %2 en su horario, pero sin umbral superado")
            .arg(ruleNumbers(inWindow),
                inWindow.size() == 1 ? QStringLiteral("está") : QStringLiteral("están"));
    }
    // Equal windows are named once: two rules for 08:00–14:30 and one with both times invalid give
    // "08:00–14:30, nunca".
    QStringList windows;
    for (const rule &each : rules) {
        const QString window = ruleWindowText(each);
        if (!windows.contains(window))
            windows.append(window);
    }
    return QStringLiteral("ninguna regla activa ahora (%1)").arg(windows.join(QStringLiteral(", ")));
}
