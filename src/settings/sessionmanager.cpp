#include "settings/sessionmanager.h"

#include "common/boundedjson.h"
#include "common/datafolder.h"
#include "common/logging.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QtConcurrent>

#include <stdexcept>

namespace {

constexpr double kDefaultVerticalTabsWidth = 220;
const char kLegacyTokenKey[] = "syncToken";

// Writes through a temporary file and a rename, so a crash mid-write never leaves a torn file.
// Runs on the writer thread and returns the error text (empty on success) rather than throwing.
QString writeFileAtomically(const QString &path, const QByteArray &bytes)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        return QStringLiteral("Cannot create the folder %1").arg(folder);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
    return {};
}

} // namespace

SessionManager::SessionManager(QObject *parent)
    : SessionManager(std::make_unique<CredentialStore>(), parent)
{}

SessionManager::SessionManager(std::unique_ptr<CredentialStore> credentials, QObject *parent)
    : QObject(parent)
    , m_credentials(std::move(credentials))
{
    m_writer.setMaxThreadCount(1);
    m_writer.setExpiryTimeout(-1);
}

SessionManager::~SessionManager()
{
    m_writer.waitForDone();
}

QString SessionManager::filePath()
{
    return dataFolderPath() + QStringLiteral("/settings.json");
}

Json SessionManager::parseFile(const QByteArray &bytes)
{
    QString error;
    std::optional<Json> parsed =
        parseBoundedJson(std::string_view(bytes.constData(), std::size_t(bytes.size())),
                         {kMaxDepth, std::size_t(kMaxFileBytes)}, &error);
    if (!parsed || !parsed->is_object())
        return Json::object();
    return std::move(*parsed);
}

QCoro::Task<> SessionManager::load()
{
    QFile file(filePath());
    if (file.open(QIODevice::ReadOnly)) {
        // Not even read when too large: a damaged or foreign file must not take the memory with it.
        if (file.size() > kMaxFileBytes)
            qCWarning(lcApp).noquote() << file.fileName() << "is larger than" << kMaxFileBytes
                                       << "bytes; starting with empty settings";
        else
            m_map = parseFile(file.readAll());
    }

    const auto legacy = m_map.find(kLegacyTokenKey);
    if (legacy != m_map.end() && legacy->is_string()) {
        // Earlier versions kept the token in the file: move it into the credential store. Until a store
        // has it, the file is its only lasting copy, so it stays there.
        const QString token = QString::fromStdString(legacy->get<std::string>());
        m_syncToken = token;
        bool stored = false;
        try {
            auto storing = m_credentials->write(token);
            co_await storing;
            stored = !m_credentials->usingMemoryFallback();
        } catch (const std::exception &e) {
            qCWarning(lcApp).noquote() << "The sign-in token stays in the settings file:" << e.what();
        }
        if (!stored)
            co_return;
        m_map.erase(kLegacyTokenKey);
        auto saving = save();
        co_await saving;
        co_return;
    }
    auto reading = m_credentials->read();
    m_syncToken = co_await reading;
}

const Json *SessionManager::find(const char *key) const
{
    const auto it = m_map.find(key);
    return it == m_map.end() || it->is_null() ? nullptr : &*it;
}

std::optional<qint64> SessionManager::lastActiveItemId() const
{
    const Json *v = find("lastActiveItemId");
    if (v && v->is_number_integer())
        return v->get<qint64>();
    return std::nullopt;
}

bool SessionManager::verticalTabs() const
{
    const Json *v = find("verticalTabs");
    return v && v->is_boolean() && v->get<bool>();
}

double SessionManager::verticalTabsWidth() const
{
    const Json *v = find("verticalTabsWidth");
    return v && v->is_number() ? v->get<double>() : kDefaultVerticalTabsWidth;
}

std::optional<double> SessionManager::sidebarWidth() const
{
    const Json *v = find("sidebarWidth");
    if (v && v->is_number())
        return v->get<double>();
    return std::nullopt;
}

QList<qint64> SessionManager::collapsedTabGroups() const
{
    QList<qint64> ids;
    if (const Json *v = find("collapsedTabGroups"); v && v->is_array()) {
        for (const Json &e : *v)
            if (e.is_number_integer() && !ids.contains(e.get<qint64>()))
                ids.append(e.get<qint64>());
    }
    return ids;
}

QStringList SessionManager::expandedKeys() const
{
    const Json *v = find("expandedKeys");
    return v ? parseExpandedKeys(*v) : QStringList();
}

