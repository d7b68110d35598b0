#pragma once

// Local calendar days and weeks of the practice timer, and the texts of its
// badge. A day runs from its local midnight to the next local midnight, so a
// day on which the clocks change lasts 23 or 25 hours; a week runs from
// Monday's local midnight to the next Monday's local midnight.

#include <QDate>
#include <QDateTime>
#include <QString>

namespace tavlo::practice {

/// The local day of a wall-clock time (UTC microseconds since the epoch).
QDate localDay(qint64 utcUs);
/// The first moment of a local day (its midnight, or the first existing
/// moment when the clocks skip midnight), in seconds since the epoch.
qint64 dayStartSecs(QDate day);
/// The day key: the day's start as a local date-time, as practice_days stores it.
QDateTime dayKey(QDate day);
/// The Monday of the week that holds `day`.
QDate weekMonday(QDate day);
/// [start of the week's Monday, start of the next Monday], in seconds.
struct SecondsRange {
    qint64 first = 0;
    qint64 last = 0;
};
SecondsRange weekBounds(QDate day);
/// [start of the day, start of the next day), in seconds.
SecondsRange dayBounds(QDate day);

/// Local time without a zone designator, milliseconds always and microseconds
/// when not zero: "2026-03-02T19:05:07.250", "2026-03-02T19:05:07.250125".
QString lastPlayedAtText(qint64 utcUs);

/// 59 -> "00:59", 3599 -> "59:59", 3600 -> "1:00:00", 45296 -> "12:34:56".
QString formatHms(qint64 seconds);
/// Below an hour whole minutes ("59分"), from an hour on hours with one
/// decimal ("1.5時間").
QString formatWeek(qint64 seconds);

} // namespace tavlo::practice
