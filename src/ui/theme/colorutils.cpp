/*
 * Converts between 8-bit sRGB, linear RGB on 0..100, CIE XYZ and CIE L*, and builds contrast and
 * interpolation on those conversions. Every lightness conversion passes through Y: lstarFromArgb
 * linearizes each channel, takes Y from the middle row of srgbToXyz and maps it through the CIE
 * curve. argbFromLstar runs that chain backwards to a grey.
 */
#include "ui/theme/colorutils.h"

#include <algorithm>
#include <cmath>

namespace material {

namespace {

constexpr double labEpsilon = 216.0 / 24389.0;
constexpr double labKappa = 24389.0 / 27.0;

double labF(double t)
{
    // Cube root above labEpsilon and a straight line below it. labF(1) is 1, so Y 100 gives L*
    // 100.
    return t > labEpsilon ? std::cbrt(t) : (labKappa * t + 16.0) / 116.0;
}

double labInvf(double ft)
{
    const double ft3 = ft * ft * ft;
    return ft3 > labEpsilon ? ft3 : (116.0 * ft - 16.0) / labKappa;
}

// Rounds half up, as the reference values were produced.
int roundHalfUp(double value)
{
    // Ties go towards positive infinity, so 2.5 gives 3 and -2.5 gives -2.
    return static_cast<int>(std::floor(value + 0.5));
}

} // namespace

const Mat3 srgbToXyz = {{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};

const Vec3 whitePointD65 = {95.047, 100.0, 108.883};

Vec3 multiply(const Vec3 &row, const Mat3 &matrix)
{
    Vec3 result{};
    for (std::size_t i = 0; i < 3; ++i)
        result[i] = row[0] * matrix[i][0] + row[1] * matrix[i][1] + row[2] * matrix[i][2];
    return result;
}

double linearized(int component)
{
    const double normalized = component / 255.0;
    // Channel 128 normalizes to 0.502, above the knee, so the power curve gives about 21.6.
    // Channel 255 gives exactly 100.
    if (normalized <= 0.040449936)
        return normalized / 12.92 * 100.0;
    return std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
}

int delinearized(double component)
{
    const double normalized = component / 100.0;
    const double encoded =
        normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    // Clamping brings linear values below 0 or above 100 back into 0..255. For example, 21.6 maps
    // back to 128.
    return std::clamp(roundHalfUp(encoded * 255.0), 0, 255);
}

QRgb argbFromLinrgb(const Vec3 &linrgb)
{
    return argbFromRgb(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

Vec3 xyzFromArgb(QRgb argb)
{
    const Vec3 linear = {linearized(qRed(argb)), linearized(qGreen(argb)), linearized(qBlue(argb))};
    return multiply(linear, srgbToXyz);
}

double yFromLstar(double lstar)
{
    // L* 50 gives 66/116 = 0.569, which cubed is 0.184, so Y is about 18.4.
    return 100.0 * labInvf((lstar + 16.0) / 116.0);
}

double lstarFromY(double y)
{
    return labF(y / 100.0) * 116.0 - 16.0;
}

double lstarFromArgb(QRgb argb)
{
    return lstarFromY(xyzFromArgb(argb)[1]);
}

QRgb argbFromLstar(double lstar)
{
    const int component = delinearized(yFromLstar(lstar));
    return argbFromRgb(component, component, component);
}

double sanitizeDegrees(double degrees)
{
    // std::fmod keeps the sign of its argument, so -30 stays -30 here and the next step turns it
    // into 330.
    degrees = std::fmod(degrees, 360.0);
    if (degrees < 0)
        degrees += 360.0;
    return degrees;
}

QRgb lerpArgb(QRgb a, QRgb b, double t)
{
    const auto channel = [t](int from, int to) {
        // Clamping covers t outside 0..1. From 0 to 255 at t = 0.5 the channel is 127.5, which
        // rounds up to 128.
        return std::clamp(roundHalfUp(from + (to - from) * t), 0, 255);
    };
    return qRgba(channel(qRed(a), qRed(b)), channel(qGreen(a), qGreen(b)), channel(qBlue(a), qBlue(b)),
                 channel(qAlpha(a), qAlpha(b)));
}

double ratioOfTones(double toneA, double toneB)
{
    const double yA = yFromLstar(std::clamp(toneA, 0.0, 100.0));
    const double yB = yFromLstar(std::clamp(toneB, 0.0, 100.0));
    const double lighter = std::max(yA, yB);
    const double darker = std::min(yA, yB);
    // Y runs 0..100 here, so the offset of 5 plays the part of 0.05 on a 0..1 scale. Tones 100 and
    // 0 give 105 / 5 = 21.
    return (lighter + 5.0) / (darker + 5.0);
}

double contrastRatio(QRgb a, QRgb b)
{
    return ratioOfTones(lstarFromArgb(a), lstarFromArgb(b));
}

} // namespace material
