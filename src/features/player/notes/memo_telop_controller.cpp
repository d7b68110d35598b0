/*
 * Reduces a player's position to whole seconds and picks the memo to show over the video from it.
 * WholeSecondPosition swallows reports that leave the second unchanged. MemoTelopController joins
 * that position with the live memo list of the player's current video: a new second, a new list or
 * a new loading state all end in refresh(), which notifies only if the shown memo differs.
 */
#include "memo_telop_controller.h"

#include "notes_logic.h"

namespace tavlo::player {

WholeSecondPosition::WholeSecondPosition(QObject* parent) : QObject(parent) {}

void WholeSecondPosition::setPlayer(PlayerController* player) {
    if (player_ == player) return;
    disconnect(connection_);
    player_ = player;
    if (player_) connection_ = connect(player_, &PlayerController::positionChanged, this, &WholeSecondPosition::follow);
    emit playerChanged();
    // Taking the position at once avoids showing the old player's second until the new one
    // reports.
    follow();
}

void WholeSecondPosition::follow() {
    const qint64 next = player_ ? notes::wholeSecondsMs(player_->position()) : 0;
    if (next == positionMs_) return;
    positionMs_ = next;
    emit positionMsChanged();
}

MemoTelopController::MemoTelopController(QObject* parent) : QObject(parent), notes_(new NotesByVideoModel(this)) {
    connect(&position_, &WholeSecondPosition::playerChanged, this, &MemoTelopController::playerChanged);
    connect(&position_, &WholeSecondPosition::positionMsChanged, this, &MemoTelopController::refresh);
    connect(notes_, &NotesByVideoModel::databaseChanged, this, &MemoTelopController::databaseChanged);
    // A delivery raises both stateChanged and notesChanged, so refresh() runs twice; the second
    // run finds nothing new and stays silent.
    connect(notes_, &NotesByVideoModel::notesChanged, this, &MemoTelopController::refresh);
    connect(notes_, &NotesByVideoModel::stateChanged, this, &MemoTelopController::refresh);
}

void MemoTelopController::setPlayer(PlayerController* player) {
    if (position_.player() == player) return;
    disconnect(videoConnection_);
    position_.setPlayer(player);
    if (player) videoConnection_ = connect(player, &PlayerController::videoChanged, this, &MemoTelopController::followVideo);
    followVideo();
}

void MemoTelopController::followVideo() {
    PlayerController* p = position_.player();
    const auto video = p ? p->state().video() : std::nullopt;
    notes_->setVideoId(video ? video->id : 0);
    // Called explicitly because setVideoId() sends no signal when the id is the same, for instance
    // after a change of player on one video.
    refresh();
}

QString MemoTelopController::telopKey() const {
    // The key depends on the id alone, so editing the shown memo's text changes telopText but
    // keeps the key.
    return noteId_ ? QStringLiteral("telop-%1").arg(noteId_) : QStringLiteral("telop-empty");
}

void MemoTelopController::refresh() {
    std::optional<db::VideoNote> note;
    // Nothing shows without a video, while the memos load or after an error.
    if (notes_->videoId() > 0 && !notes_->loading() && notes_->error().isEmpty())
        note = notes::activeNote(notes_->notes(), position_.positionMs());
    // Id 0 stands for "no memo" here, in showing() and in telopKey().
    const qint64 id = note ? note->id : 0;
    const QString text = note ? note->body : QString();
    if (id == noteId_ && text == text_) return;
    // An edited text still notifies below but does not count as another memo.
    if (id != noteId_) ++changes_;
    noteId_ = id;
    text_ = text;
    emit telopChanged();
}

} // namespace tavlo::player
