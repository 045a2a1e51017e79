/*
 * Starts a private dbus-daemon that listens in a temporary folder and reads its address from the
 * daemon's first line of output. It then hands out named connections, and the destructor closes
 * all of them before it stops the daemon.
 */
#include "support/fakeportal/privatebus.h"

#include <QFile>
#include <QStandardPaths>

namespace {

constexpr int startTimeoutMs = 10000;

} // namespace

PrivateBus::PrivateBus()
{
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon is not installed");
        return;
    }
    const QString configPath = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("cannot write the bus configuration");
        return;
    }
    // unix:dir makes the daemon create its socket inside the temporary folder, and the policy lets
    // any connection own any name.
    config.write(
        QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
            .arg(m_dir.path())
            .toUtf8());
    config.close();

    m_daemon.start(daemon, {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"),
                            QStringLiteral("--print-address=1")});
    QByteArray output;
    // --print-address=1 writes the address and a newline to standard output. Reading stops at the
    // first newline or after ten seconds without output.
    while (!output.contains('\n') && m_daemon.waitForReadyRead(startTimeoutMs))
        output += m_daemon.readAllStandardOutput();
    m_address = QString::fromUtf8(output).section(QLatin1Char('\n'), 0, 0).trimmed();
    if (m_address.isEmpty())
        m_error = QStringLiteral("dbus-daemon did not start: ") +
                  QString::fromUtf8(m_daemon.readAllStandardError());
}

PrivateBus::~PrivateBus()
{
    // Connections are closed while the daemon still runs. terminate gets ten seconds before kill.
    for (const QString &name : std::as_const(m_connections))
        QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(startTimeoutMs))
            m_daemon.kill();
    }
}

QDBusConnection PrivateBus::connect(const QString &name)
{
    // Recorded so the destructor can disconnect it by name.
    m_connections.append(name);
    return QDBusConnection::connectToBus(m_address, name);
}
