/*
 * Converts an nlohmann object to a QVariantMap by dumping it as text and reparsing it with
 * QJsonDocument.
 */
#include "common/jsonvariant.h"

#include <QJsonDocument>

QVariantMap toVariantMap(const Json &map)
{
    if (!map.is_object())
        return {};
    const std::string text = map.dump(-1, ' ', false, Json::error_handler_t::replace);
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).toVariant().toMap();
}
