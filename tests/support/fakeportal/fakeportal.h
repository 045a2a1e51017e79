#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>

// Answers org.freedesktop.portal.Settings.Read for org.freedesktop.appearance color-scheme the way
// the real portal does (a variant inside a variant), and announces changes with SettingChanged.
class FakePortal
    : public QObject
    , protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // colorScheme: 0 no preference, 1 prefer dark, 2 prefer light.
    explicit FakePortal(uint colorScheme, QObject *parent = nullptr);

    // Takes the portal's bus name and object path on the connection.
    bool registerOn(QDBusConnection bus);
    // Without the setting, Read answers the portal's NotFound error.
    void removeColorScheme() { m_hasColorScheme = false; }
    // Stores the value and signals the change.
    void setColorScheme(uint colorScheme);
    void announce(const QString &settingNamespace, const QString &key, uint value);

public Q_SLOTS:
    QDBusVariant Read(const QString &settingNamespace, const QString &key);

Q_SIGNALS:
    void SettingChanged(const QString &settingNamespace, const QString &key, const QDBusVariant &value);

private:
    uint m_colorScheme;
    bool m_hasColorScheme = true;
};
