#pragma once

#include "store/records.h"
#include "ui/editor/savetimer.h"

#include <QAbstractListModel>
#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QtQml/qqml.h>

#include <chrono>
#include <functional>
#include <memory>

class ActiveWorkspaceNotifier;
class AppProviders;
class GroupsNotifier;
class SelectionNotifier;
class WorkspacesNotifier;

Q_MOC_INCLUDE("state/appproviders.h")

// The search overlay: the query as typed, searched 200 ms after the last change, and the items found,
// each with the place it lives in. Choosing one makes it the active item and asks the overlay to close.
//
// A search belongs to the opening of the overlay that started it; when that opening has ended, its
// result is dropped. Among the searches of one opening, the one that completes last is shown, even
// when it was started earlier than another.
class SearchOverlayModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(AppProviders *providers READ providers WRITE setProviders NOTIFY providersChanged)
    Q_PROPERTY(QString query READ query NOTIFY queryChanged)
    Q_PROPERTY(int count READ count NOTIFY resultsChanged)
    // Shows "No results found": a query is typed and the results are empty.
    Q_PROPERTY(bool noResults READ noResults NOTIFY noResultsChanged)

public:
    enum Role {
        TitleRole = Qt::UserRole + 1, // "title": the item's title, its URL when the title is empty
        LocationRole,                 // "location": "workspace > group", names not found left out
        HighlightedRole,              // "highlighted": the first row, the one Enter chooses
        ItemIdRole,                   // "itemId"
    };

    static constexpr std::chrono::milliseconds kSearchDelay{200};

    // Finds the items whose title, URL or notes hold the query. The item repository's search unless
    // replaced.
    using Search = std::function<QCoro::Task<QList<Item>>(QString query)>;

    explicit SearchOverlayModel(QObject *parent = nullptr);
    ~SearchOverlayModel() override;

    [[nodiscard]] AppProviders *providers() const { return m_providers; }
    void setProviders(AppProviders *providers);
    void setSearch(Search search) { m_customSearch = std::move(search); }
    // The debounce timer; tests put in one that a manual clock drives.
    void setTimer(std::unique_ptr<SaveTimer> timer);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] QString query() const { return m_query; }
    [[nodiscard]] int count() const { return int(m_results.size()); }
    [[nodiscard]] bool noResults() const { return m_results.isEmpty() && !m_query.isEmpty(); }
    [[nodiscard]] const QList<Item> &results() const { return m_results; }
    [[nodiscard]] bool isOpen() const { return m_open; }
    [[nodiscard]] bool searchPending() const { return m_timer->isActive(); }

    // "workspace > group" for the item from the current lists: its own group only, and whichever of
    // the two names is not found left out.
    [[nodiscard]] QString locationOf(const Item &item) const;

    // The overlay opened: an empty query and no results.
    Q_INVOKABLE void open();
    // The overlay closed: the pending search is cancelled, and one still running is left to finish
    // unheard.
    Q_INVOKABLE void close();
    // Every change of the query field. An empty query empties the results at once; any other is
    // searched, exactly as typed, once no further change has come for 200 ms.
    Q_INVOKABLE void search(const QString &query);
    // Enter: chooses the first result; false, doing nothing, when there is none.
    Q_INVOKABLE bool chooseFirst();
    // Makes the result's item the active item in its workspace and selects its tree node; opens no
    // tab. Then asks the overlay to close.
    Q_INVOKABLE void selectResult(int row);

Q_SIGNALS:
    void providersChanged();
    void queryChanged();
    void resultsChanged();
    void noResultsChanged();
    // A result was chosen: the overlay closes.
    void closeRequested();
    // A search completed and its results were taken (not emitted for a dropped one).
    void searchCompleted();

private:
    QCoro::Task<> run(QString query, quint64 opening);
    void setQuery(const QString &query);
    void setResults(QList<Item> results);
    void namesChanged();
    [[nodiscard]] Search currentSearch() const;

    QPointer<AppProviders> m_providers;
    QPointer<WorkspacesNotifier> m_workspaces;
    QPointer<GroupsNotifier> m_groups;
    QPointer<ActiveWorkspaceNotifier> m_activeWorkspace;
    QPointer<SelectionNotifier> m_selection;
    Search m_customSearch;
    std::unique_ptr<SaveTimer> m_timer;

    QString m_query;
    QList<Item> m_results;
    // Counts openings; a search belongs to the opening that started it, and only while it is open.
    quint64 m_opening = 0;
    bool m_open = false;

    // Names by id, built from the holders' lists when a row asks after they changed.
    mutable QHash<qint64, QString> m_workspaceNames;
    mutable QHash<qint64, QString> m_groupNames;
    mutable bool m_namesStale = true;
};
