#pragma once

// The rules of the time memos: how a position is written, which memo the
// entry button edits and which memo the telop shows. Lists are a video's
// memos in ascending position order.

#include "core/db/records.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavlo::player::notes {

/// MM:SS, the minutes not limited to 59 (6,000,000 -> "100:00").
QString formatMs(qint64 ms);

/// The position as the panel and the telop see it: whole seconds, in ms.
constexpr qint64 wholeSecondsMs(qint64 ms) {
    return ms < 0 ? 0 : ms / 1000 * 1000;
}

/// The memo nearest to `positionMs` within 1.5 s inclusive; of two at the
/// same distance the later one in the list.
std::optional<db::VideoNote> findCurrentNote(const QList<db::VideoNote>& notes, qint64 positionMs);

/// The last memo whose time has been passed at `positionMs`, while less
/// than 5 s have gone by since.
std::optional<db::VideoNote> activeNote(const QList<db::VideoNote>& notes, qint64 positionMs);

constexpr qint64 currentNoteWindowMs = 1500;
constexpr qint64 telopDurationMs = 5000;

} // namespace tavlo::player::notes
