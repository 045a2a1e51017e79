#include "bridge/upgraderequest.h"

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace {

constexpr QByteArrayView kLineEnd = "\r\n";
constexpr QByteArrayView kHeadEnd = "\r\n\r\n";

struct Field {
    QByteArray name;  // lower case
    QByteArray value; // without surrounding white space
};

UpgradeCheck refuse(const char *reason)
{
    return {false, reason};
}

QList<QByteArray> valuesOf(const QList<Field> &fields, QByteArrayView name)
{
    QList<QByteArray> values;
    for (const Field &field : fields) {
        if (field.name == name)
            values.append(field.value);
    }
    return values;
}

// True when one of the comma-separated tokens of the named fields equals token, ignoring case.
bool listContains(const QList<Field> &fields, QByteArrayView name, QByteArrayView token)
{
    for (const QByteArray &value : valuesOf(fields, name)) {
        for (const QByteArray &item : value.split(',')) {
            if (item.trimmed().compare(token, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

bool isValidKey(const QList<QByteArray> &keys)
{
    if (keys.size() != 1 || keys.first().size() != 24)
        return false;
    const auto decoded =
        QByteArray::fromBase64Encoding(keys.first(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == 16;
}

// An origin is serialised as scheme "://" host [":" port], or as the opaque "null"; a field may list
// several separated by spaces. Anything with a web scheme, or an opaque origin, is a web page.
bool isWebPageOrigin(const QByteArray &value)
{
    for (const QByteArray &origin : value.simplified().split(' ')) {
        if (origin.compare("null", Qt::CaseInsensitive) == 0)
            return true;
        const qsizetype colon = origin.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray scheme = origin.left(colon).toLower();
        if (scheme == "http" || scheme == "https")
            return true;
    }
    return false;
}

// Control characters (NUL among them) have no place in a request line or a field; a tab may separate
// words of a value.
bool hasControlCharacter(QByteArrayView line)
{
    return std::any_of(line.cbegin(), line.cend(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && c != '\t') || u == 0x7f;
    });
}

} // namespace

qsizetype requestHeadLength(QByteArrayView received)
{
    for (qsizetype i = received.indexOf('\n'); i >= 0; i = received.indexOf('\n', i + 1)) {
        if (i == 0 || received.at(i - 1) != '\r')
            return -1;
        if (i >= 3 && received.sliced(i - 3, 4) == kHeadEnd)
            return i + 1;
    }
    return 0;
}

UpgradeCheck checkUpgradeRequest(QByteArrayView head)
{
    if (!head.endsWith(kHeadEnd))
        return refuse("incomplete request head");
    head.chop(kLineEnd.size()); // keep one line end so that every line ends with CRLF

    QList<QByteArrayView> lines;
    while (!head.isEmpty()) {
        const qsizetype end = head.indexOf(kLineEnd);
        lines.append(head.first(end));
        head = head.sliced(end + kLineEnd.size());
    }
    if (lines.size() > kMaxRequestHeadFields + 1)
        return refuse("too many header fields");
    for (const QByteArrayView line : lines) {
        if (line.isEmpty() || hasControlCharacter(line))
            return refuse("malformed request head");
        if (line.size() > kMaxRequestHeadLineBytes)
            return refuse("header line too long");
    }

    const QList<QByteArray> requestLine = lines.first().toByteArray().split(' ');
    if (requestLine.size() != 3 || requestLine.at(1).isEmpty())
        return refuse("malformed request line");
    if (requestLine.at(0) != "GET")
        return refuse("not a GET request");
    if (requestLine.at(2) != "HTTP/1.1")
        return refuse("not HTTP/1.1");

    QList<Field> fields;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArrayView line = lines.at(i);
        const qsizetype colon = line.indexOf(':');
        // A leading blank would be an obsolete line folding, which a WebSocket client never sends.
        if (colon <= 0 || line.first(colon).contains(' ') || line.first(colon).contains('\t'))
            return refuse("malformed header field");
        fields.append(
            {line.first(colon).toByteArray().toLower(), line.sliced(colon + 1).toByteArray().trimmed()});
    }

    const QList<QByteArray> hosts = valuesOf(fields, "host");
    if (hosts.size() != 1 || hosts.first().isEmpty())
        return refuse("missing or repeated Host");
    // Exactly the one protocol: the handshake parser refuses a list even when it names websocket.
    const QList<QByteArray> upgrades = valuesOf(fields, "upgrade");
    if (upgrades.size() != 1 || upgrades.first().compare("websocket", Qt::CaseInsensitive) != 0)
        return refuse("no Upgrade: websocket");
    if (!listContains(fields, "connection", "upgrade"))
        return refuse("Connection does not ask for an upgrade");
    if (!isValidKey(valuesOf(fields, "sec-websocket-key")))
        return refuse("invalid Sec-WebSocket-Key");
    const QList<QByteArray> versions = valuesOf(fields, "sec-websocket-version");
    if (versions.size() != 1 || versions.first() != "13")
        return refuse("unsupported Sec-WebSocket-Version");
    for (const QByteArray &origin : valuesOf(fields, "origin")) {
        if (isWebPageOrigin(origin))
            return refuse("origin is a web page");
    }
    return {true, ""};
}
