#include "store/repositories/syncchange.h"

#include "common/logging.h"

#include <exception>

QString syncDateTimeText(const QDateTime &dateTime)
{
    return dateTime.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

Json jsonText(const std::optional<QString> &text)
{
    return text ? Json(text->toStdString()) : Json();
}

Json jsonText(const QString &text)
{
    return Json(text.toStdString());
}

void reportSyncChange(const SyncChangeCallback &callback, const QString &entityType, const QString &syncId,
                      const QString &action, const Json &data)
{
    const SyncChangeCallback installed = callback;
    if (!installed)
        return;
    // The write has already happened; a failing listener must not make it look failed or cut short
    // what the operation does after reporting.
    try {
        installed(entityType, syncId, action, data);
    } catch (const std::exception &e) {
        qCWarning(lcStore).noquote() << "Sync change callback failed for" << entityType << syncId << action
                                     << "-" << e.what();
    } catch (...) {
        qCWarning(lcStore).noquote() << "Sync change callback failed for" << entityType << syncId << action;
    }
}
