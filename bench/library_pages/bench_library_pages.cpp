// Benchmark of the library pages in a real window, over a library of 10,000
// videos in 50 playlists of 200 (thumbnails: 211 generated pictures, shared so
// that the rows of a playlist and the covers of the playlists all differ, as
// they would in a real library; pictures are decoded once and then kept).
// The services are built as the program builds them and the pages are shown
// the way the program's page host shows them: the router's top page, created
// from the Tavlo.Library module with its services when the location changes.
//
// Figures, each the median over several runs, against its goal:
//  - playlist page: from router.go("/library/<id>") until a frame has been
//    swapped whose scene held the first rows (first visit of a playlist and a
//    later visit), with the edit lock on (plain list) and off (draggable rows);
//  - library home: from router.go("/library") until a frame with the tiles
//    (and, without a goal, until every visible tile shows its cover);
//  - scrolling the 200 rows top to bottom, a fixed step per frame: p99 of the
//    time between swapped frames, and the number of frames over 16.7 ms.
//
//   bench_library_pages [--runs N] [--scroll-runs N] [--step PX]
//
// Needs a display (`ninja run_bench_library_pages` gives it a private Xvfb).
// The database lives in a temporary XDG_DATA_HOME, removed at the end.

#include "core/platform/frame_pacing.h"
#include "core/db/app_database.h"
#include "core/labels/ruby_display.h"
#include "core/platform/quick_window_adapter.h"
#include "core/routing/router.h"
#include "core/theme/theme_setup.h"
#include "core/widgets/ui_plugins.h"
#include "features/auth/auth_session_notifier.h"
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
#include "features/sync/sync_push_service.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlDebuggingEnabler>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <numeric>
#include <mutex>
#include <vector>

Q_IMPORT_QML_PLUGIN(Tavlo_LibraryPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_ProfilesPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)

using namespace tavlo;
using db::await;

namespace {

constexpr int kPlaylists = 50;
constexpr int kPerPlaylist = 200;
constexpr int kThumbnails = 211; // prime: n % 211 differs for every row and every cover
constexpr double kNavigationGoalMs = 100.0;
constexpr double kFrameBudgetMs = 16.7;
constexpr int kWaitMs = 20000;

QElapsedTimer g_clock; // every time stamp below is g_clock.nsecsElapsed()

double toMs(qint64 ns) { return double(ns) / 1e6; }

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

/// The smallest sample that at least the fraction p of the samples do not exceed.
double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t rank = size_t(std::ceil(p * double(v.size())));
    return v[std::clamp<size_t>(rank, 1, v.size()) - 1];
}

bool report(const char* name, const std::vector<double>& v, double goal, const char* unit = "ms") {
    if (v.empty()) {
        std::printf("%-58s no sample  %s\n", name, goal > 0 ? "MISSED" : "");
        std::fflush(stdout);
        return goal <= 0;
    }
    const double m = median(v);
    const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
    const bool met = goal < 0 || m <= goal;
    std::printf("%-58s median %8.2f %-6s (min %7.2f, max %7.2f, n=%zu)", name, m, unit, *lo, *hi, v.size());
    if (goal >= 0)
        std::printf("  goal <= %.1f  %s\n", goal, met ? "met" : "MISSED");
    else
        std::printf("  no goal\n");
    std::fflush(stdout);
    return met;
}

/// Spins the event loop until `done` holds or the time is up.
bool waitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// --- the library -------------------------------------------------------------

/// A picture the size of the program's thumbnails, different for each k.
QImage thumbnailPicture(int k) {
    QImage image(library::LibraryRepository::kThumbnailWidth, library::LibraryRepository::kThumbnailHeight,
                 QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, image.width(), image.height());
    g.setColorAt(0, QColor::fromHsv(k * 47 % 360, 160, 220));
    g.setColorAt(1, QColor::fromHsv((k * 47 + 120) % 360, 200, 90));
    p.fillRect(image.rect(), g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 150));
    p.drawEllipse(QPointF(40 + k * 23 % 240, 60 + k * 13 % 120), 50, 70);
    p.end();
    return image;
}

