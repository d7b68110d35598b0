#pragma once

// The settings page's controller over real parts: a fresh database file with
// its live settings map, the mirrored UI settings, the edit lock, the
// recogniser over the scripted keyword backend, the camera recorder over the
// in-memory capture, the download log and an account session that the
// service (unreachable unless a test starts the fake one) never confirms;
// the window and the metronome are recording stand-ins.

#include "camera/camera_rig.h"
#include "settings/recording_window_adapter.h"
#include "support/map_token_store.h"
#include "voice/fake_kws_backend.h"

#include "core/db/app_database.h"
#include "core/db/schema.h"
#include "features/auth/auth_repository.h"
#include "features/auth/auth_session_notifier.h"
#include "features/download/dl_log_provider.h"
#include "features/settings/pages/settings_page_controller.h"
#include "features/voice/voice_recognizer.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace tavlo::settings::test {

template <class T> T wait(QFuture<T> f) {
    return db::await(std::move(f));
}

/// Records what the page asks of the metronome's sound engine.
class RecordingMetronome : public MetronomeSoundOutput {
public:
    QStringList calls;
    QFuture<void> setMetronomeSound(MetronomeSound sound) override {
        calls << QStringLiteral("set ") + metronomeSoundName(sound);
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> preview(MetronomeSound sound) override {
        calls << QStringLiteral("preview ") + metronomeSoundName(sound);
        return QtFuture::makeReadyFuture();
    }
};

inline auth::AuthSession sessionOf(const QString& provider, std::optional<QString> email = std::nullopt, bool verified = false) {
    return {QStringLiteral("u-1"), QStringLiteral("d-1"), QStringLiteral("tok"), email, provider, verified};
}

struct PageRig {
    cameratest::Rig camera{{}};
    db::AppDatabase& database = camera.db;
    AllSettings all{&database};
    UiSettings ui;
    EditLockNotifier editLock{&database};
    RecordingWindowAdapter window;
    RecordingMetronome metronome;
    voice::test::FakeKwsBackend* backend = nullptr;
    std::unique_ptr<voice::VoiceRecognizer> recognizer;
    testing::MapTokenStore tokens;
    std::unique_ptr<auth::AuthRepository> authRepo;
    std::unique_ptr<auth::AuthSessionNotifier> session;
    download::DlLogNotifier dlLog{&database};
    QList<voice::AudioDeviceInfo> devices;
    std::unique_ptr<SettingsPageController> controller;

    explicit PageRig(SettingsPageParts extra = {}) {
        auto fake = std::make_unique<voice::test::FakeKwsBackend>();
        backend = fake.get();
        recognizer = std::make_unique<voice::VoiceRecognizer>(SettingsRepository(&database), std::move(fake));
        recognizer->setDeviceLister([this] { return devices; });
        authRepo = std::make_unique<auth::AuthRepository>(&database, &tokens, [] {});
        session = std::make_unique<auth::AuthSessionNotifier>(authRepo.get());
        SettingsPageParts parts = std::move(extra);
        parts.allSettings = &all;
        parts.ui = &ui;
        parts.editLock = &editLock;
        parts.window = &window;
        parts.metronome = &metronome;
        parts.recognizer = recognizer.get();
        parts.session = session.get();
        parts.cameraRecorder = camera.recorder.get();
        parts.dlLog = &dlLog;
        controller = std::make_unique<SettingsPageController>(std::move(parts), SettingsRepository(&database));
        wait(editLock.loaded());
        waitForSettings();
    }
    ~PageRig() {
        controller.reset();
        recognizer.reset();
        session.reset();
        authRepo.reset();
    }

    /// Adopts `s` as the account session (the service never answers).
    void useSession(const auth::AuthSession& s) {
        wait(authRepo->adoptSession(s));
        wait(session->refreshMe());
    }

    /// Writes (or removes) a row and waits until the live map shows it.
    void put(const QString& key, const std::optional<QString>& value) {
        if (value) {
            wait(database.setSetting(key, *value));
        } else {
            wait(database.run(
                [key](db::SqlConnection& c) { c.deleteWhere(db::schema::appSettings(), QStringLiteral("\"key\" = ?"), {key}); }));
            all.refresh();
        }
        QTRY_VERIFY(all.value(key) == value);
    }
    std::optional<QString> stored(const QString& key) { return wait(database.getSetting(key)); }
    void waitForSettings() { QTRY_VERIFY(all.ready()); }
};

} // namespace tavlo::settings::test
