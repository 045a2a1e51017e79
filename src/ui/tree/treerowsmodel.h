#pragma once

#include "ui/tree/treerows.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QPointer>
#include <QThreadPool>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <functional>

class WorkspacesNotifier;
class GroupsNotifier;
class ItemsNotifier;
class SelectionNotifier;
class SessionManager;

// The visible rows of the workspace tree as a flat list in display order. A change of the stored
// lists is worked out off the UI thread (build, expansion by key, flatten, difference) and applied as
// the few row removals, moves, inserts and data changes it amounts to, so delegates, per-row state and
// the scroll position stay. Expansion is remembered by key and saved as "expandedKeys".
class TreeRowsModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Provided by WorkspaceTreeState")
    Q_PROPERTY(bool empty READ isEmpty NOTIFY emptyChanged)
    // False until the first build has been applied: until then `empty` says nothing about the store.
    Q_PROPERTY(bool built READ isBuilt NOTIFY builtChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1, // uniqueKey: "item_7"
        KindRole,                   // "workspace", "group", "item", "placeholder", "dropZone"
        NodeIdRole,
        DepthRole,
        NameRole,       // the node's name, "Untitled" when it is empty
        IconSourceRole, // an item's or workspace's icon address (http, https or data), else empty
        IsExpandedRole,
        HasChildrenRole,
        IsSelectedRole,
        IsMultiSelectedRole,
        HasWorkspaceColorRole, // false for all but workspace rows, and for the "Unknown" root
        WorkspaceColorRole,
        RowHeightRole,
        // The row's own state, kept here so that it outlives delegate reuse.
        IsHoveredRole,
        EditModeRole, // "none", "rename", "addItem", "addGroup"
        EditTextRole,
        IsSubmittingRole,
        DropIndicatorRole, // "", "before", "after", "inside"; "zone" on a hovered drop zone
        IsDraggedRole,
        TreeStateRole, // the WorkspaceTreeState that owns these rows, for the row's actions
    };
    Q_ENUM(Role)

    enum class EditMode { none, rename, addItem, addGroup };

    // An icon address that failed to load is not asked for again this long; rows show the globe.
    static constexpr qint64 kIconRetryMs = 10 * 60 * 1000;
    using Clock = std::function<qint64()>; // monotonic milliseconds

    // Schedules `fn` for right after the current frame has been drawn.
    using AfterFrame = std::function<void(QObject *context, std::function<void()> fn)>;

    TreeRowsModel(WorkspacesNotifier *workspaces, GroupsNotifier *groups, ItemsNotifier *items,
                  SelectionNotifier *selection, SessionManager *session, QObject *parent = nullptr);
    ~TreeRowsModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] bool isEmpty() const { return m_rows->empty(); }
    [[nodiscard]] bool isBuilt() const { return m_built; }
    [[nodiscard]] const TreeRows &rows() const { return *m_rows; }
    [[nodiscard]] const TreeNodeList &roots() const { return m_roots; }
    [[nodiscard]] QStringList expandedKeys() const { return m_expandedKeys; }
    [[nodiscard]] bool expandedKeysLoaded() const { return m_expandedKeysLoaded; }
    // Whether the tree holds a node of that key (shown or inside a collapsed row).
    [[nodiscard]] bool contains(const RowKey &key) const { return m_states.contains(key); }
    // The node of that key anywhere in the tree, or null.
    [[nodiscard]] TreeNodePtr findNode(const QString &uniqueKey) const;
    // The row of that key, or -1; `hint` is tried first.
    [[nodiscard]] int rowOf(const QString &uniqueKey, int hint = -1) const;
    [[nodiscard]] bool isExpanded(const QString &uniqueKey) const;
    // How many times the stored lists have been turned into a tree.
    [[nodiscard]] int buildCount() const { return m_buildCount; }

    // A row's icon could not be loaded: rows get no icon address for it until the retry time.
    Q_INVOKABLE void iconFailed(const QUrl &url);
    void setClock(Clock clock) { m_now = std::move(clock); }

    // Expands or collapses the row; nothing for an unknown key or a row without children.
    Q_INVOKABLE void toggle(const QString &uniqueKey);

    // Per-row state, by key.
    Q_INVOKABLE void setHovered(const QString &uniqueKey, bool hovered, int hint = -1);
    Q_INVOKABLE void setEditText(const QString &uniqueKey, const QString &text);
    [[nodiscard]] EditMode editMode(const QString &uniqueKey) const;
    [[nodiscard]] bool isSubmitting(const QString &uniqueKey) const;
    [[nodiscard]] QString editText(const QString &uniqueKey) const;
    void setEditState(const QString &uniqueKey, EditMode mode, bool submitting);
    void setEditTextSilently(const QString &uniqueKey, const QString &text);
    [[nodiscard]] qint64 suppressTapsUntil(const QString &uniqueKey) const;
    void setSuppressTapsUntil(const QString &uniqueKey, qint64 msecs);
    void setDropIndicator(const QString &uniqueKey, const QString &indicator);
    void setDraggedKeys(const QSet<QString> &keys);

    void setAfterFrame(AfterFrame afterFrame) { m_afterFrame = std::move(afterFrame); }
    // Awaited before the lists are read for a rebuild: the store's deliveries of one write come one
    // list at a time, and a rebuild between them would show a moment that never was (the items of a
    // deleted workspace under "Unknown").
    using Barrier = std::function<QCoro::Task<>()>;
    void setBarrier(Barrier barrier) { m_barrier = std::move(barrier); }

