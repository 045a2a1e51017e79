#pragma once

#include "store/changeset.h"
#include "store/listdelta.h"
#include "store/records.h"

#include <QList>
#include <QSet>

#include <optional>

namespace SQLite {
class Database;
}

// The lists of whole-table watches: every row of a table in ascending sort order. They run on the
// database worker.

// The whole table, read afresh; compared with `previous` when one is given (otherwise a reset).
template<typename Record>
ListSnapshot<Record> readWholeTable(SQLite::Database &db, const QList<Record> *previous);

// The list after the rows with the ids in `changed` were inserted, updated or deleted: only those
// rows are read again. The result is equal to a fresh read of the whole table, apart from the order
// of rows with equal sort orders. Falls back to readWholeTable when so many rows changed that
// reading them one by one would cost more.
template<typename Record>
ListSnapshot<Record> rereadChanged(SQLite::Database &db, const QList<Record> &previous,
                                   const QSet<qint64> &changed);

// The next list from `previous` (in ascending sort order): the rows whose ids are in `changed` are
// replaced by `current`, their versions that still exist. Records that did not change are shared
// with `previous`, not read or built again.
template<typename Record>
ListSnapshot<Record> patchList(const QList<Record> &previous, const QSet<qint64> &changed,
                               const QList<Record> &current);

// The same list as patchList gives, made in the storage of `list`, which nothing else may hold (it is
// changed in place): records that stay are moved within it, never copied, and no new storage is
// taken unless the list grows past its capacity. `current` holds the versions of the rows in
// `changed` that still exist.
template<typename Record>
void patchInPlace(QList<Record> &list, const QSet<qint64> &changed, const QList<Record> &current);

// What the rows in `changed` changed in `previous`, whose current versions (of those that still
// exist) are `current`; as patchList reports it.
template<typename Record>
ListDelta deltaOf(const QList<Record> &previous, const QSet<qint64> &changed, const QList<Record> &current);

// What changed between two lists of one table, by id.
template<typename Record>
ListDelta diffById(const QList<Record> &before, const QList<Record> &after);

// The lists of one whole-table watch, kept on the worker. Two lists of the whole table take turns:
// the one delivered last, and the one delivered before it (the spare), which the next change patches
// in place once nothing else holds it. An ordinary write thus neither copies nor frees a list of
// the whole table; when the spare is still held, or too far behind, the next list is a patched copy.
template<typename Record>
class WholeTableLists
{
public:
    // The spare is patched in place while it lags this many rows behind, at most.
    static constexpr qsizetype maxPatchedInPlace = 256;

    // Not incremental: every list is read whole and delivered as a reset. Without reuse: every
    // list is a patched copy of the last.
    explicit WholeTableLists(bool incremental, bool reuse = true)
        : m_incremental(incremental)
        , m_reuse(reuse)
    {}

    // The list after `changes` (the rows written since the previous call; ignored on the first).
    // A list this gives up goes to `spent`, for the caller to free where it costs no one a wait.
    ListSnapshot<Record> next(SQLite::Database &db, const ChangeSet &changes, QList<Record> &spent);

private:
    bool m_incremental;
    bool m_reuse;
    std::optional<QList<Record>> m_last;
    QList<Record> m_spare;
    QSet<qint64> m_spareBehind; // the rows in which the spare may differ from m_last
    bool m_hasSpare = false;
};
