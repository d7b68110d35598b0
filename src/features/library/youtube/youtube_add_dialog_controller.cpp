/*
 * Checks a pasted link, passes it to an intake and turns the answer into an error text, or a close
 * request and a snackbar. Setters signal only on a change. submit() goes from validation to busy
 * to the intake's add(), and onAnswer() clears busy again unless the dialog was dismissed.
 */
#include "youtube_add_dialog_controller.h"

#include "youtube_link.h"

#include "core/db/app_database.h"

namespace tavlo::library::youtube {

YoutubeAddDialogController::YoutubeAddDialogController(QObject* parent) : QObject(parent) {}

QObject* YoutubeAddDialogController::intake() const {
    return intake_.data();
}

void YoutubeAddDialogController::setIntake(QObject* intake) {
    // An object of another type casts to null, so assigning one clears the intake.
    auto* typed = qobject_cast<YoutubeIntake*>(intake);
    if (intake_ == typed) return;
    intake_ = typed;
    emit intakeChanged();
}

QObject* YoutubeAddDialogController::database() const {
    return db_.data();
}

void YoutubeAddDialogController::setDatabase(QObject* database) {
    auto* typed = qobject_cast<db::AppDatabase*>(database);
    if (db_ == typed) return;
    db_ = typed;
    emit databaseChanged();
}

void YoutubeAddDialogController::setPlaylistId(const QVariant& id) {
    if (playlistId_ == id) return;
    playlistId_ = id;
    emit playlistIdChanged();
}

void YoutubeAddDialogController::setTimeoutMs(int ms) {
    // Zero and negative values are ignored, and the previous timeout stays.
    if (ms <= 0 || timeoutMs_ == ms) return;
    timeoutMs_ = ms;
    emit timeoutMsChanged();
}

void YoutubeAddDialogController::setBusy(bool busy) {
    if (busy_ == busy) return;
    busy_ = busy;
    emit busyChanged();
}

void YoutubeAddDialogController::setErrorMessage(const QString& message) {
    if (errorMessage_ == message) return;
    errorMessage_ = message;
    emit errorMessageChanged();
}

void YoutubeAddDialogController::dismiss() {
    shown_ = false;
}

void YoutubeAddDialogController::submit(const QString& text) {
    // One submission at a time: a second press while the first is running is dropped, leaving its
    // state untouched.
    if (busy_) return;
    const QString url = text.trimmed();
    const QString id = extractYoutubeId(url);
    if (id.isEmpty()) {
        setErrorMessage(QStringLiteral("YouTube の URL が読み取れませんでした"));
        return;
    }
    bool ok = false;
    // The id arrives as a QVariant; an unset or non-numeric one leaves ok false and ends in the
    // error below.
    const qint64 playlistId = playlistId_.toLongLong(&ok);
    if (!db_ || !ok) {
        setErrorMessage(QStringLiteral("登録に失敗しました: ") + QStringLiteral("no playlist"));
        return;
    }
    if (!intake_) {
        // Built on the first submit that finds no intake set, then kept in ownIntake_ because
        // intake_ does not own it.
        ownIntake_ = std::make_unique<YoutubeIntake>(db_.data());
        intake_ = ownIntake_.get();
    }
    setBusy(true);
    setErrorMessage(QString());
    // Busy is set and the old error cleared before this call, so an answer arriving at once would
    // not be overwritten.
    intake_->add(
        url, id, playlistId, timeoutMs_, this, [this](const YoutubeIntake::Answer& answer) { onAnswer(answer); },
        [this] { emit finished(); });
}

void YoutubeAddDialogController::onAnswer(const YoutubeIntake::Answer& answer) {
    // After dismiss() a late answer shows no error, close request or snackbar; finished() does not
    // depend on this check.
    if (!shown_) return;
    setBusy(false);
    // The link check comes first, as its failure has its own message; registration is looked at
    // only for a confirmed video.
    if (answer.check.outcome != OembedCheck::Outcome::Confirmed) {
        setErrorMessage(oembedFailureMessage(answer.check));
        return;
    }
    if (!answer.registered) {
        setErrorMessage(QStringLiteral("登録に失敗しました: ") + answer.error);
        return;
    }
    // A confirmed video may still lack a title, hence the shorter text.
    const std::optional<QString>& title = answer.check.title;
    emit closeRequested();
    emit snackbarRequested(title ? QStringLiteral("「%1」を追加しました").arg(*title) : QStringLiteral("追加しました"));
}

} // namespace tavlo::library::youtube
