/*
 * Turns a hue, chroma and tone into an sRGB colour by two routes. First, findResultByJ inverts
 * CAM16 at the requested chroma, adjusting J until the colour has the Y of the tone. If that
 * colour falls outside sRGB, bisectToLimit searches the slice of the RGB cube with that Y for the
 * point whose hue matches, which is the most chromatic colour available there. Both routes read
 * matrices and 8-bit boundary values that SolverTables derives once from the standard viewing
 * conditions. Hct::fromArgb goes the other way: CAM16 supplies hue and chroma, and L* supplies
 * tone.
 */
#include "ui/theme/hct.h"

#include "ui/theme/cam16.h"
#include "ui/theme/colorutils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace material {

namespace {

// Row of Y weights, the same as the middle row of srgbToXyz. It is used for the cube-slice
// geometry and the Newton target.
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr Vec3 yFromLinrgb = {0.2126, 0.7152, 0.0722};

Mat3 inverse(const Mat3 &m)
{
    // Cofactor expansion along the first row. Each entry below is a cofactor of the transposed
    // matrix divided by this determinant.
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

// Everything the solver needs from the standard viewing conditions, worked out once: linear RGB
// straight to the cone responses scaled for adaptation, its inverse, and the linear-RGB values
// halfway between neighbouring 8-bit levels (where a rounded channel changes).
struct SolverTables {
    Mat3 scaledDiscountFromLinrgb{};
    Mat3 linrgbFromScaledDiscount{};
    std::array<double, 255> criticalPlanes{};

    SolverTables()
    {
        const ViewingConditions &vc = ViewingConditions::standard();
        for (std::size_t i = 0; i < 3; ++i) {
            // Row i of the composed matrix is scaled by this channel's adaptation factor and the
            // luminance-level factor, so one multiply covers both.
            const double scale = vc.fl * vc.rgbD[i] / 100.0;
            for (std::size_t j = 0; j < 3; ++j) {
                double sum = 0;
                for (std::size_t k = 0; k < 3; ++k)
                    sum += xyzToCam16Rgb[i][k] * srgbToXyz[k][j];
                scaledDiscountFromLinrgb[i][j] = scale * sum;
            }
        }
        // findResultByJ uses this inverse to get back to linear RGB after undoing the adaptation.
        linrgbFromScaledDiscount = inverse(scaledDiscountFromLinrgb);
        for (std::size_t i = 0; i < criticalPlanes.size(); ++i) {
            // Entry i is the linear value at 8-bit level i + 0.5, the point where a rounded
            // channel changes from i to i + 1. Entry 127 sits at 0.5 and is about 21.4. There are
            // 255 entries, for the gaps between 256 levels.
            const double normalized = (static_cast<double>(i) + 0.5) / 255.0;
            criticalPlanes[i] = normalized <= 0.040449936
                                    ? normalized / 12.92 * 100.0
                                    : std::pow((normalized + 0.055) / 1.055, 2.4) * 100.0;
        }
    }
};

const SolverTables &tables()
{
    // Function-local static: built on the first call, after which every caller shares it.
    static const SolverTables t;
    return t;
}

double sanitizeRadians(double angle)
{
    // Adding four full turns keeps the argument positive for any difference of two hues, since
    // such differences lie well within ±3π. The result is in [0, 2π).
    return std::fmod(angle + std::numbers::pi * 8.0, twoPi);
}

// Like delinearized() but unrounded, so that critical planes can be compared against it.
double trueDelinearized(double component)
{
    const double normalized = component / 100.0;
    const double encoded =
        normalized <= 0.0031308 ? normalized * 12.92 : 1.055 * std::pow(normalized, 1.0 / 2.4) - 0.055;
    return encoded * 255.0;
}

double chromaticAdaptation(double component)
{
    const double af = std::pow(std::fabs(component), 0.42);
    // Keeps the sign of the input and maps its magnitude into [0, 400).
    return (component < 0 ? -1.0 : component > 0 ? 1.0 : 0.0) * 400.0 * af / (af + 27.13);
}

double inverseChromaticAdaptation(double adapted)
{
    const double adaptedAbs = std::fabs(adapted);
    // Magnitudes above 400 give a negative quotient. That quotient is floored at 0 so that pow
    // never gets a negative base.
    const double base = std::max(0.0, 27.13 * adaptedAbs / (400.0 - adaptedAbs));
    return (adapted < 0 ? -1.0 : adapted > 0 ? 1.0 : 0.0) * std::pow(base, 1.0 / 0.42);
}

// CAM16 hue, in radians, of a linear RGB colour.
double hueOf(const Vec3 &linrgb)
{
    const Vec3 scaled = multiply(linrgb, tables().scaledDiscountFromLinrgb);
    const double rA = chromaticAdaptation(scaled[0]);
    const double gA = chromaticAdaptation(scaled[1]);
    const double bA = chromaticAdaptation(scaled[2]);
    // CAM16 opponent coordinates: a is red-green and b is yellow-blue. atan2 gives (-π, π], which
    // is fine because callers compare hues only through differences.
    const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    return std::atan2(b, a);
}

bool areInCyclicOrder(double a, double b, double c)
{
    // Walking counterclockwise from a, b is met before c. For example, 350°, 10° and 30° give
    // differences of 20° and 40°, so the result is true.
    return sanitizeRadians(b - a) < sanitizeRadians(c - a);
}

Vec3 setCoordinate(const Vec3 &source, double coordinate, const Vec3 &target, std::size_t axis)
{
    // The caller must make source and target differ on this axis, as bisectToLimit does by
    // skipping equal axes. t may fall outside 0..1, in which case the point lies beyond the
    // segment.
    const double t = (coordinate - source[axis]) / (target[axis] - source[axis]);
    return {source[0] + (target[0] - source[0]) * t, source[1] + (target[1] - source[1]) * t,
            source[2] + (target[2] - source[2]) * t};
}

bool isBounded(double x)
{
    return 0.0 <= x && x <= 100.0;
}

// Real vertices have no negative component, so callers test the first component alone.
constexpr Vec3 noVertex = {-1.0, -1.0, -1.0};

// The n-th of the twelve points where the plane of constant Y may cut an edge of the RGB cube.
Vec3 nthVertex(double y, int n)
{
    const double kR = yFromLinrgb[0];
    const double kG = yFromLinrgb[1];
    const double kB = yFromLinrgb[2];
    // Within each group of four, n % 4 and n % 2 pick the two fixed channels from {0, 100}. The
    // third channel is solved from y and kept only if it lands in 0..100. For example, y = 50 with
    // n = 4 fixes b = r = 0 and gives g = 50 / 0.7152 ≈ 69.9.
    const double coordA = n % 4 <= 1 ? 0.0 : 100.0;
    const double coordB = n % 2 == 0 ? 0.0 : 100.0;
    if (n < 4) {
        const double g = coordA;
        const double b = coordB;
        const double r = (y - g * kG - b * kB) / kR;
        return isBounded(r) ? Vec3{r, g, b} : noVertex;
    }
    if (n < 8) {
        const double b = coordA;
        const double r = coordB;
        const double g = (y - r * kR - b * kB) / kG;
        return isBounded(g) ? Vec3{r, g, b} : noVertex;
    }
    const double r = coordA;
    const double g = coordB;
    const double b = (y - r * kR - g * kG) / kB;
    return isBounded(b) ? Vec3{r, g, b} : noVertex;
}

// The edge of the constant-Y polygon on the cube surface whose hue range holds the target hue.
std::array<Vec3, 2> bisectToSegment(double y, double targetHue)
{
    Vec3 left = noVertex;
    Vec3 right = noVertex;
    double leftHue = 0.0;
    double rightHue = 0.0;
    bool initialized = false;
    bool uncut = true;
    // The first real vertex becomes both ends. The second always splits the arc, because uncut is
    // still set. After that, only vertices lying between the ends narrow them, and each lands on
    // the side that keeps targetHue between left and right.
    for (int n = 0; n < 12; ++n) {
        const Vec3 mid = nthVertex(y, n);
        if (mid[0] < 0)
            continue;
        const double midHue = hueOf(mid);
        if (!initialized) {
            left = right = mid;
            leftHue = rightHue = midHue;
            initialized = true;
            continue;
        }
        if (uncut || areInCyclicOrder(leftHue, midHue, rightHue)) {
            uncut = false;
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rightHue = midHue;
            } else {
                left = mid;
                leftHue = midHue;
            }
        }
    }
    // Both ends stay noVertex when no edge of the cube is cut at this y.
    return {left, right};
}

Vec3 midpoint(const Vec3 &a, const Vec3 &b)
{
    return {(a[0] + b[0]) / 2.0, (a[1] + b[1]) / 2.0, (a[2] + b[2]) / 2.0};
}

int criticalPlaneBelow(double x)
{
    // x is on the 0..255 scale, and plane i sits at i + 0.5. For example, 127.7 gives plane 127
    // (at 127.5) here and plane 128 above.
    return static_cast<int>(std::floor(x - 0.5));
}

int criticalPlaneAbove(double x)
{
    return static_cast<int>(std::ceil(x - 0.5));
}

// The most chromatic colour of the target hue at this Y: narrows the segment down to where the
// hue falls, stepping between 8-bit levels so the answer rounds to the right colour.
Vec3 bisectToLimit(double y, double targetHue)
{
    const auto segment = bisectToSegment(y, targetHue);
    Vec3 left = segment[0];
    double leftHue = hueOf(left);
    Vec3 right = segment[1];
    for (std::size_t axis = 0; axis < 3; ++axis) {
        // setCoordinate cannot move along an axis on which both ends agree.
        if (left[axis] == right[axis])
            continue;
        int lPlane = -1;
        int rPlane = 255;
        if (left[axis] < right[axis]) {
            // The two planes bracket the segment on the outside, in the order of travel from left
            // to right. For coordinates in 0..255 they stay within -1..255.
            lPlane = criticalPlaneBelow(trueDelinearized(left[axis]));
            rPlane = criticalPlaneAbove(trueDelinearized(right[axis]));
        } else {
            lPlane = criticalPlaneAbove(trueDelinearized(left[axis]));
            rPlane = criticalPlaneBelow(trueDelinearized(right[axis]));
        }
        for (int i = 0; i < 8; ++i) {
            // Stops once the planes are adjacent. The widest span, from -1 to 255, closes in
            // exactly eight halvings.
            if (std::abs(rPlane - lPlane) <= 1)
                break;
            // With the ends at least two apart, mPlane lies strictly between them, so the index
            // stays within 0..254.
            const int mPlane = static_cast<int>(std::floor((lPlane + rPlane) / 2.0));
            const double midPlaneCoordinate = tables().criticalPlanes[static_cast<std::size_t>(mPlane)];
            const Vec3 mid = setCoordinate(left, midPlaneCoordinate, right, axis);
            const double midHue = hueOf(mid);
            // Only leftHue needs updating, since the test compares leftHue and midHue with the
            // target.
            if (areInCyclicOrder(leftHue, targetHue, midHue)) {
                right = mid;
                rPlane = mPlane;
            } else {
                left = mid;
                leftHue = midHue;
                lPlane = mPlane;
            }
        }
    }
    // The ends now straddle at most one rounding boundary on each axis, so their midpoint rounds
    // to the colour nearest the target hue.
    return midpoint(left, right);
}

// Inverts CAM16 for the given hue and chroma, adjusting J by Newton steps until the result has the
// wanted Y. Returns 0 (never a valid opaque colour) when the colour lies outside sRGB.
QRgb findResultByJ(double hueRadians, double chroma, double y)
{
    const ViewingConditions &vc = ViewingConditions::standard();
    // A first guess at J from Y. For example, y = 18.4 gives about 47.
    double j = std::sqrt(y) * 11.0;
    const double tInnerCoeff = 1.0 / std::pow(1.64 - std::pow(0.29, vc.n), 0.73);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    for (int round = 0; round < 5; ++round) {
        const double jNormalized = j / 100.0;
        // Zero chroma or zero J would divide zero by zero. Either way, alpha is 0.
        const double alpha = chroma == 0.0 || j == 0.0 ? 0.0 : chroma / std::sqrt(jNormalized);
        const double t = std::pow(alpha * tInnerCoeff, 1.0 / 0.9);
        const double ac = vc.aw * std::pow(jNormalized, 1.0 / vc.c / vc.z);
        const double p2 = ac / vc.nbb;
        const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
        const double a = gamma * hCos;
        const double b = gamma * hSin;
        // Reverses CAM16's opponent step, rebuilding the three adapted cone responses from
        // achromatic response p2 and from a and b.
        const double rA = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
        const double gA = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
        const double bA = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;
        const Vec3 scaled = {inverseChromaticAdaptation(rA), inverseChromaticAdaptation(gA),
                             inverseChromaticAdaptation(bA)};
        const Vec3 linrgb = multiply(scaled, tables().linrgbFromScaledDiscount);
        // A negative channel means the colour lies outside sRGB. Further steps would not bring it
        // back.
        if (linrgb[0] < 0 || linrgb[1] < 0 || linrgb[2] < 0)
            return 0;
        const double fnj =
            yFromLinrgb[0] * linrgb[0] + yFromLinrgb[1] * linrgb[1] + yFromLinrgb[2] * linrgb[2];
        if (fnj <= 0)
            return 0;
        // Stops once Y is within 0.002 of the target, or on the fifth pass at the latest. The
        // small tolerance above 100 absorbs rounding in the inverse.
        if (round == 4 || std::fabs(fnj - y) < 0.002) {
            if (linrgb[0] > 100.01 || linrgb[1] > 100.01 || linrgb[2] > 100.01)
                return 0;
            return argbFromLinrgb(linrgb);
        }
        // Y grows roughly with the square of J, so 2 * fn(j) / j stands in for the derivative.
        j = j - (fnj - y) * j / (2.0 * fnj);
    }
    return 0;
}

} // namespace

QRgb solveToArgb(double hueDegrees, double chroma, double lstar)
{
    // At zero chroma, or at black or white, any hue gives the same grey, so the solver is skipped.
    if (chroma < 0.0001 || lstar < 0.0001 || lstar > 99.9999)
        return argbFromLstar(lstar);
    const double hueRadians = sanitizeDegrees(hueDegrees) / 180.0 * std::numbers::pi;
    const double y = yFromLstar(lstar);
    // A found colour always has alpha 0xFF, so 0 serves only as "not found".
    if (const QRgb exact = findResultByJ(hueRadians, chroma, y); exact != 0)
        return exact;
    // Reached when the requested chroma lies outside sRGB. The result keeps the hue and tone at
    // the largest reachable chroma.
    return argbFromLinrgb(bisectToLimit(y, hueRadians));
}

Hct Hct::fromArgb(QRgb argb)
{
    const Cam16 cam = Cam16::fromArgb(argb);
    // Tone comes from L* of the colour rather than from CAM16 J. Tone therefore matches
    // lstarFromArgb exactly.
    return {cam.hue, cam.chroma, lstarFromArgb(argb)};
}

QRgb Hct::toArgb() const
{
    return solveToArgb(hue, chroma, tone);
}

} // namespace material
