// Voice control's visible side on the player page in a real window (Xvfb,
// Mesa's software OpenGL) with a scripted recogniser (the real recogniser
// over a scripted keyword backend): the top bar's buttons and their looks,
// the voice button opening the help dialog whose switch stores
// voice_enabled, the dialog's banners, grid, marquee and test panel, the
// hint switches that the listening dot and the command tips follow at once,
// and screenshots of the wake bubble, a command's bubble and the dialog.
// The screenshots are kept in <build>/bin/screenshots.

#include "fake_kws_backend.h"
#include "page_window_rig.h"

#include "features/voice/voice_recognizer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QSet>
#include <QTextLayout>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <algorithm>
#include <clocale>

using namespace playertest;
using tavlo::voice::VoiceRecognizer;
using tavlo::voice::test::FakeKwsBackend;

namespace {

constexpr int uiTimeoutMs = 20000;
const QString clip = QStringLiteral(TAVLO_PAGE_TEST_DATA "/pattern_30s.mp4");
constexpr int wakeId = 23;
constexpr int stopId = 1;
constexpr int cameraStartId = 21;

/// Every item named `name` under `root`, by the object tree and by the
/// visual tree (a popup's items live in the window's overlay), each once.
void collect(QObject* root, const QString& name, QList<QQuickItem*>* out) {
    QList<QObject*> todo{root};
    QSet<QObject*> seen;
    while (!todo.isEmpty()) {
        QObject* o = todo.takeFirst();
        if (seen.contains(o)) continue;
        seen.insert(o);
        auto* item = qobject_cast<QQuickItem*>(o);
        if (item && item->objectName() == name) out->append(item);
        todo << o->children();
        if (item)
            for (QQuickItem* child : item->childItems())
                todo << child;
    }
}

/// The families of the fonts that draw `text` in `font`.
QStringList drawingFamilies(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns())
        families << run.rawFont().familyName();
    return families;
}

QString screenshotPath(const QString& name) {
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

/// Waits until `ms` have passed since `since` (the moment a screenshot is due).
void waitUntil(const QElapsedTimer& since, int ms) {
    (void)QTest::qWaitFor([&] { return since.elapsed() >= ms; }, ms + 5000);
}

} // namespace

class TestVoiceUiWindow : public QObject, public PageWindowRig {
    Q_OBJECT

    FakeKwsBackend* backend_ = nullptr;
    std::unique_ptr<VoiceRecognizer> recognizer_;

    QQuickItem* any(const char* name) const {
        QList<QQuickItem*> out;
        collect(window_.contentItem(), QString::fromLatin1(name), &out);
        return out.isEmpty() ? nullptr : out.first();
    }
    QList<QQuickItem*> all(const char* name) const {
        QList<QQuickItem*> out;
        collect(window_.contentItem(), QString::fromLatin1(name), &out);
        return out;
    }
    /// The voice help dialog (made the first time it is asked for).
    QObject* dialog() const { return page_->property("voiceHelpDialog").value<QObject*>(); }
    bool dialogIs(const char* state) const { return dialog() && dialog()->property(state).toBool(); }
    void click(QQuickItem* item) {
        QVERIFY(item);
        QVERIFY(item->isVisible());
        QTest::mouseClick(&window_, Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
    }
    /// Scrolls the dialog's body so that `item` shows.
    void reveal(QQuickItem* item) {
        QVERIFY(item);
        QQuickItem* body = any("helpBody");
        auto* content = body->property("contentItem").value<QQuickItem*>();
        const QRectF r = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
        const double most = std::max(0.0, body->property("contentHeight").toDouble() - body->height());
        body->setProperty("contentY", std::clamp(r.center().y() - body->height() / 2, 0.0, most));
        QTRY_VERIFY_WITH_TIMEOUT(body->mapRectToScene(QRectF(0, 0, body->width(), body->height()))
                                     .contains(item->mapToScene(QPointF(item->width() / 2, item->height() / 2))),
                                 uiTimeoutMs);
    }
    void clickInDialog(QQuickItem* item) {
        reveal(item);
        click(item);
    }
    void openDialog() {
        if (dialogIs("opened")) return;
        click(item("voiceButton"));
        QTRY_VERIFY_WITH_TIMEOUT(dialogIs("opened"), uiTimeoutMs);
    }
    void closeDialog() {
        QMetaObject::invokeMethod(dialog(), "close");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog()->property("visible").toBool(), uiTimeoutMs);
    }
    /// The bubble's colour at a point of its body clear of the text and the stars.
    QColor bubblePixel(const QImage& shot) const {
        QQuickItem* bubble = any("wakeBubble");
        const QPointF p = bubble->mapToScene(QPointF(30, 70));
        return shot.pixelColor((p * window_.devicePixelRatio()).toPoint());
    }

private slots:
    void initTestCase() {
        const qint64 first = addLocalVideo(*db_, QStringLiteral("テスト動画"), clip);
        const qint64 second = addLocalVideo(*db_, QStringLiteral("second"), clip);
        const qint64 playlist = addPlaylist(*db_, QStringLiteral("list"));
        addToPlaylist(*db_, playlist, first, 0);
        addToPlaylist(*db_, playlist, second, 1);
        putSetting(*db_, QStringLiteral("auto_hide_mode"), QStringLiteral("off"));
        auto fake = std::make_unique<FakeKwsBackend>();
        backend_ = fake.get();
        recognizer_ = std::make_unique<VoiceRecognizer>(tavlo::settings::SettingsRepository(db_.get()), std::move(fake));
        wait(recognizer_->initialize());
        openPage(first, playlist);
        rig_->services->attachRecognizer(recognizer_.get());
        QTRY_VERIFY_WITH_TIMEOUT(pc_->player() && pc_->player()->state().isPlaying(), uiTimeoutMs);
    }

