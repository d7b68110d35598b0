#pragma once

// DeleteConfirmDialogController: the question behind DeleteConfirmDialog,
// and showDeleteConfirmDialog, which asks it. The answer is true for the
// confirm button, false for "やめる" and none when the dialog was dismissed
// (a tap outside it). Callers act only on true.
//
// permanent: "けすよ？" with the cloud-deletion notice and "けす";
// otherwise: "このリストから はずす？" with the notice that the video stays in
// "未分類" and "はずす".

#include "pending_answer.h"

#include <QFuture>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace tavlo::library {

class DeleteConfirmDialogController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged FINAL)
    /// The first line: what is asked about (a video's title, a playlist's name with its note).
    Q_PROPERTY(QString title READ title NOTIFY questionChanged FINAL)
    Q_PROPERTY(bool permanent READ permanent NOTIFY questionChanged FINAL)
    // The texts of the form asked.
    Q_PROPERTY(QString heading READ heading NOTIFY questionChanged FINAL)
    Q_PROPERTY(QString notice READ notice NOTIFY questionChanged FINAL)
    Q_PROPERTY(QString confirmText READ confirmText NOTIFY questionChanged FINAL)

public:
    explicit DeleteConfirmDialogController(QObject* parent = nullptr);
    ~DeleteConfirmDialogController() override;

    bool isOpen() const { return answer_.pending(); }
    QString title() const { return title_; }
    bool permanent() const { return permanent_; }
    QString heading() const { return headingFor(permanent_); }
    QString notice() const { return noticeFor(permanent_); }
    QString confirmText() const { return confirmTextFor(permanent_); }

    static QString headingFor(bool permanent);
    static QString noticeFor(bool permanent);
    static QString confirmTextFor(bool permanent);

    /// Opens the dialog; a question still open is answered with none first.
    QFuture<std::optional<bool>> ask(const QString& title, bool permanent);

    /// The confirm button (true) or "やめる" (false).
    Q_INVOKABLE void answer(bool confirmed);
    /// Closed without a button: answers none. Nothing when already answered.
    Q_INVOKABLE void dismiss();

signals:
    void openChanged();
    void questionChanged();

private:
    void finish(std::optional<bool> value);

    PendingAnswer<bool> answer_;
    QString title_;
    bool permanent_ = true;
};

/// Shows the delete confirmation through `dialog`: true when confirmed,
/// false when cancelled, none when dismissed.
QFuture<std::optional<bool>> showDeleteConfirmDialog(DeleteConfirmDialogController* dialog, const QString& title,
                                                     bool permanent = true);

} // namespace tavlo::library
