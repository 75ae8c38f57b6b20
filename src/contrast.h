#ifndef CONTRAST_H
#define CONTRAST_H

#include <QColor>

// Text that people with low vision can still read: the contrast of WCAG 2
// between two colours, from 1 (the same) to 21 (black on white), and a text
// colour brought to at least the contrast asked for against a background.

// WCAG 2's relative luminance of an sRGB colour, 0 for black to 1 for white.
double relativeLuminance(const QColor &color);
// (L1 + 0.05) / (L2 + 0.05), the lighter colour's luminance over the darker's.
double contrastRatio(const QColor &a, const QColor &b);

// The contrast WCAG 2 asks of normal text (level AA).
constexpr double readableContrast = 4.5;

// text itself when it reaches ratio against background; else text taken
// towards black on a light background (towards white on a dark one) just far
// enough, so that it keeps its hue as far as it can.
QColor readableOn(const QColor &text, const QColor &background, double ratio = readableContrast);

#endif // CONTRAST_H
