#pragma once

#include "state/appproviders.h"
#include "ui/tabbar/tabdata.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QtQml/qqml.h>

#include <chrono>
#include <functional>
#include <optional>

// The rows of one tab bar, horizontal or vertical: for each workspace with open tabs (in workspace
// order) its header, followed, unless the workspace is collapsed, by its tabs (pinned, permanent,
// preview, each by sort order). The rows follow the holders with the fewest row changes, never a reset
// for an ordinary change. It also carries what the bar does when clicked.
//
// Each form of the bar has its own model, which reads the collapsed workspaces from the settings when
// it is given the registry (each time the form is shown) and saves them whole after every change.
class TabBarModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppProviders *providers READ providers WRITE setProviders NOTIFY providersChanged)
    // No open tab at all: the bar then shows only its toggle, or "No open tabs".
    Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)

public:
    enum Kind { WorkspaceHeader = TabBarRow::WorkspaceHeader, Tab = TabBarRow::Tab };
    Q_ENUM(Kind)

    enum Role {
        KindRole = Qt::UserRole + 1, // Kind
        WorkspaceIdRole,             // qint64
        WorkspaceNameRole,           // QString
        ColorRole,                   // QColor: the workspace's palette colour
        CollapsedRole,               // bool, headers
        TabCountRole,                // int, headers: every open tab of the workspace, drawn or not
        ItemIdRole,                  // qint64, tabs (0 on headers)
        TitleRole,                   // QString, tabs: the item's title, or its URL when the title is empty
        IconUrlRole,                 // QString, tabs: "" when the item has no icon
        PinnedRole,                  // bool, tabs
        PreviewRole,                 // bool, tabs
        ActiveRole,                  // bool, tabs: the item is the active item
        HoveredRole,                 // bool, tabs: the pointer is over this item's tab
    };
    Q_ENUM(Role)

    // Two primary clicks on one tab closer than this make a double click.
    static constexpr std::chrono::milliseconds kDoubleClickInterval{150};
    // A reorder that needs more separate moves than this is redrawn whole.
    static constexpr qsizetype kMaxMoves = 64;

    using Clock = std::function<std::chrono::milliseconds()>;

    explicit TabBarModel(QObject *parent = nullptr);
    ~TabBarModel() override;

    [[nodiscard]] AppProviders *providers() const { return m_providers; }
    // Loads the collapsed set and follows the registry's holders; nothing (while the bar is hidden)
    // empties the rows and forgets the per-tab state.
    void setProviders(AppProviders *providers);
    [[nodiscard]] bool empty() const { return m_empty; }
    // Replaces the steady clock that times double clicks.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    [[nodiscard]] QList<qint64> collapsedWorkspaces() const { return m_collapsed; }

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    // A primary click on a tab: the tap action, or the double-tap action when the previous click on
    // the same tab came less than kDoubleClickInterval before.
    Q_INVOKABLE void click(qint64 itemId);
    // The middle button, and the close icon: closes the tab unless it is pinned.
    Q_INVOKABLE void closeTab(qint64 itemId);
    Q_INVOKABLE void toggleCollapsed(qint64 workspaceId);
    Q_INVOKABLE void setHovered(qint64 itemId, bool hovered);

Q_SIGNALS:
    void providersChanged();
    void emptyChanged();

private:
    using Row = TabBarRow;
    // Headers by workspace id, tabs by the open tab's id.
    using RowKey = std::pair<int, qint64>;

    void onWorkspacesChanged();
    void onItemsChanged();
    void onOpenStatesChanged();
    void onSelectionChanged();
    // Rebuilds the rows from the current data and patches the model towards them.
    void redraw();
    void applyRows(QList<Row> next);
    void emitRowChanged(qint64 itemId, const QList<int> &roles);
    [[nodiscard]] const Row *tabRow(qint64 itemId) const;
    // Brings the items of the open tabs up to date; false when they are unchanged.
    bool pickTabItems();
    void forgetGoneTabs();

    void onTabTap(const TabItem &item);
    QCoro::Task<> onTabDoubleTap(TabItem item, QString mode);
    static QCoro::Task<> onTabClose(QPointer<AppProviders> providers, qint64 itemId, bool wasActive);

    QPointer<AppProviders> m_providers;
    QList<QMetaObject::Connection> m_connections;
    Clock m_clock;
    QList<Row> m_rows;
    bool m_empty = true;

    // What the rows were drawn from: the items of the open tabs (the item ids of the tabs, and those the
    // current item list was searched for), and the data resolved at the last redraw.
    QHash<qint64, TabItem> m_tabItems;
    QSet<qint64> m_tabItemIds;
    QSet<qint64> m_itemIdsPicked;
    TabData m_data;
    std::optional<qint64> m_activeItemId;

    // Insertion order is the order saved.
    QList<qint64> m_collapsed;
    // Per item, kept across redraws and dropped when its tab goes.
    QSet<qint64> m_hovered;
    QHash<qint64, std::chrono::milliseconds> m_lastClick;
};
