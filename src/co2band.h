#ifndef CO2BAND_H
#define CO2BAND_H

#include <QString>

// The indoor-air classes of EN 13779 told by CO2, over an outdoor level of
// about 400 ppm: up to 800 ppm good, up to 1000 moderate, up to 1400 poor,
// above that bad. A reading that is not a number is in no band.
enum class Co2Band {
    None,
    Good,
    Moderate,
    Poor,
    Bad,
};

namespace Co2Bands {
// The upper limit of each band but the last, included in it.
constexpr float goodUpTo = 800;
constexpr float moderateUpTo = 1000;
constexpr float poorUpTo = 1400;
} // namespace Co2Bands

Co2Band co2Band(float ppm);
QString co2BandName(Co2Band band);
// The band in words with its limits, for those who cannot tell its colour:
// "Aire: Moderada (más de 800 y hasta 1000 ppm)"; empty for None.
QString co2BandDescription(Co2Band band);

#endif // CO2BAND_H
