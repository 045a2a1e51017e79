/*
 * Builds the network managers that the QML engine asks for. A manager created on any thread other
 * than the application's main thread gets a disk cache of at most 50 MiB in the chosen folder. One
 * created on the main thread goes without a cache.
 */
#include "ui/imagenetwork.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QStandardPaths>
#include <QThread>

namespace {

constexpr qint64 kCacheBytes = 50 * 1024 * 1024;

} // namespace

// An empty folder becomes the platform's writable cache location plus "/images". A non-empty one
// is used as given.
ImageNetworkFactory::ImageNetworkFactory(QString folder)
    : m_folder(folder.isEmpty()
                   ? QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/images")
                   : std::move(folder))
{
}

QNetworkAccessManager *ImageNetworkFactory::create(QObject *parent)
{
    auto *manager = new QNetworkAccessManager(parent);
    // Only managers made off the main thread get the cache, so the engine's main-thread manager
    // shares no cache folder with them.
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        auto *cache = new QNetworkDiskCache(manager);
        cache->setCacheDirectory(m_folder);
        cache->setMaximumCacheSize(kCacheBytes);
        manager->setCache(cache);
    }
    return manager;
}
