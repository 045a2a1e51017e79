#include "common/datafolder.h"

#include <QDir>

QString dataFolderPath()
{
    const QByteArray home = qgetenv("HOME");
    const QString base =
        qEnvironmentVariableIsSet("HOME") ? QString::fromLocal8Bit(home) : QStringLiteral(".");
    return QDir::cleanPath(base + QStringLiteral("/.config/kelvra-workspaces"));
}
