#pragma once

// MpvVideoItem: shows the picture of a playback engine, fitted inside the
// item (contain) on black, or covering it (cropped at its edges), turned clockwise by quarterTurns and then mirrored
// left to right about its centre when mirrored is set. Mirror and rotation
// are applied to the picture here, not in mpv, so the engine's video size
// stays the video's own.
//
// With an MpvEngine made with videoOutput, the picture comes through mpv's
// OpenGL render API. mpv draws its frames on a thread of the item's own, in
// an OpenGL context that shares its textures with the scene's, as soon as
// each frame is due; the scene only takes the newest finished one, so a
// window frame never waits for mpv's drawing. That thread and the render
// context start the first time the item is drawn, and the engine loads
// files only once the context exists. With any other engine (a test's fake)
// the picture area is black but keeps its geometry.
//
// The item is a texture provider: an effect given it samples the picture's
// texture (the frames at the render size, the video fitted inside), placed
// by pictureRect and mirrored, drawing it in one pass instead of through
// an offscreen layer; the item itself is then hidden by opacity 0 (its
// frames go on being drawn into the texture).
//
// Needs the OpenGL scene graph: the program calls
// QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL) before it
// creates its first window. Under QT_QPA_PLATFORM=offscreen nothing is drawn.

#include "playback_engine.h"

#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QSize>

namespace tavlo::player {

class PictureItem;
class PictureTransform;

class MpvVideoItem : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::player::PlaybackEngine* engine READ engine WRITE setEngine NOTIFY engineChanged FINAL)
    Q_PROPERTY(bool mirrored READ mirrored WRITE setMirrored NOTIFY mirroredChanged FINAL)
    /// Clockwise quarter turns, 0 to 3 (other values are taken modulo 4).
    Q_PROPERTY(int quarterTurns READ quarterTurns WRITE setQuarterTurns NOTIFY quarterTurnsChanged FINAL)
    /// Scale the picture to cover the item, cropping at its edges, instead
    /// of fitting it inside.
    Q_PROPERTY(bool cover READ cover WRITE setCover NOTIFY coverChanged FINAL)
    /// The pixel size mpv renders at, scaled to the picture's size on screen;
    /// invalid (the default): the picture's own size on screen. Read when
    /// the picture is first drawn.
    Q_PROPERTY(QSize renderSize READ renderSize WRITE setRenderSize NOTIFY renderSizeChanged FINAL)
    /// Where the turned picture lies, in item coordinates.
    Q_PROPERTY(QRectF pictureRect READ pictureRect NOTIFY pictureRectChanged FINAL)

public:
    explicit MpvVideoItem(QQuickItem* parent = nullptr);
    ~MpvVideoItem() override;

    PlaybackEngine* engine() const { return engine_; }
    void setEngine(PlaybackEngine* engine);
    bool mirrored() const { return mirrored_; }
    void setMirrored(bool mirrored);
    int quarterTurns() const { return quarterTurns_; }
    void setQuarterTurns(int turns);
    QRectF pictureRect() const { return pictureRect_; }
    bool cover() const { return cover_; }
    void setCover(bool cover);
    QSize renderSize() const { return renderSize_; }
    void setRenderSize(QSize size);

    bool isTextureProvider() const override { return true; }
    /// Render thread only.
    QSGTextureProvider* textureProvider() const override;

signals:
    void engineChanged();
    void mirroredChanged();
    void quarterTurnsChanged();
    void pictureRectChanged();
    void coverChanged();
    void renderSizeChanged();

protected:
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;
    QSGNode* updatePaintNode(QSGNode* node, UpdatePaintNodeData* data) override;

private:
    void attachEngine();
    void showCores();
    void relayout();

    QPointer<PlaybackEngine> engine_;
    QList<QMetaObject::Connection> engineConnections_;
    bool mirrored_ = false;
    int quarterTurns_ = 0;
    QRectF pictureRect_;
    bool cover_ = false;
    QSize renderSize_;
    PictureItem* picture_ = nullptr;
    PictureTransform* transform_ = nullptr;
};

} // namespace tavlo::player
