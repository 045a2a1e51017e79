/*
 * Constructs the four list holders on their repositories and logs failed watch deliveries. Each
 * constructor hands its own list to follow(), so the base replaces that list on every delivery.
 * The open-tab holder also re-reads all tabs when its repository reports a reorder, and replaces
 * its list from that read.
 */
#include "state/listnotifiers.h"

#include "common/detach.h"
#include "common/logging.h"
#include "store/repositories/grouprepository.h"
#include "store/repositories/itemrepository.h"
#include "store/repositories/openstaterepository.h"
#include "store/repositories/workspacerepository.h"

#include <QPointer>
#include <QStringList>

void ListNotifierBase::logWatchError(std::exception_ptr error)
{
    try {
        // Rethrowing is the only way to see what an exception_ptr holds; exceptions not derived
        // from std::exception are logged without text.
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        qCWarning(lcApp) << "A watch query failed:" << e.what();
    } catch (...) {
        qCWarning(lcApp) << "A watch query failed";
    }
}

WorkspacesNotifier::WorkspacesNotifier(WorkspaceRepository &repo, QObject *parent)
    : ListNotifierBase(parent)
{
    follow(repo, m_list);
}

GroupsNotifier::GroupsNotifier(GroupRepository &repo, QObject *parent)
    : ListNotifierBase(parent)
{
    follow(repo, m_list);
}

ItemsNotifier::ItemsNotifier(ItemRepository &repo, QObject *parent)
    : ListNotifierBase(parent)
{
    follow(repo, m_list);
}

OpenStatesNotifier::OpenStatesNotifier(OpenStateRepository &repo, QObject *parent)
    : ListNotifierBase(parent)
    , m_repo(repo)
{
    follow(repo, m_list);
    connect(&m_repo, &OpenStateRepository::reordered, this,
            [this] { detach(refresh(), "Refreshing the open tabs", lcApp); });
}

void OpenStatesNotifier::dispose()
{
    ListNotifierBase::dispose();
    // The reorder signal is dropped as well, so no refresh starts after dispose.
    disconnect(&m_repo, &OpenStateRepository::reordered, this, nullptr);
}

QCoro::Task<> OpenStatesNotifier::refresh()
{
    QPointer self(this);
    auto reading = m_repo.getAll();
    QList<OpenState> list = co_await reading;
    // The holder may be deleted while the read is awaited; in that case the result is dropped.
    if (!self)
        co_return;
    QStringList entries;
    entries.reserve(list.size());
    for (const OpenState &tab : list)
        entries.append(QStringLiteral("%1:%2").arg(tab.itemId).arg(tab.sortOrder));
    qCDebug(lcApp).noquote() << QStringLiteral("[OpenStates] refresh: ") + entries.join(QStringLiteral(", "));
    // At most a few thousand tabs: comparing them by id costs less than a frame.
    replace(m_list, std::move(list));
}
