#pragma once

#include "store/appdatabase.h"
#include "store/records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <exception>

class WorkspaceRepository;
class GroupRepository;
class ItemRepository;
class OpenStateRepository;

// The four tables as lists that follow the database: each watch delivery replaces the list whole
// and notifies. Readers get an implicitly shared copy and never change it.

// The base of the list holders: follows a repository's watch, keeps the count QML reads, notifies.
class ListNotifierBase : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY changed)

public:
    [[nodiscard]] int count() const { return m_count; }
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
        m_watch = repo.watchAll([this, &list](const QList<Record> &delivered) { replace(list, delivered); },
                                &logWatchError);
    }

    template<typename Record>
    void replace(QList<Record> &list, QList<Record> replacement)
    {
        list = std::move(replacement);
        m_count = int(list.size());
        Q_EMIT changed();
    }

private:
    // A failed delivery keeps the previous list; the error is only logged.
    static void logWatchError(std::exception_ptr error);

    WatchSubscription m_watch;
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
