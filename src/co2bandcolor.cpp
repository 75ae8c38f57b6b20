#include "co2bandcolor.h"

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
