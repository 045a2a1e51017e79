#include "store/repositories/syncchange.h"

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
    if (installed)
        installed(entityType, syncId, action, data);
}
