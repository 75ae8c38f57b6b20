#include "contrast.h"

#include <algorithm>
#include <cmath>

namespace {

double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

} // namespace

double relativeLuminance(const QColor &color)
{
    const QColor rgb = color.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &text, const QColor &background, double ratio)
{
    if (!text.isValid() || !background.isValid() || contrastRatio(text, background) >= ratio)
        return text;
    // Black reaches 4.5:1 on every background lighter than about 0.18 of
    // white's luminance, white on every darker one: the far end always does.
    const bool darken = (relativeLuminance(background) + 0.05) * (relativeLuminance(background) + 0.05) > 0.05 * 1.05;
    const QColor end = darken ? QColor(Qt::black) : QColor(Qt::white);
    const QColor from = text.toRgb();
    // In steps of 1/64 of the way: fine enough for the eye, and the first
    // step that reaches the ratio keeps most of the colour.
    for (int step = 1; step <= 64; ++step) {
        const double t = step / 64.0;
        const QColor mixed = QColor::fromRgbF(float(from.redF() + (end.redF() - from.redF()) * t),
            float(from.greenF() + (end.greenF() - from.greenF()) * t),
            float(from.blueF() + (end.blueF() - from.blueF()) * t), from.alphaF());
        if (contrastRatio(mixed, background) >= ratio)
            return mixed;
    }
    return end;
}
