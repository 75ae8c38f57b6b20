#ifndef CO2BANDCOLOR_H
#define CO2BANDCOLOR_H

#include "co2band.h"

#include <QColor>

// The colour a reading of the band is written in; invalid for None.
QColor co2BandColor(Co2Band band);

#endif // CO2BANDCOLOR_H
