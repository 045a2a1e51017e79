#pragma once

#include "store/sqlquery.h"

#include <span>

// The fixed names behind every statement the typed helpers build.
struct TableInfo {
    const char *sqlName;                  // as written in statements ("groups" quoted)
    const char *name;                     // for messages
    std::span<const char *const> columns; // in column order, as the records list their fields
};

const TableInfo &tableInfo(Table table);
