// The player page's panels in a real window (Xvfb, Mesa's software OpenGL)
// over generated media and a real database: a memo added on the notes panel
// shows as a telop for its five seconds; the metronome is switched on and
// tuned through its button and dialog, and taught a tempo on the tap pad;
// the side list reorders the playlist by a drag; a music file shows the
// moving placeholder; the rest curtain at 0.

#include "page_window_rig.h"
#include "test_media.h"

#include "features/library/library_repository.h"
#include "features/player/notes/memo_telop_controller.h"
#include "features/player/side_panel/wave_bars.h"
#include "features/settings/providers/settings_keys.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <clocale>

using namespace playertest;

namespace {

constexpr int uiTimeoutMs = 20000;

QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

/// Presses at `from`, moves in steps to `to` and releases there.
void dragMouse(QQuickWindow* window, QPoint from, QPoint to) {
    QTest::mousePress(window, Qt::LeftButton, {}, from);
    const int steps = 16;
    for (int i = 1; i <= steps; ++i) {
        QTest::mouseMove(window, from + (to - from) * i / steps);
        QTest::qWait(16);
    }
    QTest::mouseRelease(window, Qt::LeftButton, {}, to);
}

bool makeAudio(const QString& path) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                  QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=440:duration=6"),
                  QStringLiteral("-c:a"), QStringLiteral("aac"), path});
    return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

QList<qint64> storedOrder(AppDatabase& db, qint64 playlistId) {
    return wait(db.run([playlistId](SqlConnection& c) {
        QList<qint64> ids;
        const auto rs =
            c.query(QStringLiteral("SELECT video_id FROM playlist_videos WHERE playlist_id = ? ORDER BY sort_order, video_id"),
                    {playlistId});
        for (int i = 0; i < rs.rowCount(); ++i)
            ids << rs.at(i, 0).toLongLong();
        return ids;
    }));
}

} // namespace

class TestPlayerPanelsWindow : public QObject, public PageWindowRig {
    Q_OBJECT

    QString clip_;
    QString audio_;
    qint64 playlist_ = 0;
    QList<qint64> ids_;
    qint64 audioId_ = 0;
    NoSession sessions_;
    std::unique_ptr<tavlo::sync::SyncPushService> push_;
    std::unique_ptr<tavlo::library::LibraryRepository> library_;

    PlayerController* player() const { return pc_->player(); }

    /// The page for `videoId` in the playlist, edit lock off, with the library.
    void open(qint64 videoId) {
        openPage(videoId, playlist_);
        if (QTest::currentTestFailed()) return;
        wait(rig_->editLock.setLocked(false));
        push_ = std::make_unique<tavlo::sync::SyncPushService>(db_.get(), &sessions_);
        library_ = std::make_unique<tavlo::library::LibraryRepository>(db_.get(), push_.get(), db_.dir.path());
        page_->setProperty("library", QVariant::fromValue(library_.get()));
        QVERIFY(QTest::qWaitFor([&] { return player() && player()->isPlaying(); }, uiTimeoutMs));
    }
    void close() {
        closePage();
        library_.reset();
        push_.reset();
    }
    void click(QQuickItem* target) {
        QVERIFY(target);
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centreOf(target));
    }
    /// Every item named `name` in the window, dialogs and list rows included
    /// (a visual walk: rows and popups are not the page's QObject children).
    QList<QQuickItem*> itemsNamed(const QString& name) const {
        QList<QQuickItem*> found;
        QList<QQuickItem*> todo{window_.contentItem()};
        while (!todo.isEmpty()) {
            QQuickItem* i = todo.takeLast();
            if (i->objectName() == name) found << i;
            todo << i->childItems();
        }
        return found;
    }
    template <class T> T* find(const char* name) const {
        for (QQuickItem* i : itemsNamed(QString::fromLatin1(name)))
            if (auto* t = qobject_cast<T*>(i)) return t;
        return nullptr;
    }
    QQuickItem* visibleItem(const char* name) const {
        for (QQuickItem* i : itemsNamed(QString::fromLatin1(name)))
            if (i->isVisible()) return i;
        return nullptr;
    }

