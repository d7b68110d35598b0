/*
 * Turns files dropped on an area into an intake into the repository for the current playlist, and
 * tracks whether files hover over it. drop() converts the URLs and passes them to dropPaths(),
 * which filters them, awaits the intake and asks for a snackbar with the result.
 */
#include "drop_target_area_controller.h"

#include "features/library/future_task.h"
#include "features/library/library_repository.h"

#include "core/media/media_kinds.h"

namespace tavlo::library {

DropTargetAreaController::DropTargetAreaController(QObject* parent) : QObject(parent) {}

void DropTargetAreaController::setRepository(LibraryRepository* repository) {
    if (repository_ == repository) return;
    repository_ = repository;
    emit repositoryChanged();
}

void DropTargetAreaController::setPlaylistId(qint64 id) {
    if (playlistId_ == id) return;
    playlistId_ = id;
    emit playlistIdChanged();
}

void DropTargetAreaController::setFilesOver(bool over) {
    if (filesOver_ == over) return;
    filesOver_ = over;
    emit filesOverChanged();
}

QStringList DropTargetAreaController::keptPaths(const QStringList& paths) {
    QStringList kept;
    for (const QString& p : paths) {
        if (!p.isEmpty() && media::isMediaPath(p)) kept << p;
    }
    return kept;
}

void DropTargetAreaController::dragEntered() {
    setFilesOver(true);
}

void DropTargetAreaController::dragExited() {
    setFilesOver(false);
}

bool DropTargetAreaController::drop(const QList<QUrl>& urls) {
    QStringList paths;
    // A URL that is no local file becomes an empty path, which keptPaths removes.
    for (const QUrl& url : urls)
        paths << (url.isLocalFile() ? url.toLocalFile() : QString());
    // Worked out beforehand with the same conditions dropPaths uses, so the caller learns at once
    // whether an intake starts.
    const bool starts = repository_ && !keptPaths(paths).isEmpty();
    dropPaths(paths);
    return starts;
}

// Takes the list by value because the coroutine can outlive the caller's copy. The hover state is
// cleared first, so it also ends when nothing is kept; that case shows no snackbar.
QFuture<void> DropTargetAreaController::dropPaths(QStringList paths) {
    setFilesOver(false);
    const QStringList kept = keptPaths(paths);
    if (kept.isEmpty() || !repository_) co_return;
    // Resumes only while this controller (and so its area) still exists.
    auto intake = repository_->addLocalFiles(playlistId_, kept); // named first, see future_task.h
    const AddLocalFilesResult result = co_await intake;
    emit snackbarRequested(intakeResultMessage(result, IntakeSource::Drop));
}

} // namespace tavlo::library
