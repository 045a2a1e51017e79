/*
 * Serves the portal Settings interface on a D-Bus connection from one stored color-scheme value.
 * Read answers from that value, and setColorScheme both updates it and emits SettingChanged.
 */
#include "support/fakeportal/fakeportal.h"

#include <QDBusMetaType>

namespace {

const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

} // namespace

FakePortal::FakePortal(uint colorScheme, QObject *parent)
    : QObject(parent)
    , m_colorScheme(colorScheme)
{}

bool FakePortal::registerOn(QDBusConnection bus)
{
    return bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop")) &&
           bus.registerObject(QStringLiteral("/org/freedesktop/portal/desktop"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals);
}

void FakePortal::setColorScheme(uint colorScheme)
{
    m_colorScheme = colorScheme;
    // Also undoes removeColorScheme.
    m_hasColorScheme = true;
    announce(appearance, colorSchemeKey, colorScheme);
}

void FakePortal::announce(const QString &settingNamespace, const QString &key, uint value)
{
    // Changes no stored state, so a test can announce a value that Read will not return.
    Q_EMIT SettingChanged(settingNamespace, key, QDBusVariant(QVariant(value)));
}

QDBusVariant FakePortal::Read(const QString &settingNamespace, const QString &key)
{
    if (!m_hasColorScheme || settingNamespace != appearance || key != colorSchemeKey) {
        // Through QDBusContext the caller receives this error, and the empty variant returned
        // below is not sent.
        sendErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                       QStringLiteral("Requested setting not found"));
        return {};
    }
    return QDBusVariant(QVariant::fromValue(QDBusVariant(QVariant(m_colorScheme))));
}
