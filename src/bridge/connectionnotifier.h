#pragma once

#include <QMetaObject>
#include <QObject>

// Whether the browser extension is connected, for the sidebar's connection status. Follows the
// connection flags of a source: any object with a connectionChanged(bool) signal and isConnected(),
// such as WebSocketServer.
class ConnectionNotifier : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)

public:
    explicit ConnectionNotifier(QObject *parent = nullptr);
    ~ConnectionNotifier() override;

    [[nodiscard]] bool isConnected() const { return m_connected; }

    // Replaces any earlier subscription. The source's current state is taken over at once, so that a
    // client that connected before this holder existed is not shown as missing.
    template<typename Source>
    void watch(Source *source)
    {
        dispose();
        m_subscription = connect(source, &Source::connectionChanged, this, &ConnectionNotifier::setConnected);
        setConnected(source->isConnected());
    }

    // Ends the subscription; the flag keeps its last value.
    void dispose();

Q_SIGNALS:
    void connectedChanged(bool connected);

private:
    void setConnected(bool connected);

    bool m_connected = false;
    QMetaObject::Connection m_subscription;
};
