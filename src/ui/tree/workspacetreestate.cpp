/*
 * Turns the tree panel's clicks, keys and add-workspace field into selection changes, expansion
 * toggles and repository writes. setProviders builds the row model and the drag-and-drop helper
 * from the providers' notifiers, and until it has run with a non-null value the handlers return
 * early. Each handler first asks the row model about edit mode and tap suppression. It then either
 * updates the selection notifier at once or hands an asynchronous write to run, which counts it in
 * m_running and emits operationFinished when it ends. Those writes work from a TreeStores copy
 * taken by stores() and check a QPointer to this before touching the object again.
 */
#include "ui/tree/workspacetreestate.h"

#include "bridge/extensionbridge.h"
#include "bridge/workspacepalette.h"
#include "common/detach.h"
#include "common/logging.h"
#include "settings/sessionmanager.h"
#include "state/activeworkspacenotifier.h"
#include "state/appproviders.h"
#include "state/listnotifiers.h"
#include "state/selectionnotifier.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"
#include "ui/tree/treedragdrop.h"
#include "ui/tree/workspacetreestores.h"
#include "web/titlefetcher.h"

#include <chrono>

using namespace Qt::StringLiterals;

namespace {

// Only differences between these values mean anything, which is all tapsSuppressed needs when it
// compares them with the deadlines from suppressTapsUntil.
qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

// The default clock and title fetcher; setClock and setTitleFetcher replace them.
WorkspaceTreeState::WorkspaceTreeState(QObject *parent)
    : QObject(parent)
    , m_now(&steadyMilliseconds)
    , m_fetchTitle([](QString url) { return fetchTitleFromUrl(std::move(url)); })
{}

WorkspaceTreeState::~WorkspaceTreeState() = default;

AppProviders *WorkspaceTreeState::providers() const
{
    return m_providers;
}

// Rebuilds both helpers on every change of providers. The drag-and-drop helper is deleted before
// the rows model it was built on, and both pointers are nulled, so a null providers leaves no
// rows. The single providersChanged also covers the rows and dragDrop properties, which notify
// through it.
void WorkspaceTreeState::setProviders(AppProviders *providers)
{
    if (m_providers == providers)
        return;
    delete m_dragDrop;
    delete m_rows;
    m_dragDrop = nullptr;
    m_rows = nullptr;
    m_providers = providers;
    if (providers) {
        m_rows = new TreeRowsModel(providers->workspacesNotifier(), providers->groupsNotifier(),
                                   providers->itemsNotifier(), providers->selectionNotifier(),
                                   providers->sessionManager(), this);
        m_dragDrop = new TreeDragDrop(m_rows, stores(), this);
        // Without a database provider no barrier is set on the rows.
        if (DatabaseProvider *db = providers->databaseProvider()) {
            // A statement queued behind the store's pending list queries: once it is answered, every
            // list changed by the same write has been delivered.
            m_rows->setBarrier([database = QPointer<AppDatabase>(db->db)]() -> QCoro::Task<> {
                // The captured QPointer is null once the database object is destroyed, and the
                // barrier then finishes at once.
                if (database) {
                    auto answered = database->queryValue("SELECT 1");
                    co_await answered;
                }
            });
        }
    }
    Q_EMIT providersChanged();
}

// Takes the pointers at call time. Without providers every field stays null, and without a
// database provider the four repositories stay null, so callers check the fields they use.
TreeStores WorkspaceTreeState::stores() const
{
    TreeStores s;
    if (!m_providers)
        return s;
    if (DatabaseProvider *db = m_providers->databaseProvider()) {
        s.workspaces = db->workspaceRepo;
        s.groups = db->groupRepo;
        s.items = db->itemRepo;
        s.openStates = db->openStateRepo;
    }
    s.bridge = m_providers->extensionBridge();
    s.selection = m_providers->selectionNotifier();
    s.session = m_providers->sessionManager();
    return s;
}

// Keeps m_running counting the task until it ends, whether normally or by an exception. The
// exception is rethrown after the count is lowered, so it still reaches detach.
void WorkspaceTreeState::run(QCoro::Task<> task, const char *what)
{
    ++m_running;
    QPointer<WorkspaceTreeState> self(this);
    // self and the task are coroutine parameters, not captures, because parameters are copied into
    // the frame while this lambda object is destroyed when run returns.
    auto counted = [](QCoro::Task<> inner, QPointer<WorkspaceTreeState> self) -> QCoro::Task<> {
        try {
            co_await inner;
        } catch (...) {
            if (self) {
                --self->m_running;
                Q_EMIT self->operationFinished();
            }
            throw;
        }
        if (self) {
            --self->m_running;
            Q_EMIT self->operationFinished();
        }
    };
    detach(counted(std::move(task), self), what, lcUi);
}

// The add-workspace strip

void WorkspaceTreeState::startAddWorkspace()
{
    // The property signal fires only on a real change, but addWorkspaceStarted fires on every
    // call, so the field is refocused even when it was already shown.
    if (!m_addingWorkspace) {
        m_addingWorkspace = true;
        Q_EMIT isAddingWorkspaceChanged();
    }
    Q_EMIT addWorkspaceStarted();
}

void WorkspaceTreeState::finishAddWorkspace(const QString &text)
{
    const QString name = text.trimmed();
    // The strip closes before the name is checked, so an empty or whitespace-only entry just
    // closes it.
    cancelAddWorkspace();
    if (name.isEmpty())
        return;
    if (WorkspaceRepository *repo = stores().workspaces)
        run(
            [](WorkspaceRepository *repo, QString name) -> QCoro::Task<> {
                auto inserting = repo->insert(std::move(name));
                co_await inserting;
            }(repo, name),
            "Adding a workspace");
}

void WorkspaceTreeState::cancelAddWorkspace()
{
    if (!m_addingWorkspace)
        return;
    m_addingWorkspace = false;
    Q_EMIT isAddingWorkspaceChanged();
}

// Clicks

bool WorkspaceTreeState::tapsSuppressed(const QString &key) const
{
    // A deadline of zero means no suppression. With a deadline of 10500, a tap at 10200 is ignored
    // and one at 10500 is accepted.
    const qint64 until = m_rows ? m_rows->suppressTapsUntil(key) : 0;
    return until != 0 && m_now() < until;
}

void WorkspaceTreeState::handlePrimaryTap(const QString &key, bool isCtrlHeld)
{
    if (!m_rows)
        return;
    // A tap on a row being edited only cancels the edit; it neither selects nor toggles.
    if (m_rows->editMode(key) != TreeRowsModel::EditMode::none) {
        cancelEdit(key);
        return;
    }
    if (tapsSuppressed(key))
        return;
    if (const TreeNodePtr node = m_rows->findNode(key))
        onNodeTap(node, isCtrlHeld);
}

void WorkspaceTreeState::handleToggleTap(const QString &key)
{
    if (!m_rows)
        return;
    if (m_rows->editMode(key) != TreeRowsModel::EditMode::none) {
        cancelEdit(key);
        return;
    }
    if (!tapsSuppressed(key))
        m_rows->toggle(key);
}

void WorkspaceTreeState::onNodeTap(const TreeNodePtr &node, bool isCtrlHeld)
{
    if (!m_providers || !node)
        return;
    Q_EMIT focusTreeRequested();
    SelectionNotifier *selection = m_providers->selectionNotifier();
    // Ctrl only matters for items; a Ctrl-click on a workspace or group is handled as a plain
    // click.
    if (isCtrlHeld && node->type == TreeNodeType::item) {
        selection->toggleMultiSelect(node);
        return;
    }
    // A plain click replaces any multi-selection with this one node.
    selection->clearMultiSelection();
    selection->selectNode(node);
    ActiveWorkspaceNotifier *active = m_providers->activeWorkspaceNotifier();
    switch (node->type) {
    case TreeNodeType::workspace:
        active->set(node->id);
        m_rows->toggle(node->uniqueKey());
        break;
    case TreeNodeType::group:
        // A group without a workspace id still toggles but leaves the active workspace as it was.
        if (node->workspaceId)
            active->set(node->workspaceId);
        m_rows->toggle(node->uniqueKey());
        break;
    case TreeNodeType::item:
        // An item without a workspace id stays selected but is neither activated nor opened.
        if (!node->workspaceId)
            return;
        active->set(node->workspaceId);
        selection->setActiveItemId(node->id);
        if (SessionManager *session = m_providers->sessionManager())
            detach(session->saveLastActiveItemId(node->id), "Saving the active item", lcUi);
        run(openPreviewAsync(node), "Opening the item");
        break;
    case TreeNodeType::placeholder:
    case TreeNodeType::dropZone:
        break;
    }
}

QCoro::Task<> WorkspaceTreeState::openPreviewAsync(TreeNodePtr node)
{
    const TreeStores s = stores();
    if (!s.openStates || !node->workspaceId)
        co_return;
    // The colour is the one of the workspace's position as it was at the click.
    const QList<Workspace> workspaces =
        m_providers ? m_providers->workspacesNotifier()->workspaces() : QList<Workspace>();
    const qint64 itemId = node->id;
    const qint64 workspaceId = *node->workspaceId;
    QPointer<WorkspaceTreeState> self(this);

    auto lookingUp = s.openStates->getByItemId(itemId);
    const std::optional<OpenState> open = co_await lookingUp;
    // An item already open in a mode other than preview is only touched and its tab focused. No
    // open state, or a preview one, falls through to open a preview.
    if (open && open->mode != u"preview") {
        auto touching = s.openStates->touch(itemId);
        co_await touching;
        if (self && s.bridge)
            s.bridge->focusTab(itemId);
        co_return;
    }
    auto opening = s.openStates->openPreview(workspaceId, itemId);
    co_await opening;
    auto readingItem = s.items->getById(itemId);
    const std::optional<Item> item = co_await readingItem;
    auto readingWorkspace = s.workspaces->getById(workspaceId);
    const std::optional<Workspace> workspace = co_await readingWorkspace;
    if (!item || !self || !s.bridge)
        co_return;
    // The colour follows the workspace's index in the snapshot, so the third workspace gets
    // workspaceColorName(2). A workspace missing from the snapshot gets no colour.
    const auto position = std::find_if(workspaces.cbegin(), workspaces.cend(),
                                       [workspaceId](const Workspace &w) { return w.id == workspaceId; });
    const std::optional<QString> colour =
        position == workspaces.cend() ? std::nullopt
                                      : std::optional(workspaceColorName(position - workspaces.cbegin()));
    s.bridge->openPreview(*item, workspace ? workspace->name : QString(), colour);
}

// Keys

void WorkspaceTreeState::renameSelected()
{
    if (!m_providers || !m_rows)
        return;
    const TreeNodePtr selected = m_providers->selectionNotifier()->selectedNode();
    // Only workspaces and groups can be renamed; any other selection is ignored.
    if (!selected || (selected->type != TreeNodeType::workspace && selected->type != TreeNodeType::group))
        return;
    // Only a row on screen can show its edit field.
    if (m_rows->rowOf(selected->uniqueKey()) >= 0)
        startEdit(selected->uniqueKey(), u"rename"_s);
}

void WorkspaceTreeState::deleteSelected()
{
    if (!m_providers || !m_rows)
        return;
    const TreeNodePtr selected = m_providers->selectionNotifier()->selectedNode();
    // findNode skips a selected node that the rows model no longer holds.
    if (selected && m_rows->findNode(selected->uniqueKey()))
        requestDelete(selected->uniqueKey());
}
