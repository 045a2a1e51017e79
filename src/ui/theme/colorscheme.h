#pragma once

#include <QRgb>

#include <array>

namespace material {

// The Material 3 colour roles of one scheme, as 0xAARRGGBB.
struct SchemeColors {
    QRgb primary = 0;
    QRgb onPrimary = 0;
    QRgb primaryContainer = 0;
    QRgb onPrimaryContainer = 0;
    QRgb inversePrimary = 0;
    QRgb secondary = 0;
    QRgb onSecondary = 0;
    QRgb secondaryContainer = 0;
    QRgb onSecondaryContainer = 0;
    QRgb tertiary = 0;
    QRgb onTertiary = 0;
    QRgb tertiaryContainer = 0;
    QRgb onTertiaryContainer = 0;
    QRgb error = 0;
    QRgb onError = 0;
    QRgb errorContainer = 0;
    QRgb onErrorContainer = 0;
    QRgb surface = 0;
    QRgb onSurface = 0;
    QRgb surfaceDim = 0;
    QRgb surfaceBright = 0;
    QRgb surfaceContainerLowest = 0;
    QRgb surfaceContainerLow = 0;
    QRgb surfaceContainer = 0;
    QRgb surfaceContainerHigh = 0;
    QRgb surfaceContainerHighest = 0;
    QRgb surfaceVariant = 0;
    QRgb onSurfaceVariant = 0;
    QRgb inverseSurface = 0;
    QRgb onInverseSurface = 0;
    QRgb outline = 0;
    QRgb outlineVariant = 0;
    QRgb shadow = 0;
    QRgb scrim = 0;
    QRgb surfaceTint = 0;

    bool operator==(const SchemeColors &) const = default;

    static SchemeColors lerp(const SchemeColors &a, const SchemeColors &b, double t);
};

struct SchemeRole {
    const char *name;
    QRgb SchemeColors::*member;
};

// Every role with its name, in declaration order.
extern const std::array<SchemeRole, 35> schemeRoles;
static_assert(sizeof(SchemeColors) == std::tuple_size_v<decltype(schemeRoles)> * sizeof(QRgb),
              "every field of SchemeColors needs an entry in schemeRoles");

// The tonal-spot scheme of a seed colour at standard contrast: the seed's hue at calm chromas
// (primary 36, secondary 16, tertiary 24 at hue + 60, neutrals 6 and 8), fixed tones per role.
SchemeColors tonalSpotScheme(QRgb seed, bool dark);

} // namespace material
