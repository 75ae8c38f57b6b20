#include "readingformat_p.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace RoomWidgetPrivate {

// arg goes through the locale machinery, which is slow for a value shown on
// every tick. std::to_chars writes the same characters for every finite
// non-zero value but one kind: a value that lies exactly halfway at the seventh
// significant digit (such as 1999.125), which to_chars rounds to even and arg
// rounds up. Those, zero (arg drops the sign of -0) and the values that are
// not finite are left to arg itself.
QString readingText(const QString &prefix, float reading)
{
    const double value = reading;
    QString text;
    text.reserve(prefix.size() + 16);
    text.append(prefix);
    if (value != 0 && std::isfinite(value)) {
        char digits[32];
        char *const last = digits + sizeof digits;
        const auto scientific
            = std::to_chars(digits, last, value, std::chars_format::scientific, 6);
        bool tie = false;
        if (scientific.ec == std::errc()) {
            const auto *exponent = static_cast<const char *>(
                std::memchr(digits, 'e', std::size_t(scientific.ptr - digits)));
            // Seven digits ending in 5 that read back as the very value: a tie.
            if (exponent && exponent > digits && exponent[-1] == '5') {
                double readBack = 0;
                const auto parsed = std::from_chars(digits, scientific.ptr, readBack);
                tie = parsed.ec == std::errc() && readBack == value;
            }
        }
        if (!tie) {
            const auto general = std::to_chars(digits, last, value, std::chars_format::general, 6);
            if (general.ec == std::errc()) {
                text.append(QLatin1String(digits, qsizetype(general.ptr - digits)));
                return text;
            }
        }
    }
    text.append(QStringLiteral("%1").arg(value, 0, 'g', -1, QLatin1Char(' ')));
    return text;
}

} // namespace RoomWidgetPrivate
