/*
 * Declares the QML-facing Theme, whose colour getters all read m_current. Every colour property
 * shares one colorsChanged signal and every font property shares fontsChanged, so QML re-reads
 * them as a group. ThemeSingleton hands QML the instance created at start-up, through
 * Theme::instance().
 */
#pragma once

#include "state/thememodenotifier.h"
#include "ui/theme/appfonts.h"
#include "ui/theme/apptheme.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QPointer>
#include <QVariantAnimation>
#include <QtQml/qqml.h>

#include <chrono>

// Forward declarations suffice because these types appear only as pointers here.
class QJSEngine;
class QQmlEngine;
class SystemColorScheme;

// The current theme for QML: every colour role of the light or dark theme, the type scale and the
// icon font. A change of mode, or of the system's preference while the mode is System, fades all
// colours from the old theme to the new one.
//
// Start-up creates one and hands it to setInstance(); QML reaches it as the singleton Theme.
class Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(ThemeModeNotifier::Mode mode READ mode WRITE setMode NOTIFY modeChanged)
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)
    Q_PROPERTY(bool systemDark READ systemDark NOTIFY systemDarkChanged)
    Q_PROPERTY(QString fontFamily READ fontFamily NOTIFY fontsChanged)
    Q_PROPERTY(QString monoFamily READ monoFamily NOTIFY fontsChanged)
    Q_PROPERTY(QString iconFamily READ iconFamily NOTIFY fontsChanged)
    Q_PROPERTY(bool iconsAvailable READ iconsAvailable NOTIFY fontsChanged)
    // Material colour roles of the current scheme.
    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor error READ error NOTIFY colorsChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY colorsChanged)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceDim READ surfaceDim NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceBright READ surfaceBright NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor onInverseSurface READ onInverseSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY colorsChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY colorsChanged)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint NOTIFY colorsChanged)
    // Theme colours beside the scheme.
    Q_PROPERTY(QColor windowBackground READ windowBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor dividerColor READ dividerColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor cardColor READ cardColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor dialogBackground READ dialogBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor popupMenuBackground READ popupMenuBackground NOTIFY colorsChanged)
    // AppColors.
    Q_PROPERTY(QColor textSecondary READ textSecondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor textMuted READ textMuted NOTIFY colorsChanged)
    Q_PROPERTY(QColor iconFaint READ iconFaint NOTIFY colorsChanged)
    Q_PROPERTY(QColor folderIcon READ folderIcon NOTIFY colorsChanged)
    Q_PROPERTY(QColor previewText READ previewText NOTIFY colorsChanged)
    Q_PROPERTY(QColor selectedBackground READ selectedBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor hoverBackground READ hoverBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor statusConnected READ statusConnected NOTIFY colorsChanged)
    Q_PROPERTY(QColor statusDisconnected READ statusDisconnected NOTIFY colorsChanged)
    Q_PROPERTY(QColor sidebarBackground READ sidebarBackground NOTIFY colorsChanged)
    Q_PROPERTY(QColor overlayBarrier READ overlayBarrier NOTIFY colorsChanged)
    // The type scale, in Inter.
    Q_PROPERTY(QFont displayLarge READ displayLarge NOTIFY fontsChanged)
    Q_PROPERTY(QFont displayMedium READ displayMedium NOTIFY fontsChanged)
    Q_PROPERTY(QFont displaySmall READ displaySmall NOTIFY fontsChanged)
    Q_PROPERTY(QFont headlineLarge READ headlineLarge NOTIFY fontsChanged)
    Q_PROPERTY(QFont headlineMedium READ headlineMedium NOTIFY fontsChanged)
    Q_PROPERTY(QFont headlineSmall READ headlineSmall NOTIFY fontsChanged)
    Q_PROPERTY(QFont titleLarge READ titleLarge NOTIFY fontsChanged)
    Q_PROPERTY(QFont titleMedium READ titleMedium NOTIFY fontsChanged)
    Q_PROPERTY(QFont titleSmall READ titleSmall NOTIFY fontsChanged)
    Q_PROPERTY(QFont labelLarge READ labelLarge NOTIFY fontsChanged)
    Q_PROPERTY(QFont labelMedium READ labelMedium NOTIFY fontsChanged)
    Q_PROPERTY(QFont labelSmall READ labelSmall NOTIFY fontsChanged)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge NOTIFY fontsChanged)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium NOTIFY fontsChanged)
    Q_PROPERTY(QFont bodySmall READ bodySmall NOTIFY fontsChanged)

