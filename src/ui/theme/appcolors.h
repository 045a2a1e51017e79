#pragma once

#include <QRgb>

#include <array>

// The extra colour roles every panel reads from the current theme, beside the Material scheme.
struct AppColors {
    QRgb textSecondary = 0;
    QRgb textMuted = 0;
    QRgb iconFaint = 0;
    QRgb folderIcon = 0;
    QRgb previewText = 0;
    QRgb selectedBackground = 0;
    QRgb hoverBackground = 0;
    QRgb statusConnected = 0;
    QRgb statusDisconnected = 0;
    QRgb sidebarBackground = 0;
    QRgb overlayBarrier = 0;

    bool operator==(const AppColors &) const = default;

    static const AppColors &light();
    static const AppColors &dark();
    // Channel by channel from a (t = 0) to b (t = 1); drives the fade of a theme change.
    static AppColors lerp(const AppColors &a, const AppColors &b, double t);
};

struct AppColorRole {
    const char *name;
    QRgb AppColors::*member;
};

// Every field with its name, in declaration order.
extern const std::array<AppColorRole, 11> appColorRoles;
static_assert(sizeof(AppColors) == std::tuple_size_v<decltype(appColorRoles)> * sizeof(QRgb),
              "every field of AppColors needs an entry in appColorRoles");
