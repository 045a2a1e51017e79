#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QString>


// The network access of QML images (item favicons in every panel). Within a run, Qt Quick's image
// cache loads each address once; across runs, a disk cache in the cache folder answers for as long as
// the server said the image stays fresh. Images load on the engine's image thread, whose manager gets the cache; the engine's own
// manager on the main thread loads no images and goes without, so that one engine has one cache.
class ImageNetworkFactory : public QQmlNetworkAccessManagerFactory
{
public:
    // folder empty: the application's cache folder.
    explicit ImageNetworkFactory(QString folder = {});

    QNetworkAccessManager *create(QObject *parent) override;

    [[nodiscard]] QString folder() const { return m_folder; }

private:
    QString m_folder;
};
