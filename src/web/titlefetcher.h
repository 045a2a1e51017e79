#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

// The whole request, redirects and body included.
inline constexpr std::chrono::milliseconds kTitleFetchTimeout{5000};

// Pages are read whole into memory; a larger one gives no title.
inline constexpr qint64 kMaxPageBytes = 8 * 1024 * 1024;

// The URL that a title fetch requests: unchanged when it starts with "http://" or "https://"
// (exactly, case-sensitive), otherwise with "https://" put in front.
QString titleFetchUrl(const QString &url);

// The title of a downloaded page: its body decoded by the Content-Type's charset, the first title
// element's text trimmed, with the listed entities decoded. Nothing when it has none or cannot be read.
std::optional<QString> titleFromPage(const QByteArray &body, const QByteArray &contentType);

// Downloads the page and returns the text of its HTML title element, possibly empty. Never
// throws: every failure (bad URL, network, time-out, status other than 200, undecodable body, no
// title) gives nothing. manager null means the shared one.
[[nodiscard]] QCoro::Task<std::optional<QString>>
fetchTitleFromUrl(QString url, QNetworkAccessManager *manager = nullptr,
                  std::chrono::milliseconds timeout = kTitleFetchTimeout);
