// The sync status indicators: a video's cloud state read from its row, what
// each state looks like, the indicator's text and look for the engine's
// activity, the per-video state following the database, a tap and a page's
// opening that kick a real sync engine, and the QML of the indicator and of
// the status dialog in an offscreen window.

#include "features/sync/indicators/sync_indicator.h"
#include "features/sync/indicators/sync_presentation.h"
#include "features/sync/indicators/sync_state.h"
#include "features/sync/indicators/video_sync_state.h"
#include "features/sync/sync_engine.h"
#include "sync/sync_test_support.h"

#include "core/widgets/ui_plugins.h"

#include <QFile>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

#include <memory>

// The inline QML documents further down import Tavlo.Sync, but no C++ here refers to that module's
// plugin class. The macro creates the reference that keeps the statically linked plugin in the
// binary and registers it before main() runs; without it those imports could not be resolved.
Q_IMPORT_QML_PLUGIN(Tavlo_SyncPlugin)

using namespace tavlo;
using sync::SyncState;

namespace {

// Upper limit for the polling waits. The QTRY macros return as soon as their condition holds, so
// the large value only costs time when a test fails.
constexpr int kWaitMs = 20000;

// Builds a row in memory without touching the database. The id is fixed at 7 and the column text
// defaults to "pending", so a test that passes a state separately can tell that the outcome
// follows that state and not the row's column.
db::Video videoRow(const QString& kind, std::optional<QString> filePath, std::optional<QString> cloudId = {},
                   const QString& syncState = QStringLiteral("pending")) {
    db::Video v;
    v.id = 7;
    v.title = QStringLiteral("レッスン");
    v.kind = kind;
    v.filePath = std::move(filePath);
    v.cloudVideoId = std::move(cloudId);
    v.syncState = syncState;
    return v;
}

/// The shown item of that name below `root`, popups' content included.
QQuickItem* findShown(QQuickItem* root, const QString& name) {
    // Breadth-first search, so the match nearest to `root` wins, and `root` itself can be the
    // match. It must not be null.
    QList<QQuickItem*> todo{root};
    while (!todo.isEmpty()) {
        QQuickItem* it = todo.takeFirst();
        // isVisible() reports the effective visibility, so a hidden item is dropped together with
        // its whole subtree. A null result therefore means either "does not exist" or "exists but
        // is hidden", which is what the negative checks in the QML tests rely on.
        if (!it->isVisible()) continue;
        if (it->objectName() == name) return it;
        todo << it->childItems();
    }
    return nullptr;
}

} // namespace

// The tests go from plain functions to the full interface: column text to state, state and row to
// presentation, engine activity to label and look, then controllers on a real database and engine,
// and last the QML on top of them. Data-driven tests carry enum states as int and cast them back.
// Controllers, providers and engines are locals of the test functions, so they are gone before
// cleanup() drops the database they work on.
class TestSyncIndicators : public QObject {
    Q_OBJECT

    std::unique_ptr<testing::SyncDb> db_;

    // Adds a row and returns its id once the write has finished. A missing path or cloud id is
    // passed as an invalid QVariant and not as an empty string, since "no value" and "empty" are
    // separate inputs in these tests.
    qint64 insertVideo(const QString& kind, const std::optional<QString>& filePath, const std::optional<QString>& cloudId,
                       const QString& syncState) {
        // The lambda captures by value, so the work handed to the database holds its own copies of
        // the arguments. await() blocks until the result is there, which lets a test read the row
        // back on its next line.
        return db::await(db_->db().run([=](db::SqlConnection& c) {
            c.execute(
                QStringLiteral("INSERT INTO videos (title, kind, file_path, cloud_video_id, sync_state) VALUES (?, ?, ?, ?, ?)"),
                {QStringLiteral("v"), kind, filePath ? QVariant(*filePath) : QVariant(),
                 cloudId ? QVariant(*cloudId) : QVariant(), syncState});
            c.mark(QStringLiteral("videos"), db::ChangeKind::Insert);
            return c.lastInsertRowId();
        }));
    }
    /// A write through the typed layer, so live queries of `videos` run again.
    void updateVideo(qint64 id, const QString& setSql, const QVariantList& params) {
        db::await(db_->db().run([=](db::SqlConnection& c) {
            // `setSql` is spliced into the statement as text, while its values are bound. The id
            // is appended last to match the trailing placeholder: "cloud_video_id = ?" with
            // {"c-1"} binds "c-1" first and then the id. `setSql` must hold exactly as many
            // placeholders as `params` has entries.
            c.execute(QStringLiteral("UPDATE videos SET %1 WHERE id = ?").arg(setSql), QVariantList(params) << id);
            c.mark(QStringLiteral("videos"), db::ChangeKind::Update);
        }));
    }
    db::Video video(qint64 id) {
        // The query result is dereferenced without a check, so the id has to be that of an
        // existing row, such as one returned by insertVideo().
        return db::await(
            db_->db().run([id](db::SqlConnection& c) { return *c.selectOne<db::Video>(QStringLiteral("WHERE id = ?"), {id}); }));
    }
    std::unique_ptr<sync::SyncEngine> makeEngine() {
        return std::make_unique<sync::SyncEngine>(nullptr, &db_->db(), db_->dir() + QStringLiteral("/media"));
    }
    /// Runs a kick to its end.
    static void kickAndWait(sync::SyncEngine& engine) {
        QFuture<void> done = engine.kick();
        QTRY_VERIFY_WITH_TIMEOUT(done.isFinished(), kWaitMs);
    }

private slots:
    // Qt Test calls init() and cleanup() around every test function and also around each data row,
    // so no test sees rows written by another.
    void init() { db_ = std::make_unique<testing::SyncDb>(); }
    void cleanup() { db_.reset(); }

    // --- states -------------------------------------------------------------

