/*
 * Keeps one flag, dark, in step with the portal's colour-scheme setting. The constructor
 * subscribes to SettingChanged before sending an asynchronous Read, so a change made while the
 * read is under way is not lost. m_changedSinceRead then keeps the read's older answer from
 * overwriting it. Both paths end in apply, which unwraps the value, accepts only integer types and
 * signals only a real change. ready is emitted once, when the read completes or fails.
 */
#include "ui/theme/systemcolorscheme.h"

#include "common/logging.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString colorSchemeKey = QStringLiteral("color-scheme");

// color-scheme: 0 no preference, 1 prefer dark, 2 prefer light.
constexpr qlonglong preferDark = 1;

// Read answers a variant inside a variant (the portal's historical format); the signal one level.
QVariant unwrap(QVariant value)
{
    while (value.metaType() == QMetaType::fromType<QDBusVariant>())
        value = qvariant_cast<QDBusVariant>(value).variant();
    return value;
}

} // namespace

SystemColorScheme::SystemColorScheme(QObject *parent)
    : SystemColorScheme(QDBusConnection::sessionBus(), parent)
{}

SystemColorScheme::SystemColorScheme(const QDBusConnection &bus, QObject *parent)
    : QObject(parent)
    , m_bus(bus)
{
    if (!m_bus.isConnected()) {
        qCInfo(lcUi) << "No session bus; following no system colour scheme";
        // Set directly, without emitting ready. Callers learn of it through isReady().
        m_ready = true;
        return;
    }
    // A slot taking the whole message needs no D-Bus type registration for its arguments.
    if (!m_bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                       SLOT(onSettingChanged(QDBusMessage)))) {
        qCWarning(lcUi) << "Could not subscribe to the desktop portal's setting changes";
    }
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearanceNamespace << colorSchemeKey;
    // The watcher is parented to this object and removed with deleteLater once the read finishes.
    auto *watcher =
        new QDBusPendingCallWatcher(m_bus.asyncCall(read, static_cast<int>(readTimeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &SystemColorScheme::onReadFinished);
}

void SystemColorScheme::onReadFinished(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    // The reply's value can itself hold a further variant, which apply unwraps.
    const QDBusPendingReply<QDBusVariant> reply = *watcher;
    if (reply.isError()) {
        qCInfo(lcUi) << "No colour scheme from the desktop portal:" << reply.error().message();
    } else if (!m_changedSinceRead) {
        apply(reply.value().variant());
    }
    markReady();
}

void SystemColorScheme::onSettingChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // The signal's arguments are namespace, key and value. Changes to any other setting are
    // ignored.
    if (arguments.size() != 3 || arguments.at(0).toString() != appearanceNamespace ||
        arguments.at(1).toString() != colorSchemeKey) {
        return;
    }
    m_changedSinceRead = true;
    apply(arguments.at(2));
}

void SystemColorScheme::apply(const QVariant &value)
{
    const QVariant inner = unwrap(value);
    const QMetaType type = inner.metaType();
    // Both signed and unsigned integers are accepted. Any other type leaves the current state
    // untouched.
    if (type != QMetaType::fromType<uint>() && type != QMetaType::fromType<int>()) {
        qCWarning(lcUi) << "Unexpected colour scheme value from the desktop portal:" << inner;
        return;
    }
    // Only 1 means dark, so 0 (no preference), 2 and any other number give light.
    const bool dark = inner.toLongLong() == preferDark;
    if (dark == m_dark)
        return;
    m_dark = dark;
    Q_EMIT darkChanged();
}

void SystemColorScheme::markReady()
{
    // Makes ready a one-time signal, even if this is reached again.
    if (m_ready)
        return;
    m_ready = true;
    Q_EMIT ready();
}
