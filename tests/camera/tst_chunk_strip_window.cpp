// The take strips drawn in a real window: a strip whose thumbnail is known
// shows it cut to cover its 30 px (the middle of a tall picture), with its
// left corners rounded off so the strip's own corner shows there, and its
// right corners square; a strip without a thumbnail shows its plain corner.

#include "core/widgets/ui_plugins.h"
#include "features/camera/chunk_strip_row.h"
#include "features/camera/chunk_thumbnails.h"

#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

Q_IMPORT_QML_PLUGIN(Tavlo_CameraPlugin)

using tavlo::camera::ChunkStripRow;
using tavlo::camera::ChunkThumbnailProvider;
using tavlo::camera::ChunkThumbnails;

namespace {

const QColor middle(40, 200, 70);  // what the strip shows of the picture
const QColor outside(230, 30, 30); // above and below what it shows

/// Near enough for a JPEG and a blend: every channel within `tolerance`.
bool near(QRgb seen, QColor want, int tolerance) {
    return std::abs(qRed(seen) - want.red()) <= tolerance && std::abs(qGreen(seen) - want.green()) <= tolerance &&
           std::abs(qBlue(seen) - want.blue()) <= tolerance;
}

QString text(QRgb c) {
    return QStringLiteral("rgb(%1, %2, %3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

/// A tall picture: red over its top and bottom thirds, green between. Cut
/// to cover 30 x 20 only the green middle shows; stretched, the red would.
bool writeTallThumbnail(const QString& path) {
    QImage image(120, 360, QImage::Format_RGB32);
    image.fill(outside);
    QPainter(&image).fillRect(0, 120, 120, 120, middle);
    return image.save(path, "JPEG", 95);
}

} // namespace

class TestChunkStripWindow : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QQmlEngine qml_;
    std::unique_ptr<ChunkThumbnails> thumbnails_;
    std::unique_ptr<ChunkThumbnailProvider> provider_;
    ChunkStripRow row_;
    std::unique_ptr<QQuickWindow> window_;

    /// Items by object name, delegates included, under `from` (else the window).
    QList<QQuickItem*> items(const QString& name, QQuickItem* from = nullptr) const {
        QList<QQuickItem*> found;
        QList<QQuickItem*> todo{from ? from : window_->contentItem()};
        while (!todo.isEmpty()) {
            QQuickItem* it = todo.takeFirst();
            if (it->objectName() == name) found << it;
            todo << it->childItems();
        }
        return found;
    }
    QQuickItem* item(const QString& name, QQuickItem* from = nullptr) const {
        const QList<QQuickItem*> found = items(name, from);
        return found.isEmpty() ? nullptr : found.first();
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        qml_.addImportPath(QStringLiteral("qrc:/qt/qml"));
        const QString withThumbnail = dir_.filePath(QStringLiteral("take-1.mp4"));
        const QString without = dir_.filePath(QStringLiteral("take-2.mp4"));
        QVERIFY(writeTallThumbnail(withThumbnail + QStringLiteral(".jpg")));
        // Neither take file exists: the first has its thumbnail already, the
        // second gets none (and no player is made for it).
        thumbnails_ = std::make_unique<ChunkThumbnails>(dir_.path());
        provider_ = std::make_unique<ChunkThumbnailProvider>(thumbnails_.get());

        // Two strips of 60 x 20 over a blue ground, at whole pixels.
        QQmlComponent component(&qml_);
        component.setData(R"(
            import QtQuick
            import Tavlo.Camera
            Window {
                id: w
                required property ChunkStripRow row
                required property ChunkThumbnailProvider thumbnails
                required property var takes
                width: 200; height: 60; color: "#1030c0"; visible: true
                Item {
                    x: 20; y: 20; width: 160; height: 20
                    Repeater {
                        model: w.takes
                        ChunkStrip { row: w.row; thumbnails: w.thumbnails }
                    }
                }
            }
        )",
                          QUrl(QStringLiteral("qrc:/test/Strips.qml")));
        const QVariantList takes{
            QVariantMap{{"left", 0.0}, {"width", 60.0}, {"filePath", withThumbnail}},
            QVariantMap{{"left", 90.0}, {"width", 60.0}, {"filePath", without}},
        };
        QObject* object = component.createWithInitialProperties(
            {{"row", QVariant::fromValue(&row_)}, {"thumbnails", QVariant::fromValue(provider_.get())}, {"takes", takes}});
        window_.reset(qobject_cast<QQuickWindow*>(object));
        QVERIFY2(window_, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(window_.get()));
        QTRY_VERIFY(item(QStringLiteral("chunkStrip1")));
    }

