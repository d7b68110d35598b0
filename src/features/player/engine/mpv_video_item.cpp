#include "mpv_video_item.h"

#include "mpv_core.h"
#include "mpv_engine.h"
#include "mpv_loop_engine.h"

#include <QMatrix4x4>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickFramebufferObject>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include <QSGRectangleNode>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace tavlo::player {

namespace {

// Lets mpv's render update callback (any thread) ask the item for a new
// frame, and tells the renderer that one is waiting; cleared by the item
// before it goes away.
class UpdateRelay {
public:
    explicit UpdateRelay(QQuickItem* item) : item_(item) {}
    void clear() {
        std::lock_guard lock(mutex_);
        item_ = nullptr;
    }
    static void callback(void* ctx) {
        auto* relay = static_cast<UpdateRelay*>(ctx);
        relay->waiting_.store(true, std::memory_order_release);
        std::lock_guard lock(relay->mutex_);
        if (QQuickItem* item = relay->item_)
            QMetaObject::invokeMethod(
                item, [item] { item->update(); }, Qt::QueuedConnection);
    }
    /// Whether mpv asked for a render since the last call.
    bool takeWaiting() { return waiting_.exchange(false, std::memory_order_acq_rel); }

private:
    std::mutex mutex_;
    QQuickItem* item_;
    std::atomic<bool> waiting_{false};
};

void* procAddress(void*, const char* name) {
    QOpenGLContext* context = QOpenGLContext::currentContext();
    return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
}

// mpv_opengl_init_params of client API 2, with the extra_exts field that
// API 1 still reads kept at null.
struct GlInitParams {
    void* (*get_proc_address)(void* ctx, const char* name);
    void* get_proc_address_ctx;
    const char* extra_exts;
};

} // namespace

// The picture itself: an FBO the renderer draws mpv's frames into. Lives on
// the GUI thread; its renderer on the render thread. Besides the player it
// shows it may hold a waiting one (MpvLoopEngine), whose render context is
// made and kept beside the shown one's, so that showing it is a matter of
// drawing it.
class MpvFramebufferItem : public QQuickFramebufferObject {
public:
    explicit MpvFramebufferItem(QQuickItem* parent)
        : QQuickFramebufferObject(parent), relay_(std::make_shared<UpdateRelay>(this)) {}
    ~MpvFramebufferItem() override { relay_->clear(); }

    Renderer* createRenderer() const override;

    void setRenderSize(QSize size) {
        renderSize_ = size;
        setTextureFollowsItemSize(!size.isValid());
    }
    QSize renderSize() const { return renderSize_; }

    void setCores(std::shared_ptr<MpvCore> shown, std::shared_ptr<MpvCore> waiting) {
        if (shown == core_ && waiting == waiting_) return;
        core_ = std::move(shown);
        waiting_ = std::move(waiting);
        update();
    }
    // Read by the renderer while the GUI thread is blocked (synchronize).
    std::shared_ptr<MpvCore> core() const { return core_; }
    std::shared_ptr<MpvCore> waiting() const { return waiting_; }
    std::shared_ptr<UpdateRelay> relay() const { return relay_; }

private:
    std::shared_ptr<MpvCore> core_;
    std::shared_ptr<MpvCore> waiting_;
    std::shared_ptr<UpdateRelay> relay_;
    QSize renderSize_;
};

namespace {

// One render context on one player. Render thread only. Holds the core while
// the context exists, so the mpv handle outlives the context.
class RenderContext {
public:
    RenderContext(std::shared_ptr<MpvCore> core, const std::shared_ptr<UpdateRelay>& relay) : core_(std::move(core)) {
        const MpvApi& api = core_->api();
        GlInitParams gl{&procAddress, nullptr, nullptr};
        const char* apiType = MPV_RENDER_API_TYPE_OPENGL;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(apiType)},
                                     {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        const int rc = api.mpv_render_context_create(&context_, core_->handle(), params);
        if (rc < 0) {
            context_ = nullptr;
            qWarning().noquote() << "[Mpv] no video surface:" << api.errorText(rc);
            return;
        }
        relay_ = relay; // the callback's context lives as long as the render context
        api.mpv_render_context_set_update_callback(context_, &UpdateRelay::callback, relay_.get());
        core_->notifyRenderContext(true);
    }
    ~RenderContext() {
        if (!context_) return;
        const MpvApi& api = core_->api();
        api.mpv_render_context_set_update_callback(context_, nullptr, nullptr);
        api.mpv_render_context_free(context_);
        core_->notifyRenderContext(false);
        // The last owner destroys the mpv handle, after its context is gone.
    }
    RenderContext(const RenderContext&) = delete;
    RenderContext& operator=(const RenderContext&) = delete;