    void stateFromColumnText_data() {
        QTest::addColumn<std::optional<QString>>("text");
        QTest::addColumn<int>("state");
        // The text is wrapped in std::optional by hand because a data row must hold exactly the
        // type its column was declared with.
        QTest::newRow("synced") << std::optional<QString>("synced") << int(SyncState::synced);
        QTest::newRow("meta_only") << std::optional<QString>("meta_only") << int(SyncState::metaOnly);
        // Four different column texts collapse into the one syncing state.
        for (const char* busy : {"syncing", "pending", "uploading", "encoding"})
            QTest::newRow(busy) << std::optional<QString>(busy) << int(SyncState::syncing);
        // "failed" has no state of its own. It reads as notSynced, just like an empty text, a
        // missing one or a spelling that differs in case: the match is exact, so "Synced" is not
        // "synced".
        QTest::newRow("failed") << std::optional<QString>("failed") << int(SyncState::notSynced);
        QTest::newRow("empty") << std::optional<QString>("") << int(SyncState::notSynced);
        QTest::newRow("other case") << std::optional<QString>("Synced") << int(SyncState::notSynced);
        QTest::newRow("no value") << std::optional<QString>() << int(SyncState::notSynced);
    }
    void stateFromColumnText() {
        QFETCH(std::optional<QString>, text);
        QFETCH(int, state);
        QCOMPARE(int(sync::SyncStateX::fromString(text)), state);
    }

    void videoStateNeedsACloudId_data() {
        QTest::addColumn<bool>("hasRow");
        QTest::addColumn<std::optional<QString>>("cloudId");
        QTest::addColumn<QString>("column");
        QTest::addColumn<int>("state");
        // Without a row the cloud id and column text of this data row are not used at all, because
        // no video is built from them.
        QTest::newRow("no row") << false << std::optional<QString>("c") << "synced" << int(SyncState::notSynced);
        // The cloud id is looked at before the column. A row that says "synced" but has no cloud
        // id, or an empty one, still counts as notSynced.
        QTest::newRow("no cloud id, synced") << true << std::optional<QString>() << "synced" << int(SyncState::notSynced);
        QTest::newRow("empty cloud id, synced") << true << std::optional<QString>("") << "synced" << int(SyncState::notSynced);
        // Once there is a cloud id, the column text decides, by the same mapping as in
        // stateFromColumnText: "pending" gives syncing here, although the same text without a
        // cloud id would give notSynced.
        QTest::newRow("cloud id, pending") << true << std::optional<QString>("c") << "pending" << int(SyncState::syncing);
        QTest::newRow("cloud id, failed") << true << std::optional<QString>("c") << "failed" << int(SyncState::notSynced);
        QTest::newRow("cloud id, meta_only") << true << std::optional<QString>("c") << "meta_only" << int(SyncState::metaOnly);
    }
    void videoStateNeedsACloudId() {
        QFETCH(bool, hasRow);
        QFETCH(std::optional<QString>, cloudId);
        QFETCH(QString, column);
        QFETCH(int, state);
        const auto row = hasRow ? std::optional(videoRow("local", QStringLiteral("/m/a.mp4"), cloudId, column)) : std::nullopt;
        QCOMPARE(int(sync::videoSyncStateOf(row)), state);
    }

    // --- presentations ----------------------------------------------------------

