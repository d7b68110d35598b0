#pragma once

// The decisions behind the file-drop area of the playlist page and the
// player: which dropped paths are taken, the intake into the area's playlist
// and the message that reports it. The QML component draws the veil while
// files are over it and forwards the drop here.

#include "features/library/add_local_files_result.h"
#include "features/library/library_repository.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tavlo::library {

class DropTargetAreaController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::library::LibraryRepository* repository READ repository WRITE setRepository NOTIFY repositoryChanged)
    Q_PROPERTY(qint64 playlistId READ playlistId WRITE setPlaylistId NOTIFY playlistIdChanged)
    /// Files from the desktop are being dragged over the area.
    Q_PROPERTY(bool filesOver READ filesOver NOTIFY filesOverChanged)
public:
    explicit DropTargetAreaController(QObject* parent = nullptr);

    LibraryRepository* repository() const { return repository_; }
    void setRepository(LibraryRepository* repository);
    qint64 playlistId() const { return playlistId_; }
    void setPlaylistId(qint64 id);
    bool filesOver() const { return filesOver_; }

    /// The paths a drop hands to the intake, in the order given: non-empty
    /// paths whose extension is a media extension (video or audio).
    static QStringList keptPaths(const QStringList& paths);

    Q_INVOKABLE void dragEntered();
    Q_INVOKABLE void dragExited();
    /// Takes dropped URLs (local files only). Answers whether an intake started.
    Q_INVOKABLE bool drop(const QList<QUrl>& urls);
    /// The same for paths; the future ends with the intake (and its message).
    /// Without a kept path nothing happens and no message comes.
    QFuture<void> dropPaths(QStringList paths);

signals:
    void repositoryChanged();
    void playlistIdChanged();
    void filesOverChanged();
    /// Show this text in a snackbar.
    void snackbarRequested(const QString& text);

private:
    void setFilesOver(bool over);

    QPointer<LibraryRepository> repository_;
    qint64 playlistId_ = 0;
    bool filesOver_ = false;
};

} // namespace tavlo::library
