#ifndef READINGFORMAT_P_H
#define READINGFORMAT_P_H

//
// Internal to the climate library: not part of the panel's interface. The
// panel's texts, and the fast way it writes its readings.
//

#include <QString>

namespace RoomWidgetPrivate {

// The prefixes are all 12 characters long, so in the fixed-pitch font the
// numbers start in one column.
inline QString co2Prefix()
{
    return QStringLiteral("CO2  [ppm]: ");
}
inline QString tempPrefix()
{
    return QStringLiteral("t     [°C]: ");
}
inline QString noisePrefix()
{
    return QStringLiteral("Ruido [dB]: ");
}

// Every prefix is this long, and a reading in range is written in at most
// this many characters more (0.000123457, 9.99999e-05, 1999.95).
constexpr qsizetype readingPrefixLength = 12;
constexpr qsizetype longestReadingInRange = 11;

// The prefix and the reading as QString::arg(double, 0, 'g', -1) writes it:
// six significant digits, printf's %g rules, never the system locale.
QString readingText(const QString &prefix, float reading);

} // namespace RoomWidgetPrivate

#endif // READINGFORMAT_P_H
