#pragma once

#include "common/json.h"
#include "settings/credentialstore.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <memory>
#include <optional>

// The user's session and window preferences, kept as one ordered JSON map in settings.json.
// Readers answer from memory; each writer changes memory at once and then rewrites the whole file.
// The sign-in token is the exception: it lives in the credential store, cached here.
class SessionManager : public QObject
{
    Q_OBJECT
public:
    // A settings file holds a few flat keys and lists; anything larger or deeper is not ours.
    static constexpr qint64 kMaxFileBytes = 16 * 1024 * 1024;
    static constexpr int kMaxDepth = 32;

    explicit SessionManager(QObject *parent = nullptr);
    explicit SessionManager(std::unique_ptr<CredentialStore> credentials, QObject *parent = nullptr);
    ~SessionManager() override;

    // The settings map held in a file's bytes: an empty map for anything that is not a JSON object
    // within the limits above.
    [[nodiscard]] static Json parseFile(const QByteArray &bytes);

    // Reads the file (a missing, unreadable or malformed one gives empty settings) and the token. A token
    // that an earlier version wrote into the file moves to the credential store, and leaves the file only
    // once a store holds it.
    [[nodiscard]] QCoro::Task<> load();

    [[nodiscard]] std::optional<qint64> lastActiveItemId() const;
    [[nodiscard]] bool verticalTabs() const;
    [[nodiscard]] double verticalTabsWidth() const;
    [[nodiscard]] std::optional<double> sidebarWidth() const;
    // Sets, in insertion order.
    [[nodiscard]] QList<qint64> collapsedTabGroups() const;
    [[nodiscard]] QStringList expandedKeys() const;
    // The expanded keys as stored, to be read with parseExpandedKeys() on another thread: parsing
    // ten thousand of them takes milliseconds that the tree's first frame cannot spare.
    [[nodiscard]] Json expandedKeysValue() const;
    [[nodiscard]] static QStringList parseExpandedKeys(const Json &value);
    [[nodiscard]] QString themeMode() const;
    [[nodiscard]] bool syncLogOpen() const;
    [[nodiscard]] std::optional<Json> syncUser() const;
    [[nodiscard]] std::optional<QString> syncToken() const { return m_syncToken; }
    [[nodiscard]] std::optional<QString> lastSyncAt() const;

    QCoro::Task<> saveLastActiveItemId(std::optional<qint64> id);
    QCoro::Task<> saveVerticalTabs(bool value);
    QCoro::Task<> saveVerticalTabsWidth(double value);
    QCoro::Task<> saveSidebarWidth(double value);
    QCoro::Task<> saveCollapsedTabGroups(QList<qint64> ids);
    QCoro::Task<> saveExpandedKeys(QStringList keys);
    QCoro::Task<> saveThemeMode(QString mode);
    QCoro::Task<> saveSyncLogOpen(bool value);
    // An object, or null to forget the user.
    QCoro::Task<> saveSyncUser(Json user);
    // Any value, null included, also drops an earlier version's token from the file.
    QCoro::Task<> saveSyncToken(std::optional<QString> token);
    QCoro::Task<> saveLastSyncAt(std::optional<QString> value);

    [[nodiscard]] static QString filePath();
    [[nodiscard]] const Json &map() const { return m_map; }
    [[nodiscard]] CredentialStore &credentialStore() { return *m_credentials; }

private:
    QCoro::Task<> set(std::string key, Json value);
    QCoro::Task<> save();
    [[nodiscard]] const Json *find(const char *key) const;

    Json m_map = Json::object();
    std::optional<QString> m_syncToken;
    std::unique_ptr<CredentialStore> m_credentials;
    // One thread, so file writes happen one at a time in the order they were requested.
    QThreadPool m_writer;
};
