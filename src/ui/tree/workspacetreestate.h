#pragma once

#include "ui/tree/treerowsmodel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <optional>

class AppProviders;
class TreeDragDrop;
struct TreeStores;

Q_MOC_INCLUDE("state/appproviders.h")
Q_MOC_INCLUDE("ui/tree/treedragdrop.h")

// The workspace tree's behaviour: clicks, expansion, opening items in the browser, the add-workspace
// field, the per-row inline edits (add a group, add an item, rename), deleting with confirmation and
// "Open All". The rows are the model `rows`; drag and drop is `dragDrop`.
class WorkspaceTreeState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppProviders *providers READ providers WRITE setProviders NOTIFY providersChanged)
    Q_PROPERTY(TreeRowsModel *rows READ rows NOTIFY providersChanged)
    Q_PROPERTY(TreeDragDrop *dragDrop READ dragDrop NOTIFY providersChanged)
    Q_PROPERTY(bool isAddingWorkspace READ isAddingWorkspace NOTIFY isAddingWorkspaceChanged)

public:
    // Clicks on a row are ignored this long after an edit of the row was cancelled.
    static constexpr qint64 kTapSuppressionMs = 500;

    using Clock = std::function<qint64()>; // monotonic milliseconds
    using TitleFetcher = std::function<QCoro::Task<std::optional<QString>>(QString url)>;

    explicit WorkspaceTreeState(QObject *parent = nullptr);
    ~WorkspaceTreeState() override;

    [[nodiscard]] AppProviders *providers() const;
    void setProviders(AppProviders *providers);
    [[nodiscard]] TreeRowsModel *rows() const { return m_rows; }
    [[nodiscard]] TreeDragDrop *dragDrop() const { return m_dragDrop; }
    [[nodiscard]] bool isAddingWorkspace() const { return m_addingWorkspace; }

    void setClock(Clock clock) { m_now = std::move(clock); }
    void setTitleFetcher(TitleFetcher fetcher) { m_fetchTitle = std::move(fetcher); }

    // The add-workspace strip.
    Q_INVOKABLE void startAddWorkspace();
    Q_INVOKABLE void finishAddWorkspace(const QString &text);
    Q_INVOKABLE void cancelAddWorkspace();

    // Clicks on a row: anywhere but a group's arrow, and on the arrow.
    Q_INVOKABLE void handlePrimaryTap(const QString &key, bool isCtrlHeld);
    Q_INVOKABLE void handleToggleTap(const QString &key);
    void onNodeTap(const TreeNodePtr &node, bool isCtrlHeld);

    // Inline edits: mode "rename", "addItem" or "addGroup".
    Q_INVOKABLE void startEdit(const QString &key, const QString &mode);
    Q_INVOKABLE void commitEdit(const QString &key, const QString &text);
    Q_INVOKABLE void cancelEdit(const QString &key);
    // The field lost focus: discards the edit unless an item is being saved.
    Q_INVOKABLE void editFocusLost(const QString &key);

    // A right click on a row: the panel opens the row's menu there (contextMenuRequested).
    Q_INVOKABLE void showContextMenu(const QString &key, QPointF scenePosition);
    // The right-click menu of a row: entries {text, value}, a divider as {value: "divider"}.
    Q_INVOKABLE QVariantList contextMenuEntries(const QString &key) const;
    Q_INVOKABLE void runMenuAction(const QString &key, const QString &value);

    // Deletes at once (items) or asks first through deleteConfirmationRequested.
    Q_INVOKABLE void requestDelete(const QString &key);
    // The answer yes to that question.
    Q_INVOKABLE void confirmDelete(const QString &key);
    Q_INVOKABLE void openAll(const QString &key);
    [[nodiscard]] static QString deleteConfirmationText(const TreeNode &node);

    // F2 and Delete while the tree has focus.
    Q_INVOKABLE void renameSelected();
    Q_INVOKABLE void deleteSelected();

    // The running operations, for tests that wait for them.
    [[nodiscard]] int runningOperations() const { return m_running; }

Q_SIGNALS:
    void providersChanged();
    void isAddingWorkspaceChanged();
    // The add-workspace field has appeared: focus it after this frame.
    void addWorkspaceStarted();
    // The tree should take keyboard focus.
    void focusTreeRequested();
    // The row's edit field has appeared: focus it after this frame, selecting its text for a rename.
    void editStarted(const QString &key, bool selectAll);
    void deleteConfirmationRequested(const QString &key, const QString &text);
    void contextMenuRequested(const QString &key, QPointF scenePosition);
    // Saving an added item failed; the field is enabled again with its text.
    void editFailed(const QString &key, const QString &message);
    void operationFinished();

private:
    [[nodiscard]] TreeStores stores() const;
    [[nodiscard]] bool tapsSuppressed(const QString &key) const;
    void run(QCoro::Task<> task, const char *what);

    QCoro::Task<> openPreviewAsync(TreeNodePtr node);
    void finishAddGroup(const QString &key, const QString &text);
    void finishRename(const QString &key, const QString &text);
    QCoro::Task<> finishAddItem(QString key, QString text);
    void deleteItem(const TreeNode &node);
    void clearSelection();
    static QCoro::Task<> deleteGroup(TreeStores stores, qint64 groupId);
    static QCoro::Task<> openAllItems(TreeStores stores, qint64 workspaceId, QList<qint64> itemIds);

    QPointer<AppProviders> m_providers;
    TreeRowsModel *m_rows = nullptr;
    TreeDragDrop *m_dragDrop = nullptr;
    bool m_addingWorkspace = false;
    int m_running = 0;
    Clock m_now;
    TitleFetcher m_fetchTitle;
};
