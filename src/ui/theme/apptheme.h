#pragma once

#include "ui/theme/appcolors.h"
#include "ui/theme/colorscheme.h"
#include "ui/theme/texttheme.h"

#include <QString>

enum class Brightness { light, dark };

// Every colour that belongs to a theme, so that a theme change can fade all of them together.
struct ThemeColors {
    material::SchemeColors colorScheme;
    QRgb windowBackground = 0;
    QRgb dividerColor = 0;
    QRgb cardColor = 0; // also the background of drag images
    QRgb dialogBackground = 0;
    QRgb popupMenuBackground = 0;
    AppColors appColors;

    bool operator==(const ThemeColors &) const = default;
    static ThemeColors lerp(const ThemeColors &a, const ThemeColors &b, double t);
};

// The two constant themes of the application.
struct AppTheme {
    Brightness brightness = Brightness::light;
    QRgb seedColor = 0;
    ThemeColors colors;
    QString fontFamily;
    TextTheme textTheme;

    static const AppTheme &light();
    static const AppTheme &dark();
};
