#pragma once

#include <QDateTime>
#include <QString>

// kelvra.db files as older builds left them, for the migration tests.
struct OldFile {
    int version = 1;
    // Some version-4 files already have open_states.sort_order.
    bool withOpenStateSortOrder = false;
};

// Open tabs written into every old file: ids 7, 9, 8, all of workspace 1, opened at these times.
struct OldTab {
    qint64 id;
    qint64 itemId;
    QDateTime lastOpenedAt;
};
QList<OldTab> oldTabs();

// Writes the file with one workspace, one group, three items and the tabs above.
void writeOldFile(const QString &path, const OldFile &file);