Q_SIGNALS:
    void emptyChanged();
    void builtChanged();
    // A rebuild has been applied (or found nothing to change).
    void updated();

private:
    struct TileState {
        EditMode editMode = EditMode::none;
        bool submitting = false;
        bool hovered = false;
        qint64 suppressTapsUntil = 0;
        QString editText;
        QString dropIndicator;
    };

    [[nodiscard]] QUrl iconSourceOf(const TreeNode &node) const;
    void scheduleRebuild();
    QCoro::Task<> rebuild();
    void apply(RowsUpdate update);
    void expandScheduled(const QList<RowKey> &keys);
    void setExpanded(int row, bool expanded);
    void saveExpandedKeys();
    void onSelectionChanged();
    void changeRowsOfKeys(const QSet<QString> &keys, const QList<int> &roles);
    void changeTile(const QString &uniqueKey, const QList<int> &roles, int hint = -1);
    // Copies the rows first when a rebuild is still reading them.
    TreeRows &mutableRows();

    QPointer<WorkspacesNotifier> m_workspaces;
    QPointer<GroupsNotifier> m_groups;
    QPointer<ItemsNotifier> m_items;
    QPointer<SelectionNotifier> m_selection;
    QPointer<SessionManager> m_session;

    std::shared_ptr<TreeRows> m_rows;
    TreeNodeList m_roots;
    RowStates m_states;
    QStringList m_expandedKeys;
    bool m_expandedKeysLoaded = false;
    bool m_expandedKeysRead = false; // the saved ones, by the first applied build

    // The lists the current roots were built from (compared by identity).
    QList<Workspace> m_builtWorkspaces;
    QList<Group> m_builtGroups;
    QList<Item> m_builtItems;
    bool m_built = false;
    int m_buildCount = 0;

    bool m_rebuilding = false;
    bool m_dirty = false;
    // Bumped by every change of the rows made on the UI thread, so that a rebuild computed from
    // older rows is computed again.
    quint64 m_version = 0;

    QHash<QString, TileState> m_tiles;
    QSet<QString> m_selectedKeys; // the selected and multi-selected rows, as last shown
    QSet<QString> m_draggedKeys;
    QHash<QUrl, qint64> m_failedIcons; // address → when it failed
    Clock m_now;
    AfterFrame m_afterFrame;
    Barrier m_barrier;
    QThreadPool m_worker;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