    void cleanupTestCase() {
        closePage();
        recognizer_.reset();
    }

    // The top bar: every button, the list button for a queue, and the state
    // looks of the list, notes, camera and favourite buttons.
    void topBarButtonsAndLooks() {
        QQuickItem* bar = item("rowTopBar");
        QVERIFY(bar && bar->isVisible());
        for (const char* name : {"backButton", "listButton", "voiceButton", "notesButton", "cameraButton", "favoriteButton",
                                 "editLockButton", "titleText"})
            QVERIFY2(item(name) && item(name)->isVisible(), name);
        QCOMPARE(item("titleText")->property("text").toString(), QStringLiteral("テスト動画"));
        QVERIFY(!item("youtubeBadge")->isVisible());

        struct Look {
            const char* button;
            std::function<void()> toggle;
            const char* plainIcon;
            const char* onIcon;
            QColor onForeground; // invalid: stays white
            QColor onBackground; // invalid: stays transparent
        };
        const QList<Look> looks = {
            {"listButton",
             [this] { pc_->toggleSidePanel(); },
             "queue_music_rounded",
             "menu_open_rounded",
             {},
             QColor::fromRgbF(1, 0x7B / 255.0, 0x54 / 255.0, 0.4)},
            {"notesButton", [this] { pc_->toggleNotesPanel(); }, "sticky_note_2_outlined", "sticky_note_2_rounded",
             QColor("#FFC107"), QColor::fromRgbF(1, 0xC1 / 255.0, 0x07 / 255.0, 0.2)},
            {"cameraButton", [this] { pc_->toggleCameraPanel(); }, "videocam_outlined", "videocam_rounded", QColor("#FF5252"),
             QColor::fromRgbF(1, 0x52 / 255.0, 0x52 / 255.0, 0.2)},
            {"favoriteButton", [this] { pc_->toggleFavorite(); }, "star_border_rounded", "star_rounded", QColor("#FFC107"), {}},
        };
        auto near = [](const QColor& a, const QColor& b) {
            return std::abs(a.redF() - b.redF()) < 0.01 && std::abs(a.greenF() - b.greenF()) < 0.01 &&
                   std::abs(a.blueF() - b.blueF()) < 0.01 && std::abs(a.alphaF() - b.alphaF()) < 0.01;
        };
        for (const Look& look : looks) {
            QQuickItem* b = item(look.button);
            // The side panel starts open beside the video in a wide window.
            const bool startsOn = b->property("iconName").toString() == QLatin1String(look.onIcon);
            for (int round = 0; round < 2; ++round) {
                const bool on = b->property("iconName").toString() == QLatin1String(look.onIcon);
                QVERIFY2(on || b->property("iconName").toString() == QLatin1String(look.plainIcon), look.button);
                const QColor fg = b->property("foregroundColor").value<QColor>();
                const QColor bg = b->property("backgroundColor").value<QColor>();
                QVERIFY2(near(fg, on && look.onForeground.isValid() ? look.onForeground : QColor(Qt::white)), look.button);
                QVERIFY2(on && look.onBackground.isValid() ? near(bg, look.onBackground) : bg.alpha() == 0, look.button);
                look.toggle();
                QTRY_VERIFY2_WITH_TIMEOUT((b->property("iconName").toString() == QLatin1String(look.onIcon)) != on, look.button,
                                          uiTimeoutMs);
            }
            QCOMPARE(b->property("iconName").toString() == QLatin1String(look.onIcon), startsOn);
        }
    }

