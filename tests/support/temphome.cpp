/*
 * Swaps HOME for a fresh temporary folder while alive, then restores or unsets it, and derives the
 * data folder from it.
 */
#include "support/temphome.h"

TempHome::TempHome()
    : m_oldHome(qgetenv("HOME"))
    , m_hadHome(qEnvironmentVariableIsSet("HOME"))
{
    qputenv("HOME", m_dir.path().toLocal8Bit());
}

TempHome::~TempHome()
{
    if (m_hadHome)
        qputenv("HOME", m_oldHome);
    else
        qunsetenv("HOME");
}

QString TempHome::dataFolder() const
{
    return m_dir.path() + QStringLiteral("/.config/kelvra-workspaces");
}
