/*
 * Checks for a newer release. check() copies its settings into the static coroutine run(). run()
 * downloads the versions document, turns HTTP and network failures into error results, decodes the
 * body by its Content-Type and hands the text to evaluate(). evaluate() parses within depth and
 * size bounds, collects an optional changelog sorted newest first, finds the first platform key
 * with an object entry, and compares that entry's version with the running one. Versions compare
 * by dot-separated numbers, ignoring pre-release and build suffixes. Each failure yields an
 * UpdateResult holding only currentVersion and error.
 */
#include "web/updatechecker.h"

#include "common/boundedjson.h"
#include "common/environment.h"
#include "web/httpbody.h"
#include "web/networkaccess.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <algorithm>
#include <memory>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

// A failure of the check itself; prints as "Exception: " and its message.
class CheckFailure : public std::runtime_error
{
public:
    // The prefix lives in the message itself, because evaluate reports e.what() as the error text.
    explicit CheckFailure(const QString &message)
        : std::runtime_error("Exception: " + message.toStdString())
    {}
};

// Strings come without JSON quotes; any other value comes in its serialized form, so 3 becomes
// "3".
QString jsonText(const Json &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    return QString::fromStdString(value.dump());
}

// A member as text, or nothing when it is absent or null.
std::optional<QString> memberText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    return jsonText(*it);
}

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

UpdateChecker::UpdateChecker()
    : UpdateChecker(Environment::current().updateUrl)
{}

UpdateChecker::UpdateChecker(QUrl url, QNetworkAccessManager *manager, QString applicationVersion)
    : m_url(std::move(url))
    , m_manager(manager)
    , m_applicationVersion(std::move(applicationVersion))
{}

QString UpdateChecker::applicationVersion()
{
    // Fixed at build time by a macro.
    return QStringLiteral(KELVRA_APP_VERSION);
}

QStringList UpdateChecker::platformKeys()
{
#if defined(Q_OS_WIN)
    // findPlatformEntry tries these keys in order and stops at the first object entry.
    return {u"windows"_s};
#elif defined(Q_OS_MACOS)
    // Our own choice of key: the published document has carried only a Windows entry so far.
    return {u"macos"_s};
#else
    // Likewise our own choice for Linux and the other Unix desktops.
    return {u"linux"_s};
#endif
}

// A manager that was never given or has since been destroyed falls back to the shared one; the
// build suffix is dropped, so "0.1.4+29" is compared as "0.1.4".
QCoro::Task<UpdateResult> UpdateChecker::check() const
{
    // Copies, so the check does not depend on this object outliving it.
    return run(m_url, m_manager ? m_manager : QPointer(sharedNetworkAccessManager()),
               m_applicationVersion.section(u'+', 0, 0));
}

QCoro::Task<UpdateResult> UpdateChecker::run(QUrl url, QPointer<QNetworkAccessManager> manager,
                                             QString current)
{
    // Prepared up front, so that every early return still reports the running version.
    UpdateResult failed;
    failed.currentVersion = current;
    if (!manager) {
        failed.error = u"Network access is not available"_s;
        co_return failed;
    }

    // deleteLater disposes of the reply on every return path after the coroutine leaves the event
    // loop.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(manager->get(QNetworkRequest(url)));
    // Notices when the reply is destroyed during the wait, for example together with its manager.
    const QPointer<QNetworkReply> guard(reply.get());
    QNetworkReply *const pending = reply.get();
    co_await pending;
    // Released so that the unique_ptr does not call deleteLater on a reply that is already gone.
    if (!guard) {
        (void)reply.release();
        failed.error = u"Network access is not available"_s;
        co_return failed;
    }

    // An HTTP status wins over Qt's error for it; without one the request itself failed.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A 404 becomes "Exception: HTTP 404" even though Qt also reports an error; with no HTTP
    // status at all (no response), Qt's errorString is used below.
    if (status.isValid() && status.toInt() != 200) {
        failed.error = u"Exception: HTTP %1"_s.arg(status.toInt());
        co_return failed;
    }
    if (reply->error() != QNetworkReply::NoError) {
        failed.error = reply->errorString();
        co_return failed;
    }

    // nullopt when the declared charset is unknown or the bytes are invalid in it.
    const std::optional<QString> body = decodeHttpBody(reply->readAll(), reply->rawHeader("Content-Type"));
    if (!body) {
        failed.error = u"The reply is not valid text in its declared character set"_s;
        co_return failed;
    }
    co_return evaluate(*body, current);
}

