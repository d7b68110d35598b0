/*
 * Holds one delete question for the dialog and hands its answer out as a future. ask() starts the
 * pending answer and updates the texts; answer() and dismiss() both end in finish(), which settles
 * it.
 */
#include "delete_confirm_dialog_controller.h"

namespace tavlo::library {

DeleteConfirmDialogController::DeleteConfirmDialogController(QObject* parent) : QObject(parent) {}

DeleteConfirmDialogController::~DeleteConfirmDialogController() = default;

QString DeleteConfirmDialogController::headingFor(bool permanent) {
    return permanent ? QStringLiteral("けすよ？") : QStringLiteral("このリストから はずす？");
}

QString DeleteConfirmDialogController::noticeFor(bool permanent) {
    return permanent ? QStringLiteral("家族の端末からも消えます。\nクラウドからも完全に削除されます。")
                     : QStringLiteral("動画は「未分類」に残ります。\nこのプレイリストから外れるだけです。");
}

QString DeleteConfirmDialogController::confirmTextFor(bool permanent) {
    return permanent ? QStringLiteral("けす") : QStringLiteral("はずす");
}

QFuture<std::optional<bool>> DeleteConfirmDialogController::ask(const QString& title, bool permanent) {
    // Read before the new answer starts, as that makes the dialog count as open. Replacing an open
    // question thus changes only the texts.
    const bool wasOpen = isOpen();
    auto future = answer_.start();
    // The texts change before openChanged, so the dialog opens with the right ones.
    if (title_ != title || permanent_ != permanent) {
        title_ = title;
        permanent_ = permanent;
        emit questionChanged();
    }
    if (!wasOpen) emit openChanged();
    return future;
}

void DeleteConfirmDialogController::answer(bool confirmed) {
    finish(confirmed);
}

void DeleteConfirmDialogController::dismiss() {
    finish(std::nullopt);
}

void DeleteConfirmDialogController::finish(std::optional<bool> value) {
    // A late second tap settles nothing and so emits nothing.
    if (answer_.finish(value)) emit openChanged();
}

QFuture<std::optional<bool>> showDeleteConfirmDialog(DeleteConfirmDialogController* dialog, const QString& title,
                                                     bool permanent) {
    // Without a dialog the answer is none, which callers must not take as consent.
    if (!dialog) return QtFuture::makeReadyFuture(std::optional<bool>());
    return dialog->ask(title, permanent);
}

} // namespace tavlo::library
