#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

class AppProviders;

Q_MOC_INCLUDE("state/appproviders.h")

// The sidebar's theme toggle and extension connection row: what they show, and the calls their
// buttons make.
class SidebarModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppProviders *providers READ providers WRITE setProviders NOTIFY providersChanged)
    Q_PROPERTY(QString themeIcon READ themeIcon NOTIFY themeChanged)
    Q_PROPERTY(QString themeTooltip READ themeTooltip NOTIFY themeChanged)
    Q_PROPERTY(bool extensionConnected READ extensionConnected NOTIFY connectionChanged)

public:
    using QObject::QObject;

    [[nodiscard]] AppProviders *providers() const { return m_providers; }
    void setProviders(AppProviders *providers);

    [[nodiscard]] QString themeIcon() const;
    [[nodiscard]] QString themeTooltip() const;
    [[nodiscard]] bool extensionConnected() const;

    // system -> light -> dark -> system, saved.
    Q_INVOKABLE void cycleTheme();
    // The extension bridge's three tab commands: "sync_tabs", "pull_tabs", "refresh_all_tabs".
    Q_INVOKABLE void syncTabs();
    Q_INVOKABLE void pullTabs();
    Q_INVOKABLE void pushTabs();

Q_SIGNALS:
    void providersChanged();
    void themeChanged();
    void connectionChanged();

private:
    QPointer<AppProviders> m_providers;
    QMetaObject::Connection m_themeConnection;
    QMetaObject::Connection m_connectionConnection;
};
