#pragma once

// YoutubeAddDialogController: the decisions of the "YouTube 動画を追加" dialog.
// submit(text) reads the id from the trimmed link and hands it to the
// program's YoutubeIntake, which checks, registers and completes the video
// (title, thumbnail) whatever becomes of the dialog. The dialog shows `busy`
// and `errorMessage`, closes on closeRequested and hands snackbarRequested's
// text to its page. After the dialog is dismissed, late answers change
// nothing it shows.

#include "youtube_intake.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>

namespace tavlo::db {
class AppDatabase;
}

namespace tavlo::library::youtube {

class YoutubeAddDialogController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// The tavlo::db::AppDatabase to write to.
    Q_PROPERTY(QObject* database READ database WRITE setDatabase NOTIFY databaseChanged FINAL)
    /// The program's tavlo::library::youtube::YoutubeIntake; without one the
    /// controller makes its own for `database`, which ends with the dialog.
    Q_PROPERTY(QObject* intake READ intake WRITE setIntake NOTIFY intakeChanged FINAL)
    Q_PROPERTY(QVariant playlistId READ playlistId WRITE setPlaylistId NOTIFY playlistIdChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged FINAL)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged FINAL)
    /// Deadline of each request to YouTube, in ms.
    Q_PROPERTY(int timeoutMs READ timeoutMs WRITE setTimeoutMs NOTIFY timeoutMsChanged FINAL)

public:
    static constexpr int defaultTimeoutMs = 10000;

    explicit YoutubeAddDialogController(QObject* parent = nullptr);

    QObject* database() const;
    void setDatabase(QObject* database);
    QObject* intake() const;
    void setIntake(QObject* intake);
    QVariant playlistId() const { return playlistId_; }
    void setPlaylistId(const QVariant& id);
    bool busy() const { return busy_; }
    QString errorMessage() const { return errorMessage_; }
    int timeoutMs() const { return timeoutMs_; }
    void setTimeoutMs(int ms);

    Q_INVOKABLE void submit(const QString& text);
    /// The dialog has closed: later answers leave it alone.
    Q_INVOKABLE void dismiss();

signals:
    void databaseChanged();
    void intakeChanged();
    void playlistIdChanged();
    void busyChanged();
    void errorMessageChanged();
    void timeoutMsChanged();
    void closeRequested();
    void snackbarRequested(const QString& text);
    /// The registration and its follow-up writes (title, thumbnail) are done.
    void finished();

private:
    void setBusy(bool busy);
    void setErrorMessage(const QString& message);
    void onAnswer(const YoutubeIntake::Answer& answer);

    QPointer<db::AppDatabase> db_;
    QVariant playlistId_;
    bool busy_ = false;
    bool shown_ = true;
    QString errorMessage_;
    int timeoutMs_ = defaultTimeoutMs;
    QPointer<YoutubeIntake> intake_;
    std::unique_ptr<YoutubeIntake> ownIntake_;
};

} // namespace tavlo::library::youtube
