#include "support/http/localhttpserver.h"
#include "ui/imagenetwork.h"

#include <QBuffer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Images from the web load through the engine's factory: each address is downloaded once in a run,
// and a later run finds a fresh one in the disk cache.
class ImageNetworkTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eachAddressIsDownloadedOnce();

private:
    // Two images of the same address, as the panels show them (cached: the in-memory image cache), or
    // not (each goes to the network layer); true once both have loaded.
    static bool loadTwice(QQmlEngine &engine, const QUrl &url, bool cached)
    {
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nItem {\n property url source\n property bool cached\n"
                          " property bool ready: first.status === Image.Ready && second.status === Image.Ready\n"
                          " Image { id: first; source: parent.source; asynchronous: true; cache: parent.cached }\n"
                          " Image { id: second; source: parent.source; asynchronous: true; cache: parent.cached }\n}",
                          QUrl());
        std::unique_ptr<QObject> item(component.createWithInitialProperties({{u"source"_s, url}, {u"cached"_s, cached}}));
        if (!item)
            return false;
        return QTest::qWaitFor([&item] { return item->property("ready").toBool(); }, 10000);
    }
};

void ImageNetworkTest::eachAddressIsDownloadedOnce()
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    LocalHttpServer http;
    // As favicon servers do, the image says how long it stays fresh.
    LocalHttpServer::Response response = LocalHttpServer::makeResponse(200, png, "image/png");
    response.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "max-age=86400"));
    http.setResponse(u"/favicon.png"_s, response);
    QTemporaryDir cache;
    const QUrl url = http.url(u"/favicon.png"_s);

    {
        ImageNetworkFactory factory(cache.path());
        QQmlEngine engine;
        engine.setNetworkAccessManagerFactory(&factory);
        QVERIFY(loadTwice(engine, url, true));
        QVERIFY(loadTwice(engine, url, true));
    }
    QCOMPARE(http.requests().size(), 1);
    {
        // A new run, past the in-memory cache: the disk cache answers.
        ImageNetworkFactory factory(cache.path());
        QQmlEngine engine;
        engine.setNetworkAccessManagerFactory(&factory);
        QVERIFY(loadTwice(engine, url, false));
    }
    QCOMPARE(http.requests().size(), 1);
}

QTEST_MAIN(ImageNetworkTest)
#include "imagenetwork_test.moc"
