/*
 * Keeps one process per data folder by using a lock file in the folder and a local socket whose
 * name comes from the folder's path. acquire takes the lock. The owner then listens, and a "raise"
 * message from a later launch becomes activationRequested. A later launch that finds the lock
 * taken writes "raise" to that socket and gets false back. The constructor wires the server's
 * handler before acquire starts listening.
 */
#include "app/singleinstance.h"

#include "common/logging.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace {

constexpr int kConnectTimeoutMs = 2000;
const char kRaiseMessage[] = "raise\n";

} // namespace

// The name uses the first 16 hex digits of the SHA-256 of the absolute path, so relative and
// absolute spellings of one folder share a name.
SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_dataFolder(dataFolder)
    , m_serverName(QStringLiteral("kelvra-workspaces-") +
                   QString::fromLatin1(QCryptographicHash::hash(QDir(dataFolder).absolutePath().toUtf8(),
                                                                QCryptographicHash::Sha256)
                                           .toHex()
                                           .left(16)))
    , m_lock(dataFolder + QStringLiteral("/instance.lock"))
{
    // With 0, the lock's age alone never makes it stale, so a copy that has been running a long
    // time keeps it.
    m_lock.setStaleLockTime(0);
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Any data that starts with "raise" counts. Disconnecting afterwards lets the
                // sender's waitForDisconnected return.
                if (socket->readAll().startsWith("raise"))
                    Q_EMIT activationRequested();
                socket->disconnectFromServer();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

bool SingleInstance::acquire()
{
    // If the folder cannot be made, the process runs on without the single-instance guard.
    if (!QDir().mkpath(m_dataFolder)) {
        // Without the folder nothing can be stored; the database reports that to its callers.
        qCWarning(lcApp).noquote() << "Cannot create the data folder" << m_dataFolder;
        return true;
    }
    if (!m_lock.tryLock(0)) {
        // Only LockFailedError means another process holds the lock. Any other lock error also
        // lets this copy run.
        if (m_lock.error() == QLockFile::LockFailedError) {
            qCInfo(lcApp) << "Kelvra Workspaces is already running for this data folder; showing it";
            // The result is ignored: false is returned even if the running copy could not be
            // reached.
            notifyRunningInstance();
            return false;
        }
        qCWarning(lcApp).noquote() << "Cannot lock the data folder" << m_dataFolder;
        return true;
    }
    // This process holds the lock, so any socket left under this name belongs to no live copy.
    QLocalServer::removeServer(m_serverName);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_serverName))
        qCWarning(lcApp).noquote() << "Cannot listen for other launches:" << m_server.errorString();
    return true;
}

bool SingleInstance::notifyRunningInstance() const
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    // Each of the three waits is limited to 2000 ms, so this takes at most about 6 s.
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(kRaiseMessage);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    // Waiting for the receiver to hang up keeps the message from being cut off when this process
    // exits.
    socket.waitForDisconnected(kConnectTimeoutMs);
    return true;
}
