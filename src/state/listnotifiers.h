#pragma once

#include "store/appdatabase.h"
#include "store/records.h"

#include <QList>
#include <QObject>

class WorkspaceRepository;
class GroupRepository;
class ItemRepository;
class OpenStateRepository;

// The four tables as lists that follow the database: each watch delivery replaces the list whole
// and notifies. Readers get an implicitly shared copy and never change it.

class WorkspacesNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    explicit WorkspacesNotifier(WorkspaceRepository &repo, QObject *parent = nullptr);
    [[nodiscard]] const QList<Workspace> &workspaces() const { return m_list; }
    [[nodiscard]] int count() const { return int(m_list.size()); }
    // Stops following the database.
    void dispose() { m_watch.cancel(); }
Q_SIGNALS:
    void changed();

private:
    QList<Workspace> m_list;
    WatchSubscription m_watch;
};

class GroupsNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    explicit GroupsNotifier(GroupRepository &repo, QObject *parent = nullptr);
    [[nodiscard]] const QList<Group> &groups() const { return m_list; }
    [[nodiscard]] int count() const { return int(m_list.size()); }
    void dispose() { m_watch.cancel(); }
Q_SIGNALS:
    void changed();

private:
    QList<Group> m_list;
    WatchSubscription m_watch;
};

class ItemsNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    explicit ItemsNotifier(ItemRepository &repo, QObject *parent = nullptr);
    [[nodiscard]] const QList<Item> &items() const { return m_list; }
    [[nodiscard]] int count() const { return int(m_list.size()); }
    void dispose() { m_watch.cancel(); }
Q_SIGNALS:
    void changed();

private:
    QList<Item> m_list;
    WatchSubscription m_watch;
};

// Also re-reads the list when the repository has reordered tabs.
class OpenStatesNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)
public:
    explicit OpenStatesNotifier(OpenStateRepository &repo, QObject *parent = nullptr);
    [[nodiscard]] const QList<OpenState> &openStates() const { return m_list; }
    [[nodiscard]] int count() const { return int(m_list.size()); }
    [[nodiscard]] QCoro::Task<> refresh();
    void dispose();
Q_SIGNALS:
    void changed();

private:
    OpenStateRepository &m_repo;
    QList<OpenState> m_list;
    WatchSubscription m_watch;
};
