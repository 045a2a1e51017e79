#include "common/datafolder.h"

#include <QDir>

QString dataFolderPath()
{
    // An empty HOME counts as unset: it would otherwise put the folder at the filesystem root.
    const QString home = qEnvironmentVariable("HOME");
    const QString base = home.isEmpty() ? QStringLiteral(".") : home;
    return QDir::cleanPath(base + QStringLiteral("/.config/kelvra-workspaces"));
}
