// The video item in a real window (Xvfb, Mesa's software OpenGL): it shows
// mpv's frames through the render API, and mirror and rotation turn the
// picture while the engine's video size stays the video's own.
//
// The fixture's picture has four coloured quadrants (160 x 120):
// red top left, green top right, blue bottom left, white bottom right.

#include "features/player/engine/mpv_engine.h"
#include "features/player/engine/mpv_video_item.h"

#include <QColor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>

#include <cmath>
#include <memory>

Q_IMPORT_QML_PLUGIN(Tavlo_Player_EnginePlugin)

using tavlo::player::MpvEngine;
using tavlo::player::MpvVideoItem;
using tavlo::player::PlaybackEngine;

namespace {

const QString videoFile = QStringLiteral(TAVLO_TEST_MEDIA_DIR "/quadrants.mp4");
constexpr int timeoutMs = 15000;

enum class Colour { Black, Red, Green, Blue, White, Other };

Colour classify(QRgb c) {
    const int r = qRed(c), g = qGreen(c), b = qBlue(c);
    auto high = [](int v) { return v > 170; };
    auto low = [](int v) { return v < 85; };
    if (low(r) && low(g) && low(b)) return Colour::Black;
    if (high(r) && high(g) && high(b)) return Colour::White;
    if (high(r) && low(g) && low(b)) return Colour::Red;
    if (low(r) && high(g) && low(b)) return Colour::Green;
    if (low(r) && low(g) && high(b)) return Colour::Blue;
    return Colour::Other;
}

const char* name(Colour c) {
    switch (c) {
    case Colour::Black:
        return "black";
    case Colour::Red:
        return "red";
    case Colour::Green:
        return "green";
    case Colour::Blue:
        return "blue";
    case Colour::White:
        return "white";
    case Colour::Other:
        return "other";
    }
    return "?";
}

// Colours at the centres of the four quadrants of rect: TL, TR, BL, BR.
QList<Colour> quadrants(const QImage& image, const QRectF& rect, qreal dpr) {
    QList<Colour> out;
    for (double fy : {0.25, 0.75}) {
        for (double fx : {0.25, 0.75}) {
            const QPointF p(rect.x() + rect.width() * fx, rect.y() + rect.height() * fy);
            out << classify(image.pixel(int(p.x() * dpr), int(p.y() * dpr)));
        }
    }
    return out;
}

QString describe(const QList<Colour>& cs) {
    QStringList names;
    for (Colour c : cs)
        names << QString::fromLatin1(name(c));
    return names.join(QLatin1Char(' '));
}

// Messages mpv logs about its video output.
QStringList mpvWarnings;
QtMessageHandler previousHandler = nullptr;
void collect(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.startsWith(QLatin1String("[Mpv]"))) mpvWarnings << message;
    previousHandler(type, context, message);
}

} // namespace

Q_DECLARE_METATYPE(QList<Colour>)

class TstMpvVideoItem : public QObject {
    Q_OBJECT

    QQmlEngine qml_;
    std::unique_ptr<QQuickWindow> window_;
    MpvVideoItem* item_ = nullptr;
    std::unique_ptr<MpvEngine> engine_;

    bool showWindow() {
        QQmlComponent component(&qml_);
        component.setData(R"(
            import QtQuick
            import Tavlo.Player.Engine
            Window {
                width: 480; height: 300; color: "gray"; visible: true
                MpvVideoItem { objectName: "video"; anchors.fill: parent }
            }
        )",
                          QUrl(QStringLiteral("qrc:/test/Window.qml")));
        window_.reset(qobject_cast<QQuickWindow*>(component.create()));
        if (!window_) {
            qWarning() << component.errors();
            return false;
        }
        item_ = window_->findChild<MpvVideoItem*>(QStringLiteral("video"));
        return item_ && QTest::qWaitForWindowExposed(window_.get());
    }