    void presentationTable_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::optional<QString>>("filePath");
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<quint32>("color");
        QTest::addColumn<QString>("shortTitle");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<bool>("playable");
        const std::optional<QString> file(QStringLiteral("/m/a.mp4"));
        const std::optional<QString> none;
        // An empty path has to behave like a missing one. Separate rows below check this for
        // metaOnly and for synced.
        const std::optional<QString> empty(QStringLiteral(""));
        // An embedded video has no file path and is still playable, so the missing file must not
        // lead it into the "no file" cases further down. The plain literals in these rows go into
        // QString columns, which Qt Test fills by decoding them as UTF-8.
        QTest::newRow("YouTube, synced") << "youtube_embed" << none << int(SyncState::synced) << "cloud_done" << 0xFF0288D1u
                                         << "同期済み"
                                         << "同期できています" << true;
        // For an embedded video only synced stands out; the other three states share one look. The
        // state number goes into the row name so that a failure tells which of the three it was.
        for (SyncState s : {SyncState::notSynced, SyncState::syncing, SyncState::metaOnly})
            QTest::addRow("YouTube, state %d", int(s))
                << "youtube_embed" << none << int(s) << "cloud_queue" << 0xFF616161u << "送信待ち"
                << "登録情報の送信待ちです" << true;
        // A local video with a file here is playable in all four states, so for it the state
        // changes only the icon, the colour and the wording.
        QTest::newRow("file, meta only") << "local" << file << int(SyncState::metaOnly) << "cloud_off" << 0xFF607D8Bu
                                         << "情報のみ"
                                         << "この動画の情報だけを同期しています" << true;
        QTest::newRow("file, synced") << "local" << file << int(SyncState::synced) << "cloud_done" << 0xFF0288D1u << "同期済み"
                                      << "同期できています" << true;
        QTest::newRow("file, syncing") << "local" << file << int(SyncState::syncing) << "cloud_sync" << 0xFFF57C00u << "送信中"
                                       << "クラウドに送っています" << true;
        QTest::newRow("file, not synced") << "local" << file << int(SyncState::notSynced) << "cloud_queue" << 0xFF616161u
                                          << "送信待ち"
                                          << "クラウドへの送信待ちです" << true;
        // Without a file the order of importance turns round: metaOnly is the red case in which
        // nothing is on its way, and the other three states share the "being fetched" look. Even
        // synced is not playable then, because the state describes the cloud and not this device.
        QTest::newRow("no file, meta only") << "local" << none << int(SyncState::metaOnly) << "cloud_off" << 0xFFEF5350u
                                            << "同期切れ"
                                            << "まだ届いていません" << false;
        QTest::newRow("empty path, meta only")
            << "local" << empty << int(SyncState::metaOnly) << "cloud_off" << 0xFFEF5350u << "同期切れ"
            << "まだ届いていません" << false;
        for (SyncState s : {SyncState::notSynced, SyncState::syncing, SyncState::synced})
            QTest::addRow("no file, state %d", int(s))
                << "local" << none << int(s) << "cloud_download" << 0xFF0288D1u << "じゅんび中"
                << "この端末に取り込んでいます" << false;
        QTest::newRow("empty path, synced") << "local" << empty << int(SyncState::synced) << "cloud_download" << 0xFF0288D1u
                                            << "じゅんび中"
                                            << "この端末に取り込んでいます" << false;
    }
    void presentationTable() {
        QFETCH(QString, kind);
        QFETCH(std::optional<QString>, filePath);
        QFETCH(int, state);
        // videoRow() leaves the column at "pending" in every data row, so the differing results
        // can only come from the state passed as the second argument.
        const sync::SyncPresentation p = sync::SyncPresentation::of(videoRow(kind, filePath), SyncState(state));
        QTEST(p.icon, "icon");
        QTEST(p.color.rgba(), "color");
        QTEST(p.shortTitle, "shortTitle");
        QTEST(p.heading, "heading");
        QTEST(p.playable, "playable");
        // Here the explanation only has to be there. That the texts differ from case to case is
        // checked in eachCaseExplainsItself().
        QVERIFY(!p.explanation.isEmpty());
    }

    void eachCaseExplainsItself() {
        // The eight cases, each with an explanation of its own, in lines.
        const QList<sync::SyncPresentation> cases{
            sync::SyncPresentation::of(videoRow("youtube_embed", {}), SyncState::synced),
            sync::SyncPresentation::of(videoRow("youtube_embed", {}), SyncState::syncing),
            sync::SyncPresentation::of(videoRow("local", QStringLiteral("/a")), SyncState::metaOnly),
            sync::SyncPresentation::of(videoRow("local", QStringLiteral("/a")), SyncState::synced),
            sync::SyncPresentation::of(videoRow("local", QStringLiteral("/a")), SyncState::syncing),
            sync::SyncPresentation::of(videoRow("local", QStringLiteral("/a")), SyncState::notSynced),
            sync::SyncPresentation::of(videoRow("local", {}), SyncState::metaOnly),
            sync::SyncPresentation::of(videoRow("local", {}), SyncState::notSynced),
        };
        // A set drops duplicates, so two cases sharing a text would leave 7 entries against 8
        // cases and fail the size comparison below.
        QSet<QString> texts;
        for (const auto& p : cases) {
            QVERIFY2(p.explanation.contains(QLatin1Char('\n')), qPrintable(p.explanation));
            texts.insert(p.explanation);
        }
        QCOMPARE(texts.size(), cases.size());
        // The two cases that wait for another device leave an empty line before the advice.
        QVERIFY(cases[6].explanation.contains(QStringLiteral("\n\n")));
        // Indexes 6 and 7 are the two local rows without a file at the end of the list. The checks
        // go by position, so a new case has to be added after them or the indexes changed.
        QVERIFY(cases[7].explanation.contains(QStringLiteral("\n\n")));
    }

    // --- the engine's activity ------------------------------------------------------

    void labelAndLook_data() {
        QTest::addColumn<sync::SyncActivity>("activity");
        QTest::addColumn<QString>("label");
        QTest::addColumn<quint32>("color");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("shortText");
        QTest::addColumn<bool>("spinning");
        using A = sync::SyncActivity;
        // Positional shorthand for an activity: busy, pending uploads, upload index and total,
        // number in processing, download index and total. Waiting changes and the unreachable flag
        // keep their defaults here; the `waiting` helper below sets those.
        auto make = [](bool busy, int pending, int upIndex, int upTotal, int processing, int downIndex, int downTotal) {
            A a;
            a.busy = busy;
            a.pendingUploads = pending;
            a.uploadingIndex = upIndex;
            a.uploadingTotal = upTotal;
            a.processing = processing;
            a.downloadIndex = downIndex;
            a.downloadTotal = downTotal;
            return a;
        };
        // The first rows fix the ranking. This one has 4 pending, upload 1 of 2 and 2 in
        // processing as well, yet only download 3 of 10 shows, in the label and in the short text.
        QTest::newRow("download 3 of 10, over everything")
            << make(true, 4, 1, 2, 2, 3, 10) << "受信中 3/10" << 0xFF0288D1u << "cloud_download"
            << "3/10" << true;
        // A download total of 0 means that nothing is coming in, so the upload shows next, ahead
        // of the 1 in processing.
        QTest::newRow("upload 2 of 5, over processing")
            << make(true, 4, 2, 5, 1, 0, 0) << "アップロード中 2/5" << 0xFFF57C00u << "cloud_upload"
            << "2/5" << true;
        // While the engine is busy, the processing count appears in the label alone: the look is a
        // blue spinner with an empty short text. The idle row after it has the same label but
        // turns orange, stops spinning and shows the count beside the icon.
        QTest::newRow("busy with 2 in processing")
            << make(true, 0, 0, 0, 2, 0, 0) << "サーバーで変換中 2件" << 0xFF0288D1u << "cloud_sync"
            << "" << true;
        // Processing also ranks above waiting files: the 3 pending uploads are mentioned nowhere.
        QTest::newRow("idle with 2 in processing")
            << make(false, 3, 0, 0, 2, 0, 0) << "サーバーで変換中 2件" << 0xFFF57C00u << "cloud_sync"
            << "変換中 2" << false;
        // Three files are pending, but nothing is being moved or processed. Busy then gives the
        // general "syncing" label, and the pending count comes back only once the engine is idle.
        QTest::newRow("busy, nothing to move") << make(true, 3, 0, 0, 0, 0, 0) << "同期中…" << 0xFF0288D1u << "cloud_sync"
                                               << "" << true;
        QTest::newRow("idle, nothing pending") << make(false, 0, 0, 0, 0, 0, 0) << "同期済み" << 0xFF4FC3F7u << "cloud_done"
                                               << "" << false;
        QTest::newRow("idle, 4 pending") << make(false, 4, 0, 0, 0, 0, 0) << "未送信 4件" << 0xFF757575u << "backup"
                                         << "4" << false;
        // Change records waiting count like files; out of reach is never "done".
        auto waiting = [&](bool busy, int pending, int changes, bool unreachable, int processing = 0) {
            // Builds on make() with both transfers at zero, so these rows show how waiting changes
            // and the unreachable flag act when no download or upload outranks them.
            A a = make(busy, pending, 0, 0, processing, 0, 0);
            a.waitingChanges = changes;
            a.unreachable = unreachable;
            return a;
        };
        QTest::newRow("idle, 2 changes waiting") << waiting(false, 0, 2, false) << "未送信 2件" << 0xFF757575u << "backup"
                                                 << "2" << false;
        // The count is the sum of files and changes, 1 + 2 = 3. Being unreachable also hides the 1
        // in processing, which would otherwise have taken the label.
        QTest::newRow("unreachable, a file and 2 changes waiting")
            << waiting(false, 1, 2, true, 1) << "サーバーに接続できません（未送信 3件）" << 0xFF757575u << "cloud_off"
            << "3" << false;
        QTest::newRow("unreachable, nothing waiting")
            << waiting(false, 0, 0, true) << "サーバーに接続できません" << 0xFF757575u << "cloud_off" << "" << false;
        // Label and look part ways here. The label keeps saying that the server cannot be reached
        // while the look already shows the blue spinner of the running tick, without a short text.
        QTest::newRow("unreachable, the next tick runs")
            << waiting(true, 0, 1, true) << "サーバーに接続できません（未送信 1件）" << 0xFF0288D1u << "cloud_sync" << ""
            << true;
    }
    void labelAndLook() {
        QFETCH(sync::SyncActivity, activity);
        QFETCH(QString, label);
        QCOMPARE(activity.label(), label);
        const auto look = sync::SyncIndicatorLook::visualFor(activity);
        QTEST(look.color.rgba(), "color");
        QTEST(look.icon, "icon");
        QTEST(look.shortText, "shortText");
        QTEST(look.spinning, "spinning");
        // The tooltip is the label with a fixed hint on a second line, so a change to either text
        // shows up here.
        QCOMPARE(look.tooltip, label + QStringLiteral("\nタップで今すぐ同期"));
    }

    void indicatorFollowsTheEngineAndATapKicksIt() {
        // Two videos the service is still processing, one local file waiting.
        insertVideo("local", QStringLiteral("/m/a.mp4"), QStringLiteral("c1"), "syncing");
        insertVideo("local", QStringLiteral("/m/b.mp4"), QStringLiteral("c2"), "syncing");
        insertVideo("local", QStringLiteral("/m/c.mp4"), std::nullopt, "pending");
        auto engine = makeEngine();
        sync::SyncIndicatorController indicator;
        indicator.setEngine(engine.get());
        // The three rows are already in the database, yet the look is the idle "synced" one: the
        // counts come from a tick, and none has run.
        QCOMPARE(indicator.look().tooltip, QStringLiteral("同期済み\nタップで今すぐ同期"));

        QList<sync::SyncIndicatorLook> seen;
        // Records each announced look, so that the short-lived one at the start of a tick can be
        // checked after the tick has ended.
        connect(&indicator, &sync::SyncIndicatorController::lookChanged, this, [&] { seen.append(indicator.look()); });
        QCOMPARE(engine->ticksRun(), 0);
        indicator.tap();
        // Compared without waiting: a tap has to start the tick before it returns. It also leaves
        // the engine on its active period, as the next line checks.
        QCOMPARE(engine->ticksRun(), 1);
        QCOMPARE(engine->periodMs(), std::optional<int>(sync::SyncEngine::kActivePeriodMs));
        // The isEmpty() test has to come before last(), which must not be called on an empty list.
        // Waiting for a still look as well as for the end of the tick makes sure that the final
        // announcement has arrived.
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isTicking() && !seen.isEmpty() && !seen.last().spinning, kWaitMs);
        QVERIFY(seen.first().spinning);
        // Idle after the tick: the counts it read.
        QCOMPARE(seen.last().shortText, QStringLiteral("変換中 2"));
        // The two "syncing" rows with cloud ids are the 2 in processing. The third row waits for
        // its upload and stays out of the text, since processing ranks above pending files.
        QCOMPARE(seen.last().tooltip, QStringLiteral("サーバーで変換中 2件\nタップで今すぐ同期"));

        // The next tap runs while 2 are in processing: a light-blue spinner, no text.
        seen.clear();
        // The activity still holds the counts of the first tick when the second one starts. That
        // is why the first look recorded now spins and already names the 2 in processing.
        indicator.tap();
        QCOMPARE(engine->ticksRun(), 2);
        QVERIFY(!seen.isEmpty());
        QVERIFY(seen.first().spinning);
        QCOMPARE(seen.first().color.rgba(), 0xFF0288D1u);
        QCOMPARE(seen.first().shortText, QString());
        QCOMPARE(seen.first().tooltip, QStringLiteral("サーバーで変換中 2件\nタップで今すぐ同期"));
        // The tick has to be over before the engine is detached, so that the idle look checked
        // below does not meet a tick still running.
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isTicking() && !indicator.look().spinning, kWaitMs);

        // Without an engine a tap does nothing and the look is the idle one.
        indicator.setEngine(nullptr);
        indicator.tap();
        QCOMPARE(indicator.look().icon, QStringLiteral("cloud_done"));
    }

    void openingAPageKicksAfterTheNextFrame() {
        auto engine = makeEngine();
        QQuickWindow window;
        window.resize(100, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        sync::kickSyncOnOpen(&window, engine.get());
        // Without this check a kick made directly inside kickSyncOnOpen() would pass the wait on
        // the next line just as well.
        QCOMPARE(engine->ticksRun(), 0); // not before the frame
        QTRY_COMPARE_WITH_TIMEOUT(engine->ticksRun(), 1, kWaitMs);
        // Let the tick end before the next kick, so that the count of 2 expected below stands for
        // a tick of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isTicking(), kWaitMs);

        // Without a window: on the next turn of the event loop.
        sync::kickSyncOnOpen(nullptr, engine.get());
        // Still 1 right after the call: without a window the kick is put off too, and the count
        // only rises once the waiting macro lets the event loop run.
        QCOMPARE(engine->ticksRun(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(engine->ticksRun(), 2, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isTicking(), kWaitMs);
        // An engine gone before the frame is not touched.
        auto gone = makeEngine();
        // The engine is destroyed between the request and the frame it waits for, so the deferred
        // kick has to notice that its target is gone. The check is that the test gets past the
        // frame without touching freed memory.
        sync::kickSyncOnOpen(&window, gone.get());
        gone.reset();
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        // An idle window need not draw again by itself. Asking for an update brings on the frame
        // that the deferred kick was waiting for, and the spy shows that it has passed.
        window.update();
        QTRY_VERIFY_WITH_TIMEOUT(!swapped.isEmpty(), kWaitMs);
    }

    // --- per-video state ------------------------------------------------------------

    void buttonFollowsTheVideosRow() {
        const qint64 id = insertVideo("local", QStringLiteral("/m/a.mp4"), std::nullopt, "pending");
        // Declared before the button, so it is destroyed after it and the button never outlives
        // the provider it watches through.
        sync::VideoSyncStateProvider provider(&db_->db());
        sync::VideoSyncButtonController button;
        button.setProvider(&provider);
        // The row handed over is enough for a first state, which is why the title is compared
        // right away. Later changes arrive through the live query, so the checks after an update
        // have to wait.
        button.setVideo(QVariant::fromValue(video(id)));
        // Just added: no cloud id yet.
        QCOMPARE(button.presentation().shortTitle, QStringLiteral("送信待ち"));
        QVERIFY(!button.syncing());

        // The pending-metadata push gave it a cloud id; the column still reads "pending".
        updateVideo(id, QStringLiteral("cloud_video_id = ?"), {QStringLiteral("c-1")});
        // Only the cloud id has changed. With it the "pending" column counts, and the state goes
        // from notSynced to syncing.
        QTRY_COMPARE_WITH_TIMEOUT(button.presentation().shortTitle, QStringLiteral("送信中"), kWaitMs);
        QVERIFY(button.syncing());
        QCOMPARE(button.stateValue(), int(SyncState::syncing));

        updateVideo(id, QStringLiteral("sync_state = 'synced'"), {});
        QTRY_COMPARE_WITH_TIMEOUT(button.presentation().shortTitle, QStringLiteral("同期済み"), kWaitMs);
        QVERIFY(!button.syncing());
        updateVideo(id, QStringLiteral("sync_state = 'failed'"), {});
        // The cloud id is still there, so this notSynced comes from the "failed" text and not from
        // the rule about missing ids.
        QTRY_COMPARE_WITH_TIMEOUT(button.stateValue(), int(SyncState::notSynced), kWaitMs);
    }

    void watchersOfAVideoShareOneQuery() {
        const qint64 a = insertVideo("local", QStringLiteral("/m/a.mp4"), QStringLiteral("c-a"), "synced");
        const qint64 b = insertVideo("local", std::nullopt, QStringLiteral("c-b"), "synced");
        sync::VideoSyncStateProvider provider(&db_->db());
        // Held by pointer so that the test can destroy the buttons one at a time while the
        // provider lives on.
        auto first = std::make_unique<sync::VideoSyncButtonController>();
        auto second = std::make_unique<sync::VideoSyncButtonController>();
        for (auto* button : {first.get(), second.get()}) {
            button->setProvider(&provider);
            button->setVideo(QVariant::fromValue(video(a)));
        }
        // The count is that of watched videos and not of buttons: two buttons on one video make 1.
        QCOMPARE(provider.watchedCount(), 1);
        // A row reused for another video watches that one instead.
        second->setVideo(QVariant::fromValue(video(b)));
        // The first button still watches `a` and the second now watches `b`, so both are counted.
        // `b` is synced but has no file here, which gives it the "being prepared" title below.
        QCOMPARE(provider.watchedCount(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(second->presentation().shortTitle, QStringLiteral("じゅんび中"), kWaitMs);
        QCOMPARE(first->presentation().shortTitle, QStringLiteral("同期済み"));
        first.reset();
        // Destroying a button gives up its watch at once. Video `a` had no other watcher left, so
        // only `b` remains, and nothing does after the second reset.
        QCOMPARE(provider.watchedCount(), 1);
        second.reset();
        QCOMPARE(provider.watchedCount(), 0);
    }

    // A video whose file does not move says why on its row's button, and
    // goes back to its state once the trouble is over.
    void aStuckVideosButtonSaysWhy() {
        const qint64 id = insertVideo("local", QStringLiteral("/m/a.mp4"), QStringLiteral("c-1"), "pending");
        sync::VideoSyncStateProvider provider(&db_->db());
        QString reason;
        // The source reads `reason` by reference at the moment it is asked, so the test changes
        // the answer by changing that string. An empty reason means no trouble, even though the
        // second member stays true for this video.
        provider.setTroubleSource([&](qint64 videoId) {
            return videoId == id ? sync::VideoSyncStateProvider::Trouble{reason, true} : sync::VideoSyncStateProvider::Trouble{};
        });
        sync::VideoSyncButtonController button;
        button.setProvider(&provider);
        button.setVideo(QVariant::fromValue(video(id)));
        QTRY_COMPARE_WITH_TIMEOUT(button.presentation().shortTitle, QStringLiteral("送信中"), kWaitMs);
        reason = QStringLiteral("ファイルが空です（0 バイト）");
        // The provider cannot see that the callback would now answer differently. The signal makes
        // the button ask again, and it does so within the emit, hence the comparisons without a
        // wait.
        emit provider.troublesChanged();
        QCOMPARE(button.presentation().shortTitle, QStringLiteral("止まっています"));
        QCOMPARE(button.presentation().explanation, reason);
        // The trouble overrides the state's own presentation: the same video with its file path
        // was playable a moment ago.
        QVERIFY(!button.presentation().playable);
        // The dialog opened from the button says it too.
        sync::VideoSyncStatusController dialog;
        // The dialog takes the provider through its property. Without one it would have only the
        // row and the state to go by, and neither contains the reason.
        dialog.setProperty("provider", QVariant::fromValue(&provider));
        dialog.show(QVariant::fromValue(video(id)), button.stateValue());
        QCOMPARE(dialog.presentation().heading, QStringLiteral("同期が止まっています"));
        QCOMPARE(dialog.presentation().explanation, reason);
        reason.clear();
        emit provider.troublesChanged();
        // Nothing was written to the database in between. The button falls back to the state it
        // had kept watching, a cloud id with "pending".
        QCOMPARE(button.presentation().shortTitle, QStringLiteral("送信中"));
    }

    // A file that cannot play is not called playable in its dialog.
    void dialogSaysWhenTheFileCannotPlay_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("line");
        // Both files exist and have an .mp4 name, so only a look at the content can tell that they
        // do not play. The reason found is put in brackets after the general sentence.
        QTest::newRow("empty") << QByteArray() << QStringLiteral("このファイルは再生できません（ファイルが空です（0 バイト））");
        QTest::newRow("not a video") << QByteArray("<html>not a video</html>")
                                     << QStringLiteral("このファイルは再生できません（動画や音声のファイルではありません）");
    }
    void dialogSaysWhenTheFileCannotPlay() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, line);
        const QString path = db_->dir() + QStringLiteral("/bad.mp4");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        // QFile buffers its writes, so the file must be closed before the dialog reads it;
        // otherwise the content might not be on disk yet.
        file.close();
        sync::VideoSyncStatusController dialog;
        dialog.show(QVariant::fromValue(videoRow("local", path, QStringLiteral("c-1"), "synced")), int(SyncState::synced));
        // The row alone, a local path that is synced, would count as playable. The wait gives the
        // check of the file time to correct that line.
        QTRY_COMPARE_WITH_TIMEOUT(dialog.playableText(), line, kWaitMs);
        QVERIFY(!dialog.presentation().playable);
        // A file that is here but broken is not one still arriving, so there is no progress bar,
        // unlike the rows without a file in statusDialogLines.
        QVERIFY(!dialog.showsProgress());
        QCOMPARE(dialog.playableIcon(), QStringLiteral("do_not_disturb_on"));
    }

    // --- the status dialog ----------------------------------------------------------

    void statusDialogLines_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<std::optional<QString>>("filePath");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("progress");
        QTest::addColumn<QString>("playableLine");
        QTest::addColumn<QString>("titleIcon");
        const std::optional<QString> file(QStringLiteral("/m/a.mp4"));
        const QString plays = QStringLiteral("この端末で再生できます");
        const QString notYet = QStringLiteral("この端末ではまだ再生できません");
        // The bar goes by what is still outstanding on either side: a missing file shows it even
        // when the cloud state is synced, while with the file here it shows for syncing and not
        // for synced. The title icon depends on the kind alone.
        QTest::newRow("cloud only, arriving")
            << "local" << std::optional<QString>() << int(SyncState::synced) << true << notYet << "movie";
        QTest::newRow("cloud only, file not sent")
            << "local" << std::optional<QString>() << int(SyncState::metaOnly) << true << notYet << "movie";
        QTest::newRow("file here, being sent") << "local" << file << int(SyncState::syncing) << true << plays << "movie";
        QTest::newRow("file here, synced") << "local" << file << int(SyncState::synced) << false << plays << "movie";
        // An embedded video can show the bar and still be playable: only its registration is
        // waiting, and playing needs no file.
        QTest::newRow("YouTube, waiting") << "youtube_embed" << std::optional<QString>() << int(SyncState::syncing) << true
                                          << plays << "smart_display";
        QTest::newRow("YouTube, synced") << "youtube_embed" << std::optional<QString>() << int(SyncState::synced) << false
                                         << plays << "smart_display";
    }
    void statusDialogLines() {
        QFETCH(QString, kind);
        QFETCH(std::optional<QString>, filePath);
        QFETCH(int, state);
        sync::VideoSyncStatusController dialog;
        QSignalSpy closed(&dialog, &sync::VideoSyncStatusController::closed);
        dialog.show(QVariant::fromValue(videoRow(kind, filePath)), state);
        QVERIFY(dialog.isOpen());
        QTEST(dialog.showsProgress(), "progress");
        QTEST(dialog.playableText(), "playableLine");
        QTEST(dialog.titleIcon(), "titleIcon");
        // The icon is compared with the presentation's own flag, so icon and text cannot drift
        // apart for any of the data rows.
        QCOMPARE(dialog.playableIcon(),
                 dialog.presentation().playable ? QStringLiteral("play_circle") : QStringLiteral("do_not_disturb_on"));
        dialog.close();
        QVERIFY(!dialog.isOpen());
        QCOMPARE(closed.count(), 1);
    }

    void tappedRowOpensWithTheColumnsState() {
        // A local video without a file: the state comes from its column text,
        // with or without a cloud id.
        sync::VideoSyncStatusController dialog;
        // The row has no cloud id, so reading its state by the rule of videoSyncStateOf() would
        // give notSynced. This entry point goes by the text alone and gets metaOnly.
        dialog.showForColumn(QVariant::fromValue(videoRow("local", std::nullopt)), QStringLiteral("meta_only"));
        QCOMPARE(dialog.state(), SyncState::metaOnly);
        QCOMPARE(dialog.presentation().heading, QStringLiteral("まだ届いていません"));
        // The dialog is still open from the call before. A second call replaces the state and the
        // heading without a close in between.
        dialog.showForColumn(QVariant::fromValue(videoRow("local", std::nullopt)), QStringLiteral("failed"));
        QCOMPARE(dialog.state(), SyncState::notSynced);
        QCOMPARE(dialog.presentation().heading, QStringLiteral("この端末に取り込んでいます"));
        // Not a video row: nothing opens.
        sync::VideoSyncStatusController other;
        other.showForColumn(QVariant(42), QStringLiteral("synced"));
        // 9 is not a value of the state enum, so this call must be refused too, although its row
        // is valid. One check after both calls covers the two refusals.
        other.show(QVariant::fromValue(videoRow("local", std::nullopt)), 9);
        QVERIFY(!other.isOpen());
    }

    // --- QML ---------------------------------------------------------------------------

    void statusModalShowsItsLines() {
        QQmlEngine engine;
        // The module's files are compiled into the resources under this path, and the engine finds
        // them there by import name.
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&engine);
        // The document is given as text. The URL only names it in error messages and serves as the
        // base for relative paths, so no such resource has to exist. The alias makes the dialog
        // reachable from C++ through a property of the window.
        component.setData("import QtQuick\nimport QtQuick.Controls\nimport Tavlo.Sync\n"
                          "ApplicationWindow { width: 640; height: 640; visible: true\n"
                          "  property alias modal: statusModal\n"
                          "  VideoSyncStatusModal { id: statusModal } }",
                          QUrl(QStringLiteral("qrc:/test/Host.qml")));
        std::unique_ptr<QObject> root(component.create());
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(QTest::qWaitForWindowExposed(window));
        auto* modal = root->property("modal").value<QObject*>();
        QVERIFY(modal);
        auto* controller = modal->property("controller").value<sync::VideoSyncStatusController*>();
        QVERIFY(controller);
        // The signal is looked up by its text because the dialog's type is defined in QML and has
        // no C++ member to point to.
        QSignalSpy dismissed(modal, SIGNAL(dismissed()));

        // A title that looks like markup shows as it is.
        db::Video cloudOnly = videoRow("local", std::nullopt, QStringLiteral("c"), QStringLiteral("synced"));
        cloudOnly.title = QStringLiteral("<b>ステップ</b>");
        // Untyped parameters of a QML function are QVariants on the C++ side, so both arguments
        // are passed as QVariant, including the plain int. A failed call would show up as a
        // timeout on the next line.
        QMetaObject::invokeMethod(modal, "show", Q_ARG(QVariant, QVariant::fromValue(cloudOnly)),
                                  Q_ARG(QVariant, int(SyncState::synced)));
        QTRY_VERIFY_WITH_TIMEOUT(modal->property("opened").toBool(), kWaitMs);
        QQuickItem* content = window->contentItem();
        QQuickItem* overlay = window->property("overlay").value<QQuickItem*>();
        // A popup's content is placed in the window's overlay and not below the item that declares
        // it, so the search starts there, or at the content item if the window offers no overlay.
        QQuickItem* scope = overlay ? overlay : content;
        QVERIFY(findShown(scope, QStringLiteral("syncStatusProgress")));
        QCOMPARE(findShown(scope, QStringLiteral("syncStatusPlayable"))->property("text").toString(),
                 QStringLiteral("この端末ではまだ再生できません"));
        QCOMPARE(findShown(scope, QStringLiteral("syncStatusHeading"))->property("text").toString(),
                 QStringLiteral("この端末に取り込んでいます"));
        QQuickItem* title = findShown(scope, QStringLiteral("syncStatusTitle"));
        QCOMPARE(title->property("text").toString(), QStringLiteral("<b>ステップ</b>"));
        // The text property holds the tags whichever way they are drawn, so the comparison above
        // cannot tell markup from plain text. Only the format proves that they are shown
        // literally.
        QCOMPARE(title->property("textFormat").toInt(), int(Qt::PlainText));
        QVERIFY(findShown(scope, QStringLiteral("syncStatusExplanation"))
                    ->property("text")
                    .toString()
                    .contains(QStringLiteral("ダウンロード")));

        // "閉じる" closes it; a synced local file then shows no bar and the green line.
        QQuickItem* close = findShown(scope, QStringLiteral("syncStatusCloseButton"));
        QVERIFY(close);
        // The test click takes window coordinates, which match the scene coordinates that
        // mapToScene() returns for the middle of the button.
        const QPoint centre = close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint();
        QTest::mouseClick(window, Qt::LeftButton, {}, centre);
        // `visible` turns false only after a closing transition has finished, whereas `opened` may
        // already be false during it. Waiting for `visible` makes sure that the dialog is really
        // gone before it is opened again.
        QTRY_VERIFY_WITH_TIMEOUT(!modal->property("visible").toBool(), kWaitMs);
        QCOMPARE(dismissed.count(), 1);
        QVERIFY(!controller->isOpen());

        QMetaObject::invokeMethod(modal, "show",
                                  Q_ARG(QVariant, QVariant::fromValue(videoRow("local", QStringLiteral("/m/a.mp4"),
                                                                               QStringLiteral("c"), QStringLiteral("synced")))),
                                  Q_ARG(QVariant, int(SyncState::synced)));
        QTRY_VERIFY_WITH_TIMEOUT(modal->property("opened").toBool(), kWaitMs);
        QVERIFY(!findShown(scope, QStringLiteral("syncStatusProgress")));
        QCOMPARE(findShown(scope, QStringLiteral("syncStatusPlayable"))->property("text").toString(),
                 QStringLiteral("この端末で再生できます"));
        // A tap outside closes it too, and it opens again for the next video.
        QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(5, 5));
        QTRY_VERIFY_WITH_TIMEOUT(!modal->property("visible").toBool(), kWaitMs);
        // One signal per closing, whichever way it was closed: one from the button and one from
        // the tap outside.
        QCOMPARE(dismissed.count(), 2);
        // The row's own column says "synced", but the text passed along says "meta_only" and wins,
        // which gives the heading for a file that has not arrived.
        QMetaObject::invokeMethod(modal, "showForColumn", Q_ARG(QVariant, QVariant::fromValue(cloudOnly)),
                                  Q_ARG(QVariant, QStringLiteral("meta_only")));
        QTRY_VERIFY_WITH_TIMEOUT(modal->property("opened").toBool(), kWaitMs);
        QCOMPARE(findShown(scope, QStringLiteral("syncStatusHeading"))->property("text").toString(),
                 QStringLiteral("まだ届いていません"));
    }

    void syncButtonInBothForms() {
        const qint64 id = insertVideo("local", QStringLiteral("/m/a.mp4"), QStringLiteral("c-1"), "pending");
        sync::VideoSyncStateProvider provider(&db_->db());
        QQmlEngine qml;
        qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&qml);
        component.setData("import QtQuick\nimport Tavlo.Sync\n"
                          "VideoSyncButton { }",
                          QUrl(QStringLiteral("qrc:/test/Button.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        // The provider and the video are set while the object is created, so its bindings never
        // run without them.
        std::unique_ptr<QObject> root(
            component.createWithInitialProperties({{QStringLiteral("provider"), QVariant::fromValue(&provider)},
                                                   {QStringLiteral("video"), QVariant::fromValue(video(id))}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        QQuickWindow window;
        auto* button = qobject_cast<QQuickItem*>(root.get());
        // This sets only the visual parent. The object still belongs to `root`, and the window
        // does not delete it.
        button->setParentItem(window.contentItem());
        window.resize(120, 100);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QSignalSpy requested(root.get(), SIGNAL(statusRequested(QVariant, int)));

        // Labelled: the short title under the icon, 62 wide; no ring.
        QTRY_VERIFY_WITH_TIMEOUT(findShown(button, QStringLiteral("videoSyncShortTitle")) != nullptr, kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(findShown(button, QStringLiteral("videoSyncShortTitle"))->property("text").toString(),
                                  QStringLiteral("送信中"), kWaitMs);
        // The width is part of the labelled form's layout, so it is compared exactly; the plain
        // form below only has a minimum of 36 in both directions.
        QCOMPARE(button->implicitWidth(), 62.0);
        QVERIFY(!findShown(button, QStringLiteral("videoSyncRing")));

        // Plain: the icon alone, with the ring turning over it while it is sent.
        root->setProperty("labelled", false);
        // No wait is needed: changing the property re-evaluates the bindings at once.
        QVERIFY(!findShown(button, QStringLiteral("videoSyncShortTitle")));
        QVERIFY(findShown(button, QStringLiteral("videoSyncPlainIcon")));
        QVERIFY(findShown(button, QStringLiteral("videoSyncRing")));
        QVERIFY(button->implicitWidth() >= 36.0 && button->implicitHeight() >= 36.0);
        updateVideo(id, QStringLiteral("sync_state = 'synced'"), {});
        QTRY_VERIFY_WITH_TIMEOUT(!findShown(button, QStringLiteral("videoSyncRing")), kWaitMs);

        // A tap asks for the dialog of this row in the watched state.
        QMetaObject::invokeMethod(root.get(), "clicked");
        QCOMPARE(requested.count(), 1);
        QCOMPARE(qvariant_cast<db::Video>(requested.at(0).at(0)).id, id);
        // The video was handed over while its column said "pending". Getting synced here shows
        // that the button passes on the state it watches and not the one it started with.
        QCOMPARE(requested.at(0).at(1).toInt(), int(SyncState::synced));
    }

    void indicatorShowsItsShortTextUnlessCompact() {
        insertVideo("local", QStringLiteral("/m/a.mp4"), std::nullopt, "pending");
        auto engine = makeEngine();
        QQmlEngine qml;
        qml.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&qml);
        // Both indicators are bound to the same engine, so a tick started from one has to show in
        // the other. They differ only in `compact`, and the required property makes creation fail
        // if no engine is given.
        component.setData(
            "import QtQuick\nimport Tavlo.Sync\n"
            "Row { property alias full: fullIndicator; property alias compact: compactIndicator\n"
            "  required property SyncEngine engine\n"
            "  SyncIndicator { id: fullIndicator; objectName: \"full\"; engine: parent.engine }\n"
            "  SyncIndicator { id: compactIndicator; objectName: \"compact\"; engine: parent.engine; compact: true } }",
            QUrl(QStringLiteral("qrc:/test/Indicators.qml")));
        QVERIFY2(component.isReady(), qPrintable(component.errorString()));
        std::unique_ptr<QObject> root(
            component.createWithInitialProperties({{QStringLiteral("engine"), QVariant::fromValue(engine.get())}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        QQuickWindow window;
        auto* row = qobject_cast<QQuickItem*>(root.get());
        row->setParentItem(window.contentItem());
        window.resize(300, 80);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* full = root->property("full").value<QQuickItem*>();
        auto* compact = root->property("compact").value<QQuickItem*>();

        // A tick reads one pending upload: the grey count, shown only in the full form.
        QMetaObject::invokeMethod(full, "clicked");
        // The row without a cloud id is the one pending upload. Waiting for the count as well as
        // for the end of the tick rules out the moment before the tick has read it.
        QTRY_VERIFY_WITH_TIMEOUT(!engine->isTicking() && engine->activity().pendingUploads == 1, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(findShown(full, QStringLiteral("syncIndicatorText")) != nullptr, kWaitMs);
        QCOMPARE(findShown(full, QStringLiteral("syncIndicatorText"))->property("text").toString(), QStringLiteral("1"));
        // This means something only because the full form already shows its text: the activity has
        // arrived, and the compact form leaves it out on purpose.
        QVERIFY(!findShown(compact, QStringLiteral("syncIndicatorText")));
        QVERIFY(findShown(compact, QStringLiteral("syncIndicatorIcon")));
        QVERIFY(!findShown(compact, QStringLiteral("syncIndicatorRing")));
        QCOMPARE(compact->height(), 16.0);
        // The same grey as in the idle rows with files waiting in labelAndLook_data(), this time
        // read from the item that is drawn.
        QCOMPARE(findShown(full, QStringLiteral("syncIndicatorIcon"))->property("color").value<QColor>().rgba(), 0xFF757575u);
    }
};

// Supplies main() with an application object and runs the private slots as tests. The class is
// declared in a .cpp file, so its generated meta-object code has to be included after it, or the
// link would fail.
QTEST_MAIN(TestSyncIndicators)
#include "tst_sync_indicators.moc"
