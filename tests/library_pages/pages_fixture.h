/*
 * Builds a working set of services whose members are constructed in declaration order, each taking
 * pointers or references to ones above it, and torn down in reverse. The data helpers send their
 * SQL to the database as a job and wait for its result, so a test can use the returned ids on the
 * next line. What those writes set off in live queries may arrive later, and draining covers that.
 * Page loading is separate from the graph: a test hands the services it needs to the page as
 * properties.
 */
#pragma once

// The service graph of the library page tests, built fresh for every test:
// a real database in a temporary folder, the real repository (pushes
// recorded, never sent), the settings store with the edit lock, the profile
// services and the router. Only the window (a platform layer) is a stand-in.
// LoadedPage loads a page from the Tavlo.Library module into an offscreen
// window and finds its items by object name.

#include "../library/library_test_support.h"

#include "core/db/app_database.h"
#include "core/platform/window_adapter.h"
#include "core/routing/router.h"
#include "features/library/library_repository.h"
#include "features/library/widgets/media_file_picker_bridge.h"
#include "features/profiles/active_profile.h"
#include "features/profiles/active_profile_data.h"
#include "features/profiles/profile_actions.h"
#include "features/profiles/profile_list_model.h"
#include "features/profiles/profile_video_counts.h"
#include "features/settings/providers/edit_lock_notifier.h"
#include "features/settings/providers/kiosk_mode_toggle.h"
#include "features/settings/providers/settings_repository.h"
#include "features/settings/providers/ui_settings.h"

#include "../support/quick_page.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace pagestest {

using namespace tavlo;
using tavlo::db::await;

// Keeps the requested state and returns a future that is already finished, so code waiting on the
// window continues without a platform event.
class StillWindow : public platform::WindowAdapter {
public:
    QFuture<void> setFullScreen(bool fullScreen) override {
        fullScreen_ = fullScreen;
        return QtFuture::makeReadyFuture();
    }
    bool isFullScreen() const override { return fullScreen_; }

private:
    bool fullScreen_ = false;
};

// Declaration order is part of the contract: `dir` comes first because the database path and the
// support folder are taken from it, and so it is removed last, after everything that uses its
// files.
struct Graph {
    QTemporaryDir dir;
    db::AppDatabase db{dir.filePath(QStringLiteral("stelvan.sqlite"))};
    test::RecordingPushService push{&db};
    library::LibraryRepository repo{&db, &push, dir.filePath(QStringLiteral("support"))};
    settings::SettingsRepository settings{&db};
    settings::EditLockNotifier lock{&db};
    settings::UiSettings ui;
    StillWindow window;
    settings::KioskModeToggle kiosk{&ui, settings, &window};
    profiles::ActiveProfile active;
    profiles::ProfileListModel profiles{&db};
    profiles::ProfileVideoCounts counts{&db};
    profiles::ProfileActions actions{&db, settings, &active, &push};
    profiles::ActiveProfileData activeData{&active, &profiles};
    // The closure reads `active` when it is called, so a profile chosen later in a test is seen.
    // It captures `this`, so the graph has to stay at one address. Inputs not set here keep their
    // defaults.
    Router router{[this] {
        RedirectInputs in;
        in.hasActiveProfile = active.isSet();
        return in;
    }};
    library::MediaFilePickerBridge picker;

    Graph() {
        await(db.ensureOpen());
        // Tests make their own profiles: the seeded one goes.
        exec(QStringLiteral("DELETE FROM playlists"));
        // Playlists carry a profile_id, so they are deleted first and none is left naming a
        // deleted profile.
        exec(QStringLiteral("DELETE FROM profiles"));
        // `picker` is declared after `repo` and dies before it. The function handed over here then
        // answers none instead of reaching the bridge.
        repo.setMediaFilePicker(picker.picker());
    }
    // A destructor body runs before the members are destroyed, so the database closes while the
    // services holding its address still exist and its folder is still there.
    ~Graph() { db.close(); }

    // Returns what the job returns. The wait is also what lets the helpers below capture their
    // arguments by reference: the job has ended before those go out of scope.
    template <class F> auto run(F&& f) { return await(db.run(std::forward<F>(f))); }
    void exec(const QString& sql, const QVariantList& params = {}) {
        run([&](db::SqlConnection& c) { c.execute(sql, params); });
    }
    /// Waits for the stored lock, then sets it.
    void setLocked(bool locked) {
        await(lock.loaded());
        await(lock.setLocked(locked));
    }
    /// Lets queued database jobs and live-query re-runs finish.
    void drain() {
        // The empty job waits its turn behind queued ones, then the event loop gets 10 ms to
        // deliver results. A delivered result may queue another query, which the next round picks
        // up, hence three rounds.
        for (int i = 0; i < 3; ++i) {
            await(db.run([](db::SqlConnection&) { return 0; }));
            QTest::qWait(10);
        }
    }

