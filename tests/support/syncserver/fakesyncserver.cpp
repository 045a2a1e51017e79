/*
 * Runs a TLS WebSocket server whose binary frames are MessagePack. onBinaryMessage stores each
 * frame both raw and decoded, answers pings when that is enabled, and then sends whatever the
 * responder returns to the same client. toJson and pack convert between msgpack-cxx objects and
 * Json by hand. The client list follows connects and disconnects, and every send method writes to
 * all clients in it. port() is 0 until start() has created the server.
 */
#include "support/syncserver/fakesyncserver.h"

#include "support/syncserver/testcertificate.h"

#include <QSslConfiguration>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>
#include <msgpack.hpp>
#include <stdexcept>

namespace {

// Recursive. Positive and negative integers are read as unsigned and signed respectively, and when
// a map key repeats, the last value wins.
Json toJson(const msgpack::object &object)
{
    switch (object.type) {
    case msgpack::type::NIL:
        return nullptr;
    case msgpack::type::BOOLEAN:
        return object.via.boolean;
    case msgpack::type::POSITIVE_INTEGER:
        return object.via.u64;
    case msgpack::type::NEGATIVE_INTEGER:
        return object.via.i64;
    case msgpack::type::FLOAT32:
    // msgpack-cxx holds both float widths in f64.
    case msgpack::type::FLOAT64:
        return object.via.f64;
    case msgpack::type::STR:
        return std::string(object.via.str.ptr, object.via.str.size);
    case msgpack::type::ARRAY: {
        Json list = Json::array();
        for (uint32_t i = 0; i < object.via.array.size; ++i)
            list.push_back(toJson(object.via.array.ptr[i]));
        return list;
    }
    case msgpack::type::MAP: {
        Json map = Json::object();
        for (uint32_t i = 0; i < object.via.map.size; ++i) {
            const auto &kv = object.via.map.ptr[i];
            // Only string keys can become JSON object keys, and any other key type fails the whole
            // decode.
            if (kv.key.type != msgpack::type::STR)
                throw std::runtime_error("map key is not a string");
            map[std::string(kv.key.via.str.ptr, kv.key.via.str.size)] = toJson(kv.val);
        }
        return map;
    }
    case msgpack::type::BIN:
    case msgpack::type::EXT:
        // BIN and EXT break out to the throw below, so frames containing them count as malformed.
        break;
    }
    throw std::runtime_error("unexpected MessagePack type");
}

void pack(msgpack::packer<msgpack::sbuffer> &packer, const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
        packer.pack_nil();
        break;
    case Json::value_t::boolean:
        packer.pack(value.get<bool>());
        break;
    case Json::value_t::number_integer:
        packer.pack(value.get<int64_t>());
        break;
    case Json::value_t::number_unsigned:
        packer.pack(value.get<uint64_t>());
        break;
    case Json::value_t::number_float:
        packer.pack(value.get<double>());
        break;
    case Json::value_t::string:
        packer.pack(value.get<std::string>());
        break;
    case Json::value_t::array:
        // The cast to 32 bits matches MessagePack's length field.
        packer.pack_array(static_cast<uint32_t>(value.size()));
        for (const Json &element : value)
            pack(packer, element);
        break;
    case Json::value_t::object:
        packer.pack_map(static_cast<uint32_t>(value.size()));
        for (const auto &[key, member] : value.items()) {
            packer.pack(key);
            pack(packer, member);
        }
        break;
    case Json::value_t::binary:
    // Values with no MessagePack form here make encode throw.
    case Json::value_t::discarded:
        throw std::runtime_error("cannot pack this value");
    }
}

} // namespace

FakeSyncServer::FakeSyncServer(QObject *parent)
    : QObject(parent)
{}

FakeSyncServer::~FakeSyncServer()
{
    // abort drops each TCP link at once, without a close frame.
    for (QWebSocket *client : std::as_const(m_clients))
        client->abort();
}

bool FakeSyncServer::start()
{
    const TestCertificate &made = testCertificate();
    if (!made.error.isEmpty()) {
        m_error = made.error;
        return false;
    }
    m_server = new QWebSocketServer(QStringLiteral("fake-sync"), QWebSocketServer::SecureMode, this);
    QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
    ssl.setLocalCertificate(made.certificate);
    ssl.setPrivateKey(made.key);
    ssl.setPeerVerifyMode(QSslSocket::VerifyNone); // the server does not ask clients for certificates
    m_server->setSslConfiguration(ssl);
    connect(m_server, &QWebSocketServer::newConnection, this, &FakeSyncServer::onNewConnection);
    // Port 0 lets the system choose.
    if (!m_server->listen(QHostAddress::LocalHost, 0)) {
        m_error = m_server->errorString();
        return false;
    }
    return true;
}