    // The tap hint of the hide mode: its chip and its text.
    void tapHintChip() {
        QQuickItem* hint = item("tapHint");
        QVERIFY(hint);
        QCOMPARE(hint->property("visible").toBool(), pc_->showTapHint());
        QList<QQuickItem*> texts;
        collect(hint, QString(), &texts);
        bool found = false;
        for (QQuickItem* t : texts)
            found = found || t->property("text").toString() == QStringLiteral("タップで操作");
        QVERIFY(found);
    }

    // The voice button opens the dialog: voice control off reads "OFF" with
    // the wake banner and the grid, "テスト" greyed out; a screenshot shows
    // the six group titles; the switch stores voice_enabled "true".
    void voiceButtonOpensTheDialogAndItsSwitchStoresOn() {
        QVERIFY(!recognizer_->state().enabled());
        openDialog();
        QTRY_VERIFY_WITH_TIMEOUT(any("onOffText") && any("onOffText")->isVisible(), uiTimeoutMs);
        QCOMPARE(any("onOffText")->property("text").toString(), QStringLiteral("OFF"));
        QVERIFY(any("wakeBanner")->isVisible());
        QVERIFY(any("wakePhraseStart")->isVisible());
        QCOMPARE(any("wakePhraseStart")->property("text").toString(), QStringLiteral("「タブロ、"));
        QVERIFY(any("commandGrid")->isVisible());
        QVERIFY(!any("unavailableBanner")->isVisible());
        QVERIFY(!any("testButton")->isEnabled());
        QCOMPARE(all("commandCard").size(), 23);

        QStringList titles;
        for (QQuickItem* t : all("groupTitle"))
            titles << t->property("text").toString();
        QCOMPARE(titles, (QStringList{"さいせい", "つぎ・まえ・はやさ", "すすむ・もどす", "くりかえし", "くかん・はんてん",
                                      "カメラ・ろくが"}));
        // The dialog settles (its open transition), then its picture is kept.
        QTRY_COMPARE_WITH_TIMEOUT(dialog()->property("opacity").toDouble(), 1.0, uiTimeoutMs);
        const QImage shot = window_.grabWindow();
        QVERIFY(shot.save(screenshotPath(QStringLiteral("voice_help_dialog.png"))));
        QQuickItem* body = any("helpBody");
        const QRectF shown = body->mapRectToScene(QRectF(0, 0, body->width(), body->height()));
        for (QQuickItem* t : all("groupTitle")) {
            // Every title is in the screenshot: inside the dialog's body, unscrolled.
            const QRectF r = t->mapRectToScene(QRectF(0, 0, t->width(), t->height()));
            QVERIFY2(shown.contains(r), qPrintable(QStringLiteral("%1 at %2, body %3 - %4")
                                                       .arg(t->property("text").toString())
                                                       .arg(r.top())
                                                       .arg(shown.top())
                                                       .arg(shown.bottom())));
            QVERIFY(t->isVisible());
            // Japanese text is drawn by a Noto CJK face.
            const QStringList families = drawingFamilies(t->property("text").toString(), t->property("font").value<QFont>());
            QVERIFY2(!families.isEmpty() && families.first().contains(QStringLiteral("Noto")), qPrintable(families.join(',')));
        }

        click(any("voiceSwitch"));
        QTRY_COMPARE_WITH_TIMEOUT(setting(*db_, QStringLiteral("voice_enabled")), std::optional<QString>(QStringLiteral("true")),
                                  uiTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(any("onOffText")->property("text").toString(), QStringLiteral("ON"), uiTimeoutMs);
        QVERIFY(recognizer_->state().listening());
        QVERIFY(any("testButton")->isEnabled());
    }

    // While listening the voice button is green and pulses under the
    // listening animation; with animations off it stands still.
    void voiceButtonListeningLook() {
        QVERIFY(recognizer_->state().listening());
        QQuickItem* button = item("voiceButton");
        QTRY_COMPARE_WITH_TIMEOUT(button->property("iconName").toString(), QStringLiteral("mic_rounded"), uiTimeoutMs);
        QCOMPARE(button->property("foregroundColor").value<QColor>(), QColor("#69F0AE"));
        QQuickItem* pulse = item("voicePulse");
        QVERIFY(pulse->property("running").toBool());
        QTRY_VERIFY_WITH_TIMEOUT(pulse->property("currentScale").toDouble() > 1.0, uiTimeoutMs);
        QVERIFY(pulse->property("currentScale").toDouble() <= 1.12 + 1e-6);
        ui().setAnimationsEnabled(false);
        QTRY_VERIFY_WITH_TIMEOUT(!pulse->property("running").toBool(), uiTimeoutMs);
        QCOMPARE(pulse->property("currentScale").toDouble(), 1.0);
        QVERIFY(!item("voiceButtonHolder")->property("showingAnimation").toBool());
        ui().setAnimationsEnabled(true);
        QTRY_VERIFY_WITH_TIMEOUT(pulse->property("running").toBool(), uiTimeoutMs);
    }

    // The hint switches store their settings; the listening dot and every
    // command tip follow at once.
    void hintSwitchesStoreAndTakeEffectAtOnce() {
        openDialog();
        QTRY_VERIFY_WITH_TIMEOUT(any("listeningDot"), uiTimeoutMs);
        clickInDialog(any("feedbackSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(!any("listeningDot"), uiTimeoutMs);
        QCOMPARE(setting(*db_, QStringLiteral("voice_feedback_overlay_enabled")),
                 std::optional<QString>(QStringLiteral("false")));
        clickInDialog(any("feedbackSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(any("listeningDot"), uiTimeoutMs);
        QCOMPARE(setting(*db_, QStringLiteral("voice_feedback_overlay_enabled")), std::optional<QString>(QStringLiteral("true")));

        const QList<const char*> tips = {"playPauseTip", "abPickTip", "speedTip", "loopTip", "mirrorTip"};
        auto tipsActive = [&](bool expected) {
            for (const char* name : tips) {
                QQuickItem* tip = item(name);
                if (!tip) return false;
                if (tip->property("logic").value<QObject*>()->property("active").toBool() != expected) return false;
            }
            return true;
        };
        QVERIFY(tipsActive(true));
        clickInDialog(any("tipsSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(tipsActive(false), uiTimeoutMs);
        QCOMPARE(setting(*db_, QStringLiteral("voice_command_tips_enabled")), std::optional<QString>(QStringLiteral("false")));
        clickInDialog(any("tipsSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(tipsActive(true), uiTimeoutMs);
        QCOMPARE(setting(*db_, QStringLiteral("voice_command_tips_enabled")), std::optional<QString>(QStringLiteral("true")));
    }

    // "前置詞なしで直接話してね" without the wake rule; the cameraStop card's
    // three aliases take turns every 2200 ms.
    void wakeBannerAndMarquee() {
        openDialog();
        recognizer_->updateWakeWord(QStringLiteral("タブロ"), false);
        QTRY_VERIFY_WITH_TIMEOUT(any("noWakeText")->isVisible(), uiTimeoutMs);
        QCOMPARE(any("noWakeText")->property("text").toString(), QStringLiteral("前置詞なしで直接話してね"));
        recognizer_->updateWakeWord(QStringLiteral("タブロ"), true);
        QTRY_VERIFY_WITH_TIMEOUT(!any("noWakeText")->isVisible(), uiTimeoutMs);

        QQuickItem* marquee = nullptr;
        for (QQuickItem* m : all("aliasMarquee"))
            if (m->property("aliases").toStringList().size() == 3) marquee = m;
        QVERIFY(marquee);
        QList<int> seen{marquee->property("index").toInt()};
        QList<qint64> at{0};
        QElapsedTimer clock;
        clock.start();
        while (seen.size() < 4 && clock.elapsed() < 30000) {
            (void)QTest::qWaitFor([&] { return marquee->property("index").toInt() != seen.last(); }, 5000);
            if (marquee->property("index").toInt() != seen.last()) {
                seen << marquee->property("index").toInt();
                at << clock.elapsed();
            }
        }
        QCOMPARE(seen.size(), 4);
        QCOMPARE(seen, (QList<int>{seen[0], (seen[0] + 1) % 3, (seen[0] + 2) % 3, seen[0]}));
        // The second and third steps come two intervals after the first at
        // the earliest (a coarse timer may fire up to 5 % early). A single
        // step may look short: a repeating timer that fired late keeps to
        // its schedule, and each change is seen only at the next poll; so
        // the span from the start of watching to the third step is checked.
        QVERIFY2(at[3] - at[0] >= 4000, qPrintable(QStringLiteral("three steps within %1 ms").arg(at[3] - at[0])));
    }

    // The test panel: the level bar and figure, the hints, what was heard
    // beside the last accepted command; switching off ends test mode.
    void testPanel() {
        openDialog();
        QVERIFY(recognizer_->state().listening());
        click(any("testButton"));
        QTRY_VERIFY_WITH_TIMEOUT(any("testPanel")->isVisible(), uiTimeoutMs);
        QVERIFY(!any("commandGrid")->isVisible());
        QVERIFY(any("leaveTestButton")->isVisible());

        QQuickItem* track = any("levelTrack");
        QQuickItem* fill = any("levelFill");
        struct Level {
            double level;
            const char* text;
            double share;
        };
        for (const Level& l :
             {Level{4, "4.0 dB", 0.5}, Level{12, "12.0 dB", 1}, Level{-1.4, "-1.4 dB", 0.05}, Level{-2, "-- dB", 0}}) {
            backend_->level(l.level);
            QTRY_COMPARE_WITH_TIMEOUT(any("levelText")->property("text").toString(), QString::fromUtf8(l.text), uiTimeoutMs);
            QTRY_VERIFY2_WITH_TIMEOUT(
                std::abs(fill->width() - track->width() * l.share) < 1.0,
                qPrintable(QStringLiteral("%1: %2 of %3").arg(l.level).arg(fill->width()).arg(track->width())), uiTimeoutMs);
        }
        // Quiet with audio arriving: the low-volume hint.
        QTRY_COMPARE_WITH_TIMEOUT(any("testHint")->property("text").toString(),
                                  QStringLiteral("マイクの音量が小さすぎます（Windowsの音量設定を確認してください）"),
                                  uiTimeoutMs);
        QCOMPARE(any("levelIcon")->property("name").toString(), QStringLiteral("mic_off"));

        backend_->keyword(wakeId);
        backend_->keyword(cameraStartId);
        QTRY_COMPARE_WITH_TIMEOUT(any("rawText")->property("text").toString(), QStringLiteral("「cameraStart」"), uiTimeoutMs);
        QVERIFY(any("matchRow")->isVisible());
        QCOMPARE(any("matchIcon")->property("name").toString(), QStringLiteral("fiber_manual_record"));
        QCOMPARE(any("matchLabel")->property("text").toString(), QStringLiteral("録画スタート"));
        backend_->keyword(wakeId);
        QTRY_COMPARE_WITH_TIMEOUT(any("rawText")->property("text").toString(), QStringLiteral("「(wake)」"), uiTimeoutMs);
        QVERIFY(any("matchRow")->isVisible());
        QCOMPARE(any("matchLabel")->property("text").toString(), QStringLiteral("録画スタート"));
        QTRY_VERIFY_WITH_TIMEOUT(any("rawText")->mapToScene(QPointF()).y() < any("matchRow")->mapToScene(QPointF()).y(),
                                 uiTimeoutMs);
        backend_->keyword(stopId); // consume the wake so the next tests start unarmed

        // Switching off in the header: back to the grid, the OFF line.
        click(any("voiceSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(!recognizer_->state().enabled(), uiTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(any("commandGrid")->isVisible(), uiTimeoutMs);
        QVERIFY(!any("testPanel")->isVisible());
        QCOMPARE(setting(*db_, QStringLiteral("voice_enabled")), std::optional<QString>(QStringLiteral("false")));
    }

    // Switched on while the capture cannot be had: the unavailable banner
    // with an empty error line replaces the grid.
    void unavailableBanner() {
        openDialog();
        QVERIFY(!recognizer_->state().enabled());
        // A fresh recogniser that has never loaded its backend, whose backend refuses.
        auto fake = std::make_unique<FakeKwsBackend>();
        fake->initializeResult = false;
        auto failing = std::make_unique<VoiceRecognizer>(tavlo::settings::SettingsRepository(db_.get()), std::move(fake));
        wait(failing->initialize());
        page_->property("voiceStatus").value<QObject*>()->setProperty("recognizer", QVariant::fromValue<QObject*>(failing.get()));
        click(any("voiceSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(any("unavailableBanner")->isVisible(), uiTimeoutMs);
        QVERIFY(!any("unavailableError")->isVisible());
        QVERIFY(!any("commandGrid")->isVisible());
        QVERIFY(!any("wakeBanner")->isVisible());
        click(any("voiceSwitch"));
        QTRY_VERIFY_WITH_TIMEOUT(!any("unavailableBanner")->isVisible(), uiTimeoutMs);
        page_->property("voiceStatus")
            .value<QObject*>()
            ->setProperty("recognizer", QVariant::fromValue<QObject*>(recognizer_.get()));
        failing.reset();
        closeDialog();
    }

    // Screenshots: 150 ms after a wake word the bubble asks "なあに？"; 300 ms
    // after a command it shows the command's label in its colour.
    void wakeAndCommandScreenshots() {
        if (dialogIs("visible")) closeDialog();
        wait(recognizer_->setEnabled(true));
        QVERIFY(recognizer_->state().listening());
        QQuickItem* overlay = any("wakeOverlay");
        QVERIFY(overlay);
        QTRY_VERIFY_WITH_TIMEOUT(!overlay->isVisible(), uiTimeoutMs); // an earlier command's bubble has closed
        QVERIFY(!overlay->isEnabled());                               // the layers take no input

        QElapsedTimer since;
        backend_->keyword(wakeId);
        since.start();
        waitUntil(since, 150);
        QImage shot = window_.grabWindow();
        QVERIFY(shot.save(screenshotPath(QStringLiteral("wake_listening.png"))));
        QVERIFY(overlay->isVisible());
        QQuickItem* label = any("wakeLabel");
        QCOMPARE(label->property("text").toString(), QStringLiteral("なあに？"));
        QColor c = bubblePixel(shot);
        QVERIFY2(c.red() > 200 && c.green() > 170 && c.blue() < 150, qPrintable(c.name()));
        QVERIFY(drawingFamilies(QStringLiteral("なあに"), label->property("font").value<QFont>())
                    .first()
                    .contains(QStringLiteral("Noto")));
        QCOMPARE(drawingFamilies(QStringLiteral("👂"), any("wakeSymbol")->property("font").value<QFont>()).first(),
                 QStringLiteral("Noto Color Emoji"));

        backend_->keyword(stopId);
        since.restart();
        waitUntil(since, 300);
        shot = window_.grabWindow();
        QVERIFY(shot.save(screenshotPath(QStringLiteral("wake_command_stop.png"))));
        QCOMPARE(label->property("text").toString(), QStringLiteral("ストップ"));
        QVERIFY(any("wakeStarBurst")->isVisible());
        c = bubblePixel(shot);
        // 0xFFA94D towards white, over the dimmed picture.
        QVERIFY2(c.red() > 200 && c.green() > 130 && c.green() < 215 && c.blue() < 150, qPrintable(c.name()));
        QTRY_VERIFY_WITH_TIMEOUT(!overlay->isVisible(), uiTimeoutMs);
    }
};

int main(int argc, char** argv) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestVoiceUiWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_voice_ui_window.moc"
