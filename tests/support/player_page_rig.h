#pragma once

// The player page as the window tests and benchmarks build it: its services
// over one database, as the program wires them, and the page loaded into a
// plain 1280 x 800 window. Include it from one source file per program: it
// imports the page's QML modules.

#include "core/db/app_database.h"
#include "core/db/schema.h"
#include "core/platform/frame_pacing.h"
#include "core/platform/screen_wake_lock.h"
#include "core/routing/router.h"
#include "features/player/controller/player_controller_provider.h"
#include "features/player/engine/mpv_loop_engine.h"
#include "features/player/page/player_page_controller.h"
#include "features/player/page/player_page_plugins.h"
#include "features/player/page/player_page_services.h"
#include "features/practice_timer/player_state_feed.h"
#include "features/practice_timer/practice_clock.h"
#include "features/practice_timer/practice_services.h"
#include "features/practice_timer/practice_timer_controller.h"
#include "features/profiles/active_profile.h"
#include "features/settings/providers/edit_lock_notifier.h"
#include "features/settings/providers/ui_settings.h"
#include "features/voice/attention/timer_source.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QVariant>

#include <memory>

namespace tavlo::pagerig {

/// Keeps no display awake; remembers what it was asked.
class NoWakeLock : public platform::ScreenWakeLock {
public:
    void keepAwake(bool on) override { on_ = on; }
    bool isKeptAwake() const override { return on_; }

private:
    bool on_ = false;
};

/// One local video, "レッスン" on `clip`, as the only item of a playlist of
/// the first profile.
struct Lesson {
    qint64 videoId = 0;
    qint64 playlistId = 0;
};

inline Lesson addLesson(db::SqlConnection& c, const QString& clip) {
    auto v = db::VideosCompanion::insert(QStringLiteral("レッスン"), QStringLiteral("local"));
    v.filePath = clip;
    const qint64 id = c.insert(v);
    const auto profile = c.selectOne<db::Profile>(QStringLiteral("ORDER BY id"));
    const qint64 playlist = c.insert(db::PlaylistsCompanion::insert(profile->id, QStringLiteral("練習"), 0xff336699));
    auto m = db::PlaylistVideosCompanion::insert(playlist, id);
    m.sortOrder = 0;
    c.insert(m);
    return Lesson{id, playlist};
}

/// The page's services over `database`. Without `audioOutput` the players'
/// engines have no sound (ao=null). With `withPractice` the practice timer of the
/// run counts on the system's clock (with `active` as the active profile),
/// and the page shows its badge and the congratulation.
struct PageServices {
    explicit PageServices(db::AppDatabase* database, bool audioOutput = false, bool withPractice = false)
        : editLock(database), router([] {
              return RedirectInputs{false, false, false, true};
          }) {
        player::PlayerServices playerServices;
        playerServices.database = database;
        playerServices.uiSettings = &ui;
        // As the program: the visual beats lead by the display latency of
        // the window the latency is attached to (none: no lead).
        playerServices.visualBeatLeadUs = [this] { return latency.expectedUs(); };
        player::PlayerControllerProvider::EngineFactory engines;
        if (!audioOutput)
            engines = [] {
                player::MpvEngine::Options options;
                options.audioOutput = false;
                return new player::MpvLoopEngine(options);
            };
        provider = std::make_unique<player::PlayerControllerProvider>(playerServices, std::move(engines));
        player::PlayerPageServices::Parts parts;
        parts.database = database;
        parts.controllers = provider.get();
        parts.editLock = &editLock;
        parts.uiSettings = &ui;
        parts.router = &router;
        parts.wakeLock = &wakeLock;
        parts.timers = &timers;
        if (withPractice) {
            practiceFeed = std::make_unique<practice::ProviderStateFeed>(provider.get());
            practice::PracticeTimerController::Deps deps;
            deps.database = database;
            deps.clock = &practiceClock;
            deps.player = practiceFeed.get();
            deps.activeProfile = &active;
            practiceTimer = std::make_unique<practice::PracticeTimerController>(deps);
            practiceServices = std::make_unique<practice::PracticeServices>(
                practice::PracticeServices::Parts{practiceTimer.get(), &congratsTrigger, database, &active, &practiceClock});
            parts.practice = practiceServices.get();
        }
        services = std::make_unique<player::PlayerPageServices>(parts);
        parts_ = parts;
    }

    /// The page's services again, with the camera box's; before loadPage.
    void attachCamera(camera::CameraPipServices* cameraPip) {
        parts_.cameraPip = cameraPip;
        services = std::make_unique<player::PlayerPageServices>(parts_);
    }

    settings::UiSettings ui;
    settings::EditLockNotifier editLock;
    Router router;
    SystemTimerSource timers;
    NoWakeLock wakeLock;
    platform::DisplayLatency latency;
    std::unique_ptr<player::PlayerControllerProvider> provider;
    profiles::ActiveProfile active;
    practice::SystemPracticeClock practiceClock;
    practice::ManualCongratsTrigger congratsTrigger;
    std::unique_ptr<practice::ProviderStateFeed> practiceFeed;
    std::unique_ptr<practice::PracticeTimerController> practiceTimer;
    std::unique_ptr<practice::PracticeServices> practiceServices;
    std::unique_ptr<player::PlayerPageServices> services;

private:
    player::PlayerPageServices::Parts parts_;
};

/// The player page for `videoId` (in `playlistId`, if set) filling `window`,
/// which is sized 1280 x 800; null, with `error` set, if it cannot be made.
/// `extra`: more of the page's properties as it is made (visible false, as
/// the page host builds a page).
inline std::unique_ptr<QQuickItem> loadPage(QQmlEngine& engine, QQuickWindow& window, PageServices& s, qint64 videoId,
                                            const QVariant& playlistId, QString* error, const QVariantMap& extra = {}) {
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    window.resize(1280, 800);
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Player/Page/PlayerPage.qml")));
    std::unique_ptr<QQuickItem> page;
    QVariantMap properties = extra;
    properties.insert({{QStringLiteral("services"), QVariant::fromValue(s.services.get())},
                       {QStringLiteral("videoId"), videoId},
                       {QStringLiteral("playlistId"), playlistId},
                       {QStringLiteral("editLock"), QVariant::fromValue(&s.editLock)}});
    if (!component.isError()) page.reset(qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties)));
    if (!page) {
        *error = component.errorString();
        return {};
    }
    page->setParentItem(window.contentItem());
    page->setSize(QSizeF(1280, 800));
    return page;
}

} // namespace tavlo::pagerig
