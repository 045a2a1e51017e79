#pragma once

#include "store/listdelta.h"
#include "store/records.h"

#include <QList>
#include <QSet>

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

// What changed between two lists of one table, by id.
template<typename Record>
ListDelta diffById(const QList<Record> &before, const QList<Record> &after);