struct Library {
    qint64 profileId = 0;
    QList<qint64> playlistIds; // in sort order
};

/// 50 playlists of 200 videos for the seeded profile, as the program stores
/// them: every fifth a YouTube video, every seventh a favourite, every
/// eleventh turned a quarter, half of them known to the cloud.
Library seed(db::AppDatabase& database) {
    const QString thumbs = db::AppDatabase::applicationSupportDir() + QStringLiteral("/thumbnails");
    QDir().mkpath(thumbs);
    QStringList thumbPaths;
    for (int k = 0; k < kThumbnails; ++k) {
        thumbPaths << thumbs + QStringLiteral("/bench_%1.jpg").arg(k);
        thumbnailPicture(k).save(thumbPaths.last(), "JPG", 85);
    }
    return await(database.transaction([&](db::SqlConnection& c) {
        Library lib;
        const auto rs = c.query(QStringLiteral("SELECT id FROM profiles ORDER BY id LIMIT 1"), {});
        lib.profileId = rs.at(0, 0).toLongLong();
        const QDateTime created = QDateTime::fromSecsSinceEpoch(1700000000);
        static const qint64 palette[] = {0xFFFF6B6B, 0xFFFFB347, 0xFFFFD93D, 0xFF6FCFAA,
                                         0xFF6BBFF0, 0xFFB084EE, 0xFFFF9FC3, 0xFF8FD9A8};
        for (int p = 0; p < kPlaylists; ++p) {
            auto pl = db::PlaylistsCompanion::insert(lib.profileId, QStringLiteral("クラス %1").arg(p + 1), palette[p % 8]);
            pl.sortOrder = qint64(p);
            const qint64 playlistId = c.insert(pl);
            lib.playlistIds << playlistId;
            for (int i = 0; i < kPerPlaylist; ++i) {
                const int n = p * kPerPlaylist + i;
                const bool local = n % 5 != 0;
                auto v = db::VideosCompanion::insert(
                    QStringLiteral("練習動画 %1 ステップ練習（ターンとジャンプの基本）").arg(n + 1, 5, 10, QLatin1Char('0')),
                    local ? QStringLiteral("local") : QStringLiteral("youtube_embed"));
                if (local) {
                    v.filePath = db::OptText(db::AppDatabase::applicationSupportDir() + QStringLiteral("/media/video_%1.mp4").arg(n));
                    v.contentHash = db::OptText(QStringLiteral("%1").arg(quint64(n) * 2654435761ULL, 16, 16, QLatin1Char('0')));
                } else {
                    v.youtubeId = db::OptText(QStringLiteral("yt%1").arg(n, 9, 10, QLatin1Char('0')));
                }
                v.thumbnailPath = db::OptText(thumbPaths[n % kThumbnails]);
                v.durationMs = db::OptInt(60000 + n * 17);
                v.isFavorite = n % 7 == 0;
                v.createdAt = created.addSecs(n);
                v.updatedAt = created.addSecs(n + 60);
                if (n % 2) {
                    v.cloudVideoId = db::OptText(QStringLiteral("cv-%1").arg(n));
                    v.syncState = QStringLiteral("synced");
                }
                const qint64 videoId = c.insert(v);
                auto pv = db::PlaylistVideosCompanion::insert(playlistId, videoId);
                pv.sortOrder = qint64(i);
                c.insert(pv);
                auto state = db::VideoStatesCompanion::insert();
                state.videoId = videoId;
                if (n % 11 == 0) state.rotation = qint64(1);
                c.insert(state);
            }
        }
        return lib;
    }));
}

// --- the services, as the program builds them --------------------------------

