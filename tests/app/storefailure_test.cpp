#include "app/maincommon.h"
#include "state/appproviders.h"
#include "store/databaseerrors.h"
#include "store/repositories/databaseprovider.h"
#include "store/repositories/workspacerepository.h"
#include "support/runtask.h"
#include "support/temphome.h"

#include <QDir>
#include <QFileInfo>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// The real start-up over a store that cannot be used. Its own process: the QML singletons of one
// start-up cannot be registered again.
class StoreFailureTest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        Environment::initialize(Flavor::dev);
        setUpApplication();
    }

    // A kelvra.db that is not a database: the window names the file and the reason instead of the
    // home screen, and the file stays as it is.
    void showsWhyTheStoreCannotBeOpened()
    {
        TempHome home;
        QVERIFY(QDir().mkpath(home.dataFolder()));
        const QString path = home.dataFolder() + QStringLiteral("/kelvra.db");
        const QByteArray garbage = QByteArray("Not a database at all. ").repeated(100);
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(garbage);
        }
        AppObjects objects;
        QQmlApplicationEngine engine;
        QQuickWindow *window = runTask(mainCommon(objects, engine, StartupOptions{.bridgePort = 0}));
        QVERIFY(window);
        auto *homeScreen = window->findChild<QQuickItem *>(QStringLiteral("homeScreen"));
        auto *message = window->findChild<QQuickItem *>(QStringLiteral("storeFailureText"));
        QVERIFY(homeScreen && message);
        QVERIFY(homeScreen->isVisible());
        QVERIFY(!message->isVisible());

        QVERIFY_THROWS_EXCEPTION(DatabaseException, runTask(objects.database->workspaceRepo->getAll()));
        QTRY_VERIFY(message->isVisible());
        QVERIFY(!homeScreen->isVisible());
        const QString text = message->property("text").toString();
        QVERIFY2(text.contains(QFileInfo(path).absoluteFilePath()), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("file is not a database")), qPrintable(text));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), garbage);
    }
};

QTEST_MAIN(StoreFailureTest)
#include "storefailure_test.moc"
