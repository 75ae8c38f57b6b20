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

QColor co2BandColor(Co2Band band)
{
    // Dark enough to read as text on a light window.
    switch (band) {
    case Co2Band::Good:
        return QColor(0x1e, 0x7b, 0x34);
    case Co2Band::Moderate:
        return QColor(0x8a, 0x6d, 0x00);
    case Co2Band::Poor:
        return QColor(0xc2, 0x57, 0x00);
    case Co2Band::Bad:
        return QColor(0xc0, 0x18, 0x2a);
    case Co2Band::None:
        break;
    }
    return QColor();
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