struct Services {
    db::AppDatabase* db;
    settings::SettingsRepository settings{db};
    auth::AuthSessionNotifier session;
    settings::UiSettings ui;
    RubyDisplay rubyDisplay{nullptr};
    settings::EditLockNotifier editLock{db};
    profiles::ActiveProfile active;
    Router router{[this] {
        const auto s = session.state();
        return RedirectInputs{false, s.has_value(), s && s->isAnonymous(), active.isSet()};
    }};
    sync::SyncPushService push{db, &session};
    library::LibraryRepository library{db, &push};
    library::MediaFilePickerBridge filePicker;
    profiles::ProfileListModel profiles{db};
    profiles::ProfileVideoCounts counts{db};
    profiles::ActiveProfileData activeData{&active, &profiles};
    profiles::ProfileActions profileActions{db, settings, &active, &push};
    std::unique_ptr<platform::QuickWindowAdapter> window;
    std::unique_ptr<settings::KioskModeToggle> kiosk;

    explicit Services(db::AppDatabase* database) : db(database) {
        library.setMediaFilePicker(filePicker.picker());
        rubyDisplay.setRubyMode(ui.rubyMode());
        rubyDisplay.setAdultMode(ui.isAdultMode());
    }
    void attachWindow(QQuickWindow* w) {
        window = std::make_unique<platform::QuickWindowAdapter>(w);
        kiosk = std::make_unique<settings::KioskModeToggle>(&ui, settings, window.get());
    }
};

// --- the page host -----------------------------------------------------------

/// Shows the router's top page in the window, created with its services when
/// the location changes, the old page going away as a Loader lets it go.
class PageHost : public QObject {
public:
    PageHost(QQmlEngine* engine, QQuickWindow* window, Services* services)
        : engine_(engine), window_(window), s_(services) {
        connect(&s_->router, &Router::locationChanged, this, &PageHost::showTop);
    }

    QQuickItem* page() const { return page_; }
    QString pageName() const { return pageName_; }
    /// Takes the page away (the router would redirect to one).
    void clear() {
        delete page_;
        pageName_.clear();
    }

private:
    static QString sourceOf(const QString& name) {
        if (name == QLatin1String("LibraryPage")) return QStringLiteral("qrc:/qt/qml/Tavlo/Library/pages/LibraryPage.qml");
        if (name == QLatin1String("FavoritesPage")) return QStringLiteral("qrc:/qt/qml/Tavlo/Library/pages/FavoritesPage.qml");
        if (name == QLatin1String("PlaylistDetailPage"))
            return QStringLiteral("qrc:/qt/qml/Tavlo/Library/pages/PlaylistDetailPage.qml");
        return {};
    }

    QVariantMap propertiesOf(const RoutePage& p) const {
        auto obj = [](QObject* o) { return QVariant::fromValue(o); };
        QVariantMap m{{QStringLiteral("repository"), obj(&s_->library)},
                      {QStringLiteral("router"), obj(&s_->router)},
                      {QStringLiteral("editLock"), obj(&s_->editLock)},
                      {QStringLiteral("kiosk"), obj(s_->kiosk.get())}};
        if (p.page == QLatin1String("LibraryPage")) {
            m.insert({{QStringLiteral("activeProfile"), obj(&s_->active)},
                      {QStringLiteral("activeProfileData"), obj(&s_->activeData)},
                      {QStringLiteral("profiles"), obj(&s_->profiles)},
                      {QStringLiteral("profileVideoCounts"), obj(&s_->counts)},
                      {QStringLiteral("profileActions"), obj(&s_->profileActions)}});
        } else if (p.page == QLatin1String("PlaylistDetailPage")) {
            m.insert({{QStringLiteral("playlistId"), p.params.value(QStringLiteral("playlistId"))},
                      {QStringLiteral("activeProfile"), obj(&s_->active)},
                      {QStringLiteral("filePicker"), obj(&s_->filePicker)}});
        }
        return m;
    }

    void showTop() {
        if (page_) {
            page_->setParentItem(nullptr);
            page_->setVisible(false);
            page_->deleteLater();
            page_ = nullptr;
        }
        const QList<RoutePage> pages = s_->router.pages();
        if (pages.isEmpty()) return;
        const RoutePage top = pages.last();
        pageName_ = top.page;
        const QString source = sourceOf(top.page);
        if (source.isEmpty()) return;
        QQmlComponent*& component = components_[source];
        if (!component) component = new QQmlComponent(engine_, QUrl(source), QQmlComponent::PreferSynchronous, this);
        QObject* object = component->createWithInitialProperties(propertiesOf(top));
        page_ = qobject_cast<QQuickItem*>(object);
        if (!page_) {
            std::fprintf(stderr, "[Bench] %s: %s\n", qPrintable(source), qPrintable(component->errorString()));
            delete object;
            return;
        }
        page_->setParentItem(window_->contentItem());
        page_->setSize(window_->contentItem()->size());
    }

