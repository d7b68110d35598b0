/*
 * Turns a video's takes into a list of strips for a row, each with its position, width and take
 * data. A change of takes, duration or width leads to relayout, which rebuilds the whole list from
 * the current inputs. A tap uses the list last built to find where to move the player.
 */
#include "chunk_strip_row.h"

#include "features/player/controller/player_controller.h"

namespace tavlo::camera {

ChunkStripRow::ChunkStripRow(QObject* parent) : QObject(parent) {}

void ChunkStripRow::setTakes(RecordingChunksNotifier* takes) {
    if (takes == takes_) return;
    // Without this, changes in the previous takes would keep triggering relayout.
    disconnect(takesConnection_);
    takes_ = takes;
    if (takes_) takesConnection_ = connect(takes_, &RecordingChunksNotifier::chunksChanged, this, &ChunkStripRow::relayout);
    emit takesChanged();
    relayout();
}

void ChunkStripRow::setDurationMs(qint64 ms) {
    if (ms == durationMs_) return;
    durationMs_ = ms;
    emit inputsChanged();
    relayout();
}

void ChunkStripRow::setRowWidth(double width) {
    if (width == rowWidth_) return;
    rowWidth_ = width;
    emit inputsChanged();
    relayout();
}

// No relayout here, since strip geometry does not depend on the player.
void ChunkStripRow::setPlayer(player::PlayerController* player) {
    if (player == player_) return;
    player_ = player;
    emit playerChanged();
}

void ChunkStripRow::relayout() {
    QVariantList next;
    // With no takes object or a duration below 1 the list becomes empty, which also clears earlier
    // strips.
    if (takes_ && durationMs_ >= 1) {
        for (const RecordingChunk& c : takes_->chunks()) {
            const StripGeometry g = stripGeometry(c.videoStartMs, c.durationMs, durationMs_, rowWidth_);
            next.append(QVariantMap{{QStringLiteral("left"), g.left},
                                    {QStringLiteral("width"), g.width},
                                    {QStringLiteral("videoStartMs"), c.videoStartMs},
                                    {QStringLiteral("durationMs"), c.durationMs},
                                    {QStringLiteral("filePath"), c.filePath},
                                    {QStringLiteral("id"), c.id}});
        }
    }
    // Equal contents emit nothing, so users of the list are not told to rebuild it needlessly.
    if (next == strips_) return;
    strips_ = next;
    emit stripsChanged();
}

void ChunkStripRow::tap(int index) {
    // An index from before a relayout may no longer exist, so it is checked against the current
    // list.
    if (!player_ || index < 0 || index >= strips_.size()) return;
    const qint64 start = strips_.at(index).toMap().value(QStringLiteral("videoStartMs")).toLongLong();
    player_->seekTo(start);
    player_->play();
}

} // namespace tavlo::camera
