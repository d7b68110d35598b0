#pragma once

// MediaFilePickerBridge: the repository's file-picker seam served by a file
// dialog in QML (MediaFileDialog). picker() is handed to the repository;
// each call opens the dialog, filtered to the media files (case-insensitive
// globs), for several files, and answers the chosen paths, or none when the
// dialog was cancelled or no dialog is there to ask.

#include "features/library/library_repository.h"

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QStringList>
#include <QUrl>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavlo::library {

class MediaFilePickerBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("MediaFilePickerBridge is built by the application")
    /// A pick waits for the dialog.
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged FINAL)
    /// The dialog's name filters for the pick that waits.
    Q_PROPERTY(QStringList nameFilters READ nameFilters NOTIFY openChanged FINAL)
    /// Where the dialog opens: the user's videos folder (XDG), else home.
    Q_PROPERTY(QUrl startFolder READ startFolder NOTIFY openChanged FINAL)

public:
    explicit MediaFilePickerBridge(QObject* parent = nullptr);
    ~MediaFilePickerBridge() override;

    /// The seam for LibraryRepository::setMediaFilePicker; safe to call
    /// after the bridge is gone (answers none).
    MediaFilePicker picker();

    bool isOpen() const { return promise_ != nullptr; }
    QStringList nameFilters() const { return nameFilters_; }
    static QUrl startFolder();

    /// Asks for files; a pick still waiting is answered with none first.
    QFuture<std::optional<QStringList>> pick(const QStringList& extensions);

    /// The dialog's choice (local files only).
    Q_INVOKABLE void accept(const QList<QUrl>& urls);
    /// The dialog was cancelled or went away.
    Q_INVOKABLE void reject();
    /// Qt Quick's own file dialog (used when the desktop offers none) is a
    /// fixed 600 pixels wide, too narrow for the filter's name: widens it
    /// to the window, less a margin, and centres it. Nothing happens for
    /// the desktop's dialog.
    Q_INVOKABLE static void widenQuickDialog(QWindow* window);

    /// "<description>（mp4 ...） (*.[mM][pP]4 ...)" for extensions without
    /// their dot: every extension in the shown name, every case matched.
    static QString nameFilterFor(const QStringList& extensions);

signals:
    void openChanged();

private:
    void finish(std::optional<QStringList> paths);

    std::unique_ptr<QPromise<std::optional<QStringList>>> promise_;
    QStringList nameFilters_;
};

} // namespace tavlo::library
