#include "web/httpbody.h"

#include <QList>
#include <QStringDecoder>

namespace {

QByteArray unquoted(QByteArray value)
{
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        return value.mid(1, value.size() - 2);
    return value;
}

} // namespace

std::optional<QString> decodeHttpBody(const QByteArray &body, const QByteArray &contentType)
{
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    QByteArray charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts.at(i).trimmed();
        const qsizetype eq = param.indexOf('=');
        if (eq > 0 && param.left(eq).trimmed().toLower() == "charset")
            charset = unquoted(param.mid(eq + 1).trimmed());
    }

    QStringConverter::Encoding encoding =
        mediaType == "application/json" ? QStringConverter::Utf8 : QStringConverter::Latin1;
    if (!charset.isEmpty()) {
        const auto named = QStringConverter::encodingForName(charset.constData());
        // "locale" would decode by this machine's settings, which a server cannot mean.
        if (!named || *named == QStringConverter::System)
            return std::nullopt;
        encoding = *named;
    }

    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
