#pragma once

// Time texts exchanged with the service: UTC, YYYY-MM-DDTHH:MM:SS.mmm, three
// more digits of microseconds only when these are not zero, then "Z". Two
// such texts compare as plain texts.

#include <QDateTime>
#include <QString>

namespace tavlo::sync {

/// `time` as the service's time text. QDateTime holds milliseconds, so the
/// microsecond digits never appear.
inline QString utcTimeText(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

} // namespace tavlo::sync