    bool isValid() const { return context_ != nullptr; }
    const std::shared_ptr<MpvCore>& core() const { return core_; }

    /// Draws the player's current frame into fbo.
    void render(QOpenGLFramebufferObject& fbo) {
        const MpvApi& api = core_->api();
        api.mpv_render_context_update(context_);
        draw(fbo);
    }
    /// Takes a new frame of a player that is not shown, so that it goes on
    /// (a player's video output waits for its frames to be drawn).
    void drainInto(QOpenGLFramebufferObject& fbo) {
        const MpvApi& api = core_->api();
        if (api.mpv_render_context_update(context_) & MPV_RENDER_UPDATE_FRAME) draw(fbo);
    }

private:
    void draw(QOpenGLFramebufferObject& fbo) {
        mpv_opengl_fbo target{int(fbo.handle()), fbo.width(), fbo.height(), 0};
        int flipY = 0;
        // Draw the current frame now: the scene's own swap paces the frames,
        // and waiting for the frame's display time here would hold up the
        // thread that also draws the controls.
        int blockForTargetTime = 0;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &target},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                     {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &blockForTargetTime},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        core_->api().mpv_render_context_render(context_, params);
    }

    std::shared_ptr<MpvCore> core_;
    std::shared_ptr<UpdateRelay> relay_;
    mpv_render_context* context_ = nullptr;
};

// Render thread only: the render contexts of the shown and the waiting
// player.
//
// A frame that mpv has ready when the window has just swapped is drawn into
// the FBO at once, between two frames of the window: a software rasteriser
// then works on it while the scene waits for its next frame, instead of
// inside that frame, where the scene's own draw would wait for it. The next
// frame shows the FBO as it is.
class MpvRenderer : public QQuickFramebufferObject::Renderer {
public:
    explicit MpvRenderer(QSize renderSize) : renderSize_(renderSize) {}
    ~MpvRenderer() override { QObject::disconnect(swapped_); }

    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override {
        return new QOpenGLFramebufferObject(renderSize_.isValid() ? renderSize_ : size);
    }

    void synchronize(QQuickFramebufferObject* item) override {
        auto* picture = static_cast<MpvFramebufferItem*>(item);
        relay_ = picture->relay();
        if (!swapped_ && item->window()) {
            window_ = item->window();
            swapped_ = QObject::connect(
                window_, &QQuickWindow::frameSwapped, window_, [this] { renderBetweenFrames(); }, Qt::DirectConnection);
        }
        std::shared_ptr<MpvCore> shown = picture->core();
        std::shared_ptr<MpvCore> waiting = picture->waiting();
        if (shown != shown_ || waiting != waiting_) {
            // A context whose player is neither shown nor waiting goes; the
            // other stays, whichever role its player has now.
            std::erase_if(contexts_,
                          [&](const std::unique_ptr<RenderContext>& c) { return c->core() != shown && c->core() != waiting; });
            std::erase_if(failed_, [&](const std::shared_ptr<MpvCore>& c) { return c != shown && c != waiting; });
            shown_ = std::move(shown);
            waiting_ = std::move(waiting);
        }
        // As early as the render path allows: the scene's OpenGL context is
        // current here, in the first frame's synchronisation, so the engine
        // opens its file while that frame is still being drawn.
        createMissing();
    }

