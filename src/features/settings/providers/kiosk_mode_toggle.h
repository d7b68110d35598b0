#pragma once

// KioskModeToggle: what the kiosk button does. A toggle takes the opposite of
// the kiosk state shown, shows it at once (UiSettings::kioskMode), stores it
// under kiosk_mode, and once stored puts the window into or out of full
// screen. Kiosk mode and the edit lock are independent.

#include "settings_repository.h"
#include "ui_settings.h"

#include "core/platform/window_adapter.h"

#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tavlo::settings {

class KioskModeToggle : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("KioskModeToggle is built by the application")
    Q_PROPERTY(bool kioskMode READ kioskMode NOTIFY kioskModeChanged FINAL)

public:
    KioskModeToggle(UiSettings* uiSettings, SettingsRepository repository, platform::WindowAdapter* window,
                    QObject* parent = nullptr);

    bool kioskMode() const { return ui_->kioskMode(); }

    /// Finishes when the window has been asked to change; fails (and logs)
    /// when storing or the window change fails.
    Q_INVOKABLE QFuture<void> toggle();

signals:
    void kioskModeChanged();

private:
    QPointer<UiSettings> ui_;
    SettingsRepository repository_;
    platform::WindowAdapter* window_;
};

} // namespace tavlo::settings
