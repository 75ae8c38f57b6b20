#ifndef READINGSSTATUS_H
#define READINGSSTATUS_H

#include "room.h"

#include <QString>
#include <QStringList>

// What is known of one reading of a room (its CO2, temperature or noise).
// The simulation's readings are its own, always current. A sensor's reading
// is measured while its last valid value is recent and the sensor has not
// said it is offline; otherwise it is unknown, for one of five reasons a
// panel tells apart.
enum class ReadingState : quint8 {
    Simulated,
    Measured,
    // No valid value came since the dashboard started (or the room has no sensor).
    NoReadingYet,
    // The last valid value is older than the dashboard accepts.
    Stale,
    // The last value known is one the broker kept (a retained message) and
    // nothing says when it was measured: shown, never judged by the rules.
    Undated,
    // The sensor said it is offline.
    SensorOffline,
    // The dashboard lost its broker: nothing it holds is current any more.
    Disconnected,
};

// The state in a word, as the panels and the overview write it beside a reading.
inline QString readingStateWord(ReadingState state)
{
    switch (state) {
    case ReadingState::Simulated:
        return QStringLiteral("simulada");
    case ReadingState::Measured:
        return QStringLiteral("medida");
    case ReadingState::NoReadingYet:
        return QStringLiteral("sin lecturas");
    case ReadingState::Stale:
        return QStringLiteral("antigua");
    case ReadingState::Undated:
        return QStringLiteral("sin fecha");
    case ReadingState::SensorOffline:
        return QStringLiteral("sensor apagado");
    case ReadingState::Disconnected:
        return QStringLiteral("desconectado");
    }
    return {};
}

inline bool isKnown(ReadingState state)
{
    return state == ReadingState::Simulated || state == ReadingState::Measured;
}

// What is known of a room's readings besides their values, kept per room by
// the rooms model: whoever feeds the readings sets it there, and every view
// reads it from there. Each quantity has its own state, so that a sensor that
// measures CO2 alone leaves the temperature and the noise unknown.
struct ReadingsStatus
{
    ReadingState co2 = ReadingState::Simulated;
    ReadingState temperature = ReadingState::Simulated;
    ReadingState noise = ReadingState::Simulated;
    // Why each is unknown, in Spanish, as its reading's tool tip says it; empty while known.
    QString co2Reason;
    QString temperatureReason;
    QString noiseReason;

    // Every quantity in one state, for one reason.
    static ReadingsStatus all(ReadingState state, const QString &reason = QString())
    {
        return {state, state, state, reason, reason, reason};
    }

    // The reasons, each once, one a line.
    QString reason() const
    {
        QStringList lines;
        for (const QString *line : {&co2Reason, &temperatureReason, &noiseReason}) {
            if (!line->isEmpty() && !lines.contains(*line))
                lines.append(*line);
        }
        return lines.join(QLatin1Char('\n'));
    }

    // The quantities the rules may judge, as room's mask.
    quint8 knownQuantities() const
    {
        return quint8((isKnown(co2) ? room::Co2Known : 0)
            | (isKnown(temperature) ? room::TemperatureKnown : 0)
            | (isKnown(noise) ? room::NoiseKnown : 0));
    }
    bool allKnown() const { return knownQuantities() == room::AllKnown; }

    // The room's state as a whole, for its panel's frame and the status bar's
    // counts: known while nothing it has had is unknown (a sensor that never
    // measures the noise leaves the room measured), else the gravest reason
    // among its quantities; without any reading yet, NoReadingYet.
    ReadingState roomState() const
    {
        const ReadingState states[] = {co2, temperature, noise};
        bool anyRead = false;
        ReadingState worst = ReadingState::Measured;
        for (const ReadingState state : states) {
            if (state == ReadingState::Simulated)
                return ReadingState::Simulated;
            if (state != ReadingState::NoReadingYet)
                anyRead = true;
            if (state > worst && state != ReadingState::NoReadingYet)
                worst = state;
        }
        return anyRead ? worst : ReadingState::NoReadingYet;
    }

    friend bool operator==(const ReadingsStatus &a, const ReadingsStatus &b)
    {
        return a.co2 == b.co2 && a.temperature == b.temperature && a.noise == b.noise
            && a.co2Reason == b.co2Reason && a.temperatureReason == b.temperatureReason
            && a.noiseReason == b.noiseReason;
    }
    friend bool operator!=(const ReadingsStatus &a, const ReadingsStatus &b) { return !(a == b); }
};

#endif // READINGSSTATUS_H
