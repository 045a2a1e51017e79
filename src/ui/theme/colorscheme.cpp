/*
 * Generates a Material 3 colour scheme from one seed colour and blends two schemes.
 * tonalSpotScheme reads the seed's HCT hue and builds six tonal palettes from it. It then fills
 * each role from toneTable, which names the role's palette and its tone in light and in dark.
 * schemeRoles lists every role by name and member pointer, so SchemeColors::lerp can blend them
 * all in a loop, and the static_assert beside its declaration keeps that list as long as the
 * struct. Roles are filled only through member pointers, so the order of either table does not
 * change the result.
 */
#include "ui/theme/colorscheme.h"

#include "ui/theme/colorutils.h"
#include "ui/theme/hct.h"
#include "ui/theme/tonalpalette.h"

namespace material {

// Stringizes the argument, so KELVRA_ROLE(primary) becomes {"primary", &SchemeColors::primary}.
#define KELVRA_ROLE(name)                                                                                    \
    SchemeRole                                                                                               \
    {                                                                                                        \
#name, &SchemeColors::name                                                                           \
    }
const std::array<SchemeRole, 35> schemeRoles = {
    KELVRA_ROLE(primary),
    KELVRA_ROLE(onPrimary),
    KELVRA_ROLE(primaryContainer),
    KELVRA_ROLE(onPrimaryContainer),
    KELVRA_ROLE(inversePrimary),
    KELVRA_ROLE(secondary),
    KELVRA_ROLE(onSecondary),
    KELVRA_ROLE(secondaryContainer),
    KELVRA_ROLE(onSecondaryContainer),
    KELVRA_ROLE(tertiary),
    KELVRA_ROLE(onTertiary),
    KELVRA_ROLE(tertiaryContainer),
    KELVRA_ROLE(onTertiaryContainer),
    KELVRA_ROLE(error),
    KELVRA_ROLE(onError),
    KELVRA_ROLE(errorContainer),
    KELVRA_ROLE(onErrorContainer),
    KELVRA_ROLE(surface),
    KELVRA_ROLE(onSurface),
    KELVRA_ROLE(surfaceDim),
    KELVRA_ROLE(surfaceBright),
    KELVRA_ROLE(surfaceContainerLowest),
    KELVRA_ROLE(surfaceContainerLow),
    KELVRA_ROLE(surfaceContainer),
    KELVRA_ROLE(surfaceContainerHigh),
    KELVRA_ROLE(surfaceContainerHighest),
    KELVRA_ROLE(surfaceVariant),
    KELVRA_ROLE(onSurfaceVariant),
    KELVRA_ROLE(inverseSurface),
    KELVRA_ROLE(onInverseSurface),
    KELVRA_ROLE(outline),
    KELVRA_ROLE(outlineVariant),
    KELVRA_ROLE(shadow),
    KELVRA_ROLE(scrim),
    KELVRA_ROLE(surfaceTint),
};
#undef KELVRA_ROLE

SchemeColors SchemeColors::lerp(const SchemeColors &a, const SchemeColors &b, double t)
{
    SchemeColors result;
    for (const SchemeRole &role : schemeRoles)
        result.*role.member = lerpArgb(a.*role.member, b.*role.member, t);
    return result;
}

namespace {

// The enumerator values are indexes into the palettes array of tonalSpotScheme, so this order and
// that array's order must stay the same.
enum class Palette { primary, secondary, tertiary, neutral, neutralVariant, error };

// One role's source: the member it fills, the palette it draws from, and the tone taken in the
// light and in the dark scheme.
struct RoleTone {
    QRgb SchemeColors::*member;
    Palette palette;
    double light;
    double dark;
};

// Tones of the standard-contrast scheme. Contrast depends on tone alone, and each foreground here
// already meets its target against its background (4.5:1 for text on its container, 7:1 for text on
// surfaces at standard contrast), so no role needs adjusting; the tests check those ratios.
constexpr std::array<RoleTone, 35> toneTable = {{
    {&SchemeColors::primary, Palette::primary, 40, 80},
    {&SchemeColors::onPrimary, Palette::primary, 100, 20},
    {&SchemeColors::primaryContainer, Palette::primary, 90, 30},
    {&SchemeColors::onPrimaryContainer, Palette::primary, 10, 90},
    {&SchemeColors::inversePrimary, Palette::primary, 80, 40},
    {&SchemeColors::secondary, Palette::secondary, 40, 80},
    {&SchemeColors::onSecondary, Palette::secondary, 100, 20},
    {&SchemeColors::secondaryContainer, Palette::secondary, 90, 30},
    {&SchemeColors::onSecondaryContainer, Palette::secondary, 10, 90},
    {&SchemeColors::tertiary, Palette::tertiary, 40, 80},
    {&SchemeColors::onTertiary, Palette::tertiary, 100, 20},
    {&SchemeColors::tertiaryContainer, Palette::tertiary, 90, 30},
    {&SchemeColors::onTertiaryContainer, Palette::tertiary, 10, 90},
    {&SchemeColors::error, Palette::error, 40, 80},
    {&SchemeColors::onError, Palette::error, 100, 20},
    {&SchemeColors::errorContainer, Palette::error, 90, 30},
    {&SchemeColors::onErrorContainer, Palette::error, 10, 90},
    {&SchemeColors::surface, Palette::neutral, 98, 6},
    {&SchemeColors::onSurface, Palette::neutral, 10, 90},
    {&SchemeColors::surfaceDim, Palette::neutral, 87, 6},
    {&SchemeColors::surfaceBright, Palette::neutral, 98, 24},
    {&SchemeColors::surfaceContainerLowest, Palette::neutral, 100, 4},
    {&SchemeColors::surfaceContainerLow, Palette::neutral, 96, 10},
    {&SchemeColors::surfaceContainer, Palette::neutral, 94, 12},
    {&SchemeColors::surfaceContainerHigh, Palette::neutral, 92, 17},
    {&SchemeColors::surfaceContainerHighest, Palette::neutral, 90, 22},
    {&SchemeColors::surfaceVariant, Palette::neutralVariant, 90, 30},
    {&SchemeColors::onSurfaceVariant, Palette::neutralVariant, 30, 80},
    {&SchemeColors::inverseSurface, Palette::neutral, 20, 90},
    {&SchemeColors::onInverseSurface, Palette::neutral, 95, 20},
    {&SchemeColors::outline, Palette::neutralVariant, 50, 60},
    {&SchemeColors::outlineVariant, Palette::neutralVariant, 80, 30},
    {&SchemeColors::shadow, Palette::neutral, 0, 0},
    {&SchemeColors::scrim, Palette::neutral, 0, 0},
    {&SchemeColors::surfaceTint, Palette::primary, 40, 80},
}};

} // namespace

SchemeColors tonalSpotScheme(QRgb seed, bool dark)
{
    // Only the seed's hue is used; its chroma and tone do not reach the palettes, which take fixed
    // chromas.
    const Hct source = Hct::fromArgb(seed);
    // In Palette order: primary, secondary, tertiary, neutral, neutral variant, error. Tertiary
    // turns the hue by 60 and wraps, so a seed hue of 330 gives 30. The error palette ignores the
    // seed.
    const TonalPalette palettes[] = {
        {source.hue, 36.0}, {source.hue, 16.0}, {sanitizeDegrees(source.hue + 60.0), 24.0},
        {source.hue, 6.0},  {source.hue, 8.0},  {25.0, 84.0},
    };
    SchemeColors scheme;
    for (const RoleTone &entry : toneTable)
        scheme.*entry.member =
            palettes[static_cast<int>(entry.palette)].tone(dark ? entry.dark : entry.light);
    // A role without a toneTable entry would keep its default of 0.
    return scheme;
}

} // namespace material