    QQmlEngine* engine_;
    QQuickWindow* window_;
    Services* s_;
    QHash<QString, QQmlComponent*> components_;
    QPointer<QQuickItem> page_;
    QString pageName_;
};

// --- frames ------------------------------------------------------------------

/// Watches the window's frames. `awaitScenes` times, for each condition, the
/// first frame whose scene satisfied it when it was synchronised to the
/// renderer: the time stamp is that frame's swap. `recordSwaps` keeps every
/// swap's time.
class FrameProbe : public QObject {
public:
    explicit FrameProbe(QQuickWindow* w) : window_(w) {
        // Both run while the GUI thread waits for the renderer (or on it).
        connect(w, &QQuickWindow::beforeSynchronizing, this, [this] { onSync(); }, Qt::DirectConnection);
        connect(w, &QQuickWindow::frameSwapped, this, [this] { onSwap(); }, Qt::DirectConnection);
    }

    /// Waits until, for every condition, a frame whose scene satisfied it has
    /// been swapped; answers the swap time stamps (-1 for a time-out).
    std::vector<qint64> awaitScenes(std::vector<std::function<bool()>> conditions) {
        {
            std::lock_guard lock(mutex_);
            const size_t n = conditions.size();
            conditions_ = std::move(conditions);
            seenInSync_.assign(n, false);
            seenAt_.assign(n, -1);
            swappedAt_.assign(n, -1);
            waiting_ = true;
        }
        window_->update();
        auto allSwapped = [this] {
            std::lock_guard lock(mutex_);
            return std::none_of(swappedAt_.begin(), swappedAt_.end(), [](qint64 t) { return t < 0; });
        };
        waitFor(allSwapped);
        std::lock_guard lock(mutex_);
        waiting_ = false;
        return swappedAt_;
    }
    /// When the synchronisation of each condition's frame began (after an await).
    std::vector<qint64> seenAt() const {
        std::lock_guard lock(mutex_);
        return seenAt_;
    }
    qint64 awaitScene(std::function<bool()> condition) { return awaitScenes({std::move(condition)}).front(); }

    void recordSwaps(bool on) {
        std::lock_guard lock(mutex_);
        if (on) swaps_.clear();
        recording_ = on;
    }
    std::vector<qint64> swaps() const {
        std::lock_guard lock(mutex_);
        return swaps_;
    }

private:
    // Runs while the GUI thread is blocked in the synchronisation: the
    // conditions may read the item tree.
    void onSync() {
        std::lock_guard lock(mutex_);
        if (!waiting_) return;
        for (size_t i = 0; i < conditions_.size(); ++i)
            if (!seenInSync_[i] && conditions_[i]()) {
                seenInSync_[i] = true;
                seenAt_[i] = g_clock.nsecsElapsed();
            }
    }
    void onSwap() {
        const qint64 now = g_clock.nsecsElapsed();
        std::lock_guard lock(mutex_);
        if (recording_) swaps_.push_back(now);
        if (!waiting_) return;
        for (size_t i = 0; i < swappedAt_.size(); ++i)
            if (seenInSync_[i] && swappedAt_[i] < 0) swappedAt_[i] = now;
    }

    QQuickWindow* window_;
    mutable std::mutex mutex_;
    std::vector<std::function<bool()>> conditions_;
    std::vector<bool> seenInSync_;
    std::vector<qint64> seenAt_;
    std::vector<qint64> swappedAt_;
    bool waiting_ = false;
    bool recording_ = false;
    std::vector<qint64> swaps_;
};

// --- what the scene shows (read while the GUI thread is blocked) -------------

