#include "co2band.h"

#include <QCoreApplication>

Co2Band co2Band(float ppm)
{
    // Strict, in single precision, like every other limit of the program: a
    // reading on a limit belongs to the band below it.
    if (ppm > Co2Bands::poorUpTo)
        return Co2Band::Bad;
    if (ppm > Co2Bands::moderateUpTo)
        return Co2Band::Poor;
    if (ppm > Co2Bands::goodUpTo)
        return Co2Band::Moderate;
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