public:
    using Mode = ThemeModeNotifier::Mode;

    // The fade length the constructor installs. setTransitionDuration replaces it.
    static constexpr std::chrono::milliseconds defaultTransition{200};

    // Always starts on the light colours with dark false, whatever the mode. The first
    // updateTarget that chooses dark fades from light.
    explicit Theme(QObject *parent = nullptr);
    ~Theme() override;

    // Does not take ownership. The destructor clears the pointer only if it still names that
    // object.
    static void setInstance(Theme *theme);
    // Null until setInstance is called. ThemeSingleton::create then falls back to a new light
    // Theme.
    static Theme *instance() { return s_instance; }

    [[nodiscard]] Mode mode() const { return m_mode; }
    // Does nothing when the mode is unchanged. Otherwise it emits modeChanged and may start a
    // fade.
    void setMode(Mode mode);
    // The operating system's preference, used while the mode is System.
    [[nodiscard]] bool systemDark() const { return m_systemDark; }
    // Does nothing when the value is unchanged. Changes the shown theme only while the mode is
    // System.
    void setSystemDark(bool dark);
    // Keeps systemDark in step with the desktop's setting from now on.
    void followSystem(SystemColorScheme *system);
    // Whether the dark theme is the one shown (or being faded to).
    [[nodiscard]] bool dark() const { return m_dark; }

    // All four font properties and every text-style getter read the stored family names.
    void setFonts(const AppFonts &fonts);
    [[nodiscard]] QString fontFamily() const { return m_fonts.textFamily; }
    [[nodiscard]] QString monoFamily() const { return m_fonts.monoFamily; }
    [[nodiscard]] QString iconFamily() const { return m_fonts.iconFamily; }
    // Derived from the icon family, so an empty family name means no icons.
    [[nodiscard]] bool iconsAvailable() const { return !m_fonts.iconFamily.isEmpty(); }

    // Zero switches at once.
    void setTransitionDuration(std::chrono::milliseconds duration);
    // Stays false throughout when the duration is zero, since the switch then happens inside
    // updateTarget.
    [[nodiscard]] bool isTransitionRunning() const;
    // The colours shown at this moment, part way through a fade or not.
    [[nodiscard]] const ThemeColors &colors() const { return m_current; }

    // moc needs every property spelled out above; the getters behind them all look alike.
    // clang-format off
