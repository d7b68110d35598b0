// The player page in a real window (Xvfb, Mesa's software OpenGL): a
// generated clip plays in the video area, the full controls bar turns into the
// minimal one after the stored auto-hide delay, and a pointer move brings the
// full bar back.

#include "player_test_support.h"

#include "core/platform/screen_wake_lock.h"
#include "core/routing/router.h"
#include "core/widgets/ui_plugins.h"
#include "features/player/controller/player_controller_provider.h"
#include "features/player/page/player_page_controller.h"
#include "features/player/page/player_page_services.h"
#include "features/settings/providers/edit_lock_notifier.h"
#include "features/settings/providers/ui_settings.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>

Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_LibraryPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_ProfilesPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_EnginePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_ControllerPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_PagePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Voice_TipsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_YoutubePlugin)

using namespace playertest;
using tavlo::player::ControlsBar;
using tavlo::player::PlayerControllerProvider;
using tavlo::player::PlayerPageController;
using tavlo::player::PlayerPageServices;

namespace {

constexpr int uiTimeoutMs = 20000;
/// 30 s of a colourful pattern, so the clip does not end during the test.
const QString clip = QStringLiteral(TAVLO_PAGE_TEST_DATA "/pattern_30s.mp4");

class NoWakeLock : public tavlo::platform::ScreenWakeLock {
public:
    void keepAwake(bool on) override { on_ = on; }
    bool isKeptAwake() const override { return on_; }

private:
    bool on_ = false;
};

/// Share of the sampled pixels of `rect` (scene coordinates) that are not black.
double nonBlackShare(const QImage& image, const QRectF& rect, qreal dpr) {
    int lit = 0, total = 0;
    for (int iy = 1; iy < 10; ++iy)
        for (int ix = 1; ix < 10; ++ix) {
            const QPointF p(rect.x() + rect.width() * ix / 10.0, rect.y() + rect.height() * iy / 10.0);
            const QRgb c = image.pixel(int(p.x() * dpr), int(p.y() * dpr));
            ++total;
            if (qRed(c) + qGreen(c) + qBlue(c) > 90) ++lit;
        }
    return double(lit) / total;
}

} // namespace

class TestPlayerPageWindow : public QObject {
    Q_OBJECT

    TempDatabase db_;
    tavlo::SystemTimerSource timers_;
    NoWakeLock wakeLock_;
    tavlo::settings::UiSettings ui_;
    std::unique_ptr<tavlo::settings::EditLockNotifier> editLock_;
    std::unique_ptr<tavlo::Router> router_;
    std::unique_ptr<PlayerControllerProvider> provider_;
    std::unique_ptr<PlayerPageServices> services_;
    QQmlEngine qml_;
    QQuickWindow window_;
    std::unique_ptr<QQuickItem> page_;
    PlayerPageController* pc_ = nullptr;

    QQuickItem* item(const char* name) const { return page_->findChild<QQuickItem*>(QString::fromLatin1(name)); }

