/*
 * Tests ConnectionNotifier against FlagSource, a QObject that holds a connection flag and signals
 * each publish. The tests cover these cases: the notifier follows the flag and emits
 * connectedChanged only when the value changes; watching adopts the state a source already has; a
 * later watch replaces the earlier subscription; and dispose stops all following. Each test builds
 * its own sources and notifier on the stack.
 */
#include "bridge/connectionnotifier.h"

#include <QSignalSpy>
#include <QTest>

// Publishes connection flags the way the server does.
class FlagSource : public QObject
{
    Q_OBJECT

public:
    [[nodiscard]] bool isConnected() const { return m_connected; }
    void publish(bool connected)
    {
        // Set before emitting, so a listener that reads isConnected in its slot sees the new
        // value.
        m_connected = connected;
        Q_EMIT connectionChanged(connected);
    }

Q_SIGNALS:
    void connectionChanged(bool connected);

private:
    bool m_connected = false;
};

class ConnectionNotifierTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void followsFlagsAndNotifiesOnChange();
    void takesOverAClientConnectedBeforeWatching();
    void watchReplacesTheSubscriptionAndDisposeEndsIt();
};

void ConnectionNotifierTest::followsFlagsAndNotifiesOnChange()
{
    FlagSource source;
    ConnectionNotifier notifier;
    QSignalSpy changes(&notifier, &ConnectionNotifier::connectedChanged);
    notifier.watch(&source);
    QVERIFY(!notifier.isConnected());
    QVERIFY(changes.isEmpty());

    source.publish(true);
    // A replacing client publishes true again; the holder has nothing new to tell.
    source.publish(true);
    QVERIFY(notifier.isConnected());
    QCOMPARE(notifier.property("connected").toBool(), true);
    source.publish(false);
    QVERIFY(!notifier.isConnected());

    // Three publishes but two changes, because the repeated true changed nothing.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(0).at(0).toBool(), true);
    QCOMPARE(changes.at(1).at(0).toBool(), false);
}

void ConnectionNotifierTest::takesOverAClientConnectedBeforeWatching()
{
    FlagSource source;
    // Published before anyone watches; the spy exists before watch, so the single change recorded
    // is watch adopting true.
    source.publish(true);
    ConnectionNotifier notifier;
    QSignalSpy changes(&notifier, &ConnectionNotifier::connectedChanged);
    notifier.watch(&source);
    QVERIFY(notifier.isConnected());
    QCOMPARE(changes.size(), 1);
}

void ConnectionNotifierTest::watchReplacesTheSubscriptionAndDisposeEndsIt()
{
    FlagSource first;
    FlagSource second;
    ConnectionNotifier notifier;
    notifier.watch(&first);
    notifier.watch(&second);

    first.publish(true);
    // The first source is no longer followed after the second watch.
    QVERIFY(!notifier.isConnected());
    second.publish(true);
    QVERIFY(notifier.isConnected());

    notifier.dispose();
    second.publish(false);
    // After dispose, the notifier keeps the last value it saw.
    QVERIFY(notifier.isConnected());
}

// No GUI application object is needed here.
QTEST_GUILESS_MAIN(ConnectionNotifierTest)
#include "connectionnotifier_test.moc"
