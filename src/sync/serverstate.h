#pragma once

#include "common/json.h"
#include "sync/localsnapshot.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>

namespace SQLite {
class Database;
}

struct ApplyOptions {
    // The store as the sync's request read it. Records changed, created or deleted since then are the
    // user's edits during the sync: the apply leaves them alone. None: nothing is left alone.
    std::shared_ptr<const RecordFingerprints> snapshot{};
    // Sync ids the repositories reported while the sync was under way, left alone too.
    QSet<QString> reported{};
    // Deletes every item, group and workspace first, so the reply replaces the local data.
    bool replaceLocalData = false;
};

struct ApplyOutcome {
    // One line per record the store cannot hold, naming its kind and sync id; the rest was applied.
    QStringList skipped;
    // Records left as the user changed them during the sync; another sync sends them.
    int leftAlone = 0;
};

// Writes a full sync reply into the store: workspaces, then groups, items and open tabs, each matched
// to the local record by its sync id, links turned from sync ids into local ids. Runs on the database
// worker, and belongs inside one transaction: it throws FormatException, before writing anything, for a
// reply that is not a map of lists, and passes on database errors. None of its writes is reported as a
// sync change.
ApplyOutcome applyServerState(SQLite::Database &db, const Json &reply, const ApplyOptions &options);
