#pragma once

#include "common/json.h"

#include <QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <cstddef>
#include <optional>

class QNetworkAccessManager;

struct ChangelogEntry {
    QString version;
    QString description;

    friend bool operator==(const ChangelogEntry &, const ChangelogEntry &) = default;
};

// The outcome of one check. On failure only currentVersion and error are set.
struct UpdateResult {
    bool hasUpdate = false;
    QString currentVersion;
    std::optional<QString> latestVersion;
    std::optional<QString> downloadUrl;
    // The document's version history, newest version first (by compareVersions).
    std::optional<QList<ChangelogEntry>> changelog;
    std::optional<QString> error;
};

// Fetches the versions document and compares the newest version offered for this platform with
// the running one.
class UpdateChecker
{
public:
    // A versions document is a few kilobytes; these bound what a server can make us parse.
    static constexpr int kMaxDocumentDepth = 32;
    static constexpr std::size_t kMaxDocumentBytes = 1024 * 1024;

    // The build's update URL (Environment::current()), the shared manager, this build's version.
    UpdateChecker();
    // manager null means the shared one.
    explicit UpdateChecker(QUrl url, QNetworkAccessManager *manager = nullptr,
                           QString applicationVersion = UpdateChecker::applicationVersion());

    // Never throws: every failure ends in a result with error set.
    [[nodiscard]] QCoro::Task<UpdateResult> check() const;

    // 1 when a is newer than b, -1 when older, 0 when equal.
    static int compareVersions(const QString &a, const QString &b);
    // The outcome for a versions document's text, as check() gives it after a successful download.
    static UpdateResult evaluate(const QString &body, const QString &current);
    // Version and build number, e.g. "0.1.4+29".
    static QString applicationVersion();
    // The document keys tried, in order, for the running platform's entry.
    static QStringList platformKeys();

private:
    static QCoro::Task<UpdateResult> run(QUrl url, QPointer<QNetworkAccessManager> manager, QString current);
    static QList<qint64> parseVersion(const QString &text);
    static const Json *findPlatformEntry(const Json &document);

    QUrl m_url;
    QPointer<QNetworkAccessManager> m_manager;
    QString m_applicationVersion;
};
