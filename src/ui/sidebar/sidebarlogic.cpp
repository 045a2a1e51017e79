/*
 * Pure mappings from the sign-in state, sync state, user record and theme mode to the sidebar
 * buttons' icons, tooltips, click behaviour and sync menu contents. No state is kept between
 * calls.
 */
#include "sidebarlogic.h"

IconAndTooltip syncButtonLook(bool authenticated, SyncState state)
{
    // Being signed out outranks every sync state.
    if (!authenticated)
        return {QStringLiteral("cloud_off"), QStringLiteral("Sign in to sync")};
    switch (state) {
    case SyncState::disconnected:
        // The icon font has no outlined "cloud"; cloud_queue is that same outline.
        return {QStringLiteral("cloud_queue"), QStringLiteral("Sync disconnected")};
    case SyncState::connecting:
        return {QStringLiteral("cloud_queue"), QStringLiteral("Connecting...")};
    case SyncState::connected:
        return {QStringLiteral("cloud_done"), QStringLiteral("Sync active")};
    case SyncState::syncing:
        return {QStringLiteral("cloud_sync"), QStringLiteral("Syncing...")};
    case SyncState::needsResolution:
        return {QStringLiteral("cloud_sync"), QStringLiteral("Resolve sync conflict")};
    case SyncState::error:
        // The error state falls through to the shared "Sync error" return below, as does any value
        // outside the listed cases.
        break;
    }
    return {QStringLiteral("cloud_off"), QStringLiteral("Sync error")};
}

SyncButtonClick syncButtonClick(bool authenticated, SyncState state)
{
    if (!authenticated)
        return SyncButtonClick::openAuthDialog;
    // The conflict dialog is reachable by click only when signed in.
    if (state == SyncState::needsResolution)
        return SyncButtonClick::openConflictDialog;
    return SyncButtonClick::openSyncMenu;
}

SyncMenu syncMenu(const std::optional<Json> &user, bool isSuperAdmin, bool syncLogOpen)
{
    // "Signed in" stays unless the user is a JSON object with a non-empty string "email". For
    // example, {"email":"a@b"} gives "a@b", while {"email":""} or {"email":5} give "Signed in".
    SyncMenu menu{QStringLiteral("Signed in"), std::nullopt};
    if (user && user->is_object()) {
        const auto email = user->find("email");
        if (email != user->end() && email->is_string() && !email->get<std::string>().empty())
            menu.userLine = QString::fromStdString(email->get<std::string>());
    }
    if (isSuperAdmin)
        menu.syncLogEntry = syncLogOpen ? QStringLiteral("Hide sync log") : QStringLiteral("Show sync log");
    return menu;
}

SyncMenuAction syncMenuAction(const QString &value, SyncState stateAtOpening, bool syncLogOpenNow)
{
    if (value == QLatin1String("sync_now")) {
        // If the menu opened while disconnected or in error, "Sync now" starts a connection with
        // startSync. Otherwise it asks for a sync with syncNow.
        const bool startOver =
            stateAtOpening == SyncState::disconnected || stateAtOpening == SyncState::error;
        return startOver ? SyncMenuAction::startSync : SyncMenuAction::syncNow;
    }
    if (value == QLatin1String("sync_log"))
        return syncLogOpenNow ? SyncMenuAction::stopSyncLog : SyncMenuAction::startSyncLog;
    if (value == QLatin1String("logout"))
        return SyncMenuAction::logout;
    return SyncMenuAction::none;
}

IconAndTooltip themeToggleLook(ThemeModeNotifier::Mode mode)
{
    switch (mode) {
    case ThemeModeNotifier::Mode::Light:
        return {QStringLiteral("light_mode"), QStringLiteral("Theme: Light")};
    case ThemeModeNotifier::Mode::Dark:
        return {QStringLiteral("dark_mode"), QStringLiteral("Theme: Dark")};
    case ThemeModeNotifier::Mode::System:
        break;
    }
    // The System mode arrives here, as does any value outside the listed ones.
    return {QStringLiteral("brightness_auto"), QStringLiteral("Theme: System")};
}
