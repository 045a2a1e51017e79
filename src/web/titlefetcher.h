#pragma once

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <optional>

class QNetworkAccessManager;

// The whole request, redirects and body included.
inline constexpr std::chrono::milliseconds kTitleFetchTimeout{5000};

// The URL that a title fetch requests: unchanged when it starts with "http://" or "https://"
// (exactly, case-sensitive), otherwise with "https://" put in front.
QString titleFetchUrl(const QString &url);

// Downloads the page and returns the text of its HTML title element, possibly empty. Never
// throws: every failure (bad URL, network, time-out, status other than 200, undecodable body, no
// title) gives nothing. manager null means the shared one.
[[nodiscard]] QCoro::Task<std::optional<QString>>
fetchTitleFromUrl(QString url, QNetworkAccessManager *manager = nullptr,
                  std::chrono::milliseconds timeout = kTitleFetchTimeout);
