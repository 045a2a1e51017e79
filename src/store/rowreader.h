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
