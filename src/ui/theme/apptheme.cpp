/*
 * Builds the two fixed themes and blends between them. Each theme is assembled once, on first
 * call, by an immediately invoked lambda, and handed out by reference. Its scheme comes from the
 * seed through tonalSpotScheme, and the remaining colours are set directly. ThemeColors::lerp
 * fades all of a theme's colours together, passing the scheme and the app colours to their own
 * role-driven lerps.
 */
#include "ui/theme/apptheme.h"

#include "ui/theme/colorutils.h"

using material::lerpArgb;

ThemeColors ThemeColors::lerp(const ThemeColors &a, const ThemeColors &b, double t)
{
    ThemeColors result;
    // Unlike the two nested lerps, this function names its fields, so a field added to ThemeColors
    // needs its own line here or it stays at its default during a fade.
    result.colorScheme = material::SchemeColors::lerp(a.colorScheme, b.colorScheme, t);
    result.windowBackground = lerpArgb(a.windowBackground, b.windowBackground, t);
    result.dividerColor = lerpArgb(a.dividerColor, b.dividerColor, t);
    result.cardColor = lerpArgb(a.cardColor, b.cardColor, t);
    result.dialogBackground = lerpArgb(a.dialogBackground, b.dialogBackground, t);
    result.popupMenuBackground = lerpArgb(a.popupMenuBackground, b.popupMenuBackground, t);
    result.appColors = AppColors::lerp(a.appColors, b.appColors, t);
    return result;
}

const AppTheme &AppTheme::light()
{
    static const AppTheme theme = [] {
        AppTheme t;
        t.brightness = Brightness::light;
        t.seedColor = 0xFF4285F4;
        t.colors.colorScheme = material::tonalSpotScheme(t.seedColor, false);
        t.colors.windowBackground = 0xFFF5F5F5;
        t.colors.dividerColor = 0xFFE0E0E0;
        t.colors.cardColor = 0xFFFFFFFF;
        t.colors.dialogBackground = 0xFFF5F5F5;
        t.colors.popupMenuBackground = 0xFFF5F5F5;
        t.colors.appColors = AppColors::light();
        t.fontFamily = QStringLiteral("Inter");
        t.textTheme = TextTheme::material2021();
        return t;
    }();
    return theme;
}

const AppTheme &AppTheme::dark()
{
    static const AppTheme theme = [] {
        AppTheme t;
        t.brightness = Brightness::dark;
        t.seedColor = 0xFF5B9CF4;
        t.colors.colorScheme = material::tonalSpotScheme(t.seedColor, true);
        // Only the surface itself is replaced; the containers keep their generated tones.
        t.colors.colorScheme.surface = 0xFF1A1D24;
        t.colors.windowBackground = 0xFF1E2128;
        t.colors.dividerColor = 0xFF2D3340;
        t.colors.cardColor = 0xFF242830;
        t.colors.dialogBackground = 0xFF1E2536;
        // The dark theme keeps the toolkit's own menu colour, which Material 3 takes from the
        // surface container role.
        t.colors.popupMenuBackground = t.colors.colorScheme.surfaceContainer;
        t.colors.appColors = AppColors::dark();
        t.fontFamily = QStringLiteral("Inter");
        t.textTheme = TextTheme::material2021();
        return t;
    }();
    return theme;
}