QQuickItem* findItem(QQuickItem* root, const QString& name) {
    if (!root) return nullptr;
    if (root->objectName() == name) return root;
    for (QQuickItem* child : root->childItems())
        if (QQuickItem* found = findItem(child, name)) return found;
    return nullptr;
}

void collect(QQuickItem* root, const QString& name, QList<QQuickItem*>& out) {
    if (!root) return;
    if (root->objectName() == name) out << root;
    for (QQuickItem* child : root->childItems()) collect(child, name, out);
}

/// The delegates of a list or grid that lie at least partly in its viewport.
QList<QQuickItem*> delegatesInView(QQuickItem* view) {
    QList<QQuickItem*> shown;
    auto* content = view ? view->property("contentItem").value<QQuickItem*>() : nullptr;
    if (!content) return shown;
    const double top = view->property("contentY").toDouble();
    const double bottom = top + view->height();
    for (QQuickItem* d : content->childItems())
        if (d->isVisible() && d->height() > 0 && d->y() + d->height() > top && d->y() < bottom) shown << d;
    return shown;
}

/// The list of the playlist page that the edit lock chose, with its rows in view.
bool playlistRowsShown(QQuickItem* page, bool locked) {
    QQuickItem* list = findItem(page, locked ? QStringLiteral("readOnlyList") : QStringLiteral("editableList"));
    if (!list || !list->isVisible()) return false;
    const QString rowName = locked ? QStringLiteral("readOnlyVideoRow") : QStringLiteral("dragVideoRow");
    int rows = 0;
    for (QQuickItem* d : delegatesInView(list)) {
        QList<QQuickItem*> found;
        collect(d, rowName, found);
        rows += found.size();
    }
    return rows >= 3;
}

/// The grid of the library home with its tiles in view; with `covers`, every
/// playlist tile in view also shows its cover picture.
bool homeTilesShown(QQuickItem* page, bool covers) {
    QQuickItem* grid = findItem(page, QStringLiteral("playlistGrid"));
    if (!grid || !grid->isVisible()) return false;
    const QList<QQuickItem*> tiles = delegatesInView(grid);
    if (tiles.size() < 6) return false;
    if (!covers) return true;
    for (QQuickItem* tile : tiles) {
        if (tile->property("isUncategorized").toBool()) continue; // empty: its icon stays
        QQuickItem* cover = findItem(tile, QStringLiteral("tileCover"));
        QQuickItem* playlistTile = findItem(tile, QStringLiteral("playlistTile"));
        if (playlistTile && playlistTile->isVisible() && cover && !cover->property("hasPicture").toBool()) return false;
    }
    return true;
}

// --- the runs ----------------------------------------------------------------

struct Bench {
    Services* s;
    PageHost* host;
    FrameProbe* probe;
    QQuickWindow* window;
    Library lib;

    /// One navigation, for each condition: ms from the navigation until the
    /// page had been built, until the synchronisation of the first frame
    /// whose scene satisfied the condition began, and until that frame was
    /// swapped (-1 when none did in time).
    struct Timing {
        double built = -1;
        std::vector<double> inScene, swapped;
    };
    Timing navigate(const QString& location, const std::vector<std::function<bool(QQuickItem*)>>& shown) {
        const qint64 t0 = g_clock.nsecsElapsed();
        s->router.go(location);
        Timing t;
        t.built = toMs(g_clock.nsecsElapsed() - t0);
        QPointer<QQuickItem> page = host->page();
        std::vector<std::function<bool()>> conditions;
        for (const auto& f : shown) conditions.push_back([page, f] { return page && f(page); });
        const std::vector<qint64> swapped = probe->awaitScenes(std::move(conditions));
        const std::vector<qint64> seen = probe->seenAt();
        for (size_t i = 0; i < swapped.size(); ++i) {
            if (swapped[i] < 0) std::fprintf(stderr, "[Bench] %s not shown within %d ms\n", qPrintable(location), kWaitMs);
            t.swapped.push_back(swapped[i] < 0 ? -1.0 : toMs(swapped[i] - t0));
            t.inScene.push_back(swapped[i] < 0 ? -1.0 : toMs(seen[i] - t0));
        }
        return t;
    }
    Timing navigate(const QString& location, const std::function<bool(QQuickItem*)>& shown) {
        return navigate(location, std::vector<std::function<bool(QQuickItem*)>>{shown});
    }

