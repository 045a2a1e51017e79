/*
 * Checks how SystemColorScheme reads the desktop's light or dark preference over D-Bus. A private
 * bus and a fake portal keep the host desktop out of the results. Each test starts its own bus and
 * is skipped when dbus-daemon can't be used; it may register a portal with a given colorScheme
 * value, then builds the scheme on a separate client connection and waits for the first read to
 * finish. With no bus, no portal or no setting, the scheme stays light, and later changes from the
 * portal are followed and passed on to Theme. cleanup tears down the portal and then the bus after
 * every test.
 */
#include "support/fakeportal/fakeportal.h"
#include "support/fakeportal/privatebus.h"
#include "ui/theme/apptheme.h"
#include "ui/theme/systemcolorscheme.h"
#include "ui/theme/theme.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

// Waits for the first read to settle, however it ends.
bool waitUntilReady(SystemColorScheme &scheme)
{
    // A spy created after ready was emitted would never see it, so a finished read returns at
    // once.
    if (scheme.isReady())
        return true;
    QSignalSpy ready(&scheme, &SystemColorScheme::ready);
    // False when the first read has not finished within five seconds.
    return ready.wait(5000);
}

} // namespace

class SystemColorSchemeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void withoutABusStaysLight();
    void withoutAPortalStaysLight();
    void portalWithoutTheSettingStaysLight();
    void readsThePortalsPreference_data();
    void readsThePortalsPreference();
    void followsChangesLive();
    void followsAPortalThatStartsLater();

private:
    std::unique_ptr<PrivateBus> m_bus;
    std::unique_ptr<FakePortal> m_portal;
    // Increases across the run, so no two connections get the same name (portal1, client2, and so
    // on).
    int m_connections = 0;

    // Starts the test's own bus; false (with the reason in m_bus) when dbus-daemon is unusable.
    bool startBus();
    // Puts a portal answering colorScheme on the private bus.
    void startPortal(uint colorScheme);
    QDBusConnection clientConnection();
};

bool SystemColorSchemeTest::startBus()
{
    m_bus = std::make_unique<PrivateBus>();
    return m_bus->isRunning();
}

void SystemColorSchemeTest::cleanup()
{
    // The portal goes first, while the bus it is registered on still exists.
    m_portal.reset();
    m_bus.reset();
}

void SystemColorSchemeTest::startPortal(uint colorScheme)
{
    m_portal = std::make_unique<FakePortal>(colorScheme);
    // The portal sits on its own connection, so the client reaches it as a separate peer on the
    // bus.
    QVERIFY(m_portal->registerOn(m_bus->connect(QStringLiteral("portal%1").arg(++m_connections))));
}

QDBusConnection SystemColorSchemeTest::clientConnection()
{
    QDBusConnection connection = m_bus->connect(QStringLiteral("client%1").arg(++m_connections));
    // A failed connection is still returned, and the test fails on its own checks after this
    // warning.
    if (!connection.isConnected())
        qWarning() << "client connection failed:" << connection.lastError().message();
    return connection;
}

void SystemColorSchemeTest::withoutABusStaysLight()
{
    // A named connection that was never connected to any bus.
    const QDBusConnection none(QStringLiteral("never-connected"));
    SystemColorScheme scheme(none);
    // Without a bus there is nothing to wait for, so the scheme is ready as soon as it is built.
    QVERIFY(scheme.isReady());
    QVERIFY(!scheme.dark());
}

void SystemColorSchemeTest::withoutAPortalStaysLight()
{
    if (!startBus())
        QSKIP(qPrintable(m_bus->errorString()));
    SystemColorScheme scheme(clientConnection());
    QVERIFY(!scheme.isReady()); // the question is asked without waiting for the answer
    QVERIFY(waitUntilReady(scheme));
    QVERIFY(!scheme.dark());
}

void SystemColorSchemeTest::portalWithoutTheSettingStaysLight()
{
    if (!startBus())
        QSKIP(qPrintable(m_bus->errorString()));
    startPortal(1);
    // A portal that is running but has no colour-scheme value to give.
    m_portal->removeColorScheme();
    SystemColorScheme scheme(clientConnection());
    QVERIFY(waitUntilReady(scheme));
    QVERIFY(!scheme.dark());
}

void SystemColorSchemeTest::readsThePortalsPreference_data()
{
    QTest::addColumn<uint>("colorScheme");
    QTest::addColumn<bool>("dark");
    QTest::newRow("no preference") << 0u << false;
    QTest::newRow("prefer dark") << 1u << true;
    QTest::newRow("prefer light") << 2u << false;
}

void SystemColorSchemeTest::readsThePortalsPreference()
{
    if (!startBus())
        QSKIP(qPrintable(m_bus->errorString()));
    QFETCH(uint, colorScheme);
    QFETCH(bool, dark);
    startPortal(colorScheme);
    SystemColorScheme scheme(clientConnection());
    // The spy exists before the read ends, and the scheme starts light. So only the dark row
    // emits: colorScheme 1 gives one change, while 0 and 2 give none.
    QSignalSpy darkChanged(&scheme, &SystemColorScheme::darkChanged);
    QVERIFY(waitUntilReady(scheme));
    QCOMPARE(scheme.dark(), dark);
    QCOMPARE(darkChanged.count(), dark ? 1 : 0);
}

// With the theme mode System, switching the desktop between light and dark switches the theme
// while the application runs.
void SystemColorSchemeTest::followsChangesLive()
{
    if (!startBus())
        QSKIP(qPrintable(m_bus->errorString()));
    startPortal(2);
    SystemColorScheme scheme(clientConnection());
    QVERIFY(waitUntilReady(scheme));
    Theme theme;
    theme.setTransitionDuration(0ms);
    // With the theme following the scheme, each change of the scheme reaches the theme.
    theme.followSystem(&scheme);
    QVERIFY(!theme.dark());

    QSignalSpy darkChanged(&scheme, &SystemColorScheme::darkChanged);
    // Another namespace's colour-scheme key is not the desktop's preference.
    m_portal->announce(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1);
    // The count of exactly one below shows that the announcement above changed nothing.
    m_portal->setColorScheme(1);
    QVERIFY(darkChanged.wait(5000));
    QCOMPARE(darkChanged.count(), 1);
    QVERIFY(scheme.dark());
    QVERIFY(theme.dark());
    // The whole palette switches, not just the dark flag.
    QCOMPARE(theme.colors(), AppTheme::dark().colors);

    // 0, no preference, reads as light again.
    m_portal->setColorScheme(0);
    QVERIFY(darkChanged.wait(5000));
    QVERIFY(!scheme.dark());
    QVERIFY(!theme.dark());
    QCOMPARE(theme.colors(), AppTheme::light().colors);
}

// The portal is started on demand; one that comes up after the first read is still followed.
void SystemColorSchemeTest::followsAPortalThatStartsLater()
{
    if (!startBus())
        QSKIP(qPrintable(m_bus->errorString()));
    // No portal exists yet, so the first read ends light.
    SystemColorScheme scheme(clientConnection());
    QVERIFY(waitUntilReady(scheme));
    QVERIFY(!scheme.dark());

    // No new scheme is built, so the existing one has to pick up the portal that started after it.
    startPortal(0);
    QSignalSpy darkChanged(&scheme, &SystemColorScheme::darkChanged);
    m_portal->setColorScheme(1);
    QVERIFY(darkChanged.wait(5000));
    QVERIFY(scheme.dark());
}

QTEST_MAIN(SystemColorSchemeTest)
#include "systemcolorscheme_test.moc"
