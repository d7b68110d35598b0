/*
 * Turns typed, pasted or scanned text into one call of the repository and its result into what the
 * page shows. All three ways fill `input_` and meet in start(), which sets busy until finish()
 * clears it. A successful import is made the active profile, and a delayed step then moves to the
 * library.
 */
#include "share_receiver_controller.h"

#include "core/config/service_config.h"

#include "core/routing/router.h"

#include <QTimer>

namespace tavlo {

// The query, the fragment and all trailing slashes go first, so a base ending in "/app//" gives
// "/app/s/xxxx".
QString ShareReceiverController::inputHint() {
    QString base = config::serviceBaseUrl().toString(QUrl::RemoveQuery | QUrl::RemoveFragment);
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/s/xxxx または abc123def");
}

// The scanner's factory reads `sources_` only when it is called, so setFrameSources() may come
// after construction; until then it answers null. `router` and `activate` may be empty,
// `repository` may not.
ShareReceiverController::ShareReceiverController(ShareIntakeRepository* repository, Router* router, ProfileActivator activate,
                                                 const QString& token, QObject* parent, Scheduler scheduler)
    : QObject(parent), repository_(repository), router_(router), activate_(std::move(activate)), schedule_(std::move(scheduler)),
      input_(token), scanner_([this](QObject* parent) { return sources_ ? sources_(parent) : nullptr; }) {
    connect(&scanner_, &qr::ScannerSession::detected, this, &ShareReceiverController::scanned);
    if (!schedule_) {
        schedule_ = [](int ms, QObject* context, std::function<void()> step) {
            QTimer::singleShot(ms, context, std::move(step));
        };
    }
    // A token from a link only fills the field: the user starts the import,
    // so no web page can make a profile or switch to one on its own.
}

void ShareReceiverController::setInput(const QString& text) {
    if (input_ == text) return;
    input_ = text;
    emit inputChanged();
}

void ShareReceiverController::setPassphrase(const QString& text) {
    if (passphrase_ == text) return;
    passphrase_ = text;
    emit passphraseChanged();
}

void ShareReceiverController::setShown(bool shown) {
    if (shown_ == shown) return;
    shown_ = shown;
    emit shownChanged();
}

// Nothing is signalled when busy and message are both unchanged, so a change of another flag that
// shares stateChanged needs its own signal.
void ShareReceiverController::setState(bool busy, const QString& message) {
    if (busy_ == busy && message_ == message) return;
    busy_ = busy;
    message_ = message;
    emit stateChanged();
}

void ShareReceiverController::start() {
    if (busy_) return;
    const QString text = input_.trimmed();
    if (text.isEmpty()) {
        setState(false, QStringLiteral("コードか URL を入力してください"));
        return;
    }
    // Busy must be set before the call: for a malformed code intake() answers before it returns,
    // and setting it afterwards would leave the page busy.
    setState(true, QStringLiteral("取り込み中…"));
    const QString pass = passphrase_.trimmed();
    repository_->intake(text, pass.isEmpty() ? std::nullopt : std::optional<QString>(pass),
                        [self = QPointer<ShareReceiverController>(this)](const IntakeResult& r) {
                            if (self) self->finish(r);
                        });
}

void ShareReceiverController::finish(const IntakeResult& result) {
    if (!shown_) {
        // Nothing more shows, but the next start must not find the page busy.
        busy_ = false;
        return;
    }
    if (result.needsPassphrase) {
        passphraseAsked_ = true;
        busy_ = true; // so that setState signals the change of the asked flag
        setState(false, QStringLiteral("合言葉を入力してください"));
        return;
    }
    if (result.ok && result.profileId) {
        if (activate_) activate_(*result.profileId);
        setState(false, QStringLiteral("取り込み完了！ライブラリへ移動します"));
        // The page may be hidden or destroyed during the delay, so everything is checked again
        // when the step runs.
        schedule_(libraryDelayMs, this, [self = QPointer<ShareReceiverController>(this)] {
            if (self && self->shown_ && self->router_) self->router_->go(QStringLiteral("/library"));
        });
        return;
    }
    setState(false, result.message.value_or(QString()).isEmpty() ? QStringLiteral("取り込みに失敗しました") : *result.message);
}

void ShareReceiverController::paste(const QString& clipboardText) {
    const QString text = clipboardText.trimmed();
    if (!text.isEmpty()) setInput(text);
}

void ShareReceiverController::openScanner() {
    if (scanning_ || busy_) return;
    // Set before the scanner starts, because scanned() drops a code that arrives while this is
    // false.
    scanning_ = true;
    emit stateChanged();
    scanner_.start();
}

void ShareReceiverController::closeScanner() {
    if (!scanning_) return;
    scanner_.stop();
    scanning_ = false;
    emit stateChanged();
}

void ShareReceiverController::scanned(const QString& text) {
    // A code read again after closeScanner() is dropped here, so one share starts one intake. A
    // foreign code leaves the scanner open for another try.
    if (!scanning_ || busy_ || text.isEmpty()) return;
    if (!ShareIntakeRepository::extractToken(text)) {
        setState(false, QStringLiteral("QR の内容が共有コードではないようです"));
        return;
    }
    setInput(text);
    closeScanner();
    start();
}

void ShareReceiverController::leave() {
    if (router_) router_->go(QStringLiteral("/library"));
}

} // namespace tavlo