Json SessionManager::expandedKeysValue() const
{
    const Json *v = find("expandedKeys");
    return v ? *v : Json();
}

QStringList SessionManager::parseExpandedKeys(const Json &value)
{
    QStringList keys;
    if (!value.is_array())
        return keys;
    QSet<QString> seen;
    for (const Json &e : value) {
        if (!e.is_string())
            continue;
        QString key = QString::fromStdString(e.get_ref<const std::string &>());
        if (!seen.contains(key)) {
            seen.insert(key);
            keys.append(std::move(key));
        }
    }
    return keys;
}

QString SessionManager::themeMode() const
{
    const Json *v = find("themeMode");
    return v && v->is_string() ? QString::fromStdString(v->get<std::string>()) : QStringLiteral("system");
}

bool SessionManager::syncLogOpen() const
{
    const Json *v = find("syncLogOpen");
    return v && v->is_boolean() && v->get<bool>();
}

std::optional<Json> SessionManager::syncUser() const
{
    const Json *v = find("syncUser");
    if (v && v->is_object())
        return *v;
    return std::nullopt;
}

std::optional<QString> SessionManager::lastSyncAt() const
{
    const Json *v = find("lastSyncAt");
    if (v && v->is_string())
        return QString::fromStdString(v->get<std::string>());
    return std::nullopt;
}

QCoro::Task<> SessionManager::saveLastActiveItemId(std::optional<qint64> id)
{
    return set("lastActiveItemId", id ? Json(*id) : Json());
}

QCoro::Task<> SessionManager::saveVerticalTabs(bool value)
{
    return set("verticalTabs", value);
}

QCoro::Task<> SessionManager::saveVerticalTabsWidth(double value)
{
    return set("verticalTabsWidth", value);
}

QCoro::Task<> SessionManager::saveSidebarWidth(double value)
{
    return set("sidebarWidth", value);
}

QCoro::Task<> SessionManager::saveCollapsedTabGroups(QList<qint64> ids)
{
    Json array = Json::array();
    QSet<qint64> seen;
    for (qint64 id : ids)
        if (!seen.contains(id)) {
            seen.insert(id);
            array.push_back(id);
        }
    return set("collapsedTabGroups", std::move(array));
}

QCoro::Task<> SessionManager::saveExpandedKeys(QStringList keys)
{
    Json array = Json::array();
    QSet<QString> seen;
    for (const QString &key : keys)
        if (!seen.contains(key)) {
            seen.insert(key);
            array.push_back(key.toStdString());
        }
    return set("expandedKeys", std::move(array));
}

QCoro::Task<> SessionManager::saveThemeMode(QString mode)
{
    return set("themeMode", mode.toStdString());
}

QCoro::Task<> SessionManager::saveSyncLogOpen(bool value)
{
    return set("syncLogOpen", value);
}

QCoro::Task<> SessionManager::saveSyncUser(Json user)
{
    return set("syncUser", user.is_object() ? std::move(user) : Json());
}

QCoro::Task<> SessionManager::saveSyncToken(std::optional<QString> token)
{
    m_syncToken = token;
    std::exception_ptr failure;
    try {
        auto storing = token ? m_credentials->write(*token) : m_credentials->remove();
        co_await storing;
    } catch (...) {
        failure = std::current_exception();
    }
    // A token an earlier version left in the file (no store would take it) is stale now: a sign-out
    // must not come back at the next start, nor a new sign-in return to the old account.
    if (m_map.contains(kLegacyTokenKey)) {
        m_map.erase(kLegacyTokenKey);
        try {
            auto saving = save();
            co_await saving;
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> SessionManager::saveLastSyncAt(std::optional<QString> value)
{
    return set("lastSyncAt", value ? Json(value->toStdString()) : Json());
}

QCoro::Task<> SessionManager::set(std::string key, Json value)
{
    m_map[key] = std::move(value);
    auto saving = save();
    co_await saving;
}

QCoro::Task<> SessionManager::save()
{
    // The bytes are taken now, so each queued write carries the map as it was when requested and the
    // last one to run holds the latest map.
    // Text from the sync server may hold bytes that are not UTF-8; replacing them keeps every later save
    // working instead of throwing on each one.
    const QByteArray bytes =
        QByteArray::fromStdString(m_map.dump(-1, ' ', false, Json::error_handler_t::replace));
    const QString path = filePath();
    QFuture<QString> written =
        QtConcurrent::run(&m_writer, [path, bytes] { return writeFileAtomically(path, bytes); });
    const QString error = co_await written;
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
}
