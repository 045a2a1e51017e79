#pragma once

#include <QString>

// The font families the interface draws with, settled once at start-up.
struct AppFonts {
    QString textFamily = QStringLiteral("Inter");          // or the default sans font when Inter is missing
    QString monoFamily;                                    // the system's fixed-pitch font
    QString iconFamily = QStringLiteral("Material Icons"); // empty when the icon font is missing
};

// Makes Inter and the Material Icons font available, from the system's fonts or from the usual
// Debian font folders and a fonts/ folder beside the executable, and reports what is usable.
// Needs a QGuiApplication.
AppFonts loadAppFonts();
