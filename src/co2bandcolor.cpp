#include "co2bandcolor.h"

QColor co2BandColor(Co2Band band)
{
    // Dark enough to read as text on a light window: at least 4.5:1 on the
    // usual light grey (#efefef) and on white. The panel darkens or lightens
    // them further where a window's colours ask for it.
    switch (band) {
    case Co2Band::Good:
        return QColor(0x1e, 0x7b, 0x34);
    case Co2Band::Moderate:
        return QColor(0x80, 0x66, 0x00);
    case Co2Band::Poor:
        return QColor(0xa8, 0x4b, 0x00);
    case Co2Band::Bad:
        return QColor(0xc0, 0x18, 0x2a);
    case Co2Band::None:
        break;
    }
    return QColor();
}