    void render() override {
        createMissing();
        QOpenGLFramebufferObject* fbo = framebufferObject();
        RenderContext* shown = contextOf(shown_);
        // A frame drawn after the last swap into this very FBO is shown as it
        // is, unless mpv has asked for another one since.
        const bool asked = relay_ && relay_->takeWaiting();
        const bool drawnAhead = fbo == drawnAhead_ && fbo;
        drawnAhead_ = nullptr;
        if (shown) {
            if (asked || !drawnAhead) shown->render(*fbo);
        } else {
            QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
        }
        if (RenderContext* waiting = contextOf(waiting_)) {
            // A small target: the frame only has to be taken; the player
            // draws it again at full size once it is shown.
            if (!scratch_) scratch_ = std::make_unique<QOpenGLFramebufferObject>(QSize(16, 16));
            waiting->drainInto(*scratch_);
        }
        QQuickOpenGLUtils::resetOpenGLState();
    }

private:
    // Right after the window's swap, on the thread that renders the scene
    // with its OpenGL context still current.
    void renderBetweenFrames() {
        QOpenGLFramebufferObject* fbo = framebufferObject();
        RenderContext* shown = contextOf(shown_);
        if (!fbo || !shown || !relay_ || !window_) return;
        QOpenGLContext* context = QOpenGLContext::currentContext();
        if (!context ||
            context != window_->rendererInterface()->getResource(window_, QSGRendererInterface::OpenGLContextResource))
            return;
        if (!relay_->takeWaiting()) return;
        shown->render(*fbo);
        // Hands the drawing to the rasteriser now rather than at the next
        // frame's first use of the FBO.
        context->functions()->glFlush();
        QQuickOpenGLUtils::resetOpenGLState();
        drawnAhead_ = fbo;
    }

    RenderContext* contextOf(const std::shared_ptr<MpvCore>& core) const {
        if (!core) return nullptr;
        for (const auto& c : contexts_)
            if (c->core() == core) return c->isValid() ? c.get() : nullptr;
        return nullptr;
    }
    void createMissing() {
        for (const std::shared_ptr<MpvCore>& core : {shown_, waiting_}) {
            if (!core || !core->videoOutput() || std::find(failed_.begin(), failed_.end(), core) != failed_.end()) continue;
            const bool made = std::any_of(contexts_.begin(), contexts_.end(), [&](const auto& c) { return c->core() == core; });
            if (made) continue;
            auto context = std::make_unique<RenderContext>(core, relay_);
            if (context->isValid())
                contexts_.push_back(std::move(context));
            else
                failed_.push_back(core);
        }
    }

    std::shared_ptr<MpvCore> shown_;   // the core the item shows
    std::shared_ptr<MpvCore> waiting_; // a core waiting to be shown
    std::vector<std::unique_ptr<RenderContext>> contexts_;
    std::vector<std::shared_ptr<MpvCore>> failed_;
    std::shared_ptr<UpdateRelay> relay_;
    std::unique_ptr<QOpenGLFramebufferObject> scratch_;
    QSize renderSize_;
    QPointer<QQuickWindow> window_;
    QMetaObject::Connection swapped_;
    // The FBO that holds a frame drawn after the last swap (none if not).
    QOpenGLFramebufferObject* drawnAhead_ = nullptr;
};

} // namespace

QQuickFramebufferObject::Renderer* MpvFramebufferItem::createRenderer() const {
    return new MpvRenderer(renderSize_);
}

// Places the picture (unturned, at its own size at 0,0) into the video item.
class PictureTransform : public QQuickTransform {
public:
    explicit PictureTransform(QObject* parent) : QQuickTransform(parent) {}
    void setMatrix(const QMatrix4x4& matrix) {
        if (matrix == matrix_) return;
        matrix_ = matrix;
        update();
    }
    void applyTo(QMatrix4x4* matrix) const override { *matrix *= matrix_; }

private:
    QMatrix4x4 matrix_;
};

MpvVideoItem::MpvVideoItem(QQuickItem* parent) : QQuickItem(parent) {
    setFlag(ItemHasContents, true);
    picture_ = new MpvFramebufferItem(this);
    transform_ = new PictureTransform(picture_);
    transform_->appendToItem(picture_);
    relayout();
}

MpvVideoItem::~MpvVideoItem() {
    for (const auto& c : std::as_const(engineConnections_))
        disconnect(c);
}