    /// A profile with its uncategorized playlist.
    qint64 addProfile(const QString& name = QStringLiteral("P"), qint64 color = 0xff112233) {
        return await(db.createProfile(name, color, QStringLiteral("🎵")));
    }
    // The profile must have an uncategorized playlist, as those from addProfile do: the optional
    // is dereferenced without a check.
    qint64 uncategorizedOf(qint64 profileId) { return *await(db.getUncategorizedPlaylistId(profileId)); }
    qint64 addPlaylist(qint64 profileId, const QString& name, qint64 sortOrder = 0, qint64 color = 0xffff6b6b) {
        return run([&](db::SqlConnection& c) {
            auto p = db::PlaylistsCompanion::insert(profileId, name, color);
            // Playlists left at the default 0 tie, and playlistNames() then orders them by id.
            p.sortOrder = sortOrder;
            return c.insert(p);
        });
    }
    // The defaults describe a local video. Its path is only stored; no file is created. For a
    // video known only by its cloud id, set `filePath` to nullopt and give `cloudId`.
    struct VideoSpec {
        QString title;
        QString kind = QStringLiteral("local");
        std::optional<QString> filePath = QStringLiteral("/media/lesson.mp4");
        std::optional<QString> cloudId;
        bool favorite = false;
        std::optional<QString> thumbnail;
    };
    qint64 addVideo(const VideoSpec& spec) {
        return run([&](db::SqlConnection& c) {
            auto v = db::VideosCompanion::insert(spec.title, spec.kind);
            v.filePath = spec.filePath;
            v.cloudVideoId = spec.cloudId;
            v.isFavorite = spec.favorite;
            v.thumbnailPath = spec.thumbnail;
            const qint64 id = c.insert(v);
            // The state row needs the id that the video's insert returned, so it comes second.
            // Both go in within one job, so no other helper's job sees the video without its
            // state.
            auto s = db::VideoStatesCompanion::insert();
            s.videoId = id;
            c.insert(s);
            return id;
        });
    }
    qint64 addVideo(const QString& title) { return addVideo(VideoSpec{title}); }
    void addMember(qint64 playlistId, qint64 videoId, qint64 sortOrder) {
        run([&](db::SqlConnection& c) {
            auto m = db::PlaylistVideosCompanion::insert(playlistId, videoId);
            m.sortOrder = sortOrder;
            c.insert(m);
        });
    }
    /// Videos appended to a playlist in the order given.
    QList<qint64> fill(qint64 playlistId, const QStringList& titles) {
        QList<qint64> ids;
        for (const QString& t : titles) {
            ids << addVideo(t);
            // The size is read after the append, so the first title gets 0: three titles get 0, 1
            // and 2. A second fill of the same playlist starts again at 0, and members() breaks
            // those ties by video id.
            addMember(playlistId, ids.last(), ids.size() - 1);
        }
        return ids;
    }
    QList<qint64> members(qint64 playlistId) {
        return run([&](db::SqlConnection& c) {
            QList<qint64> ids;
            for (const auto& m :
                 c.select<db::PlaylistVideo>(QStringLiteral("WHERE playlist_id = ? ORDER BY sort_order, video_id"), {playlistId}))
                ids << m.videoId;
            return ids;
        });
    }
    /// The profile's ordinary playlists' names in display order.
    QStringList playlistNames(qint64 profileId) {
        return run([&](db::SqlConnection& c) {
            QStringList names;
            for (const auto& p : c.select<db::Playlist>(
                     QStringLiteral("WHERE profile_id = ? AND is_uncategorized = 0 ORDER BY sort_order, id"), {profileId}))
                names << p.name;
            return names;
        });
    }
    // Empty when no row has this id, which is how a test checks that a video was deleted.
    std::optional<db::Video> video(qint64 id) {
        return run([&](db::SqlConnection& c) { return c.selectOne<db::Video>(QStringLiteral("WHERE id = ?"), {id}); });
    }
    void setSetting(const QString& key, const QString& value) { await(db.setSetting(key, value)); }
    std::optional<QString> setting(const QString& key) { return await(db.getSetting(key)); }
};

/// A page of the Tavlo.Library module in a window of its own.
struct LoadedPage : tavlo::testing::QuickPage {
    bool load(const QString& file, const QVariantMap& properties, QSize size = {1100, 800}) {
        return QuickPage::load(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Library/pages/") + file), properties, size);
    }
    // isVisible() is the effective state: an item inside a hidden parent is left out, while one
    // that is merely transparent still counts.
    QList<QQuickItem*> visibleItems(const QString& name) const {
        QList<QQuickItem*> shown;
        for (QQuickItem* it : items(name))
            if (it->isVisible()) shown << it;
        return shown;
    }
    // Empty when there were no warnings, so comparing it with an empty string makes a failing test
    // print the warning itself.
    QString firstWarning() const { return warnings.isEmpty() ? QString() : warnings.first().toString(); }
};

} // namespace pagestest
