#pragma once

#include <QRgb>

namespace material {

// HCT: CAM16 hue and chroma with CIE L* as tone. Tone alone decides contrast, which is what lets
// a scheme pick tones by rule and still meet contrast targets.
struct Hct {
    double hue = 0;    // degrees, [0, 360)
    double chroma = 0; // may be reduced by the solver to fit in sRGB
    double tone = 0;   // L*, 0..100

    static Hct fromArgb(QRgb argb);
    // The sRGB colour with this hue and tone and the chroma closest to the requested one.
    [[nodiscard]] QRgb toArgb() const;
};

// Finds the sRGB colour of the given hue and tone whose chroma is the requested one or, when that
// lies outside sRGB, the largest chroma available.
QRgb solveToArgb(double hueDegrees, double chroma, double lstar);

} // namespace material