private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(MpvEngine::loadLibrary(&error), qPrintable(error));
        QCOMPARE(QQuickWindow::graphicsApi(), QSGRendererInterface::OpenGL);
        qml_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        previousHandler = qInstallMessageHandler(collect);

        MpvEngine::Options options;
        options.audioOutput = false; // the picture through the render API
        engine_ = std::make_unique<MpvEngine>(options);
        QVERIFY(engine_->isValid());
        // Opened before any video surface exists: the engine waits for it.
        QSignalSpy loaded(engine_.get(), &PlaybackEngine::fileLoaded);
        engine_->open(videoFile, 1000, false);
        QTest::qWait(300);
        QCOMPARE(loaded.count(), 0);

        QVERIFY(showWindow());
        item_->setProperty("engine", QVariant::fromValue(static_cast<PlaybackEngine*>(engine_.get())));
        QCOMPARE(item_->engine(), engine_.get());
        QVERIFY(loaded.wait(timeoutMs) || !loaded.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(engine_->videoWidth(), 160, timeoutMs);
        QCOMPARE(engine_->videoHeight(), 120);
    }

    void cleanupTestCase() {
        window_.reset();
        engine_.reset();
        qInstallMessageHandler(previousHandler);
    }

    void showsTheFrameTurnedAndMirrored_data() {
        QTest::addColumn<bool>("mirrored");
        QTest::addColumn<int>("turns");
        QTest::addColumn<QRectF>("rect");
        QTest::addColumn<QList<Colour>>("colours"); // TL TR BL BR on screen
        using C = Colour;
        // 4:3 fitted in 480 x 300: 400 x 300, centred; turned: 225 x 300.
        const QRectF wide(40, 0, 400, 300);
        const QRectF tall(127.5, 0, 225, 300);
        QTest::newRow("as it is") << false << 0 << wide << QList<C>{C::Red, C::Green, C::Blue, C::White};
        QTest::newRow("mirrored") << true << 0 << wide << QList<C>{C::Green, C::Red, C::White, C::Blue};
        QTest::newRow("quarter turn") << false << 1 << tall << QList<C>{C::Blue, C::Red, C::White, C::Green};
        QTest::newRow("half turn") << false << 2 << wide << QList<C>{C::White, C::Blue, C::Green, C::Red};
        QTest::newRow("three quarters") << false << 3 << tall << QList<C>{C::Green, C::White, C::Red, C::Blue};
        QTest::newRow("quarter turn, mirrored") << true << 1 << tall << QList<C>{C::Red, C::Blue, C::Green, C::White};
        QTest::newRow("turn 5 is turn 1") << false << 5 << tall << QList<C>{C::Blue, C::Red, C::White, C::Green};
    }
    void showsTheFrameTurnedAndMirrored() {
        QFETCH(bool, mirrored);
        QFETCH(int, turns);
        QFETCH(QRectF, rect);
        QFETCH(QList<Colour>, colours);
        item_->setProperty("mirrored", mirrored);
        item_->setProperty("quarterTurns", turns);
        QCOMPARE(item_->quarterTurns(), turns % 4);
        QCOMPARE(item_->pictureRect(), rect);
        // The engine reports the video's own size, whatever the item does.
        QCOMPARE(engine_->videoWidth(), 160);
        QCOMPARE(engine_->videoHeight(), 120);

        const qreal dpr = window_->devicePixelRatio();
        QList<Colour> seen;
        QImage image;
        // The first frame may still be on its way.
        QTRY_VERIFY2_WITH_TIMEOUT((image = window_->grabWindow(), seen = quadrants(image, rect, dpr), seen == colours),
                                  qPrintable(QStringLiteral("saw %1, want %2").arg(describe(seen), describe(colours))),
                                  timeoutMs);
        // Outside the picture: the item's black.
        const QRectF all(0, 0, 480, 300);
        const QPointF outside = rect.left() > 1 ? QPointF(rect.left() / 2, 150) : QPointF(240, rect.top() / 2);
        if (rect != all)
            QCOMPARE(name(classify(image.pixel(int(outside.x() * dpr), int(outside.y() * dpr)))), name(Colour::Black));
    }

    // The picture covers what lies beneath it at full opacity and blends
    // with it while faded (the item's black, then the window's grey).
    void fadedPictureBlends() {
        item_->setProperty("mirrored", false);
        item_->setProperty("quarterTurns", 0);
        const qreal dpr = window_->devicePixelRatio();
        const QPointF topLeft(40 + 400 * 0.25, 300 * 0.25);
        auto at = [&] { return window_->grabWindow().pixel(int(topLeft.x() * dpr), int(topLeft.y() * dpr)); };
        QTRY_COMPARE_WITH_TIMEOUT(name(classify(at())), name(Colour::Red), timeoutMs);

        item_->setOpacity(0.5);
        // Grey 128 under black at one half gives 64; red at one half over it
        // gives 160, 32, 32.
        QRgb faded = 0;
        QTRY_VERIFY2_WITH_TIMEOUT((faded = at(), std::abs(qRed(faded) - 160) < 24 && std::abs(qGreen(faded) - 32) < 20 &&
                                                     std::abs(qBlue(faded) - 32) < 20),
                                  qPrintable(QStringLiteral("saw %1").arg(QColor(faded).name())), timeoutMs);

        item_->setOpacity(1.0);
        QTRY_COMPARE_WITH_TIMEOUT(name(classify(at())), name(Colour::Red), timeoutMs);
        const QRgb full = at();
        QVERIFY2(qRed(full) > 230 && qGreen(full) < 30, qPrintable(QColor(full).name()));
    }

    void anEffectDrawsThePictureOfAHiddenItem() {
        // The item hidden by opacity 0 and an effect drawing its texture
        // stretched over the window: the frames keep coming into the texture,
        // upright and smooth (no colour but the quadrants' own at their centres).
        QQmlComponent component(&qml_);
        component.setData(R"(
            import QtQuick
            import Tavlo.Player.Engine
            Window {
                width: 480; height: 300; color: "gray"; visible: true
                MpvVideoItem { id: video; objectName: "video"; anchors.fill: parent; opacity: 0 }
                ShaderEffect { anchors.fill: parent; property var source: video }
            }
        )",
                          QUrl(QStringLiteral("qrc:/test/EffectWindow.qml")));
        std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow*>(component.create()));
        QVERIFY2(window, qPrintable(component.errorString()));
        auto* item = window->findChild<MpvVideoItem*>(QStringLiteral("video"));
        QVERIFY(item);
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        MpvEngine::Options options;
        options.audioOutput = false;
        MpvEngine engine(options);
        QVERIFY(engine.isValid());
        item->setEngine(&engine);
        engine.open(videoFile, 1000, false);

        const QList<Colour> colours{Colour::Red, Colour::Green, Colour::Blue, Colour::White};
        QList<Colour> seen;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (seen = quadrants(window->grabWindow(), QRectF(0, 0, 480, 300), window->devicePixelRatio()), seen == colours),
            qPrintable(QStringLiteral("saw %1, want %2").arg(describe(seen), describe(colours))), timeoutMs);
        item->setEngine(nullptr);
    }

    void noVideoOutputFailure() {
        for (const QString& w : std::as_const(mpvWarnings)) {
            QVERIFY2(!w.contains(QLatin1String("No render context")), qPrintable(w));
            QVERIFY2(!w.contains(QLatin1String("no video surface")), qPrintable(w));
        }
    }

    // Playing on, then the engine goes while the item still shows it: the
    // renderer frees its context before the player goes away.
    void engineDestroyedWhileShown() {
        item_->setProperty("mirrored", false);
        item_->setProperty("quarterTurns", 0);
        engine_->play();
        QTRY_VERIFY_WITH_TIMEOUT(engine_->isPlaying(), timeoutMs);
        QTest::qWait(300);
        QSignalSpy engineChanged(item_, &MpvVideoItem::engineChanged);
        engine_.reset();
        QCOMPARE(engineChanged.count(), 1);
        QVERIFY(item_->engine() == nullptr);
        QTest::qWait(300);
        const QImage image = window_->grabWindow();
        QVERIFY(!image.isNull());

        // A new engine on the same item shows its picture again.
        MpvEngine::Options options;
        options.audioOutput = false;
        engine_ = std::make_unique<MpvEngine>(options);
        item_->setEngine(engine_.get());
        QVERIFY(openAndRender());
    }

    // With the application's shared context the file opens as soon as the
    // item has its engine, before its window is shown, and the window's
    // first frames show its picture.
    void opensItsFileBeforeTheWindowIsShown() {
        QQuickWindow window;
        window.resize(320, 240);
        window.setColor(Qt::gray);
        auto* video = new MpvVideoItem(window.contentItem());
        video->setSize(QSizeF(320, 240));
        MpvEngine::Options options;
        options.audioOutput = false;
        MpvEngine engine(options);
        QSignalSpy loaded(&engine, &PlaybackEngine::fileLoaded);
        engine.open(videoFile, 0, false);
        video->setEngine(&engine);
        QVERIFY(loaded.wait(timeoutMs) || !loaded.isEmpty());
        QVERIFY(!window.isExposed());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QList<Colour> want{Colour::Red, Colour::Green, Colour::Blue, Colour::White};
        QVERIFY(QTest::qWaitFor(
            [&] { return quadrants(window.grabWindow(), video->pictureRect(), window.devicePixelRatio()) == want; },
            timeoutMs));
        delete video; // its frames' contexts go before the engine's handle
    }

    // The window goes while playing: the engine plays on without a picture.
    void windowDestroyedWhilePlaying() {
        engine_->play();
        QTRY_VERIFY_WITH_TIMEOUT(engine_->isPlaying(), timeoutMs);
        window_.reset();
        item_ = nullptr;
        const qint64 from = engine_->position();
        QTRY_VERIFY_WITH_TIMEOUT(engine_->position() > from || engine_->isCompleted(), timeoutMs);
        engine_.reset();
    }

private:
    bool openAndRender() {
        QSignalSpy loaded(engine_.get(), &PlaybackEngine::fileLoaded);
        engine_->open(videoFile, 0, false);
        if (!loaded.wait(timeoutMs) && loaded.isEmpty()) return false;
        const QList<Colour> want{Colour::Red, Colour::Green, Colour::Blue, Colour::White};
        return QTest::qWaitFor(
            [&] { return quadrants(window_->grabWindow(), item_->pictureRect(), window_->devicePixelRatio()) == want; },
            timeoutMs);
    }
};

int main(int argc, char** argv) {
    // As in the program: the render API needs the OpenGL scene graph, chosen
    // before the first window; and every context shares with the
    // application's one (Qt WebEngine asks for it).
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QGuiApplication app(argc, argv);
    TstMpvVideoItem test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mpv_video_item.moc"
