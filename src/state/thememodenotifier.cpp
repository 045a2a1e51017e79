#include "state/thememodenotifier.h"

#include "common/detach.h"
#include "common/logging.h"
#include "settings/sessionmanager.h"

ThemeModeNotifier::ThemeModeNotifier(SessionManager *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    const QString saved = settings->themeMode();
    if (saved == name(Mode::light))
        m_mode = Mode::light;
    else if (saved == name(Mode::dark))
        m_mode = Mode::dark;
}

QString ThemeModeNotifier::name(Mode mode)
{
    switch (mode) {
    case Mode::light:
        return QStringLiteral("light");
    case Mode::dark:
        return QStringLiteral("dark");
    case Mode::system:
        break;
    }
    return QStringLiteral("system");
}

void ThemeModeNotifier::cycle()
{
    m_mode = m_mode == Mode::system ? Mode::light : m_mode == Mode::light ? Mode::dark : Mode::system;
    if (m_settings)
        detach(m_settings->saveThemeMode(name(m_mode)), "Saving the theme mode", lcApp);
    Q_EMIT changed();
}
