#pragma once

// The share receiver page's state and decisions: the code or link field,
// the passphrase field once asked for, busy, the message and the scanner
// view. One intake at a time, whatever starts it; after every wait nothing
// changes unless the page is still shown.

#include "share_intake_repository.h"

#include "core/qr/quick/scanner_session.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>

namespace tavlo {
class Router;
namespace profiles {
class ActiveProfile;
}
namespace settings {
class SettingsRepository;
}

class ShareReceiverController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("built by the page's host")
    Q_PROPERTY(QString input READ input WRITE setInput NOTIFY inputChanged FINAL)
    Q_PROPERTY(QString passphrase READ passphrase WRITE setPassphrase NOTIFY passphraseChanged FINAL)
    Q_PROPERTY(bool busy READ busy NOTIFY stateChanged FINAL)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool scanning READ scanning NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool passphraseAsked READ passphraseAsked NOTIFY stateChanged FINAL)
    Q_PROPERTY(bool shown READ shown WRITE setShown NOTIFY shownChanged FINAL)
    /// The scanner view's camera while scanning.
    Q_PROPERTY(tavlo::qr::ScannerSession* scanner READ scanner CONSTANT FINAL)
    /// The field's hint: a sample web share link of the service, or a bare code.
    Q_PROPERTY(QString inputHint READ inputHint CONSTANT FINAL)

public:
    static constexpr int libraryDelayMs = 800;
    /// Runs `step` after `ms` on `context` (a test moves time by hand).
    using Scheduler = std::function<void(int ms, QObject* context, std::function<void()> step)>;
    /// Sets the active profile and stores it; answers when stored.
    using ProfileActivator = std::function<void(qint64 profileId)>;

    ShareReceiverController(ShareIntakeRepository* repository, Router* router, ProfileActivator activate,
                            const QString& token = {}, QObject* parent = nullptr, Scheduler scheduler = {});

    QString input() const { return input_; }
    void setInput(const QString& text);
    QString passphrase() const { return passphrase_; }
    void setPassphrase(const QString& text);
    bool busy() const { return busy_; }
    QString message() const { return message_; }
    bool scanning() const { return scanning_; }
    bool passphraseAsked() const { return passphraseAsked_; }
    bool shown() const { return shown_; }
    void setShown(bool shown);
    qr::ScannerSession* scanner() { return &scanner_; }
    /// Where the scanner view's pictures come from (none: no scanning).
    void setFrameSources(qr::ScannerSession::SourceFactory sources) { sources_ = std::move(sources); }

    /// The main button "取り込む" (and a scanned share).
    static QString inputHint();

    Q_INVOKABLE void start();
    /// The paste button: the clipboard's text, trimmed, into the field.
    Q_INVOKABLE void paste(const QString& clipboardText);
    Q_INVOKABLE void openScanner();
    Q_INVOKABLE void closeScanner();
    /// A code's text from the scanner.
    Q_INVOKABLE void scanned(const QString& text);
    /// Back to the library.
    Q_INVOKABLE void leave();
    /// The page has gone: a controller the host made for it goes too.
    Q_INVOKABLE void release() { deleteLater(); }

signals:
    void inputChanged();
    void passphraseChanged();
    void stateChanged();
    void shownChanged();

private:
    void finish(const IntakeResult& result);
    void setState(bool busy, const QString& message);

    ShareIntakeRepository* repository_;
    QPointer<Router> router_;
    ProfileActivator activate_;
    Scheduler schedule_;
    QString input_;
    QString passphrase_;
    QString message_;
    bool busy_ = false;
    bool scanning_ = false;
    bool passphraseAsked_ = false;
    bool shown_ = true;
    qr::ScannerSession::SourceFactory sources_;
    qr::ScannerSession scanner_;
};

} // namespace tavlo
