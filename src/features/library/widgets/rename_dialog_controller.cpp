/*
 * Asks for a new name and hands it back through a future. ask() starts the pending answer, and
 * submit() or cancel() settles it through finish(), which signals only if a question was really
 * pending.
 */
#include "rename_dialog_controller.h"

namespace tavlo::library {

RenameDialogController::RenameDialogController(QObject* parent) : QObject(parent) {}

RenameDialogController::~RenameDialogController() = default;

std::optional<QString> RenameDialogController::acceptedName(const QString& text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) return std::nullopt;
    return trimmed;
}

QFuture<std::optional<QString>> RenameDialogController::ask(const QString& currentName) {
    const bool wasOpen = isOpen();
    auto future = answer_.start();
    if (initialName_ != currentName) {
        // Set before openChanged, so a dialog reacting to the opening already reads the new name.
        initialName_ = currentName;
        emit initialNameChanged();
    }
    if (!wasOpen) emit openChanged();
    return future;
}

bool RenameDialogController::submit(const QString& text) {
    const auto name = acceptedName(text);
    // Blank text leaves the question pending, so the user can try again.
    if (!name || !isOpen()) return false;
    finish(name);
    return true;
}

void RenameDialogController::cancel() {
    finish(std::nullopt);
}

void RenameDialogController::finish(std::optional<QString> value) {
    if (answer_.finish(std::move(value))) emit openChanged();
}

} // namespace tavlo::library
