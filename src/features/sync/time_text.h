#pragma once

// Time texts exchanged with the service: UTC, YYYY-MM-DDTHH:MM:SS.mmm, three
// more digits of microseconds only when these are not zero, then Z.

#include <QDateTime>
#include <QString>

#include <optional>

namespace tavlo::sync {

/// `time` (any zone) as a service time text, to the millisecond.
QString timeText(const QDateTime& time);
/// The current time as a service time text.
QString nowTimeText();

/// Microseconds since the epoch of a text in the service's time form (with or
/// without the microsecond digits); none for any other text.
std::optional<qint64> timeTextInstant(const QString& text);

/// Last writer wins: whether a remote stamp replaces a local one. An empty
/// remote stamp never does; a missing local stamp counts as empty. Two
/// stamps in the service's time form are compared as instants, so
/// "...00.123456Z" is later than "...00.123Z"; any other pair as plain text.
bool remoteStampWins(const QString& remote, const std::optional<QString>& local);

} // namespace tavlo::sync