private slots:
    void initTestCase() {
        clip_ = db_.dir.filePath(QStringLiteral("lesson.mp4"));
        QString error;
        // 100 frames a second, so a tap's position is never more than 10 ms late.
        QVERIFY2(tavlo::testmedia::makeClip(clip_, {.size = {320, 240}, .fps = 100, .seconds = 20, .fastPreset = true}, &error),
                 qPrintable(error));
        audio_ = db_.dir.filePath(QStringLiteral("song.m4a"));
        QVERIFY(makeAudio(audio_));
        playlist_ = addPlaylist(*db_, QStringLiteral("練習"));
        for (int i = 1; i <= 3; ++i) {
            ids_ << addLocalVideo(*db_, QStringLiteral("動画%1").arg(i), clip_);
            addToPlaylist(*db_, playlist_, ids_.last(), i - 1);
        }
        audioId_ = addLocalVideo(*db_, QStringLiteral("うた"), audio_);
        addToPlaylist(*db_, playlist_, audioId_, 3);
    }
    void cleanup() { close(); }

    void memoShowsAsTelop() {
        open(ids_[0]);
        wait(player()->pause());
        wait(player()->seekTo(3200));
        QTRY_COMPARE_WITH_TIMEOUT(player()->position(), 3200, uiTimeoutMs);
        pc_->toggleNotesPanel();
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("notesEntry"), uiTimeoutMs);
        click(visibleItem("notesEntry"));
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("notesField"), uiTimeoutMs);
        QQuickItem* field = visibleItem("notesField");
        QTRY_VERIFY(field->hasActiveFocus());
        for (const char ch : QByteArrayLiteral("turn <b>left</b>"))
            QTest::keyClick(&window_, ch);
        click(visibleItem("notesSave"));
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("noteBody"), uiTimeoutMs);
        QCOMPARE(visibleItem("noteBody")->property("text").toString(), QStringLiteral("turn <b>left</b>"));

        QQuickItem* overlay = item("memoTelop");
        QVERIFY(overlay);
        auto* controller = overlay->property("telop").value<tavlo::player::MemoTelopController*>();
        QVERIFY(controller);

        wait(player()->seekTo(2000));
        QTRY_COMPARE_WITH_TIMEOUT(player()->position(), 2000, uiTimeoutMs);
        const auto where = [&] {
            const qint64 stored = wait(db_->run([](SqlConnection& c) {
                return c.query(QStringLiteral("SELECT position_ms FROM video_notes")).at(0, 0).toLongLong();
            }));
            return QStringLiteral("player at %1 ms, memo stored at %2 ms, telop %3")
                .arg(player()->position())
                .arg(stored)
                .arg(controller->telopKey());
        };
        // Stored at the whole second of the player's position when saved.
        const qint64 storedAt = wait(db_->run([](SqlConnection& c) {
            return c.query(QStringLiteral("SELECT position_ms FROM video_notes")).at(0, 0).toLongLong();
        }));
        QCOMPARE(storedAt, 3000);
        // The telop has the memo: at its place the bubble comes in fully,
        // with the memo as plain text.
        wait(player()->seekTo(3500));
        QTRY_VERIFY2_WITH_TIMEOUT(controller->showing(), qPrintable(where()), uiTimeoutMs);
        QQuickItem* bubble = nullptr; // shown once a frame has made it
        QTRY_VERIFY_WITH_TIMEOUT((bubble = visibleItem(qPrintable(controller->telopKey()))) != nullptr, uiTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(bubble->opacity(), 1.0, uiTimeoutMs);
        QQuickItem* text = bubble->findChild<QQuickItem*>(QStringLiteral("telopText"));
        QCOMPARE(text->property("text").toString(), QStringLiteral("turn <b>left</b>"));
        QCOMPARE(text->property("textFormat").toInt(), int(Qt::PlainText));
        wait(player()->seekTo(2000));
        QTRY_VERIFY2_WITH_TIMEOUT(!controller->showing(), qPrintable(where()), uiTimeoutMs);
        // Each position reported while it plays, with the telop then: shown
        // from the memo's 3 s for its five seconds, counted in whole seconds
        // of the position. (A loaded machine reports sparsely; each report
        // tells.)
        QList<std::pair<qint64, bool>> reports;
        const auto recording = connect(player(), &PlayerController::positionChanged, this,
                                       [&] { reports.append({player()->position(), controller->showing()}); });
        const auto checkReports = [&] {
            QString told;
            bool right = true;
            for (const auto& [ms, showing] : std::as_const(reports)) {
                const qint64 second = ms / 1000 * 1000;
                right = right && showing == (second >= 3000 && second < 8000);
                told += QStringLiteral("%1%2 ").arg(ms).arg(showing ? QStringLiteral("+") : QString());
            }
            return std::pair{right, told};
        };
        // Played through: shown over its span, gone from 8 s on.
        wait(player()->play());
        QVERIFY(QTest::qWaitFor([&] { return player()->position() >= 9000; }, uiTimeoutMs));
        disconnect(recording);
        QVERIFY(!controller->showing());
        QCOMPARE(controller->telopKey(), QStringLiteral("telop-empty"));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleItem(qPrintable(QStringLiteral("telop-%1").arg(1))), uiTimeoutMs);
        const auto [right, told] = checkReports();
        QVERIFY2(right, qPrintable(QStringLiteral("positions reported (+: telop shown): ") + told));
        QVERIFY2(std::any_of(reports.cbegin(), reports.cend(), [](const auto& r) { return r.second; }), qPrintable(told));
    }

    void metronomeOnAndPlusTwice() {
        open(ids_[0]);
        QQuickItem* fab = item("metronomeFabCircle");
        QVERIFY(fab);
        click(fab);
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("metronomeOnOff"), uiTimeoutMs);
        QQuickItem* plus = visibleItem("metronomePlus");
        QVERIFY(!plus->isEnabled());
        click(visibleItem("metronomeOnOff"));
        QTRY_VERIFY_WITH_TIMEOUT(player()->metronomeEnabled(), uiTimeoutMs);
        QTRY_VERIFY(plus->isEnabled());
        QCOMPARE(visibleItem("metronomeDialogBpm")->property("text").toString(), QStringLiteral("120"));
        click(plus);
        click(plus);
        QTRY_COMPARE_WITH_TIMEOUT(visibleItem("metronomeDialogBpm")->property("text").toString(), QStringLiteral("130"),
                                  uiTimeoutMs);
        QCOMPARE(visibleItem("metronomeFabBpm")->property("text").toString(), QStringLiteral("130"));
        settle(*db_);
        const auto row = videoState(*db_, ids_[0]);
        QVERIFY(row);
        QCOMPARE(row->metronomeBpm, 130);
        QCOMPARE(row->metronomeEnabled, true);
        const qint64 enabled = wait(db_->run([id = ids_[0]](SqlConnection& c) {
            return c.query(QStringLiteral("SELECT metronome_enabled FROM video_states WHERE video_id = ?"), {id})
                .at(0, 0)
                .toLongLong();
        }));
        QCOMPARE(enabled, 1);
        // The visual pulses over the video while it beats.
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("digitalPulse"), uiTimeoutMs);
    }

    void tenPadClicksTeachTempo() {
        open(ids_[0]);
        click(item("metronomeFabCircle"));
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("metronomeTapSyncButton"), uiTimeoutMs);
        click(visibleItem("metronomeTapSyncButton"));
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("tapPad"), uiTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleItem("metronomeOnOff"), uiTimeoutMs); // the dialog closed first
        QQuickItem* pad = visibleItem("tapPad");
        QTRY_COMPARE_WITH_TIMEOUT(visibleItem("tapPadText")->property("text").toString(), QStringLiteral("タップ！  (0 / 10)"),
                                  uiTimeoutMs);
        QVERIFY(QTest::qWaitFor([&] { return player()->isPlaying() && player()->position() >= 1000; }, uiTimeoutMs));
        // Ten clicks on the pad, 500 ms of video apart. A playing picture
        // reports its position only as often as the loaded machine draws
        // frames, so the video is held at each click's time instead.
        wait(player()->pause());
        const qint64 start = 1100;
        for (int i = 0; i < 10; ++i) {
            const qint64 target = start + 500 * i;
            wait(player()->seekTo(target));
            QVERIFY(QTest::qWaitFor([&] { return std::abs(player()->position() - target) <= 1; }, uiTimeoutMs));
            click(pad);
            if (i == 0) QVERIFY(!visibleItem("tapConfirm"));
            if (i == 1) QVERIFY(visibleItem("tapConfirm"));
        }
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("resultBpm"), uiTimeoutMs);
        QCOMPARE(visibleItem("resultBpm")->property("text").toString(), QStringLiteral("120 BPM"));
        QCOMPARE(player()->metronomeBpm(), 120);
        QVERIFY(std::abs(player()->metronomeOffsetMs() - start) < 50);
        click(visibleItem("tapAccept"));
        QTRY_VERIFY_WITH_TIMEOUT(!visibleItem("tapPad") && !visibleItem("resultBpm"), uiTimeoutMs);
    }

    void draggingEntryOneBelowThreeRewritesOrder() {
        // The list shows only while the controls do, and presses on the
        // docked list are no activity: 3 s after the last activity (the
        // pointer entering the window) the controls of a playing video
        // hide, and the list went with the row under the drag on a loaded
        // machine. The controls stay here; their hiding is the auto-hide's.
        putSetting(*db_, QString(tavlo::settings::keys::autoHideMode), QStringLiteral("off"));
        const auto autoHide =
            qScopeGuard([this] { putSetting(*db_, QString(tavlo::settings::keys::autoHideMode), std::nullopt); });
        open(ids_[0]);
        QTRY_VERIFY_WITH_TIMEOUT(pc_->autoHideMode() == tavlo::settings::AutoHideMode::off, uiTimeoutMs);
        // The clip lasts 20 s, which the waits below can take on a loaded
        // machine: it is held until the drag, then plays from its start,
        // and repeats rather than hand over to the next entry (its end
        // during the drag moved the queue under the pointer). The loop mode
        // is stored: the next tests find the one they start from.
        const auto loopAll =
            qScopeGuard([this] { putSetting(*db_, QString(tavlo::settings::keys::loopMode), QStringLiteral("all")); });
        wait(player()->setLoopMode(tavlo::player::LoopMode::one));
        wait(player()->pause());
        QTRY_VERIFY_WITH_TIMEOUT(item("playlistSidePanel") && item("playlistSidePanel")->isVisible(), uiTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(QStringLiteral("sideRow")).size(), 4, uiTimeoutMs);
        auto rows = itemsNamed(QStringLiteral("sideRow"));
        std::sort(rows.begin(), rows.end(),
                  [](QQuickItem* a, QQuickItem* b) { return a->mapToScene({}).y() < b->mapToScene({}).y(); });
        QTRY_VERIFY_WITH_TIMEOUT(rows[0]->findChild<QQuickItem*>(QStringLiteral("videoRowDragHandle"))->isVisible(), uiTimeoutMs);
        wait(player()->seekTo(0));
        wait(player()->play());
        QTRY_VERIFY_WITH_TIMEOUT(player()->isPlaying(), uiTimeoutMs);
        QCOMPARE(player()->state().video()->id, ids_[0]);
        const QPoint from = centreOf(rows[0]);
        const QPoint to = rows[2]->mapToScene(QPointF(rows[2]->width() / 2, rows[2]->height() * 0.8)).toPoint();
        dragMouse(&window_, from, to);
        // Each look reads the database, and a loaded machine's frames hold
        // the UI thread meanwhile: the wait is bounded by the clock, not by
        // a count of looks.
        const QList<qint64> moved{ids_[1], ids_[2], ids_[0], audioId_};
        QList<qint64> order;
        const bool stored = QTest::qWaitFor(
            [&] {
                order = storedOrder(*db_, playlist_);
                return order == moved;
            },
            uiTimeoutMs);
        QStringList orderText;
        for (const qint64 id : std::as_const(order))
            orderText << QString::number(id);
        QVERIFY2(stored, qPrintable(QStringLiteral("stored order ") + orderText.join(QLatin1Char(','))));
        // The player re-read its queue; the playing video keeps playing, highlighted.
        QTRY_COMPARE_WITH_TIMEOUT(player()->currentIndex(), 2, uiTimeoutMs);
        QCOMPARE(player()->state().video()->id, ids_[0]);
        QVERIFY(player()->isPlaying());
    }

    void sideRowsShowTheLibrarysSyncButton() {
        open(ids_[0]);
        QQmlComponent button(&qml_);
        button.setData("import QtQuick\nItem { objectName: \"rowSyncButton\"; width: 24; height: 24 }", QUrl());
        QVERIFY2(button.isReady(), qPrintable(button.errorString()));
        page_->setProperty("videoSyncButton", QVariant::fromValue(&button));
        QTRY_VERIFY_WITH_TIMEOUT(item("playlistSidePanel") && item("playlistSidePanel")->isVisible(), uiTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(itemsNamed(QStringLiteral("sideRow")).size(), 4, uiTimeoutMs);
        // One button on each queue row.
        const auto rowsWithButton = [this] {
            const QList<QQuickItem*> rows = itemsNamed(QStringLiteral("sideRow"));
            return std::count_if(rows.begin(), rows.end(), [](QQuickItem* row) {
                return row->findChild<QQuickItem*>(QStringLiteral("rowSyncButton")) != nullptr;
            });
        };
        QTRY_COMPARE_WITH_TIMEOUT(rowsWithButton(), 4, uiTimeoutMs);
        close();
    }

    void musicFileShowsMovingPlaceholder() {
        open(audioId_);
        QTRY_VERIFY_WITH_TIMEOUT(player()->isAudioOnly(), uiTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(visibleItem("audioLabel"), uiTimeoutMs);
        QCOMPARE(visibleItem("audioLabel")->property("text").toString(), QStringLiteral("おんがく"));
        auto* bars = find<tavlo::player::WaveBarsPainter>("waveBars");
        QVERIFY(bars && bars->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(bars->amplitude(), 1.0, uiTimeoutMs);
        // The bars move: painted again and again, and the picture changes.
        const int painted = bars->paintCount();
        const QRect area = bars->mapRectToScene(QRectF(0, 0, bars->width(), bars->height())).toRect();
        const QImage first = window_.grabWindow().copy(area);
        QTRY_VERIFY_WITH_TIMEOUT(bars->paintCount() > painted + 5, uiTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(window_.grabWindow().copy(area) != first, uiTimeoutMs);
        // Paused: a low ripple that still moves.
        wait(player()->pause());
        QTRY_COMPARE_WITH_TIMEOUT(bars->amplitude(), 0.18, uiTimeoutMs);
        const int pausedPaints = bars->paintCount();
        QTRY_VERIFY_WITH_TIMEOUT(bars->paintCount() > pausedPaints + 5, uiTimeoutMs);
    }

    void restOverlayAtZero() {
        QQmlComponent component(&qml_);
        component.setData("import QtQuick\nimport Tavlo.Player.SidePanel\nRestOverlay { width: 640; height: 360 }", QUrl());
        std::unique_ptr<QQuickItem> rest(qobject_cast<QQuickItem*>(component.create()));
        QVERIFY2(rest, qPrintable(component.errorString()));
        rest->setParentItem(window_.contentItem());
        QSignalSpy skipped(rest.get(), SIGNAL(skipRequested()));
        auto* number = rest->findChild<QQuickItem*>(QStringLiteral("restRemaining"));
        auto* skip = rest->findChild<QQuickItem*>(QStringLiteral("restSkip"));
        QCOMPARE(number->property("text").toString(), QStringLiteral("0"));
        QVERIFY(!skip->isVisible());
        rest->setProperty("remaining", 3);
        QCOMPARE(number->property("text").toString(), QStringLiteral("3"));
        QVERIFY(skip->isVisible());
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centreOf(skip));
        QCOMPARE(skipped.count(), 1);
    }
};

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestPlayerPanelsWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_player_panels_window.moc"