UpdateResult UpdateChecker::evaluate(const QString &body, const QString &current)
{
    UpdateResult result;
    result.currentVersion = current;
    try {
        QString refused;
        const std::optional<Json> parsed =
            parseBoundedJson(body.toStdString(), {kMaxDocumentDepth, kMaxDocumentBytes}, &refused);
        if (!parsed)
            throw std::runtime_error("The versions document is " + refused.toStdString());
        const Json &document = *parsed;
        if (!document.is_object())
            throw CheckFailure(u"Invalid payload format"_s);

        std::optional<QList<ChangelogEntry>> changelog;
        // Without a "changelog" object the changelog stays nullopt; an empty object gives an empty
        // list.
        if (const auto it = document.find("changelog"); it != document.end() && it->is_object()) {
            changelog.emplace();
            for (const auto &[version, description] : it->items())
                changelog->append({QString::fromStdString(version), jsonText(description)});
            // Sorted newest first; stable, so versions that compare equal (such as "1.0" and
            // "1.0.0") keep their document order.
            std::stable_sort(changelog->begin(), changelog->end(),
                             [](const ChangelogEntry &a, const ChangelogEntry &b) {
                                 return compareVersions(a.version, b.version) > 0;
                             });
        }

        const Json *entry = findPlatformEntry(document);
        if (!entry)
            throw CheckFailure(u"No entry for this platform"_s);
        const std::optional<QString> latest = memberText(*entry, "version");
        // An empty version string counts as missing.
        if (!latest || latest->isEmpty())
            throw CheckFailure(u"Missing remote version"_s);
        std::optional<QString> url = memberText(*entry, "url");
        // An empty url is reported as no url.
        if (url && url->isEmpty())
            url.reset();

        // Only a strictly newer version counts: "0.1.5" against "0.1.4" is an update, but
        // "0.1.4-beta" parses like "0.1.4" and is not.
        result.hasUpdate = compareVersions(*latest, current) > 0;
        result.latestVersion = latest;
        result.downloadUrl = url;
        result.changelog = std::move(changelog);
    } catch (const std::exception &e) {
        // The parser's own errors are reported by their text as well.
        result = UpdateResult();
        result.currentVersion = current;
        result.error = QString::fromUtf8(e.what());
    }
    return result;
}

const Json *UpdateChecker::findPlatformEntry(const Json &document)
{
    for (const QString &key : platformKeys()) {
        const auto it = document.find(key.toStdString());
        if (it != document.end() && it->is_object())
            return &*it;
    }
    return nullptr;
}

int UpdateChecker::compareVersions(const QString &a, const QString &b)
{
    const QList<qint64> left = parseVersion(a);
    const QList<qint64> right = parseVersion(b);
    // Missing parts count as 0, so "1.2" equals "1.2.0"; the comparison is numeric, so "1.10" is
    // newer than "1.9".
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const qint64 x = left.value(i, 0);
        const qint64 y = right.value(i, 0);
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

QList<qint64> UpdateChecker::parseVersion(const QString &text)
{
    // Drops the build suffix first, then the pre-release suffix, so "1.2.3-rc1+7" becomes "1.2.3".
    const QString core = text.section(u'+', 0, 0).section(u'-', 0, 0);
    QList<qint64> numbers;
    for (const QString &piece : core.split(u'.')) {
        bool ok = false;
        const qint64 number = piece.trimmed().toLongLong(&ok, 10);
        // A part that is not a number counts as 0, so "1.x" reads as [1, 0] and an empty string
        // reads as [0].
        numbers.append(ok ? number : 0);
    }
    return numbers;
}
