#pragma once

#include "store/records.h"

#include <QList>

class PreparedStatement;

// Every row of a SELECT that yields Record's columns, each found by its name (in any order).
// A NULL in a not-null column throws DatabaseException.
// expectedRows reserves room up front: growing a list of 100 000 records step by step costs more
// than reading them.
template<typename Record>
QList<Record> readRecords(PreparedStatement &query, qsizetype expectedRows = 0);

// The rows of Record's table with these ids, one run of `query` per id (its one placeholder bound to
// the id); ids without a row are skipped. The result follows the order of ids.
template<typename Record>
QList<Record> readRecordsById(PreparedStatement &query, const QList<qint64> &ids);