    void settle() {
        // Let queued live-query runs and deferred deletions end between runs.
        for (int i = 0; i < 3; ++i) {
            await(s->db->run([](db::SqlConnection&) { return 0; }));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void setLocked(bool locked) {
        await(s->editLock.setLocked(locked));
        settle();
    }

    /// Scrolls the playlist page's list from top to bottom, `step` pixels a
    /// frame (moved on the GUI thread once per frame, as an animation moves
    /// it); answers the times between swapped frames.
    std::vector<double> scroll(QQuickItem* list, double step) {
        if (!list) return {};
        list->setProperty("contentY", list->property("originY"));
        probe->awaitScene([] { return true; });
        probe->awaitScene([] { return true; });
        bool atEnd = false;
        bool running = true;
        auto tick = QObject::connect(window, &QQuickWindow::afterAnimating, list, [&] {
            if (!running) return;
            const double originY = list->property("originY").toDouble();
            const double maxY = std::max(originY, list->property("contentHeight").toDouble() + originY - list->height());
            const double y = list->property("contentY").toDouble();
            if (atEnd || y >= maxY) {
                atEnd = true;
                return;
            }
            list->setProperty("contentY", std::min(maxY, y + step));
        });
        probe->recordSwaps(true);
        window->update();
        waitFor([&] { return atEnd; }, 120000);
        running = false;
        probe->recordSwaps(false);
        QObject::disconnect(tick);
        std::vector<double> frames;
        const std::vector<qint64> swaps = probe->swaps();
        for (size_t i = 1; i < swaps.size(); ++i) frames.push_back(toMs(swaps[i] - swaps[i - 1]));
        return frames;
    }
};

/// The samples of one figure: the whole time and where it went.
struct Figure {
    std::vector<double> swapped, built, inScene, lastFrame;
    void add(const Bench::Timing& t, size_t i = 0) {
        if (t.swapped[i] < 0) return;
        swapped.push_back(t.swapped[i]);
        built.push_back(t.built);
        inScene.push_back(t.inScene[i]);
        lastFrame.push_back(t.swapped[i] - t.inScene[i]);
    }
    bool print(const char* name, double goal) const {
        const bool met = report(name, swapped, goal);
        if (!swapped.empty())
            std::printf("    page built %.2f ms, its frame synchronised at %.2f ms, that frame drawn and swapped in %.2f ms\n",
                        median(built), median(inScene), median(lastFrame));
        return met;
    }
};

/// The frame times of several scrolls through a list.
struct ScrollFigure {
    std::vector<double> p99, over, frames, mean;
    void add(const std::vector<double>& f) {
        if (f.empty()) return;
        p99.push_back(percentile(f, 0.99));
        over.push_back(double(std::count_if(f.begin(), f.end(), [](double x) { return x > kFrameBudgetMs; })));
        frames.push_back(double(f.size()));
        mean.push_back(std::accumulate(f.begin(), f.end(), 0.0) / double(f.size()));
    }
    bool print(const char* form, bool goal) const {
        const QByteArray name = QByteArray("scroll 200 rows (") + form + "): ";
        const bool met = report((name + "p99 frame time").constData(), p99, goal ? kFrameBudgetMs : -1);
        report((name + "frames over 16.7 ms").constData(), over, -1, "frames");
        report((name + "mean frame time").constData(), mean, -1);
        report((name + "frames").constData(), frames, -1, "frames");
        return met;
    }
};

const char kReferenceList[] = R"(import QtQuick
ListView {
    anchors.margins: 12
    spacing: 6
    clip: true
    model: 200
    delegate: Rectangle {
        required property int index
        width: ListView.view.width
        height: 64
        radius: 12
        color: "white"
        Text {
            x: 120
            anchors.verticalCenter: parent.verticalCenter
            text: "練習動画 " + (parent.index + 1) + " ステップ練習（ターンとジャンプの基本）"
            font.pixelSize: 16
        }
    }
}
)";

} // namespace