void MpvVideoItem::setEngine(PlaybackEngine* engine) {
    if (engine_ == engine) return;
    for (const auto& c : std::as_const(engineConnections_))
        disconnect(c);
    engineConnections_.clear();
    engine_ = engine;
    attachEngine();
    relayout();
    emit engineChanged();
}

void MpvVideoItem::attachEngine() {
    showCores();
    if (!engine_) return;
    if (auto* looping = qobject_cast<MpvLoopEngine*>(engine_.data()))
        engineConnections_ << connect(looping, &MpvLoopEngine::coresChanged, this, &MpvVideoItem::showCores);
    engineConnections_ << connect(engine_, &PlaybackEngine::videoSizeChanged, this, &MpvVideoItem::relayout);
    engineConnections_ << connect(engine_, &QObject::destroyed, this, [this] {
        picture_->setCores(nullptr, nullptr);
        engineConnections_.clear();
        relayout();
        emit engineChanged();
    });
}

void MpvVideoItem::showCores() {
    if (auto* mpv = qobject_cast<MpvEngine*>(engine_.data())) {
        picture_->setCores(mpv->core(), nullptr);
    } else if (auto* looping = qobject_cast<MpvLoopEngine*>(engine_.data())) {
        picture_->setCores(looping->core(), looping->standbyCore());
    } else {
        picture_->setCores(nullptr, nullptr);
    }
}

void MpvVideoItem::setMirrored(bool mirrored) {
    if (mirrored_ == mirrored) return;
    mirrored_ = mirrored;
    relayout();
    emit mirroredChanged();
}

void MpvVideoItem::setCover(bool cover) {
    if (cover_ == cover) return;
    cover_ = cover;
    setClip(cover);
    relayout();
    emit coverChanged();
}

void MpvVideoItem::setRenderSize(QSize size) {
    if (renderSize_ == size) return;
    renderSize_ = size;
    picture_->setRenderSize(size);
    emit renderSizeChanged();
}

void MpvVideoItem::setQuarterTurns(int turns) {
    turns = ((turns % 4) + 4) % 4;
    if (quarterTurns_ == turns) return;
    quarterTurns_ = turns;
    relayout();
    emit quarterTurnsChanged();
}

void MpvVideoItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size()) {
        relayout();
        update();
    }
}

void MpvVideoItem::relayout() {
    const double w = width();
    const double h = height();
    const bool sideways = quarterTurns_ % 2 == 1;
    QRectF rect;
    double pictureW = 0;
    double pictureH = 0;
    if (w > 0 && h > 0) {
        const int vw = engine_ ? engine_->videoWidth() : 0;
        const int vh = engine_ ? engine_->videoHeight() : 0;
        // Without a known size the picture fills the item.
        const double turnedAspect = vw > 0 && vh > 0 ? (sideways ? double(vh) / vw : double(vw) / vh) : w / h;
        double boxW = w;
        double boxH = w / turnedAspect;
        if (cover_ ? boxH < h : boxH > h) {
            boxH = h;
            boxW = h * turnedAspect;
        }
        rect = QRectF((w - boxW) / 2, (h - boxH) / 2, boxW, boxH);
        pictureW = sideways ? boxH : boxW;
        pictureH = sideways ? boxW : boxH;
    }
    picture_->setSize(QSizeF(pictureW, pictureH));
    QMatrix4x4 m;
    m.translate(float(w / 2), float(h / 2));
    if (mirrored_) m.scale(-1, 1);
    m.rotate(float(90 * quarterTurns_), 0, 0, 1);
    m.translate(float(-pictureW / 2), float(-pictureH / 2));
    transform_->setMatrix(m);
    if (rect != pictureRect_) {
        pictureRect_ = rect;
        emit pictureRectChanged();
    }
}

QSGNode* MpvVideoItem::updatePaintNode(QSGNode* node, UpdatePaintNodeData*) {
    auto* background = static_cast<QSGRectangleNode*>(node);
    if (!background) {
        background = window()->createRectangleNode();
        background->setColor(Qt::black);
    }
    background->setRect(boundingRect());
    return background;
}

} // namespace tavlo::player
