#pragma once

#include "common/json.h"
#include "store/appdatabase.h"

#include <QString>

// A store described as JSON, links written as sync ids, so tests read like the sync data they check:
//   {"workspaces": [{"sync_id": "w1", "name": "Home", "icon": null, "sort_order": 1000}],
//    "groups": [{"sync_id": "g1", "workspace": "w1", "parent": null, "name": "G", "sort_order": 0}],
//    "items": [{"sync_id": "i1", "workspace": "w1", "group": "g1", "title": "", "url": "", "icon": null,
//               "sort_order": 0, "is_pinned": false, "is_title_custom": false, "notes": ""}],
//    "open_states": [{"sync_id": "t1", "item": "i1", "workspace": "w1", "mode": "permanent",
//                     "sort_order": 0}]}
// Records come sorted by sync id (open tabs without one last, by item).

// Inserts the described records with the store's own typed writes; absent fields take the column
// defaults, and a "sync_id" of null leaves the record without one.
void seedStore(AppDatabase &db, const Json &description);
void seedStore(AppDatabase &db, const char *description);

// The whole store in the same form, every field given.
Json describeStore(AppDatabase &db);

// Empty when the store matches: the same records of every kind, and for each one the fields the
// expectation names. Otherwise what differs.
QString differences(const Json &store, const Json &expected);
