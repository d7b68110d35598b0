#pragma once

// The service graph of the profile tests, built fresh for every test over a
// new database file in a temporary folder, plus a few table helpers.

#include "core/db/app_database.h"
#include "core/db/schema.h"
#include "core/routing/router.h"
#include "features/profiles/active_profile.h"
#include "features/profiles/active_profile_data.h"
#include "features/profiles/profile_actions.h"
#include "features/profiles/profile_list_model.h"
#include "features/profiles/profile_selector_controller.h"
#include "features/profiles/profile_video_counts.h"
#include "features/settings/providers/edit_lock_notifier.h"
#include "features/settings/providers/settings_repository.h"
#include "features/sync/sync_push_service.h"

#include <QTemporaryDir>
#include <QTest>

namespace profilestest {

using namespace tavlo;
using namespace tavlo::profiles;

/// The push service with its two profile pushes recorded; nothing is sent.
class RecordingPush : public sync::SyncPushService {
public:
    explicit RecordingPush(db::AppDatabase* database) : SyncPushService(database, nullptr) {}
    QFuture<void> pushProfileUpsert(db::Profile profile) override {
        profiles << profile;
        return QtFuture::makeReadyFuture();
    }
    QFuture<void> pushPlaylistUpsert(db::Playlist playlist) override {
        playlists << playlist;
        return QtFuture::makeReadyFuture();
    }
    QList<db::Profile> profiles;
    QList<db::Playlist> playlists;
};

struct Graph {
    /// `folder`: where the database lives (none: a fresh temporary folder).
    explicit Graph(const QString& folder = QString()) : base(folder.isEmpty() ? dir.path() : folder) {}
    QTemporaryDir dir;
    QString base;
    db::AppDatabase db{base + QStringLiteral("/stelvan.sqlite")};
    settings::SettingsRepository settings{&db};
    settings::EditLockNotifier lock{&db};
    ActiveProfile active;
    ProfileListModel profiles{&db};
    ProfileVideoCounts counts{&db};
    RecordingPush push{&db};
    ProfileActions actions{&db, settings, &active, &push};
    Router router{[this] {
        RedirectInputs in;
        in.hasActiveProfile = active.isSet();
        return in;
    }};
    ProfileSelectorController controller{&profiles, &counts, &lock, &active, settings, &actions, &router};

    /// Waits for the stored lock, the list and the counts.
    bool settle() {
        db::await(lock.loaded());
        return QTest::qWaitFor([this] { return profiles.hasValue() && counts.ready(); }, 5000);
    }
    /// Lets every queued database job and live query re-run finish.
    void drain() {
        db::await(db.run([](db::SqlConnection&) { return 0; }));
        QTest::qWait(20);
        db::await(db.run([](db::SqlConnection&) { return 0; }));
        QCoreApplication::processEvents();
    }

    qint64 addProfile(const QString& name, qint64 sortOrder = 0, qint64 color = 0xFF112233) {
        return db::await(db.run([=](db::SqlConnection& c) {
            auto p = db::ProfilesCompanion::insert(name, color);
            p.sortOrder = sortOrder;
            return c.insert(p);
        }));
    }
    qint64 addPlaylist(qint64 profileId, const QString& name = QStringLiteral("list")) {
        return db::await(
            db.run([=](db::SqlConnection& c) { return c.insert(db::PlaylistsCompanion::insert(profileId, name, 0xFF000000)); }));
    }
    qint64 addVideo(const QString& title = QStringLiteral("lesson")) {
        return db::await(
            db.run([=](db::SqlConnection& c) { return c.insert(db::VideosCompanion::insert(title, QStringLiteral("local"))); }));
    }
    void addEntry(qint64 playlistId, qint64 videoId) {
        db::await(db.run([=](db::SqlConnection& c) { c.insert(db::PlaylistVideosCompanion::insert(playlistId, videoId)); }));
    }
    void removeEntry(qint64 playlistId, qint64 videoId) {
        db::await(db.run([=](db::SqlConnection& c) {
            c.deleteWhere(db::schema::playlistVideos(), QStringLiteral("playlist_id = ? AND video_id = ?"),
                          {playlistId, videoId});
        }));
    }
    /// Removes profile rows the way a sync does: the row goes, nothing else.
    void removeProfileRows(const QString& where = QStringLiteral("1 = 1"), const QVariantList& params = {}) {
        db::await(db.run([=](db::SqlConnection& c) { c.deleteWhere(db::schema::profiles(), where, params); }));
    }
    QList<db::Profile> storedProfiles() {
        return db::await(db.run([](db::SqlConnection& c) { return c.select<db::Profile>(QStringLiteral("ORDER BY id")); }));
    }
    std::optional<QString> stored(const QString& key) { return db::await(db.getSetting(key)); }
};

} // namespace profilestest
