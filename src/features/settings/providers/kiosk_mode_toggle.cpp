/*
 * Flips kiosk mode in order: shown state, stored setting, window. The state belongs to UiSettings,
 * whose change signal is passed on, so changes made elsewhere are announced too.
 */
#include "kiosk_mode_toggle.h"

#include <QtDebug>

namespace tavlo::settings {

KioskModeToggle::KioskModeToggle(UiSettings* uiSettings, SettingsRepository repository, platform::WindowAdapter* window,
                                 QObject* parent)
    : QObject(parent), ui_(uiSettings), repository_(repository), window_(window) {
    connect(ui_, &UiSettings::kioskModeChanged, this, &KioskModeToggle::kioskModeChanged);
}

QFuture<void> KioskModeToggle::toggle() {
    const bool next = !ui_->kioskMode();
    ui_->setKioskMode(next);
    // unwrap() flattens the nested future, so done ends with the window call; a failed store skips
    // that call.
    QFuture<void> done =
        repository_.setKioskMode(next).then(this, [this, next] { return window_->setFullScreen(next); }).unwrap();
    done.onFailed(this, [next](const std::exception& e) {
        qWarning().noquote() << "[Kiosk] switching kiosk mode" << (next ? "on" : "off") << "failed:" << e.what();
    });
    return done;
}

} // namespace tavlo::settings
