/*
 * Drives the theme's colour fade from three colour sets. m_from holds the colours on screen when a
 * fade starts, m_to the target theme's colours, and m_current what the getters report.
 * updateTarget works out light or dark from the mode and the system preference, and restarts
 * m_fade from the current colours when the choice flips. Each animation step passes through
 * showProgress, which blends the two sets and emits colorsChanged only when the result differs.
 */
#include "ui/theme/theme.h"

#include "common/logging.h"
#include "ui/theme/systemcolorscheme.h"

#include <QJSEngine>

// Not owned here: set by start-up and cleared by the instance's own destructor.
Theme *Theme::s_instance = nullptr;

Theme::Theme(QObject *parent)
    : QObject(parent)
    , m_from(AppTheme::light().colors)
    , m_to(m_from)
    , m_current(m_from)
{
    m_fade.setStartValue(0.0);
    m_fade.setEndValue(1.0);
    m_fade.setDuration(static_cast<int>(defaultTransition.count()));
    // QVariantAnimation also reports a value when its duration changes while idle; only a running
    // fade may move the colours.
    connect(&m_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        if (m_fade.state() == QAbstractAnimation::Running)
            showProgress(value.toDouble());
    });
    connect(&m_fade, &QVariantAnimation::finished, this, [this] {
        // Landing on m_to itself, rather than on a blend at t = 1, makes the final colours exactly
        // the target theme's.
        showProgress(1.0);
        Q_EMIT transitionFinished();
    });
}

Theme::~Theme()
{
    if (s_instance == this)
        s_instance = nullptr;
}

void Theme::setInstance(Theme *theme)
{
    s_instance = theme;
}

Theme *ThemeSingleton::create(QQmlEngine *, QJSEngine *)
{
    if (Theme *theme = Theme::instance()) {
        // CppOwnership stops the QML engine from deleting the shared instance when the engine goes
        // away.
        QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
        return theme;
    }
    // Only a QML test that skipped start-up gets here; the engine owns this one.
    qCWarning(lcUi) << "Theme requested before start-up provided one; using the light default";
    return new Theme;
}

void Theme::setMode(Mode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    Q_EMIT modeChanged();
    updateTarget();
}

void Theme::setSystemDark(bool dark)
{
    if (dark == m_systemDark)
        return;
    m_systemDark = dark;
    Q_EMIT systemDarkChanged();
    updateTarget();
}

void Theme::followSystem(SystemColorScheme *system)
{
    // Drops every connection from the previous source to this object, so two sources never drive
    // systemDark at once.
    if (m_system)
        disconnect(m_system, nullptr, this, nullptr);
    m_system = system;
    if (!system)
        return;
    connect(system, &SystemColorScheme::darkChanged, this, [this, system] { setSystemDark(system->dark()); });
    // Takes the current value at once, instead of waiting for the next change.
    setSystemDark(system->dark());
}

void Theme::setFonts(const AppFonts &fonts)
{
    m_fonts = fonts;
    // Emitted on every call, even when the fonts are unchanged.
    Q_EMIT fontsChanged();
}

void Theme::setTransitionDuration(std::chrono::milliseconds duration)
{
    m_fade.setDuration(static_cast<int>(duration.count()));
}

bool Theme::isTransitionRunning() const
{
    return m_fade.state() == QAbstractAnimation::Running;
}

void Theme::updateTarget()
{
    // Mode Light ignores the system preference, and Dark forces dark.
    const bool dark = m_mode == Mode::Dark || (m_mode == Mode::System && m_systemDark);
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();

    // A change during a fade starts the next one from the colours on screen, so nothing jumps.
    m_fade.stop();
    m_from = m_current;
    m_to = (dark ? AppTheme::dark() : AppTheme::light()).colors;
    // A zero or negative duration switches at once and still reports the finish.
    if (m_fade.duration() <= 0) {
        showProgress(1.0);
        Q_EMIT transitionFinished();
        return;
    }
    m_fade.start();
}

void Theme::showProgress(double t)
{
    const ThemeColors next = t >= 1.0 ? m_to : ThemeColors::lerp(m_from, m_to, t);
    // Suppresses colorsChanged for steps where the blend has not moved.
    if (next == m_current)
        return;
    m_current = next;
    Q_EMIT colorsChanged();
}
