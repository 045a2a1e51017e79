#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// Decodes an HTTP body by the charset of its Content-Type header. Without a charset the body is
// Latin-1, except application/json, which is UTF-8. An unknown charset or bytes that are invalid in
// the declared one give nothing.
std::optional<QString> decodeHttpBody(const QByteArray &body, const QByteArray &contentType);
