/*
 * Maps each Table to its name in statements, its name in messages, and its column list. These are
 * built once as function-local statics backed by the arrays above. The groups table is quoted in
 * statements because GROUP is an SQL keyword.
 */
#include "store/tables.h"

#include <array>

namespace {

// Column names per table, in column order; records and partial records follow the same order.
constexpr std::array<const char *, 7> workspaceColumns{"id",         "name",       "icon",      "sync_id",
                                                       "sort_order", "created_at", "updated_at"};
constexpr std::array<const char *, 8> groupColumns{"id",   "workspace_id", "parent_group_id", "sync_id",
                                                   "name", "sort_order",   "created_at",      "updated_at"};
constexpr std::array<const char *, 13> itemColumns{
    "id",         "workspace_id", "group_id",        "title", "url",        "icon",      "sync_id",
    "sort_order", "is_pinned",    "is_title_custom", "notes", "created_at", "updated_at"};
constexpr std::array<const char *, 9> openStateColumns{
    "id",         "workspace_id",   "item_id",    "sync_id",   "mode",
    "sort_order", "last_opened_at", "created_at", "updated_at"};

} // namespace

const TableInfo &tableInfo(Table table)
{
    // These are statics that live until the process ends, so callers may keep the returned
    // reference and its column span.
    static const TableInfo workspaces{"workspaces", "workspaces", workspaceColumns};
    static const TableInfo groups{"\"groups\"", "groups", groupColumns};
    static const TableInfo items{"items", "items", itemColumns};
    static const TableInfo openStates{"open_states", "open_states", openStateColumns};
    switch (table) {
    case Table::workspaces:
        return workspaces;
    case Table::groups:
        return groups;
    case Table::items:
        return items;
    case Table::openStates:
        // The openStates case falls through to the return after the switch, so a value outside the
        // enum also gets the open_states names.
        break;
    }
    return openStates;
}
