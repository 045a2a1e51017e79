/*
 * Turns an HTTP body into text by the charset parameter of its Content-Type. decodeHttpBody splits
 * the header into media type and parameters and picks the charset. Labels of the windows-1252
 * family go to a table decoder here. Names that QStringConverter knows use its built-in encodings.
 * Any other name goes to a decoder looked up by that name. Without a charset, the media type
 * chooses between UTF-8 and Latin-1. Where decoding can fail, the result is nullopt rather than
 * partly decoded text.
 */
#include "web/httpbody.h"

#include <QList>
#include <QStringDecoder>

namespace {

QByteArray unquoted(QByteArray value)
{
    // The size check keeps a lone '"' from counting as both the opening and the closing quote:
    // "\"utf-8\"" becomes utf-8, while "\"" or "\"abc" come back unchanged.
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        return value.mid(1, value.size() - 2);
    return value;
}

// windows-1252 is Latin-1 except for 0x80..0x9F, where it has printable characters. Qt 6.4 has no
// decoder for it, yet many pages declare it (and browsers read "us-ascii" the same way).
QString decodeWindows1252(const QByteArray &bytes)
{
    static constexpr char16_t high[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                          0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                          0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                          0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
    // Every byte maps to exactly one UTF-16 unit, so the string can be sized up front and filled
    // in place.
    QString text(bytes.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        // Bytes below 0x80 and from 0xA0 up keep their own code point, as in Latin-1; for example,
        // byte 0x85 takes high[5].
        text[i] = QChar(byte >= 0x80 && byte < 0xA0 ? high[byte - 0x80] : char16_t(byte));
    }
    return text;
}

bool isWindows1252Label(const QByteArray &charset)
{
    // Compared in lower case, so "Windows-1252" and "US-ASCII" match too.
    const QByteArray label = charset.toLower();
    return label == "windows-1252" || label == "cp1252" || label == "x-cp1252" || label == "us-ascii" ||
           label == "ascii";
}

// Every other charset the decoder knows by name (Shift_JIS, GBK, KOI8-R, ...: ICU's converters).
std::optional<QString> decodeByName(const QByteArray &body, const QByteArray &charset)
{
    // One call decodes the whole body, so no state needs carrying between calls.
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (!decoder.isValid())
        return std::nullopt;
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<QString> decodeHttpBody(const QByteArray &body, const QByteArray &contentType)
{
    // For example, "text/html; Charset=\"UTF-8\"" gives the media type "text/html" and, after the
    // name is lower-cased and the quotes removed, the charset UTF-8.
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    QByteArray charset;
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray param = parts.at(i).trimmed();
        const qsizetype eq = param.indexOf('=');
        // eq > 0 requires a non-empty name, and when charset appears more than once, the last one
        // wins.
        if (eq > 0 && param.left(eq).trimmed().toLower() == "charset")
            charset = unquoted(param.mid(eq + 1).trimmed());
    }

    QStringConverter::Encoding encoding =
        mediaType == "application/json" ? QStringConverter::Utf8 : QStringConverter::Latin1;
    // Checked before encodingForName, so these labels never reach a Qt decoder that would fail on
    // 0x80..0x9F; an empty charset matches none of them.
    if (isWindows1252Label(charset))
        return decodeWindows1252(body);
    if (!charset.isEmpty()) {
        const auto named = QStringConverter::encodingForName(charset.constData());
        // "locale" would decode by this machine's settings, which a server cannot mean.
        if (named && *named == QStringConverter::System)
            return std::nullopt;
        // Qt has no built-in encoding of this name, so the lookup by name decides.
        if (!named)
            return decodeByName(body, charset);
        encoding = *named;
    }

    // Only the JSON default (UTF-8) or a named charset can report errors here, because Latin-1
    // accepts every byte.
    QStringDecoder decoder(encoding, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
