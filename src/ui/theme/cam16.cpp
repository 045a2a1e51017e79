/*
 * Computes CAM16 appearance correlates (hue, chroma and lightness J) from a colour.
 * ViewingConditions::make derives, once per set of conditions, every factor the forward model
 * needs, and standard() keeps one such set for the default conditions. Cam16::fromXyz then applies
 * them: cone response, chromatic adaptation, nonlinear compression, opponent axes, and from these
 * hue, J and chroma. fromArgb only converts to XYZ first.
 */
#include "ui/theme/cam16.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace material {

const Mat3 xyzToCam16Rgb = {{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};

ViewingConditions ViewingConditions::make(const Vec3 &whitePoint, double adaptingLuminance,
                                          double backgroundLstar, double surround, bool discountingIlluminant)
{
    // A background of L* 0 would make n zero and the model degenerate.
    backgroundLstar = std::max(0.1, backgroundLstar);
    const Vec3 rgbW = multiply(whitePoint, xyzToCam16Rgb);

    // Surround 0, 1 and 2 give f of 0.8, 0.9 and 1.0, and c is interpolated linearly between
    // 0.525, 0.59 and 0.69 at those points. So surround 2 gives f = 1.0 and c = 0.69.
    const double f = 0.8 + surround / 10.0;
    const double c =
        f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
    // Degree of adaptation: 1 when the illuminant is discounted, otherwise it comes from the
    // adapting luminance. It is clamped so the channel gains below stay between no adaptation and
    // full adaptation.
    double d =
        discountingIlluminant ? 1.0 : f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
    d = std::clamp(d, 0.0, 1.0);

    ViewingConditions vc;
    vc.nc = f;
    vc.c = c;
    for (std::size_t i = 0; i < 3; ++i)
        vc.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;

    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    vc.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    vc.flRoot = std::pow(vc.fl, 0.25);
    // Background luminance relative to the white's Y; the clamp above keeps it above zero, which
    // the root and power below need.
    vc.n = yFromLstar(backgroundLstar) / whitePoint[1];
    vc.z = 1.48 + std::sqrt(vc.n);
    vc.nbb = 0.725 / std::pow(vc.n, 0.2);
    vc.ncb = vc.nbb;

    Vec3 rgbA{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double factor = std::pow(vc.fl * vc.rgbD[i] * rgbW[i] / 100.0, 0.42);
        rgbA[i] = 400.0 * factor / (factor + 27.13);
    }
    // Achromatic response of the white itself, the reference that J is measured against.
    vc.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * vc.nbb;
    return vc;
}

const ViewingConditions &ViewingConditions::standard()
{
    // Built once on first use and shared by every call that takes the default conditions.
    static const ViewingConditions conditions =
        make(whitePointD65, (200.0 / std::numbers::pi) * yFromLstar(50.0) / 100.0, 50.0, 2.0, false);
    return conditions;
}

Cam16 Cam16::fromArgb(QRgb argb, const ViewingConditions &conditions)
{
    return fromXyz(xyzFromArgb(argb), conditions);
}

Cam16 Cam16::fromXyz(const Vec3 &xyz, const ViewingConditions &vc)
{
    const Vec3 rgbC = multiply(xyz, xyzToCam16Rgb);
    Vec3 rgbA{};
    for (std::size_t i = 0; i < 3; ++i) {
        const double rgbD = vc.rgbD[i] * rgbC[i];
        const double af = std::pow(vc.fl * std::fabs(rgbD) / 100.0, 0.42);
        // Compresses the magnitude and puts the sign back, since pow of a negative base with a
        // fractional exponent has no real result.
        rgbA[i] = (rgbD < 0 ? -1.0 : 1.0) * 400.0 * af / (af + 27.13);
    }

    const double a = (11.0 * rgbA[0] - 12.0 * rgbA[1] + rgbA[2]) / 11.0;
    const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
    const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
    const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;

    const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / std::numbers::pi);
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);

    // Hues below 20.14 are moved up by 360 so the eccentricity term is evaluated on one continuous
    // range.
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(huePrime * std::numbers::pi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);

    Cam16 cam;
    cam.hue = hue;
    cam.j = j;
    cam.chroma = alpha * std::sqrt(j / 100.0);
    return cam;
}

} // namespace material
