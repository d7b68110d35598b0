/*
 * Formats memo times and finds the memo that belongs to a playback position, either the nearest on
 * both sides or the last one passed.
 */
#include "notes_logic.h"

#include <cstdlib>

namespace tavlo::player::notes {

QString formatMs(qint64 ms) {
    const qint64 s = ms < 0 ? 0 : ms / 1000;
    return QStringLiteral("%1:%2").arg(s / 60, 2, 10, QLatin1Char('0')).arg(s % 60, 2, 10, QLatin1Char('0'));
}

std::optional<db::VideoNote> findCurrentNote(const QList<db::VideoNote>& notes, qint64 positionMs) {
    std::optional<db::VideoNote> best;
    qint64 bestDistance = currentNoteWindowMs;
    for (const db::VideoNote& note : notes) {
        const qint64 d = std::llabs(note.positionMs - positionMs);
        // With <=, the window's edge still counts and a tie goes to the later entry in the list.
        if (d <= bestDistance) {
            best = note;
            bestDistance = d;
        }
    }
    return best;
}

std::optional<db::VideoNote> activeNote(const QList<db::VideoNote>& notes, qint64 positionMs) {
    for (auto it = notes.crbegin(); it != notes.crend(); ++it) {
        if (it->positionMs > positionMs) continue;
        // Older memos need no look: they started no later, so their time is up too. With a 5 s
        // duration, a memo at 10000 shows at 14999 but not at 15000.
        if (positionMs - it->positionMs >= telopDurationMs) return std::nullopt;
        return *it;
    }
    return std::nullopt;
}

} // namespace tavlo::player::notes
