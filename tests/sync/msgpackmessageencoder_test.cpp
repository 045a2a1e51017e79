/*
 * Checks MessagePack framing in both directions. Encoding must pick the smallest standard form at
 * every integer and string-length boundary, write non-integers as float64, count text lengths in
 * bytes and keep map members in order. Decoding turns every key into text, accepts a byte array or
 * a list of byte values, and keeps number kinds through a round trip. It must throw
 * FormatException for input that is not binary, not a map at the top, cut short, nested beyond
 * maxDepth or claiming impossible sizes, and it replaces text that is not UTF-8 with U+FFFD in
 * both keys and values.
 */
#include "sync/msgpackmessageencoder.h"
#include "sync/syncerrors.h"

#include <QTest>
#include <msgpack.hpp>

using namespace Qt::StringLiterals;

namespace {

// Hex digits to bytes, so expected frames read the way the MessagePack format writes them.
QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Bytes written by msgpack-cxx itself, for frames our encoder would never produce (non-text keys).
template<typename T>
QByteArray packed(const T &value)
{
    // Goes through msgpack-cxx's own packer, not MsgpackMessageEncoder, so the bytes are
    // independent of the code under test.
    msgpack::sbuffer buffer;
    msgpack::pack(buffer, value);
    return QByteArray(buffer.data(), static_cast<qsizetype>(buffer.size()));
}

} // namespace

class MsgpackMessageEncoderTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Each pair of rows sits on a boundary where the encoder must switch form: 127 is the last
    // positive fixint and 128 the first uint8; -32 the last negative fixint and -33 the first
    // int8; a 31-byte text is the last fixstr and 32 bytes needs str8; 256 bytes no longer fits
    // str8's one-byte length and needs str16.
    void encodesStandardForms_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QByteArray>("valueBytes");

        QTest::addRow("positive fixint 0") << QByteArray("0") << hex("00");
        QTest::addRow("positive fixint 127") << QByteArray("127") << hex("7f");
        QTest::addRow("uint8 128") << QByteArray("128") << hex("cc80");
        QTest::addRow("uint8 255") << QByteArray("255") << hex("ccff");
        QTest::addRow("uint16 256") << QByteArray("256") << hex("cd0100");
        QTest::addRow("uint32 65536") << QByteArray("65536") << hex("ce00010000");
        QTest::addRow("uint64 2^32") << QByteArray("4294967296") << hex("cf0000000100000000");
        QTest::addRow("uint64 max") << QByteArray("18446744073709551615") << hex("cfffffffffffffffff");
        QTest::addRow("negative fixint -1") << QByteArray("-1") << hex("ff");
        QTest::addRow("negative fixint -32") << QByteArray("-32") << hex("e0");
        QTest::addRow("int8 -33") << QByteArray("-33") << hex("d0df");
        QTest::addRow("int16 -129") << QByteArray("-129") << hex("d1ff7f");
        QTest::addRow("int32 -32769") << QByteArray("-32769") << hex("d2ffff7fff");
        // -2147483649 is one below the int32 minimum, so it needs the int64 form.
        QTest::addRow("int64 -2^31-1") << QByteArray("-2147483649") << hex("d3ffffffff7fffffff");
        QTest::addRow("float64") << QByteArray("1.5") << hex("cb3ff8000000000000");
        QTest::addRow("true") << QByteArray("true") << hex("c3");
        QTest::addRow("false") << QByteArray("false") << hex("c2");
        QTest::addRow("nil") << QByteArray("null") << hex("c0");
        QTest::addRow("empty fixstr") << QByteArray("\"\"") << hex("a0");
        QTest::addRow("fixstr 31") << ("\"" + QByteArray(31, 'x') + "\"")
                                   << (hex("bf") + QByteArray(31, 'x'));
        QTest::addRow("str8 32") << ("\"" + QByteArray(32, 'x') + "\"")
                                 << (hex("d920") + QByteArray(32, 'x'));
        QTest::addRow("str16 256") << ("\"" + QByteArray(256, 'x') + "\"")
                                   << (hex("da0100") + QByteArray(256, 'x'));
        // The letter is one character but two UTF-8 bytes, so the fixstr length is 2.
        QTest::addRow("utf-8 counted in bytes") << QByteArray("\"\xc3\xa4\"") << hex("a2c3a4");
        QTest::addRow("fixarray") << QByteArray("[1,\"x\"]") << hex("9201a178");
        QTest::addRow("map keeps member order") << QByteArray(R"({"z":1,"a":2})") << hex("82a17a01a16102");
        QTest::addRow("empty map") << QByteArray("{}") << hex("80");
    }

    // Each value sits under the key "v", so the frame is 81 a1 76 followed by the value's bytes.
    void encodesStandardForms()
    {
        QFETCH(QByteArray, json);
        QFETCH(QByteArray, valueBytes);
        Json map = Json::object();
        map["v"] = Json::parse(json.toStdString());
        // Compared as hex text so a failure prints readable bytes.
        QCOMPARE(MsgpackMessageEncoder::encode(map).toHex(), (hex("81a176") + valueBytes).toHex());
    }

    // Comparing the dumped text checks that keys come back in their original order at every level;
    // the two type checks show 2.25 stays a float and -3 an integer, and 4294967296 needs more
    // than 32 bits.
    void roundTripKeepsOrderAndTypes()
    {
        const Json map = Json::parse(R"({"msg_id":7,"service":"sync","data":{"zeta":-3,"alpha":2.25,
            "list":[true,null,"t",{"b":1,"a":2}],"big":4294967296}})");
        const Json back = MsgpackMessageEncoder::decode(MsgpackMessageEncoder::encode(map));
        QCOMPARE(QString::fromStdString(back.dump()), QString::fromStdString(map.dump()));
        QVERIFY(back["data"]["alpha"].is_number_float());
        QVERIFY(back["data"]["zeta"].is_number_integer());
    }

    // Map keys that are integers or booleans come back as their text, so 1 becomes "1", true
    // "true" and -2 "-2", at every nesting depth.
    void decodeTurnsEveryKeyIntoText()
    {
        // {1: "a", true: {2: [{3: nil}]}}
        msgpack::sbuffer buffer;
        msgpack::packer<msgpack::sbuffer> packer(buffer);
        packer.pack_map(2);
        packer.pack(1);
        packer.pack(std::string("a"));
        packer.pack(true);
        packer.pack_map(1);
        packer.pack(-2);
        packer.pack_array(2);
        packer.pack_map(1);
        packer.pack(3);
        packer.pack_nil();
        packer.pack(4);
        const Json decoded =
            MsgpackMessageEncoder::decode(QByteArray(buffer.data(), qsizetype(buffer.size())));
        QCOMPARE(QString::fromStdString(decoded.dump()),
                 QStringLiteral(R"({"1":"a","true":{"-2":[{"3":null},4]}})"));
    }

    void decodeAcceptsAListOfIntegers()
    {
        // A list of byte values is accepted as well as a byte array; 0x2a is the positive fixint
        // 42.
        const QVariantList bytes{0x81, 0xa1, 'a', 0x2a};
        QCOMPARE(QString::fromStdString(MsgpackMessageEncoder::decode(QVariant(bytes)).dump()),
                 uR"({"a":42})"_s);
    }

    // The message names the kind actually found: a text or number frame is not binary at all, and
    // a valid MessagePack value other than a map is refused at the top level.
    void decodeRejects_data()
    {
        QTest::addColumn<QVariant>("frame");
        QTest::addColumn<QString>("message");

        QTest::addRow("text frame") << QVariant(QStringLiteral("{}"))
                                    << u"Expected binary data, got String"_s;
        QTest::addRow("integer") << QVariant(5) << u"Expected binary data, got int"_s;
        QTest::addRow("top-level list")
            << QVariant(packed(std::vector<int>{1, 2})) << u"Expected Map, got List"_s;
        QTest::addRow("top-level text")
            << QVariant(packed(std::string("x"))) << u"Expected Map, got String"_s;
        QTest::addRow("top-level int") << QVariant(packed(5)) << u"Expected Map, got int"_s;
        QTest::addRow("top-level nil") << QVariant(hex("c0")) << u"Expected Map, got Null"_s;
    }

    void decodeRejects()
    {
        QFETCH(QVariant, frame);
        QFETCH(QString, message);
        // Only FormatException is caught, so any other exception escapes and fails the test.
        try {
            (void)MsgpackMessageEncoder::decode(frame);
            QFAIL("no error");
        } catch (const FormatException &e) {
            QCOMPARE(e.message(), message);
        }
    }

    // Each input must raise FormatException rather than crash or try to build something huge: no
    // bytes, a two-pair map cut off after its first key, and the reserved byte 0xc1.
    void decodeRejectsBrokenMessagePack_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("empty") << QByteArray();
        QTest::addRow("truncated map") << hex("82a161");
        QTest::addRow("reserved byte") << hex("c1");
        // A map whose value nests lists a million deep: refused before any recursion could overflow.
        QTest::addRow("nested too deep") << (hex("81a161") + QByteArray(1 << 20, '\x91') + hex("c0"));
        QTest::addRow("one level too deep")
            << hex("81a178") + QByteArray(int(MsgpackMessageEncoder::maxDepth), char(0x91)) + hex("c0");
        // Five bytes claiming four billion elements.
        QTest::addRow("huge claimed list") << hex("81a161ddffffffff");
        // A map32 header claiming 0xffffffff pairs with nothing after it.
        QTest::addRow("huge claimed map") << hex("dfffffffff");
        // Maps whose keys are maps, 40 deep: each level's text form escapes the one inside it again.
        QTest::addRow("keys nested in keys")
            << hex("81") + QByteArray(40, char(0x81)) + hex("c0c0") + QByteArray(40, char(0xc0));
    }

    // A map under key "a" holding depth - 1 nested one-element lists ending in nil is exactly
    // maxDepth levels. For example, with a depth of 4 the bytes would be the map, three lists and
    // nil; the loop then steps into depth - 1 lists to reach the nil.
    void decodeAcceptsNestingUpToTheLimit()
    {
        const auto depth = static_cast<qsizetype>(MsgpackMessageEncoder::maxDepth);
        const QByteArray bytes =
            QByteArray(1, '\x81') + hex("a161") + QByteArray(depth - 1, '\x91') + hex("c0");
        Json value = MsgpackMessageEncoder::decode(bytes).at("a");
        for (qsizetype i = 1; i < depth; ++i)
            value = Json(value.at(0));
        QVERIFY(value.is_null());
    }

    void decodeRejectsBrokenMessagePack()
    {
        QFETCH(QByteArray, bytes);
        QVERIFY_THROWS_EXCEPTION(FormatException, (void)MsgpackMessageEncoder::decode(bytes));
    }

    // A byte that can never start or continue a sequence gives one U+FFFD each, so an overlong
    // form, a surrogate or a code point above U+10FFFF yields one per byte; a valid start cut
    // short gives a single U+FFFD, and the byte that cut it short is read again as its own
    // character.
    void textIsMadeValidUtf8_data()
    {
        QTest::addColumn<QByteArray>("text");     // the bytes of a MessagePack text
        QTest::addColumn<QByteArray>("expected"); // as decoded, U+FFFD written as \xef\xbf\xbd
        const QByteArray r = hex("efbfbd");
        QTest::addRow("valid, all lengths") << hex("41c3a4e282acf09f9880") << hex("41c3a4e282acf09f9880");
        QTest::addRow("lone continuation") << hex("4180") << (hex("41") + r);
        QTest::addRow("invalid lead bytes") << hex("c0c1f5ff") << (r + r + r + r);
        QTest::addRow("overlong two bytes") << hex("c0af41") << (r + r + hex("41"));
        QTest::addRow("overlong three bytes") << hex("e08080") << (r + r + r);
        QTest::addRow("surrogate") << hex("eda080") << (r + r + r);
        QTest::addRow("above U+10FFFF") << hex("f4908080") << (r + r + r + r);
        QTest::addRow("cut short, then ASCII") << hex("e282414243") << (r + hex("414243"));
        QTest::addRow("cut short at the end") << hex("41f09f98") << (hex("41") + r);
    }

    // In values and in keys.
    void textIsMadeValidUtf8()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        // A str32 header: marker, then a four-byte big-endian length of which only the last byte
        // is set, which holds because every row's text is under 256 bytes.
        const QByteArray header = hex("db") + QByteArray(3, '\0') + char(text.size());
        // A map of two pairs: "v" maps to the text, and the same text as a key maps to 1, so one
        // frame checks the repair in a value and in a key.
        const QByteArray frame = hex("82a176") + header + text + header + text + hex("01");
        const Json decoded = MsgpackMessageEncoder::decode(frame);
        const std::string want = expected.toStdString();
        QCOMPARE(QByteArray::fromStdString(decoded["v"].get<std::string>()).toHex(), expected.toHex());
        // The repaired key must be found as the exact expected bytes.
        QVERIFY(decoded.contains(want));
        QCOMPARE(decoded[want].get<int>(), 1);
        // The settings file and the log can write it without complaint.
        QVERIFY(QByteArray::fromStdString(decoded.dump()).contains(expected));
    }
};

QTEST_GUILESS_MAIN(MsgpackMessageEncoderTest)
#include "msgpackmessageencoder_test.moc"
