#include "state/listnotifiers.h"

#include "common/detach.h"
#include "common/logging.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"

#include <QPointer>
#include <QStringList>

namespace {

// A failed delivery keeps the previous list; the error is only logged.
void logWatchError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "A watch query failed:" << e.what();
    } catch (...) {
        qCWarning(lcApp) << "A watch query failed";
    }
}

} // namespace

WorkspacesNotifier::WorkspacesNotifier(WorkspaceRepository &repo, QObject *parent)
    : QObject(parent)
    , m_watch(repo.watchAll(
          [this](const QList<Workspace> &list) {
              m_list = list;
              Q_EMIT changed();
          },
          logWatchError))
{}

GroupsNotifier::GroupsNotifier(GroupRepository &repo, QObject *parent)
    : QObject(parent)
    , m_watch(repo.watchAll(
          [this](const QList<Group> &list) {
              m_list = list;
              Q_EMIT changed();
          },
          logWatchError))
{}

ItemsNotifier::ItemsNotifier(ItemRepository &repo, QObject *parent)
    : QObject(parent)
    , m_watch(repo.watchAll(
          [this](const QList<Item> &list) {
              m_list = list;
              Q_EMIT changed();
          },
          logWatchError))
{}

OpenStatesNotifier::OpenStatesNotifier(OpenStateRepository &repo, QObject *parent)
    : QObject(parent)
    , m_repo(repo)
    , m_watch(repo.watchAll(
          [this](const QList<OpenState> &list) {
              m_list = list;
              Q_EMIT changed();
          },
          logWatchError))
{
    connect(&m_repo, &OpenStateRepository::reordered, this,
            [this] { detach(refresh(), "Refreshing the open tabs", lcApp); });
}

void OpenStatesNotifier::dispose()
{
    m_watch.cancel();
    disconnect(&m_repo, &OpenStateRepository::reordered, this, nullptr);
}

QCoro::Task<> OpenStatesNotifier::refresh()
{
    QPointer self(this);
    auto reading = m_repo.getAll();
    QList<OpenState> list = co_await reading;
    if (!self)
        co_return;
    QStringList entries;
    entries.reserve(list.size());
    for (const OpenState &tab : list)
        entries.append(QStringLiteral("%1:%2").arg(tab.itemId).arg(tab.sortOrder));
    m_list = std::move(list);
    qCDebug(lcApp).noquote() << QStringLiteral("[OpenStates] refresh: ") + entries.join(QStringLiteral(", "));
    Q_EMIT changed();
}
