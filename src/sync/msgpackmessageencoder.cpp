#include "sync/msgpackmessageencoder.h"

#include "sync/syncerrors.h"

#include <msgpack.hpp>

namespace {

using Packer = msgpack::packer<msgpack::sbuffer>;

void packString(Packer &packer, const std::string &text)
{
    packer.pack_str(static_cast<uint32_t>(text.size()));
    packer.pack_str_body(text.data(), static_cast<uint32_t>(text.size()));
}

void packValue(Packer &packer, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        packer.pack_nil();
        return;
    case Json::value_t::boolean:
        value.get<bool>() ? packer.pack_true() : packer.pack_false();
        return;
    case Json::value_t::number_integer:
        packer.pack_int64(value.get<int64_t>());
        return;
    case Json::value_t::number_unsigned:
        packer.pack_uint64(value.get<uint64_t>());
        return;
    case Json::value_t::number_float:
        packer.pack_double(value.get<double>());
        return;
    case Json::value_t::string:
        packString(packer, value.get_ref<const std::string &>());
        return;
    case Json::value_t::binary: {
        const auto &bytes = value.get_binary();
        packer.pack_bin(static_cast<uint32_t>(bytes.size()));
        packer.pack_bin_body(reinterpret_cast<const char *>(bytes.data()),
                             static_cast<uint32_t>(bytes.size()));
        return;
    }
    case Json::value_t::array:
        packer.pack_array(static_cast<uint32_t>(value.size()));
        for (const Json &element : value)
            packValue(packer, element);
        return;
    case Json::value_t::object:
        packer.pack_map(static_cast<uint32_t>(value.size()));
        for (const auto &[key, member] : value.items()) {
            packString(packer, key);
            packValue(packer, member);
        }
        return;
    case Json::value_t::discarded:
        break;
    }
    throw FormatException(QStringLiteral("Cannot encode a discarded value"));
}

QString kindName(msgpack::type::object_type type)
{
    switch (type) {
    case msgpack::type::NIL:
        return QStringLiteral("Null");
    case msgpack::type::BOOLEAN:
        return QStringLiteral("bool");
    case msgpack::type::POSITIVE_INTEGER:
    case msgpack::type::NEGATIVE_INTEGER:
        return QStringLiteral("int");
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
        return QStringLiteral("double");
    case msgpack::type::STR:
        return QStringLiteral("String");
    case msgpack::type::BIN:
        return QStringLiteral("Uint8List");
    case msgpack::type::ARRAY:
        return QStringLiteral("List");
    case msgpack::type::MAP:
        return QStringLiteral("Map");
    case msgpack::type::EXT:
        return QStringLiteral("Extension");
    }
    return QStringLiteral("unknown");
}

// How many bytes at the start of bytes make one UTF-8 sequence (well-formed), or the longest start of
// one that breaks off (ill-formed, at least 1 byte): each such start is replaced as one fault.
struct Sequence {
    std::size_t length;
    bool wellFormed;
};

Sequence nextSequence(const unsigned char *bytes, std::size_t available)
{
    const unsigned char lead = bytes[0];
    if (lead < 0x80)
        return {1, true};
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80;  // no overlong forms
        high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf; // nothing above U+10FFFF
    } else {
        return {1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char min = i == 1 ? low : 0x80;
        const unsigned char max = i == 1 ? high : 0xbf;
        if (i >= available || bytes[i] < min || bytes[i] > max)
            return {i, false};
    }
    return {length, true};
}

// MessagePack text is meant to be UTF-8 but nothing enforces it; every later reader (the settings file,
// QString, the log) expects well-formed text, so each broken sequence becomes one U+FFFD here.
std::string utf8Text(const char *data, std::size_t size)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(data);
    std::string text;
    text.reserve(size);
    for (std::size_t at = 0; at < size;) {
        std::size_t ascii = at;
        while (ascii < size && bytes[ascii] < 0x80)
            ++ascii;
        text.append(data + at, ascii - at);
        at = ascii;
        if (at == size)
            break;
        const Sequence sequence = nextSequence(bytes + at, size - at);
        if (sequence.wellFormed)
            text.append(data + at, sequence.length);
        else
            text.append("\xEF\xBF\xBD");
        at += sequence.length;
    }
    return text;
}

Json toJson(const msgpack::object &object);

// A key's text form is bounded: keys that are maps of keys that are maps would otherwise grow
// exponentially, every level escaping the text of the one inside it again.
constexpr std::size_t kMaxKeyTextBytes = 4096;

