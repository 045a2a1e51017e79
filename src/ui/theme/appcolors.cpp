/*
 * Names each extra colour role and gives the light and dark sets, each built once on first call
 * and then returned by reference. appColorRoles pairs each field's name with a pointer to it,
 * which lets lerp blend every field in one loop. The static_assert beside its declaration fails
 * the build when a field is added without an entry.
 */
#include "ui/theme/appcolors.h"

#include "ui/theme/colorutils.h"

// Stringizes the argument, so KELVRA_ROLE(textMuted) becomes {"textMuted", &AppColors::textMuted}.
#define KELVRA_ROLE(name)                                                                                    \
    AppColorRole                                                                                             \
    {                                                                                                        \
#name, &AppColors::name                                                                              \
    }
const std::array<AppColorRole, 11> appColorRoles = {
    KELVRA_ROLE(textSecondary),     KELVRA_ROLE(textMuted),       KELVRA_ROLE(iconFaint),
    KELVRA_ROLE(folderIcon),        KELVRA_ROLE(previewText),     KELVRA_ROLE(selectedBackground),
    KELVRA_ROLE(hoverBackground),   KELVRA_ROLE(statusConnected), KELVRA_ROLE(statusDisconnected),
    KELVRA_ROLE(sidebarBackground), KELVRA_ROLE(overlayBarrier),
};
#undef KELVRA_ROLE

const AppColors &AppColors::light()
{
    // Values are 0xAARRGGBB; those with a top byte below FF, such as selectedBackground and
    // overlayBarrier, are translucent.
    static const AppColors colors{
        .textSecondary = 0xFF757575,
        .textMuted = 0xFF9E9E9E,
        .iconFaint = 0xFFBDBDBD,
        .folderIcon = 0xFF616161,
        .previewText = 0xFF9E9E9E,
        .selectedBackground = 0x1F4285F4,
        .hoverBackground = 0x0D000000,
        .statusConnected = 0xFF4CAF50,
        .statusDisconnected = 0xB3F44336,
        .sidebarBackground = 0xFFF3F3F3,
        .overlayBarrier = 0x8A000000,
    };
    return colors;
}

const AppColors &AppColors::dark()
{
    static const AppColors colors{
        .textSecondary = 0xFF7A8394,
        .textMuted = 0xFF6B7385,
        .iconFaint = 0xFF4A5264,
        .folderIcon = 0xFF8A92A4,
        .previewText = 0xFF6B7385,
        .selectedBackground = 0x1F5B9CF4,
        .hoverBackground = 0x0DFFFFFF,
        .statusConnected = 0xFF4CAF50,
        .statusDisconnected = 0xB3F44336,
        .sidebarBackground = 0xFF181B21,
        .overlayBarrier = 0xAA000000,
    };
    return colors;
}

AppColors AppColors::lerp(const AppColors &a, const AppColors &b, double t)
{
    AppColors result;
    for (const AppColorRole &role : appColorRoles)
        result.*role.member = material::lerpArgb(a.*role.member, b.*role.member, t);
    return result;
}