int main(int argc, char** argv) {
    g_clock.start();
    // The program's own data stays untouched: a private XDG_DATA_HOME.
    QTemporaryDir dataHome;
    qputenv("XDG_DATA_HOME", QFile::encodeName(dataHome.path()));
    db::pinLocalTimeZone();
    // Under qmlprofiler (which passes -qmljsdebugger=...) the engine answers it.
    for (int i = 1; i < argc; ++i)
        if (qstrncmp(argv[i], "-qmljsdebugger", 14) == 0) QQmlDebuggingEnabler::enableDebugging(true);
    platform::prepareFramePacing(); // as the program asks for frames
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL); // as the program draws
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("tavlo"));
    std::setlocale(LC_NUMERIC, "C");

    int runs = 9;
    int scrollRuns = 5;
    double step = 24;
    const QStringList args = app.arguments();
    auto intArg = [&](const char* name, int fallback) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? std::max(0, args[i + 1].toInt()) : fallback;
    };
    runs = std::clamp(intArg("--runs", runs), 1, kPlaylists / 2 - 1);
    scrollRuns = intArg("--scroll-runs", scrollRuns);
    step = std::max(1, intArg("--step", int(step)));

    theme::applyApplicationTheme();

    db::AppDatabase database;
    await(database.ensureOpen());
    QElapsedTimer seedTimer;
    seedTimer.start();
    const Library lib = seed(database);
    std::printf("[bench_library_pages] seeded %d videos in %d playlists in %.0f ms; %d runs, %d scroll runs, %g px a frame\n",
                kPlaylists * kPerPlaylist, kPlaylists, double(seedTimer.elapsed()), runs, scrollRuns, step);
    await(database.setSetting(QStringLiteral("last_played_video_id"), QString::number(kPerPlaylist + 3)));
    await(database.setSetting(QStringLiteral("last_played_playlist_id"), QString::number(lib.playlistIds[1])));

    auto services = std::make_unique<Services>(&database);
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    RubyDisplay::provide(&engine, &services->rubyDisplay);
    QQmlComponent windowComponent(&engine);
    windowComponent.setData("import Tavlo.Theme\nThemedApplicationWindow { width: 1280; height: 800; title: \"Tavlo\" }\n",
                            QUrl(QStringLiteral("qrc:/bench/Window.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(windowComponent.create()));
    if (!window) {
        std::fprintf(stderr, "[Bench] no window: %s\n", qPrintable(windowComponent.errorString()));
        return 1;
    }
    services->attachWindow(window.get());
    window->show();
    if (!waitFor([&] { return window->isExposed(); })) {
        std::fprintf(stderr, "[Bench] the window was never exposed (no display?)\n");
        return 1;
    }
    const char* api = window->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL ? "OpenGL" : "other";
    std::printf("[bench_library_pages] window %dx%d, graphics %s, QSG_RENDER_LOOP=%s\n", window->width(), window->height(),
                api, qEnvironmentVariableIsSet("QSG_RENDER_LOOP") ? qgetenv("QSG_RENDER_LOOP").constData() : "(default)");

    await(services->editLock.loaded());
    services->active.setId(lib.profileId);
    PageHost host(&engine, window.get(), services.get());
    FrameProbe probe(window.get());
    Bench b{services.get(), &host, &probe, window.get(), lib};

    auto home = [](QQuickItem* p) { return homeTilesShown(p, false); };
    auto homeCovers = [](QQuickItem* p) { return homeTilesShown(p, true); };
    auto rows = [](bool locked) { return [locked](QQuickItem* p) { return playlistRowsShown(p, locked); }; };
    auto playlistLocation = [&](int k) { return QStringLiteral("/library/") + QString::number(lib.playlistIds[k]); };

    // The program starts at the library home with the lock on.
    b.setLocked(true);
    const Bench::Timing homeFirst = b.navigate(QStringLiteral("/library"), {home, homeCovers});
    b.settle();
    const Bench::Timing playlistFirst = b.navigate(playlistLocation(0), rows(true));
    b.settle();

    Figure homeTiles, homeAllCovers;
    Figure firstVisit[2], revisit[2]; // [locked]
    int next = 1;
    for (int lockedPass = 1; lockedPass >= 0; --lockedPass) {
        const bool locked = lockedPass == 1;
        b.setLocked(locked);
        for (int r = 0; r < runs; ++r) {
            const int k = next++;
            const Bench::Timing h = b.navigate(QStringLiteral("/library"), {home, homeCovers});
            homeTiles.add(h, 0);
            homeAllCovers.add(h, 1);
            b.settle();
            firstVisit[locked].add(b.navigate(playlistLocation(k), rows(locked)));
            b.settle();
            b.navigate(QStringLiteral("/library"), home);
            b.settle();
            revisit[locked].add(b.navigate(playlistLocation(k), rows(locked)));
            b.settle();
        }
    }

    // [0]: editable, [1]: locked, [2]: the reference list.
    // What this display manages at all: the same window scrolling 200 plain
    // rows (a rounded rectangle and a title each) instead of the page, taken
    // in turn with the page's scrolls so that both see the same machine load.
    QQmlComponent plain(&engine);
    plain.setData(kReferenceList, QUrl(QStringLiteral("qrc:/bench/ReferenceList.qml")));
    auto scrollReference = [&]() -> std::vector<double> {
        host.clear();
        b.settle();
        std::unique_ptr<QQuickItem> list(qobject_cast<QQuickItem*>(plain.create()));
        if (!list) {
            std::fprintf(stderr, "[Bench] reference list: %s\n", qPrintable(plain.errorString()));
            return {};
        }
        list->setParentItem(window->contentItem());
        list->setSize(window->contentItem()->size());
        return b.scroll(list.get(), step);
    };
    ScrollFigure scrolling[3]; // [0]: editable, [1]: locked, [2]: the reference list
    for (int r = 0; r < scrollRuns; ++r) {
        for (int lockedPass = 1; lockedPass >= 0; --lockedPass) {
            const bool locked = lockedPass == 1;
            b.setLocked(locked);
            b.navigate(playlistLocation(r % kPlaylists), rows(locked));
            b.settle();
            const QString name = locked ? QStringLiteral("readOnlyList") : QStringLiteral("editableList");
            scrolling[locked].add(b.scroll(findItem(host.page(), name), step));
        }
        scrolling[2].add(scrollReference());
    }

    std::printf("\n");
    std::printf("%-58s %8.2f ms (one sample: compiles the page)\n", "library home, first navigation", homeFirst.swapped[0]);
    std::printf("%-58s %8.2f ms (one sample)\n", "library home, first navigation, covers", homeFirst.swapped[1]);
    std::printf("%-58s %8.2f ms (one sample: compiles the page)\n", "playlist page, first navigation", playlistFirst.swapped[0]);
    bool met = true;
    met &= homeTiles.print("library home -> tiles drawn", kNavigationGoalMs);
    homeAllCovers.print("library home -> every visible cover drawn", -1);
    met &= firstVisit[1].print("playlist page (locked) -> rows drawn, 1st visit", kNavigationGoalMs);
    met &= revisit[1].print("playlist page (locked) -> rows drawn, revisit", kNavigationGoalMs);
    met &= firstVisit[0].print("playlist page (editable) -> rows drawn, 1st visit", kNavigationGoalMs);
    met &= revisit[0].print("playlist page (editable) -> rows drawn, revisit", kNavigationGoalMs);
    met &= scrolling[1].print("locked", true);
    met &= scrolling[0].print("editable", true);
    scrolling[2].print("reference: 200 plain rows", false);
    std::printf("\n[bench_library_pages] %s\n", met ? "every goal met" : "a goal was MISSED");

    // Pages go before their services.
    host.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    window.reset();
    services.reset();
    database.close();
    return 0;
}