QString FakeSyncServer::endpoint() const
{
    return QStringLiteral("wss://127.0.0.1:%1/v1/socket").arg(port());
}

QSslCertificate FakeSyncServer::certificate() const
{
    return testCertificate().certificate;
}

quint16 FakeSyncServer::port() const
{
    return m_server ? m_server->serverPort() : 0;
}

void FakeSyncServer::answerEveryRequestWith(Json data)
{
    setResponder([data](const Json &frame) -> QList<Json> {
        // Pings get no answer from this responder; setAnswerPings covers them.
        if (frame.value("service", "") == "ping")
            return {};
        // A request with msg_id 7 gets back {"msg_id": 7, "data": data}.
        return {Json{{"msg_id", frame.at("msg_id")}, {"data", data}}};
    });
}

int FakeSyncServer::pings() const
{
    // Counts over all recorded frames, so forgetFrames() resets it too.
    return static_cast<int>(std::count_if(m_frames.begin(), m_frames.end(), [](const Json &frame) {
        return frame.value("service", "") == "ping";
    }));
}

QList<Json> FakeSyncServer::requests() const
{
    QList<Json> result;
    for (const Json &frame : m_frames) {
        if (frame.value("service", "") != "ping")
            result.append(frame);
    }
    return result;
}

void FakeSyncServer::sendFrame(const Json &frame)
{
    sendRaw(encode(frame));
}

void FakeSyncServer::sendRaw(const QByteArray &bytes)
{
    for (QWebSocket *client : std::as_const(m_clients))
        client->sendBinaryMessage(bytes);
}

void FakeSyncServer::sendText(const QString &text)
{
    for (QWebSocket *client : std::as_const(m_clients))
        client->sendTextMessage(text);
}

void FakeSyncServer::closeClients()
{
    for (QWebSocket *client : std::as_const(m_clients))
        client->close();
}

void FakeSyncServer::abortClients()
{
    // Iterates a copy because abort can run the disconnected handler, which removes the client
    // from m_clients.
    const QList<QWebSocket *> clients = m_clients;
    for (QWebSocket *client : clients)
        client->abort();
}

void FakeSyncServer::onNewConnection()
{
    while (QWebSocket *client = m_server->nextPendingConnection()) {
        // Parented to this object, so a socket that is still open is deleted with the server.
        client->setParent(this);
        m_clients.append(client);
        // Counts every connection ever accepted, unlike openConnections().
        ++m_connectionCount;
        connect(client, &QWebSocket::binaryMessageReceived, this,
                [this, client](const QByteArray &bytes) { onBinaryMessage(client, bytes); });
        // Any text frame counts as malformed and is not recorded.
        connect(client, &QWebSocket::textMessageReceived, this, [this] { ++m_malformed; });
        connect(client, &QWebSocket::disconnected, this, [this, client] {
            // Removed before deletion so that no send method reaches a socket that is about to go.
            m_clients.removeOne(client);
            client->deleteLater();
            Q_EMIT clientDisconnected();
        });
        Q_EMIT clientConnected();
    }
}

void FakeSyncServer::onBinaryMessage(QWebSocket *client, const QByteArray &bytes)
{
    // Stored before decoding, so rawFrames() also holds frames that failed to decode.
    m_rawFrames.append(bytes);
    Json frame;
    try {
        frame = decode(bytes);
    } catch (const std::exception &) {
        // An undecodable frame is neither recorded in frames() nor answered.
        ++m_malformed;
        return;
    }
    m_frames.append(frame);
    // The pong goes out before any responder answers, and the responder still sees the ping.
    if (m_answerPings && frame.value("service", "") == "ping")
        client->sendBinaryMessage(encode(Json{{"msg_id", frame.at("msg_id")}, {"data", {{"pong", true}}}}));
    if (m_responder) {
        for (const Json &answer : m_responder(frame))
            client->sendBinaryMessage(encode(answer));
    }
    // Emitted after the replies are written, so a slot sees them already sent.
    Q_EMIT frameReceived(frame);
}

Json FakeSyncServer::decode(const QByteArray &bytes)
{
    // msgpack::unpack throws on malformed input, which onBinaryMessage counts.
    const msgpack::object_handle handle =
        msgpack::unpack(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return toJson(handle.get());
}

QByteArray FakeSyncServer::encode(const Json &value)
{
    msgpack::sbuffer buffer;
    msgpack::packer<msgpack::sbuffer> packer(buffer);
    pack(packer, value);
    return QByteArray(buffer.data(), static_cast<qsizetype>(buffer.size()));
}