    void cleanupTestCase() {
        window_.reset();
        provider_.reset();
        thumbnails_.reset();
    }

    void onlyTheStripWithAThumbnailShowsIt() {
        const QList<QQuickItem*> shown = items(QStringLiteral("chunkThumbnail"));
        QCOMPARE(shown.size(), 2);
        int visible = 0;
        for (QQuickItem* thumbnail : shown) {
            if (!thumbnail->isVisible()) continue;
            ++visible;
            QCOMPARE(thumbnail->parentItem(), item(QStringLiteral("chunkStrip0")));
            QCOMPARE(thumbnail->width(), 30.0);
            QCOMPARE(thumbnail->height(), 20.0);
        }
        QCOMPARE(visible, 1);
        QVERIFY(!item(QStringLiteral("chunkIcon"), item(QStringLiteral("chunkStrip0")))->isVisible());
        QVERIFY(item(QStringLiteral("chunkIcon"), item(QStringLiteral("chunkStrip1")))->isVisible());
    }

    // Each point of the thumbnail (in its own pixels) shows the picture's
    // middle, or what the strip without a thumbnail shows at that point.
    void thumbnailCornersAndCrop_data() {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("picture");
        QTest::newRow("top left corner is rounded off") << QPoint(0, 0) << false;
        QTest::newRow("bottom left corner is rounded off") << QPoint(0, 19) << false;
        QTest::newRow("a few pixels inside") << QPoint(4, 4) << true;
        QTest::newRow("left edge between the corners") << QPoint(0, 10) << true;
        QTest::newRow("top right corner is square") << QPoint(29, 0) << true;
        QTest::newRow("bottom right corner is square") << QPoint(29, 19) << true;
        QTest::newRow("top edge, middle") << QPoint(15, 0) << true;
        QTest::newRow("bottom edge, middle") << QPoint(15, 19) << true;
    }
    void thumbnailCornersAndCrop() {
        QFETCH(QPoint, at);
        QFETCH(bool, picture);
        const qreal dpr = window_->devicePixelRatio();
        auto pixel = [&](const QImage& frame, const QString& strip) {
            const QPointF p = item(strip)->mapToScene(QPointF(at) + QPointF(0.5, 0.5));
            return frame.pixel(int(p.x() * dpr), int(p.y() * dpr));
        };
        // The thumbnail loads on its own time: wait for its middle to show.
        const QPointF centre = item(QStringLiteral("chunkStrip0"))->mapToScene(QPointF(15.5, 10.5)) * dpr;
        QImage frame;
        QTRY_VERIFY_WITH_TIMEOUT(near((frame = window_->grabWindow()).pixel(centre.toPoint()), middle, 40), 5000);
        const QRgb seen = pixel(frame, QStringLiteral("chunkStrip0"));
        const QRgb plain = pixel(frame, QStringLiteral("chunkStrip1"));
        if (picture) {
            QVERIFY2(near(seen, middle, 40), qPrintable(QStringLiteral("saw %1, want the picture's middle").arg(text(seen))));
        } else {
            QVERIFY2(near(seen, QColor(plain), 12),
                     qPrintable(QStringLiteral("saw %1, want the strip's own corner %2").arg(text(seen), text(plain))));
            QVERIFY2(!near(seen, middle, 80), qPrintable(QStringLiteral("saw the picture at a rounded corner: %1").arg(text(seen))));
        }
    }
};

QTEST_MAIN(TestChunkStripWindow)
#include "tst_chunk_strip_window.moc"
