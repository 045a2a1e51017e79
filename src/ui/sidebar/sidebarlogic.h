#pragma once

#include "common/json.h"
#include "state/thememodenotifier.h"
#include "sync/syncnotifier.h"

#include <QString>
#include <optional>

// What the sidebar's buttons show and do, as plain functions of the holders' values, so the tables
// can be checked without the holders.

struct IconAndTooltip {
    QString icon; // a Material Icons name
    QString tooltip;

    friend bool operator==(const IconAndTooltip &, const IconAndTooltip &) = default;
};

// The sign-in state first, the sync state second.
[[nodiscard]] IconAndTooltip syncButtonLook(bool authenticated, SyncState state);

enum class SyncButtonClick { openAuthDialog, openConflictDialog, openSyncMenu };
[[nodiscard]] SyncButtonClick syncButtonClick(bool authenticated, SyncState state);

// The sync menu as read once when it opens: the user line and, for a super admin only, the sync-log
// entry. "Sync now" and "Sign out" are always there.
struct SyncMenu {
    QString userLine;
    std::optional<QString> syncLogEntry;

    friend bool operator==(const SyncMenu &, const SyncMenu &) = default;
};
[[nodiscard]] SyncMenu syncMenu(const std::optional<Json> &user, bool isSuperAdmin, bool syncLogOpen);

// What a chosen menu entry ("sync_now", "sync_log", "logout"; anything else is a dismissal) does,
// given the sync state read when the menu opened and syncLogOpen read at the choice.
enum class SyncMenuAction { none, startSync, syncNow, startSyncLog, stopSyncLog, logout };
[[nodiscard]] SyncMenuAction syncMenuAction(const QString &value, SyncState stateAtOpening,
                                            bool syncLogOpenNow);

[[nodiscard]] IconAndTooltip themeToggleLook(ThemeModeNotifier::Mode mode);
