#pragma once

#include "ui/theme/colorutils.h"

namespace material {

// CAM16 viewing conditions: the surround and adaptation state under which a colour is judged.
struct ViewingConditions {
    double n = 0;
    double aw = 0;
    double nbb = 0;
    double ncb = 0;
    double c = 0;
    double nc = 0;
    Vec3 rgbD{};
    double fl = 0;
    double flRoot = 0;
    double z = 0;

    // surround: 0 dark, 1 dim, 2 average.
    static ViewingConditions make(const Vec3 &whitePoint, double adaptingLuminance, double backgroundLstar,
                                  double surround, bool discountingIlluminant);
    // sRGB white, a grey world (L* 50 background), average surround: the conditions HCT is defined in.
    static const ViewingConditions &standard();
};

// XYZ (D65, Y of white 100) to the CAM16 cone space.
extern const Mat3 xyzToCam16Rgb;

// The CAM16 appearance correlates the colour system needs.
struct Cam16 {
    double hue = 0; // degrees, [0, 360)
    double chroma = 0;
    double j = 0; // lightness

    static Cam16 fromArgb(QRgb argb, const ViewingConditions &conditions = ViewingConditions::standard());
    static Cam16 fromXyz(const Vec3 &xyz, const ViewingConditions &conditions);
};

} // namespace material
