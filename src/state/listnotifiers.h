#pragma once

#include "common/release.h"
#include "store/appdatabase.h"
#include "store/records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <exception>
#include <memory>

class WorkspaceRepository;
class GroupRepository;
class ItemRepository;
class OpenStateRepository;

// The four tables as lists that follow the database: each watch delivery replaces the list whole
// and notifies. Readers get an implicitly shared copy and never change it. With each notification
// lastChange() tells which records were inserted, updated and removed since the list before, so a
// view that has followed every notification can patch its rows instead of rebuilding them.

// The base of the list holders: follows a repository's watch, keeps the count QML reads, notifies.
class ListNotifierBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    [[nodiscard]] int count() const { return m_count; }
    // What the latest notification changed, by record id; a reset before the first delivery.
    [[nodiscard]] const ListDelta &lastChange() const { return m_lastChange; }
    // Stops following the database.
    virtual void dispose() { m_watch.cancel(); }

Q_SIGNALS:
    void changed();

protected:
    using QObject::QObject;

    // Replaces `list` with every delivery of repo.watchAll: now, and after every change.
    template<typename Record, typename Repository>
    void follow(Repository &repo, QList<Record> &list)
    {
        typename TableAccess<Record>::ListCallback onData = [this, &list](const QList<Record> &delivered,
                                                                          const ListDelta &delta) {
            // The delta is against the watch's previous list; when something else replaced the list
            // since, it is compared afresh.
            const bool sameBase = list.constData() == m_fromWatch;
            m_fromWatch = delivered.constData();
            replace(list, delivered, delta.reset || sameBase ? delta : diffById(list, delivered));
        };
        m_watch = repo.watchAll(std::move(onData), &logWatchError);
    }

    // Replaced from elsewhere than the watch: what changed is found by comparing the two lists.
    template<typename Record>
    void replace(QList<Record> &list, QList<Record> replacement)
    {
        ListDelta delta = diffById(list, replacement);
        replace(list, std::move(replacement), std::move(delta));
    }

    template<typename Record>
    void replace(QList<Record> &list, QList<Record> replacement, ListDelta delta)
    {
        QList<Record> old = std::exchange(list, std::move(replacement));
        // When ours was the last copy, freeing 100 000 records here would hold up a frame.
        if (old.size() >= releaseElsewhereFrom && old.isDetached())
            releaseElsewhere(std::make_shared<QList<Record>>(std::move(old)));
        m_lastChange = std::move(delta);
        m_count = int(list.size());
        Q_EMIT changed();
    }

private:
    static constexpr qsizetype releaseElsewhereFrom = 4096;

    // A failed delivery keeps the previous list; the error is only logged.
    static void logWatchError(std::exception_ptr error);

    WatchSubscription m_watch;
    const void *m_fromWatch = nullptr; // the data of the list the watch delivered last
    ListDelta m_lastChange{.reset = true};
    int m_count = 0;
};

class WorkspacesNotifier : public ListNotifierBase
{
    Q_OBJECT
public:
    explicit WorkspacesNotifier(WorkspaceRepository &repo, QObject *parent = nullptr);
    [[nodiscard]] const QList<Workspace> &workspaces() const { return m_list; }

private:
    QList<Workspace> m_list;
};

class GroupsNotifier : public ListNotifierBase
{
    Q_OBJECT
public:
    explicit GroupsNotifier(GroupRepository &repo, QObject *parent = nullptr);
    [[nodiscard]] const QList<Group> &groups() const { return m_list; }

private:
    QList<Group> m_list;
};

class ItemsNotifier : public ListNotifierBase
{
    Q_OBJECT
public:
    explicit ItemsNotifier(ItemRepository &repo, QObject *parent = nullptr);
    [[nodiscard]] const QList<Item> &items() const { return m_list; }

private:
    QList<Item> m_list;
};

// Also re-reads the list when the repository has reordered tabs.
class OpenStatesNotifier : public ListNotifierBase
{
    Q_OBJECT
public:
    explicit OpenStatesNotifier(OpenStateRepository &repo, QObject *parent = nullptr);
    [[nodiscard]] const QList<OpenState> &openStates() const { return m_list; }
    [[nodiscard]] QCoro::Task<> refresh();
    void dispose() override;

private:
    OpenStateRepository &m_repo;
    QList<OpenState> m_list;
};
