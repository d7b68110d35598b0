/*
 * Turns a request for files into a future that the dialog completes later. picker() wraps pick(),
 * which leaves a promise waiting and announces it through openChanged; accept(), reject() and the
 * destructor then settle it through finish(). The waiting promise is itself the open state, so
 * there is no separate flag to keep in step.
 */
#include "media_file_picker_bridge.h"

#include "core/media/media_kinds.h"

#include <QDir>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

namespace tavlo::library {

namespace {
const QString kDescription = QStringLiteral("動画・音声ファイル");
}

MediaFilePickerBridge::MediaFilePickerBridge(QObject* parent) : QObject(parent) {}

MediaFilePickerBridge::~MediaFilePickerBridge() {
    // Without this a waiting caller would see a cancelled future with no result, since QPromise
    // cancels when destroyed unfinished.
    finish(std::nullopt);
}

MediaFilePicker MediaFilePickerBridge::picker() {
    return [self = QPointer<MediaFilePickerBridge>(this)](const QStringList& extensions) {
        if (!self) return QtFuture::makeReadyFuture(std::optional<QStringList>());
        return self->pick(extensions);
    };
}

QString MediaFilePickerBridge::nameFilterFor(const QStringList& extensions) {
    return media::nameFilter(kDescription, extensions);
}

QUrl MediaFilePickerBridge::startFolder() {
    // Read anew each time: the user may have moved the folder meanwhile.
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return QUrl::fromLocalFile(!videos.isEmpty() && QDir(videos).exists() ? videos : QDir::homePath());
}

QFuture<std::optional<QStringList>> MediaFilePickerBridge::pick(const QStringList& extensions) {
    const bool wasOpen = isOpen();
    if (wasOpen) {
        auto previous = std::move(promise_);
        previous->addResult(std::nullopt);
        previous->finish();
    }
    promise_ = std::make_unique<QPromise<std::optional<QStringList>>>();
    promise_->start();
    auto future = promise_->future();
    nameFilters_ = {nameFilterFor(extensions)};
    // Emitted even when a pick was already open, because nameFilters notifies through this signal
    // too and may have changed.
    emit openChanged();
    return future;
}

void MediaFilePickerBridge::accept(const QList<QUrl>& urls) {
    QStringList paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile()) paths << url.toLocalFile();
    // When no URL is local this answers an empty list, which is distinct from the none of a
    // cancelled dialog.
    finish(paths);
}

void MediaFilePickerBridge::reject() {
    finish(std::nullopt);
}

void MediaFilePickerBridge::widenQuickDialog(QWindow* window) {
    auto* quick = qobject_cast<QQuickWindow*>(window);
    if (!quick) return;
    constexpr qreal margin = 24;
    QList<QQuickItem*> todo{quick->contentItem()};
    while (!todo.isEmpty()) {
        QQuickItem* item = todo.takeLast();
        // The dialog is a popup: its item's owner is the dialog itself.
        QObject* popup = item->parent();
        if (popup && popup->inherits("QQuickFileDialogImpl")) {
            // Never narrows the popup: in a 1000 wide window 600 becomes 952 at x 24, while in a
            // 500 wide one it stays 600 at x -50.
            const qreal width = std::max(popup->property("width").toReal(), quick->width() - 2 * margin);
            popup->setProperty("width", width);
            popup->setProperty("x", (quick->width() - width) / 2);
            return;
        }
        todo << item->childItems();
    }
}

void MediaFilePickerBridge::finish(std::optional<QStringList> paths) {
    if (!promise_) return;
    // Moved out first, so isOpen() is already false for whatever runs when the future finishes.
    auto promise = std::move(promise_);
    promise->addResult(std::move(paths));
    promise->finish();
    emit openChanged();
}

} // namespace tavlo::library
