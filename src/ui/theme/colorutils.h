#pragma once

#include <QRgb>

#include <array>

// Colour conversions behind the Material 3 colour system: sRGB, linear RGB (0..100), CIE XYZ and
// L* (the "tone" of HCT). Colours are 32-bit ARGB values.
namespace material {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Row-vector times matrix rows: result[i] = dot(row, matrix[i]).
Vec3 multiply(const Vec3 &row, const Mat3 &matrix);

// The sRGB primaries under D65, scaled so that Y of white is 100.
extern const Mat3 srgbToXyz;
extern const Vec3 whitePointD65;

constexpr QRgb argbFromRgb(int red, int green, int blue)
{
    return 0xFF000000u | (QRgb(red & 0xFF) << 16) | (QRgb(green & 0xFF) << 8) | QRgb(blue & 0xFF);
}

// One sRGB channel (0..255) to linear light (0..100), and back (rounded and clamped).
double linearized(int component);
int delinearized(double component);

QRgb argbFromLinrgb(const Vec3 &linrgb);
Vec3 xyzFromArgb(QRgb argb);

double yFromLstar(double lstar);
double lstarFromY(double y);
double lstarFromArgb(QRgb argb);
// The grey of the given L*.
QRgb argbFromLstar(double lstar);

// Angle in degrees within [0, 360).
double sanitizeDegrees(double degrees);

// Linear interpolation of each channel (alpha included) from a (t = 0) to b (t = 1), rounded.
QRgb lerpArgb(QRgb a, QRgb b, double t);

// WCAG contrast ratio (1..21) of two L* tones, and of two colours (alpha ignored).
double ratioOfTones(double toneA, double toneB);
double contrastRatio(QRgb a, QRgb b);

} // namespace material
