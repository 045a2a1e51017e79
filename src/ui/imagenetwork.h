#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QString>

#include <atomic>

// The network access of QML images (item favicons in every panel): requests prefer the disk cache
// in the cache folder, so each address is downloaded once, and again only when its cache entry is
// gone. The engine may ask for one manager per loader thread; each gets a cache folder of its own,
// since a disk cache must not be shared between managers.
class ImageNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    // folder empty: the application's cache folder.
    explicit ImageNetworkFactory(QString folder = {});

    QNetworkAccessManager *create(QObject *parent) override;

    [[nodiscard]] QString folder() const { return m_folder; }

private:
    QString m_folder;
    std::atomic<int> m_created{0};
};
