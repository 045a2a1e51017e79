#pragma once

#include "sidebarlogic.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

#include <functional>

class AppProviders;

Q_MOC_INCLUDE("state/appproviders.h")

// The sidebar's sync and account button: its icon and tooltip, where a click leads, the sync menu, and
// the conflict dialog that opens by itself once the sync state asks for a resolution.
class SyncButtonModel : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppProviders *providers READ providers WRITE setProviders NOTIFY providersChanged)
    Q_PROPERTY(QString icon READ icon NOTIFY changed)
    Q_PROPERTY(QString tooltip READ tooltip NOTIFY changed)
    // The menu as read when it last opened.
    Q_PROPERTY(QString menuUserLine READ menuUserLine NOTIFY menuChanged)
    Q_PROPERTY(bool menuHasSyncLog READ menuHasSyncLog NOTIFY menuChanged)
    Q_PROPERTY(QString menuSyncLogText READ menuSyncLogText NOTIFY menuChanged)

public:
    // How the button reads the holders and acts on them: the registry's holders by default.
    struct Holders {
        std::function<bool()> authenticated;
        std::function<SyncState()> syncState;
        std::function<std::optional<Json>()> user;
        std::function<bool()> isSuperAdmin;
        std::function<bool()> syncLogOpen;
        std::function<void()> startSync;
        std::function<void()> syncNow;
        std::function<void()> startSyncLog;
        std::function<void()> stopSyncLog;
        std::function<void()> logout;
    };

    explicit SyncButtonModel(QObject *parent = nullptr);

    [[nodiscard]] AppProviders *providers() const { return m_providers; }
    void setProviders(AppProviders *providers);
    void setHolders(Holders holders);

    [[nodiscard]] QString icon() const { return m_look.icon; }
    [[nodiscard]] QString tooltip() const { return m_look.tooltip; }
    [[nodiscard]] QString menuUserLine() const { return m_menu.userLine; }
    [[nodiscard]] bool menuHasSyncLog() const { return m_menu.syncLogEntry.has_value(); }
    [[nodiscard]] QString menuSyncLogText() const { return m_menu.syncLogEntry.value_or(QString()); }
    // True from the scheduling of the automatic conflict dialog until that dialog closes.
    [[nodiscard]] bool conflictDialogPending() const { return m_conflictDialogPending; }

    // A holder notified: redraw, and schedule the conflict dialog when it is due.
    void refresh();

    Q_INVOKABLE void click();
    // Reads the holders for the menu, then asks for it to be shown.
    Q_INVOKABLE void openMenu();
    // The value of the chosen entry, or empty when the menu was dismissed.
    Q_INVOKABLE void chooseMenuEntry(const QString &value);
    // The automatically opened conflict dialog has closed.
    Q_INVOKABLE void conflictDialogClosed();

Q_SIGNALS:
    void providersChanged();
    void changed();
    void menuChanged();
    void authDialogRequested();
    void menuRequested();
    // automatic: opened by the state, not by a click; report its closing with conflictDialogClosed().
    void conflictDialogRequested(bool automatic);

private:
    [[nodiscard]] bool authenticated() const;
    [[nodiscard]] SyncState syncState() const;
    static void run(const std::function<void()> &action);
    Holders holdersOf(AppProviders *providers);

    QPointer<AppProviders> m_providers;
    QList<QMetaObject::Connection> m_watches;
    Holders m_holders;
    IconAndTooltip m_look;
    SyncMenu m_menu;
    SyncState m_stateAtMenuOpening = SyncState::disconnected;
    bool m_conflictDialogPending = false;
};
