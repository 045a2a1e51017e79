/*
 * Reads the saved theme mode once at construction and cycles it on request, saving each new mode
 * by name.
 */
#include "state/thememodenotifier.h"

#include "common/detach.h"
#include "common/logging.h"
#include "settings/sessionmanager.h"

ThemeModeNotifier::ThemeModeNotifier(SessionManager *settings, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
{
    const QString saved = settings->themeMode();
    // Any other saved string leaves the default System.
    if (saved == name(Mode::Light))
        m_mode = Mode::Light;
    else if (saved == name(Mode::Dark))
        m_mode = Mode::Dark;
}

QString ThemeModeNotifier::name(Mode mode)
{
    switch (mode) {
    case Mode::Light:
        return QStringLiteral("light");
    case Mode::Dark:
        return QStringLiteral("dark");
    case Mode::System:
        break;
    }
    return QStringLiteral("system");
}

void ThemeModeNotifier::cycle()
{
    m_mode = m_mode == Mode::System ? Mode::Light : m_mode == Mode::Light ? Mode::Dark : Mode::System;
    // The settings pointer is guarded, so after the SessionManager is destroyed the save is
    // skipped while the mode still changes.
    if (m_settings)
        detach(m_settings->saveThemeMode(name(m_mode)), "Saving the theme mode", lcApp);
    Q_EMIT changed();
}
