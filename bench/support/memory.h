#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

// A memory figure of a process from /proc, in MiB: "VmRSS:" (resident now) or "VmHWM:" (peak
// resident). pid 0 is this process. -1 when it cannot be read.
inline double statusMiB(qint64 pid, const QByteArray &field)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}