#define KELVRA_SCHEME_COLOR(name) QColor name() const { return QColor::fromRgba(m_current.colorScheme.name); }
// Reads the top-level fields of ThemeColors, while the next macro reads its appColors member.
#define KELVRA_THEME_COLOR(name) QColor name() const { return QColor::fromRgba(m_current.name); }
#define KELVRA_APP_COLOR(name) QColor name() const { return QColor::fromRgba(m_current.appColors.name); }
// Always the light theme's type scale in the current text family, so dark mode never changes
// fonts. Each read builds a new QFont.
#define KELVRA_TEXT_STYLE(name) QFont name() const { return AppTheme::light().textTheme.name.font(m_fonts.textFamily); }
    // clang-format on
    KELVRA_SCHEME_COLOR(primary)
    KELVRA_SCHEME_COLOR(onPrimary)
    KELVRA_SCHEME_COLOR(primaryContainer)
    KELVRA_SCHEME_COLOR(onPrimaryContainer)
    KELVRA_SCHEME_COLOR(inversePrimary)
    KELVRA_SCHEME_COLOR(secondary)
    KELVRA_SCHEME_COLOR(onSecondary)
    KELVRA_SCHEME_COLOR(secondaryContainer)
    KELVRA_SCHEME_COLOR(onSecondaryContainer)
    KELVRA_SCHEME_COLOR(tertiary)
    KELVRA_SCHEME_COLOR(onTertiary)
    KELVRA_SCHEME_COLOR(tertiaryContainer)
    KELVRA_SCHEME_COLOR(onTertiaryContainer)
    KELVRA_SCHEME_COLOR(error)
    KELVRA_SCHEME_COLOR(onError)
    KELVRA_SCHEME_COLOR(errorContainer)
    KELVRA_SCHEME_COLOR(onErrorContainer)
    KELVRA_SCHEME_COLOR(surface)
    KELVRA_SCHEME_COLOR(onSurface)
    KELVRA_SCHEME_COLOR(surfaceDim)
    KELVRA_SCHEME_COLOR(surfaceBright)
    KELVRA_SCHEME_COLOR(surfaceContainerLowest)
    KELVRA_SCHEME_COLOR(surfaceContainerLow)
    KELVRA_SCHEME_COLOR(surfaceContainer)
    KELVRA_SCHEME_COLOR(surfaceContainerHigh)
    KELVRA_SCHEME_COLOR(surfaceContainerHighest)
    KELVRA_SCHEME_COLOR(surfaceVariant)
    KELVRA_SCHEME_COLOR(onSurfaceVariant)
    KELVRA_SCHEME_COLOR(inverseSurface)
    KELVRA_SCHEME_COLOR(onInverseSurface)
    KELVRA_SCHEME_COLOR(outline)
    KELVRA_SCHEME_COLOR(outlineVariant)
    KELVRA_SCHEME_COLOR(shadow)
    KELVRA_SCHEME_COLOR(scrim)
    KELVRA_SCHEME_COLOR(surfaceTint)
    KELVRA_THEME_COLOR(windowBackground)
    KELVRA_THEME_COLOR(dividerColor)
    KELVRA_THEME_COLOR(cardColor)
    KELVRA_THEME_COLOR(dialogBackground)
    KELVRA_THEME_COLOR(popupMenuBackground)
    KELVRA_APP_COLOR(textSecondary)
    KELVRA_APP_COLOR(textMuted)
    KELVRA_APP_COLOR(iconFaint)
    KELVRA_APP_COLOR(folderIcon)
    KELVRA_APP_COLOR(previewText)
    KELVRA_APP_COLOR(selectedBackground)
    KELVRA_APP_COLOR(hoverBackground)
    KELVRA_APP_COLOR(statusConnected)
    KELVRA_APP_COLOR(statusDisconnected)
    KELVRA_APP_COLOR(sidebarBackground)
    KELVRA_APP_COLOR(overlayBarrier)
    KELVRA_TEXT_STYLE(displayLarge)
    KELVRA_TEXT_STYLE(displayMedium)
    KELVRA_TEXT_STYLE(displaySmall)
    KELVRA_TEXT_STYLE(headlineLarge)
    KELVRA_TEXT_STYLE(headlineMedium)
    KELVRA_TEXT_STYLE(headlineSmall)
    KELVRA_TEXT_STYLE(titleLarge)
    KELVRA_TEXT_STYLE(titleMedium)
    KELVRA_TEXT_STYLE(titleSmall)
    KELVRA_TEXT_STYLE(labelLarge)
    KELVRA_TEXT_STYLE(labelMedium)
    KELVRA_TEXT_STYLE(labelSmall)
    KELVRA_TEXT_STYLE(bodyLarge)
    KELVRA_TEXT_STYLE(bodyMedium)
    KELVRA_TEXT_STYLE(bodySmall)
#undef KELVRA_SCHEME_COLOR
#undef KELVRA_THEME_COLOR
#undef KELVRA_APP_COLOR
#undef KELVRA_TEXT_STYLE

Q_SIGNALS:
    // Like the other change signals, emitted only when the value actually changes, except
    // fontsChanged.
    void modeChanged();
    // Emitted as soon as the target flips, before any colour has moved.
    void darkChanged();
    void systemDarkChanged();
    // Emitted once per animation step that changes the blended colours, covering every colour
    // property together.
    void colorsChanged();
    void fontsChanged();
    // A fade has reached the new theme's colours.
    void transitionFinished();

private:
    // Recomputes the target from m_mode and m_systemDark. It is the one place that restarts
    // m_fade.
    void updateTarget();
    // t runs from 0 to 1, and t >= 1 reports m_to exactly.
    void showProgress(double t);

    static Theme *s_instance;

    // Starts in System, so a followed desktop preference takes effect with no mode set.
    Mode m_mode = Mode::System;
    // False until setSystemDark or followSystem supplies a value.
    bool m_systemDark = false;
    // The target choice, which can differ from the colours on screen during a fade.
    bool m_dark = false;
    AppFonts m_fonts;
    // Snapshot of m_current taken when the last fade began.
    ThemeColors m_from;
    ThemeColors m_to;
    // Read by every colour getter and by colors().
    ThemeColors m_current;
    QVariantAnimation m_fade;
    // QPointer turns null if the followed object is destroyed, so followSystem never disconnects a
    // dead object.
    QPointer<SystemColorScheme> m_system;
};

// Registers the Theme made at start-up as the QML singleton Theme. A foreign wrapper, because QML
// would construct a fresh instance of a default-constructible class instead of asking create().
struct ThemeSingleton {
    // Only a gadget, since it exists to carry the registration macros and the create() factory.
    Q_GADGET
    QML_FOREIGN(Theme)
    QML_SINGLETON
    QML_NAMED_ELEMENT(Theme)

public:
    // Ignores both engines and always returns the same object while an instance is set.
    static Theme *create(QQmlEngine *qmlEngine, QJSEngine *jsEngine);
};
