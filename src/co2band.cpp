/*
 * Sorts a CO2 reading into an air band and puts that band into Spanish words. The limits come from
 * the shared constants for both the sorting and the text, so they cannot drift apart. The
 * description builds on the band's name.
 */
#include "co2band.h"

#include <QCoreApplication>

Co2Band co2Band(float ppm)
{
    // Strict, in single precision, like every other limit of the program: a
    // reading on a limit belongs to the band below it.
    if (ppm > Co2Bands::poorUpTo)
        return Co2Band::Bad;
    // The checks run from the highest limit down, so each needs only its lower bound: 1000 fails
    // here and becomes Moderate, 1001 is Poor.
    if (ppm > Co2Bands::moderateUpTo)
        return Co2Band::Poor;
    if (ppm > Co2Bands::goodUpTo)
        return Co2Band::Moderate;
    // Not a redundant test: NaN fails every comparison, this one included, and so reaches None.
    // Negative readings count as Good.
    if (ppm <= Co2Bands::goodUpTo)
        return Co2Band::Good;
    return Co2Band::None;
}

QString co2BandName(Co2Band band)
{
    switch (band) {
    case Co2Band::Good:
        return QCoreApplication::translate("Co2Band", "Buena");
    case Co2Band::Moderate:
        return QCoreApplication::translate("Co2Band", "Moderada");
    case Co2Band::Poor:
        return QCoreApplication::translate("Co2Band", "Deficiente");
    case Co2Band::Bad:
        return QCoreApplication::translate("Co2Band", "Mala");
    case Co2Band::None:
        break;
    }
    return QString();
}

QString co2BandDescription(Co2Band band)
{
    const QString limits = [band] {
        switch (band) {
        case Co2Band::Good:
            return QStringLiteral("hasta %1 ppm").arg(Co2Bands::goodUpTo);
        case Co2Band::Moderate:
            return QStringLiteral("más de %1 y hasta %2 ppm").arg(Co2Bands::goodUpTo).arg(Co2Bands::moderateUpTo);
        case Co2Band::Poor:
            return QStringLiteral("más de %1 y hasta %2 ppm").arg(Co2Bands::moderateUpTo).arg(Co2Bands::poorUpTo);
        case Co2Band::Bad:
            return QStringLiteral("más de %1 ppm").arg(Co2Bands::poorUpTo);
        case Co2Band::None:
            break;
        }
        return QString();
    }();
    // Only None leaves the limits empty; without this return it would give a sentence with blanks.
    if (limits.isEmpty())
        return {};
    return QStringLiteral("Aire: %1 (%2)").arg(co2BandName(band), limits);
}