    /// The bar that shows in the controls region: the real one, on screen,
    /// inside the region and with the page's controller.
    void verifyBarShows(const char* name) const {
        QQuickItem* bar = item(name);
        QVERIFY2(bar, name);
        QVERIFY(bar->isVisible());
        QCOMPARE(bar->property("controller").value<tavlo::player::PlayerController*>(), pc_->player());
        QQuickItem* region = item("controlsRegion");
        const QRectF inRegion = bar->mapRectToItem(region, QRectF(0, 0, bar->width(), bar->height()));
        QCOMPARE(inRegion.width(), region->width());
        QVERIFY(inRegion.height() > 0);
        QCOMPARE(region->height(), bar->implicitHeight());
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        const qint64 first = addLocalVideo(*db_, QStringLiteral("テスト動画"), clip);
        const qint64 second = addLocalVideo(*db_, QStringLiteral("second"), clip);
        const qint64 playlist = addPlaylist(*db_, QStringLiteral("list"));
        addToPlaylist(*db_, playlist, first, 0);
        addToPlaylist(*db_, playlist, second, 1);
        putSetting(*db_, QStringLiteral("auto_hide_mode"), QStringLiteral("minimize"));
        putSetting(*db_, QStringLiteral("auto_hide_seconds"), QStringLiteral("1"));

        editLock_ = std::make_unique<tavlo::settings::EditLockNotifier>(db_.get());
        wait(editLock_->loaded());
        router_ = std::make_unique<tavlo::Router>([] { return tavlo::RedirectInputs{false, false, false, true}; });
        tavlo::player::PlayerServices playerServices;
        playerServices.database = db_.get();
        provider_ = std::make_unique<PlayerControllerProvider>(playerServices, [] {
            tavlo::player::MpvEngine::Options options;
            options.audioOutput = false;
            return new tavlo::player::MpvEngine(options);
        });
        PlayerPageServices::Parts parts;
        parts.database = db_.get();
        parts.controllers = provider_.get();
        parts.editLock = editLock_.get();
        parts.uiSettings = &ui_;
        parts.router = router_.get();
        parts.wakeLock = &wakeLock_;
        parts.timers = &timers_;
        services_ = std::make_unique<PlayerPageServices>(parts);

        qml_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        QQmlComponent component(&qml_, QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Player/Page/PlayerPage.qml")));
        QVERIFY2(!component.isError(), qPrintable(component.errorString()));
        QObject* object =
            component.createWithInitialProperties({{QStringLiteral("services"), QVariant::fromValue(services_.get())},
                                                   {QStringLiteral("videoId"), first},
                                                   {QStringLiteral("playlistId"), playlist},
                                                   {QStringLiteral("editLock"), QVariant::fromValue(editLock_.get())}});
        page_.reset(qobject_cast<QQuickItem*>(object));
        QVERIFY2(page_, qPrintable(component.errorString()));
        window_.resize(1280, 800);
        page_->setParentItem(window_.contentItem());
        page_->setSize(QSizeF(1280, 800));
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
        pc_ = page_->property("pageController").value<PlayerPageController*>();
        QVERIFY(pc_);
    }

    void cleanupTestCase() {
        page_.reset();
        provider_.reset();
    }

    // Playing, without any activity: the full bar, the top bar and the
    // picture in the video area.
    void playsInTheVideoArea() {
        QTRY_VERIFY_WITH_TIMEOUT(pc_->player() && pc_->player()->state().isPlaying(), uiTimeoutMs);
        QCOMPARE(pc_->title(), QStringLiteral("テスト動画"));
        QQuickItem* area = item("videoArea");
        QVERIFY(area);
        const QRectF rect = area->mapRectToScene(QRectF(0, 0, area->width(), area->height()));
        QVERIFY(rect.width() > 400 && rect.height() > 300);
        double share = 0;
        QTRY_VERIFY2_WITH_TIMEOUT((share = nonBlackShare(window_.grabWindow(), rect, window_.devicePixelRatio())) > 0.5,
                                  qPrintable(QStringLiteral("lit share %1").arg(share)), uiTimeoutMs);
        QCOMPARE(pc_->controlsBar(), ControlsBar::full);
        QTRY_COMPARE_WITH_TIMEOUT(item("controlsRegion")->height(), item("fullControlsBar")->implicitHeight(), uiTimeoutMs);
        verifyBarShows("fullControlsBar");
        // The minimal bar is built the first time it is needed.
        QVERIFY(!item("minimalControlsBar"));
        // The full bar's practice row reads the page's ruby mode.
        QCOMPARE(item("fullControlsBar")->property("rubyMode").toInt(), pc_->controlsRubyMode());
        QVERIFY(item("rowTopBar")->isVisible());
        QVERIFY(item("sidePanelSlot")->isVisible());
    }

    // After the first activity and the stored delay of 1 s the bar turns
    // minimal and the chrome goes; a pointer move brings it all back.
    void autoHideAndPointerMove() {
        QQuickItem* area = item("videoArea");
        const QPoint centre = area->mapToScene(QPointF(area->width() / 2, area->height() / 2)).toPoint();
        QTest::mouseMove(&window_, centre);
        QTRY_COMPARE_WITH_TIMEOUT(pc_->controlsBar(), ControlsBar::minimal, uiTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(item("minimalControlsBar") && item("minimalControlsBar")->isVisible(), uiTimeoutMs);
        QVERIFY(!item("fullControlsBar")->isVisible());
        QVERIFY(!item("rowTopBar")->isVisible());
        QVERIFY(!item("sidePanelSlot")->isVisible());
        // The region animates down to the minimal bar's height.
        QQuickItem* region = item("controlsRegion");
        QTRY_COMPARE_WITH_TIMEOUT(region->height(), item("minimalControlsBar")->implicitHeight(), uiTimeoutMs);
        verifyBarShows("minimalControlsBar");
        QVERIFY(item("minimalControlsBar")->implicitHeight() < item("fullControlsBar")->implicitHeight());

        const QPoint moved = area->mapToScene(QPointF(area->width() / 2 + 40, area->height() / 2 - 30)).toPoint();
        QTest::mouseMove(&window_, moved);
        QTRY_COMPARE_WITH_TIMEOUT(pc_->controlsBar(), ControlsBar::full, uiTimeoutMs);
        QVERIFY(item("rowTopBar")->isVisible());
        QVERIFY(!item("minimalControlsBar")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(region->height(), item("fullControlsBar")->implicitHeight(), uiTimeoutMs);
        verifyBarShows("fullControlsBar");
    }
};

int main(int argc, char** argv) {
    // As in the program: the render API needs the OpenGL scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestPlayerPageWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_player_page_window.moc"
