#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>

// One running copy per data folder: the database, the settings file and port 9876 are shared state.
// The first copy holds a lock file in the folder and listens on a local socket; a later copy finds
// the lock taken, asks the first to show its window, and leaves.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);

    // True when this process now owns the folder. False when another copy does (it has been asked
    // to come forward) or the folder cannot be locked at all.
    bool acquire();

Q_SIGNALS:
    void activationRequested();

private:
    bool notifyRunningInstance() const;

    QString m_dataFolder;
    QString m_serverName;
    QLockFile m_lock;
    QLocalServer m_server;
};
