#pragma once

// The process's resident memory, for benchmarks that report memory growth.

#include <QByteArray>
#include <QFile>
#include <QString>

namespace tavlo::benchfig {

/// VmRSS of /proc/self/status in KiB; -1 when it cannot be read.
inline long rssKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace tavlo::benchfig