// Map keys may be of any MessagePack type; we always hand them on as their text form.
std::string keyText(const msgpack::object &key)
{
    if (key.type == msgpack::type::STR)
        return utf8Text(key.via.str.ptr, key.via.str.size);
    std::string text = toJson(key).dump(-1, ' ', false, Json::error_handler_t::replace);
    if (text.size() > kMaxKeyTextBytes)
        throw FormatException(
            QStringLiteral("A map key is longer than %1 bytes as text").arg(kMaxKeyTextBytes));
    return text;
}

Json toJson(const msgpack::object &object)
{
    switch (object.type) {
    case msgpack::type::NIL:
        return nullptr;
    case msgpack::type::BOOLEAN:
        return object.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
        // Stay signed where the value fits, so callers can read every integer the same way.
        if (object.via.u64 <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
            return static_cast<int64_t>(object.via.u64);
        return object.via.u64;
    case msgpack::type::NEGATIVE_INTEGER:
        return object.via.i64;
    case msgpack::type::FLOAT32:
    case msgpack::type::FLOAT64:
        return object.via.f64;
    case msgpack::type::STR:
        return utf8Text(object.via.str.ptr, object.via.str.size);
    case msgpack::type::BIN: {
        const auto *begin = reinterpret_cast<const uint8_t *>(object.via.bin.ptr);
        return Json::binary(std::vector<uint8_t>(begin, begin + object.via.bin.size));
    }
    case msgpack::type::EXT: {
        const auto *begin = reinterpret_cast<const uint8_t *>(object.via.ext.data());
        return Json::binary(std::vector<uint8_t>(begin, begin + object.via.ext.size),
                            static_cast<std::uint8_t>(object.via.ext.type()));
    }
    case msgpack::type::ARRAY: {
        Json list = Json::array();
        for (uint32_t i = 0; i < object.via.array.size; ++i)
            list.push_back(toJson(object.via.array.ptr[i]));
        return list;
    }
    case msgpack::type::MAP: {
        Json map = Json::object();
        // The map is a vector: growing it as keys come would copy the values already in it.
        map.get_ref<Json::object_t &>().reserve(object.via.map.size);
        for (uint32_t i = 0; i < object.via.map.size; ++i) {
            const msgpack::object_kv &kv = object.via.map.ptr[i];
            map[keyText(kv.key)] = toJson(kv.val);
        }
        return map;
    }
    }
    throw FormatException(QStringLiteral("Unknown MessagePack type"));
}

} // namespace

QByteArray MsgpackMessageEncoder::encode(const Json &map)
{
    msgpack::sbuffer buffer;
    Packer packer(buffer);
    packValue(packer, map);
    return QByteArray(buffer.data(), static_cast<qsizetype>(buffer.size()));
}

Json MsgpackMessageEncoder::decode(const QVariant &frame)
{
    if (frame.typeId() == QMetaType::QByteArray)
        return decode(frame.toByteArray());
    if (frame.typeId() == QMetaType::QVariantList) {
        QByteArray bytes;
        const QVariantList list = frame.toList();
        bytes.reserve(list.size());
        for (const QVariant &element : list) {
            bool ok = false;
            const int byte = element.toInt(&ok);
            if (!ok || byte < 0 || byte > 255)
                throw FormatException(QStringLiteral("Expected binary data, got a list holding %1")
                                          .arg(QString::fromLatin1(element.typeName())));
            bytes.append(static_cast<char>(byte));
        }
        return decode(bytes);
    }
    const QString kind = frame.typeId() == QMetaType::QString ? QStringLiteral("String")
                                                              : QString::fromLatin1(frame.typeName());
    throw FormatException(QStringLiteral("Expected binary data, got %1")
                              .arg(kind.isEmpty() ? QStringLiteral("nothing") : kind));
}

Json MsgpackMessageEncoder::decode(const QByteArray &bytes)
{
    // Bounded by what the bytes can hold (an element takes at least one byte, a map entry two), so a
    // short frame cannot claim a huge array, and by a fixed depth, so no peer chooses our recursion.
    const auto size = static_cast<std::size_t>(bytes.size());
    const msgpack::unpack_limit limit(size, size / 2, size, size, size, MsgpackMessageEncoder::maxDepth);
    msgpack::object_handle handle;
    try {
        handle = msgpack::unpack(bytes.constData(), size, nullptr, nullptr, limit);
    } catch (const msgpack::depth_size_overflow &) {
        throw FormatException(QStringLiteral("Nested deeper than %1 levels").arg(maxDepth));
    } catch (const std::exception &e) {
        throw FormatException(QStringLiteral("Invalid MessagePack: %1").arg(QString::fromUtf8(e.what())));
    }
    const msgpack::object &object = handle.get();
    if (object.type != msgpack::type::MAP)
        throw FormatException(QStringLiteral("Expected Map, got %1").arg(kindName(object.type)));
    return toJson(object);
}
