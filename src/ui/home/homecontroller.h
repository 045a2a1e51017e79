#pragma once

#include <QObject>
#include <QPointer>
#include <QtQml/qqml.h>

#include <optional>

class AppProviders;
class ExtensionBridge;
class QQuickWindow;

Q_MOC_INCLUDE("state/appproviders.h")
Q_MOC_INCLUDE(<QQuickWindow>)

// The home screen's behaviour: the three layout preferences, the restore of the last active item,
// the window's keyboard shortcuts and the browser's closed tabs. The QML only lays out and forwards
// drags; everything here can be driven without a window.
class HomeController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppProviders *providers READ providers WRITE setProviders NOTIFY providersChanged)
    // The window whose key presses carry the shortcuts.
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    // False while a dialog or the search overlay is open.
    Q_PROPERTY(
        bool shortcutsEnabled READ shortcutsEnabled WRITE setShortcutsEnabled NOTIFY shortcutsEnabledChanged)
    Q_PROPERTY(qreal sidebarWidth READ sidebarWidth NOTIFY layoutChanged)
    Q_PROPERTY(bool verticalTabs READ verticalTabs NOTIFY layoutChanged)
    Q_PROPERTY(qreal verticalTabsWidth READ verticalTabsWidth NOTIFY layoutChanged)

public:
    static constexpr qreal defaultSidebarWidth = 280;
    static constexpr qreal minSidebarWidth = 200;
    static constexpr qreal maxSidebarWidth = 500;
    static constexpr qreal defaultVerticalTabsWidth = 220;
    static constexpr qreal minVerticalTabsWidth = 150;
    static constexpr qreal maxVerticalTabsWidth = 400;

    explicit HomeController(QObject *parent = nullptr);
    ~HomeController() override;

    [[nodiscard]] AppProviders *providers() const { return m_providers; }
    void setProviders(AppProviders *providers);
    [[nodiscard]] QQuickWindow *window() const;
    void setWindow(QQuickWindow *window);
    [[nodiscard]] bool shortcutsEnabled() const { return m_shortcutsEnabled; }
    void setShortcutsEnabled(bool enabled);

    [[nodiscard]] qreal sidebarWidth() const { return m_sidebarWidth; }
    [[nodiscard]] bool verticalTabs() const { return m_verticalTabs; }
    [[nodiscard]] qreal verticalTabsWidth() const { return m_verticalTabsWidth; }

    // When the screen is first shown: listen for the browser's closed tabs, load the layout, and
    // restore the last active item in the background.
    Q_INVOKABLE void start();
    // When the screen goes: the browser's closed tabs no longer touch the selection.
    Q_INVOKABLE void stop();

    // One drag update: dx is the pointer's horizontal movement since the previous update. A width
    // outside the limits is ignored, not clamped.
    Q_INVOKABLE void dragSidebar(qreal dx);
    Q_INVOKABLE void endSidebarDrag();
    Q_INVOKABLE void dragVerticalTabs(qreal dx);
    Q_INVOKABLE void endVerticalTabsDrag();
    Q_INVOKABLE void toggleTabOrientation();

    // The shortcut actions (Control+W, Control+P).
    Q_INVOKABLE void closeActiveTab();
    Q_INVOKABLE void toggleActiveTabPin();
    // A tab that the browser closed.
    void onTabClosed(qint64 itemId);

Q_SIGNALS:
    void providersChanged();
    void windowChanged();
    void shortcutsEnabledChanged();
    void layoutChanged();
    // Control+K.
    void searchRequested();
    // The restore has finished (or found nothing to restore).
    void restored();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void restoreLastActiveItem();
    [[nodiscard]] ExtensionBridge *bridge() const;
    // The open tab of the active item: its item id and mode.
    struct ActiveTab {
        qint64 itemId;
        QString mode;
    };
    [[nodiscard]] std::optional<ActiveTab> activeTab() const;

    QPointer<AppProviders> m_providers;
    QPointer<QQuickWindow> m_window;
    QPointer<ExtensionBridge> m_bridge;
    QMetaObject::Connection m_tabClosed;
    bool m_shortcutsEnabled = true;
    bool m_started = false;
    qreal m_sidebarWidth = defaultSidebarWidth;
    bool m_verticalTabs = false;
    qreal m_verticalTabsWidth = defaultVerticalTabsWidth;
};
