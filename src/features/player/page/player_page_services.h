#pragma once

// PlayerPageServices: what a player page works with, built once by the
// application (a test builds its own). It relays the recogniser's wake and
// command events and its listening flag, so the page needs no recogniser of
// its own and a test can feed the events.

#include "features/practice_timer/practice_services.h"
#include "features/camera/camera_pip_controller.h"
#include "features/settings/providers/ui_settings.h"
#include "features/voice/voice_types.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

namespace tavlo {
class Router;
class TimerSource;
namespace db {
class AppDatabase;
}
namespace platform {
class ScreenWakeLock;
}
namespace settings {
class EditLockNotifier;
} // namespace settings
namespace sync {
class SyncPushService;
}
namespace voice {
class VoiceRecognizer;
}
namespace practice {
class PracticeServices;
}
} // namespace tavlo

namespace tavlo::player {

class PlayerControllerProvider;
class CameraCommandTarget;

class PlayerPageServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The player page's services are built by the application.")
    Q_PROPERTY(bool voiceListening READ voiceListening NOTIFY voiceListeningChanged FINAL)
    /// The settings the page's parts watch (command tips); may be none.
    Q_PROPERTY(tavlo::settings::UiSettings* uiSettings READ uiSettings CONSTANT FINAL)
    /// The program's AppDatabase (the notes panel and the telop read the memos from it).
    Q_PROPERTY(QObject* database READ databaseObject CONSTANT FINAL)
    /// The program's SyncPushService, which takes the memo changes; may be none.
    Q_PROPERTY(QObject* syncPush READ syncPushObject CONSTANT FINAL)
    /// The practice timer, its badge's counter and what the congratulation
    /// reads; may be none (no badge, no congratulation).
    Q_PROPERTY(tavlo::practice::PracticeServices* practice READ practice CONSTANT FINAL)
    /// The recogniser attached (a VoiceRecognizer), for the voice overlays and the help dialog; may be none.
    Q_PROPERTY(QObject* voiceRecognizer READ voiceRecognizerObject NOTIFY voiceRecognizerChanged FINAL)
    /// What the camera box and the take strips work with; none: the camera
    /// panel stays empty.
    Q_PROPERTY(tavlo::camera::CameraPipServices* cameraPip READ cameraPip CONSTANT FINAL)

public:
    struct Parts {
        db::AppDatabase* database = nullptr;
        PlayerControllerProvider* controllers = nullptr;
        settings::EditLockNotifier* editLock = nullptr;
        settings::UiSettings* uiSettings = nullptr;
        Router* router = nullptr;
        platform::ScreenWakeLock* wakeLock = nullptr;
        TimerSource* timers = nullptr;
        /// None: the camera commands only open the camera box.
        CameraCommandTarget* camera = nullptr;
        /// None: memo changes stay on this device.
        sync::SyncPushService* syncPush = nullptr;
        /// None: the page counts no practice time.
        practice::PracticeServices* practice = nullptr;
        camera::CameraPipServices* cameraPip = nullptr;
    };

    explicit PlayerPageServices(const Parts& parts, QObject* parent = nullptr);

    const Parts& parts() const { return parts_; }
    bool voiceListening() const { return listening_; }
    settings::UiSettings* uiSettings() const { return parts_.uiSettings; }
    QObject* databaseObject() const;
    QObject* syncPushObject() const;
    practice::PracticeServices* practice() const { return parts_.practice; }
    QObject* voiceRecognizerObject() const;
    camera::CameraPipServices* cameraPip() const { return parts_.cameraPip; }

    /// Relays the recogniser's events and follows its listening flag.
    void attachRecognizer(voice::VoiceRecognizer* recognizer);
    void setVoiceListening(bool listening);

signals:
    void voiceListeningChanged();
    void voiceRecognizerChanged();
    /// A wake word was heard.
    void wakeDetected();
    /// A spoken command was recognised.
    void commandRecognized(tavlo::voice::VoiceCommand command);

private:
    Parts parts_;
    bool listening_ = false;
    QPointer<voice::VoiceRecognizer> recognizer_;
};

} // namespace tavlo::player
