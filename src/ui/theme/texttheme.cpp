/*
 * Makes QFonts from the fixed type-scale table. Each entry holds a pixel size, weight and letter
 * spacing, and the caller supplies the family.
 */
#include "ui/theme/texttheme.h"

QFont TextStyle::font(const QString &family) const
{
    QFont f(family);
    f.setPixelSize(pixelSize);
    f.setWeight(weight);
    // AbsoluteSpacing adds letterSpacing in pixels between characters, instead of a percentage.
    f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

const TextTheme &TextTheme::material2021()
{
    // Built on first use and shared by reference from then on.
    static const TextTheme theme{
        .displayLarge = {57, QFont::Normal, -0.25},
        .displayMedium = {45, QFont::Normal, 0},
        .displaySmall = {36, QFont::Normal, 0},
        .headlineLarge = {32, QFont::Normal, 0},
        .headlineMedium = {28, QFont::Normal, 0},
        .headlineSmall = {24, QFont::Normal, 0},
        .titleLarge = {22, QFont::Normal, 0},
        .titleMedium = {16, QFont::Medium, 0.15},
        .titleSmall = {14, QFont::Medium, 0.1},
        .labelLarge = {14, QFont::Medium, 0.1},
        .labelMedium = {12, QFont::Medium, 0.5},
        .labelSmall = {11, QFont::Medium, 0.5},
        .bodyLarge = {16, QFont::Normal, 0.5},
        .bodyMedium = {14, QFont::Normal, 0.25},
        .bodySmall = {12, QFont::Normal, 0.4},
    };
    return theme;
}
