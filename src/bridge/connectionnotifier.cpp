/*
 * Holds a connected flag that follows a source's signal through one stored connection;
 * setConnected emits only when the value changes.
 */
#include "bridge/connectionnotifier.h"

ConnectionNotifier::ConnectionNotifier(QObject *parent)
    : QObject(parent)
{}

ConnectionNotifier::~ConnectionNotifier()
{
    dispose();
}

void ConnectionNotifier::dispose()
{
    disconnect(m_subscription);
    m_subscription = {};
}

void ConnectionNotifier::setConnected(bool connected)
{
    if (m_connected == connected)
        return;
    m_connected = connected;
    Q_EMIT connectedChanged(connected);
}
