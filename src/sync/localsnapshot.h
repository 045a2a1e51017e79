#pragma once

#include "common/json.h"
#include "store/sqlquery.h"

#include <QHash>
#include <QString>

namespace SQLite {
class Database;
}

// What each record looked like when a full sync read the store, by sync id: the apply compares the
// store with it to find the records the user changed while the sync was under way.
struct RecordFingerprints {
    QHash<QString, size_t> workspaces;
    QHash<QString, size_t> groups;
    QHash<QString, size_t> items;
    QHash<QString, size_t> openStates;
};

// The four record lists a full sync sends, in the order and shape the server reads them.
struct LocalSnapshot {
    Json workspaces = Json::array();
    Json groups = Json::array();
    Json items = Json::array();
    Json openStates = Json::array(); // previews left out
    RecordFingerprints fingerprints;
};

// On the database worker: the tables holding a record that needs a sync id (previews never get one).
TableSet tablesWithoutSyncIds(SQLite::Database &db);
// On the database worker. Gives every workspace, group, item and non-preview open tab of those tables
// that has no sync id a new one, in that order, touching that column alone. Returns how many got one.
int ensureSyncIds(SQLite::Database &db, TableSet tables = allTables);

// On the database worker: every workspace (in sort order), group, item and non-preview open tab, as
// records whose links are the sync ids of the records read here (null when not among them).
LocalSnapshot readLocalSnapshot(SQLite::Database &db);
