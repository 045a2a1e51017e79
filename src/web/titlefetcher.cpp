#include "web/titlefetcher.h"

#include "web/httpbody.h"
#include "web/networkaccess.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Order matters: "&amp;" goes first, so text escaped twice is decoded twice.
QString decodeHtmlEntities(QString text)
{
    static const std::pair<QString, QString> entities[] = {
        {u"&amp;"_s, u"&"_s}, {u"&lt;"_s, u"<"_s},   {u"&gt;"_s, u">"_s},   {u"&quot;"_s, u"\""_s},
        {u"&#39;"_s, u"'"_s}, {u"&apos;"_s, u"'"_s}, {u"&#x27;"_s, u"'"_s}, {u"&nbsp;"_s, u" "_s},
    };
    for (const auto &[entity, replacement] : entities)
        text.replace(entity, replacement);
    return text;
}

std::optional<QString> extractTitle(const QString &html)
{
    static const QRegularExpression titlePattern(u"<title[^>]*>(.*?)</title>"_s,
                                                 QRegularExpression::CaseInsensitiveOption |
                                                     QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpressionMatch match = titlePattern.match(html);
    if (!match.hasMatch())
        return std::nullopt;
    return decodeHtmlEntities(match.captured(1).trimmed());
}

struct DeleteLater {
    void operator()(QObject *object) const { object->deleteLater(); }
};

} // namespace

std::optional<QString> titleFromPage(const QByteArray &body, const QByteArray &contentType)
{
    const std::optional<QString> html = decodeHttpBody(body, contentType);
    if (!html)
        return std::nullopt;
    return extractTitle(*html);
}

QString titleFetchUrl(const QString &url)
{
    if (url.startsWith(u"http://"_s) || url.startsWith(u"https://"_s))
        return url;
    return u"https://"_s + url;
}

QCoro::Task<std::optional<QString>> fetchTitleFromUrl(QString url, QNetworkAccessManager *manager,
                                                      std::chrono::milliseconds timeout)
{
    // Tolerant, as a browser is: a space, braces, "|" or a stray "%" in a pasted URL get escaped.
    const QUrl target(titleFetchUrl(url), QUrl::TolerantMode);
    if (!target.isValid())
        co_return std::nullopt;
    if (!manager)
        manager = sharedNetworkAccessManager();

    QNetworkRequest request(target);
    request.setRawHeader("User-Agent", "Kelvra/1.0");
    std::unique_ptr<QNetworkReply, DeleteLater> reply(manager->get(request));
    const QPointer<QNetworkReply> guard(reply.get());
    // Stops a larger page while it arrives; one that arrived at once is refused below.
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [page = reply.get()](qint64 received) {
                         if (received > kMaxPageBytes)
                             page->abort();
                     });

    // A timer on the whole exchange rather than Qt's transfer time-out, which restarts with every
    // chunk and so never stops a server that trickles its body.
    auto watched = qCoro(reply.get());
    auto finishing = watched.waitForFinished(timeout);
    const bool finished = co_await finishing;
    if (!guard) {
        // The manager went away and took the reply with it.
        (void)reply.release();
        co_return std::nullopt;
    }
    if (!finished) {
        reply->abort();
        co_return std::nullopt;
    }
    if (reply->error() != QNetworkReply::NoError ||
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        co_return std::nullopt;

    const QByteArray body = reply->read(kMaxPageBytes + 1);
    if (body.size() > kMaxPageBytes)
        co_return std::nullopt;
    co_return titleFromPage(body, reply->rawHeader("Content-Type"));
}
