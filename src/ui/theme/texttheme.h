#pragma once

#include <QFont>
#include <QString>

#include <array>

// One style of the type scale; the family is applied when the font is made, so that the fallback
// font can stand in when Inter is missing.
struct TextStyle {
    int pixelSize = 14;
    QFont::Weight weight = QFont::Normal;
    qreal letterSpacing = 0; // logical pixels

    bool operator==(const TextStyle &) const = default;
    [[nodiscard]] QFont font(const QString &family) const;
};

// The Material 3 type scale (the toolkit's default 2021 text styles).
struct TextTheme {
    TextStyle displayLarge;
    TextStyle displayMedium;
    TextStyle displaySmall;
    TextStyle headlineLarge;
    TextStyle headlineMedium;
    TextStyle headlineSmall;
    TextStyle titleLarge;
    TextStyle titleMedium;
    TextStyle titleSmall;
    TextStyle labelLarge;
    TextStyle labelMedium;
    TextStyle labelSmall;
    TextStyle bodyLarge;
    TextStyle bodyMedium;
    TextStyle bodySmall;

    bool operator==(const TextTheme &) const = default;
    static const TextTheme &material2021();
};
