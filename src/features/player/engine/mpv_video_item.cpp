#include "mpv_video_item.h"

#include "frame_slots.h"
#include "mpv_core.h"
#include "mpv_engine.h"
#include "mpv_loop_engine.h"

#include <QCoreApplication>
#include <QImage>
#include <QMatrix4x4>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QOpenGLFramebufferObject>
#include <QQuickWindow>
#include <QSGRectangleNode>
#include <QSGSimpleTextureNode>
#include <QSGTextureProvider>
#include <QThread>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace tavlo::player {

namespace {

qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Lets the frame thread ask the item for a new scene frame and tell it when
// each frame of the shown player was ready; cleared by the item before it
// goes away.
class UpdateRelay {
public:
    /// On the GUI thread: a frame of the shown player (or of the waiting
    /// one) was ready ageMs ago.
    using ReadySink = std::function<void(double ageMs, bool shown)>;
    UpdateRelay(QQuickItem* item, ReadySink ready) : item_(item), ready_(std::move(ready)) {}
    void clear() {
        std::lock_guard lock(mutex_);
        item_ = nullptr;
    }
    /// A new frame, finished at readyNs (steadyNs()), of the shown player or
    /// of the one waiting.
    void post(qint64 readyNs, bool shown) {
        std::lock_guard lock(mutex_);
        if (QQuickItem* item = item_)
            QMetaObject::invokeMethod(
                item,
                [item, readyNs, shown, ready = ready_] {
                    if (shown) item->update();
                    if (ready) ready(double(steadyNs() - readyNs) / 1e6, shown);
                },
                Qt::QueuedConnection);
    }

private:
    std::mutex mutex_;
    QQuickItem* item_;
    ReadySink ready_;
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

/// A finished frame of the shown player, as the scene takes it.
struct ShownFrame {
    GLuint texture = 0;
    QSize size;
};

} // namespace

// Draws the players' frames on a thread of its own, in an OpenGL context of
// its own that shares its textures with the scene's. Each player (the shown
// one and one waiting to be shown, see MpvLoopEngine) has four frame
// buffers: the one the scene shows, the newest finished one, the one it drew
// last while waiting (shown first once it is shown) and one to draw into.
// A frame is drawn as soon as mpv has it, so mpv's drawing never takes
// place inside a frame of the window; the scene only picks up the newest
// finished frame of the shown player when it synchronises. The waiting
// player's newest frame (its frame at A) is kept at full size, so that the
// switch to it shows that very frame in the next window frame.
//
// Threads: made and destroyed on the GUI thread (an offscreen surface is
// made and destroyed there); setPlayers() on the GUI thread; start(), setSize() and
// takeShown() on the render thread while the scene synchronises; the rest
// on its own thread. stop() from any
// thread: it frees every render context (before the player handle it holds
// can go) and joins.
class FrameThread {
public:
    explicit FrameThread(std::shared_ptr<UpdateRelay> relay) : relay_(std::move(relay)) {
        surface_ = new QOffscreenSurface;
        surface_->create();
    }
    ~FrameThread() {
        stop();
        delete surface_;
    }
    FrameThread(const FrameThread&) = delete;
    FrameThread& operator=(const FrameThread&) = delete;

    bool running() const { return thread_ != nullptr; }
    /// Whether the thread's textures are the scene context's.
    bool sharesWith(QOpenGLContext* scene) const { return context_ && scene && QOpenGLContext::areSharing(context_, scene); }

    /// Render thread, with the scene's context current; or GUI thread with
    /// the application's shared context, which the scene's context shares
    /// with (so the players open their files before the window's first frame).
    void start(QOpenGLContext* shareWith) {
        if (running() || !shareWith) return;
        auto* context = new QOpenGLContext;
        context->setShareContext(shareWith);
        context->setFormat(shareWith->format());
        if (!context->create()) {
            qWarning().noquote() << "[Mpv] no video surface: no OpenGL context for the frames";
            delete context;
            return;
        }
        context_ = context;
        {
            std::lock_guard lock(mutex_);
            stopping_ = false;
            changed_ = true; // the players wanted so far get their contexts
        }
        thread_ = QThread::create([this] { run(); });
        thread_->setObjectName(QStringLiteral("mpv frames"));
        context->moveToThread(thread_);
        thread_->start();
    }

    void stop() {
        if (!thread_) return;
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        thread_->wait();
        delete thread_;
        thread_ = nullptr;
        delete context_; // done with on its thread; no longer current anywhere
        context_ = nullptr;
        std::lock_guard lock(mutex_);
        shared_.clear();
    }

    /// GUI thread (or render thread while the GUI thread waits): the
    /// players to draw. Told at once, not at the next synchronisation, so
    /// that a frame a newly shown player draws after this is not taken for
    /// one it drew while waiting.
    void setPlayers(std::shared_ptr<MpvCore> shown, std::shared_ptr<MpvCore> waiting) {
        {
            std::lock_guard lock(mutex_);
            if (shown == wantedShown_ && waiting == wantedWaiting_) return;
            wantedShown_ = std::move(shown);
            wantedWaiting_ = std::move(waiting);
            changed_ = true;
        }
        wake_.notify_all();
    }

    /// Render thread: the frame size (pixels).
    void setSize(QSize size) {
        {
            std::lock_guard lock(mutex_);
            if (size == wantedSize_) return;
            wantedSize_ = size;
            changed_ = true;
        }
        wake_.notify_all();
    }

    /// Render thread, with the scene's context current: the shown player's
    /// newest finished frame, from now on the one the scene shows; the frame
    /// it showed before goes back to the thread once the scene's commands so
    /// far are done with it.
    ShownFrame takeShown() {
        std::lock_guard lock(mutex_);
        Shared* shown = sharedOf(wantedShown_.get());
        if (!shown) return {};
        const FrameSlots::Take taken = shown->frameSlots.take();
        if (taken.released >= 0) fenceForScene(shown->buffers[size_t(taken.released)]);
        // Any other player's frame the scene still holds goes back too.
        for (Shared& other : shared_) {
            if (&other == shown) continue;
            if (const int released = other.frameSlots.release(); released >= 0) fenceForScene(other.buffers[size_t(released)]);
        }
        if (taken.show < 0) return {};
        const SharedBuffer& b = shown->buffers[size_t(taken.show)];
        return {b.texture, b.size};
    }

private:
    static constexpr int bufferCount = FrameSlots::count;

    // What the render thread and this thread both see of a buffer (guarded
    // by mutex_).
    struct SharedBuffer {
        GLuint texture = 0;
        QSize size;
        GLsync released = nullptr; // the scene's last use of it
    };
    struct Shared {
        MpvCore* core = nullptr;
        std::array<SharedBuffer, bufferCount> buffers;
        // The newest frame, the scene's, and the one drawn last while the
        // player waited to be shown (its frame at A): the first one the scene
        // shows once it is shown, even if the player has drawn newer ones since.
        FrameSlots frameSlots;
    };

    // One player on this thread: its render context and its buffers.
    struct Player {
        std::shared_ptr<MpvCore> core;
        mpv_render_context* context = nullptr;
        std::array<std::unique_ptr<QOpenGLFramebufferObject>, bufferCount> fbos;
        std::atomic<bool> asked{false}; // mpv asked for a render
        bool drawnOnce = false;
        QSize drawnSize;
        FrameThread* owner = nullptr;
    };

    static void onUpdate(void* ctx) {
        auto* player = static_cast<Player*>(ctx);
        player->asked.store(true, std::memory_order_release);
        {
            std::lock_guard lock(player->owner->mutex_);
            player->owner->changed_ = true;
        }
        player->owner->wake_.notify_all();
    }

    // With mutex_ held.
    Shared* sharedOf(const MpvCore* core) {
        if (!core) return nullptr;
        for (Shared& s : shared_)
            if (s.core == core) return &s;
        return nullptr;
    }

    static void fenceForScene(SharedBuffer& b) {
        QOpenGLContext* scene = QOpenGLContext::currentContext();
        if (!scene) return;
        QOpenGLExtraFunctions* gl = scene->extraFunctions();
        if (b.released) gl->glDeleteSync(b.released);
        b.released = gl->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        gl->glFlush();
    }

    void run() {
        if (!context_->makeCurrent(surface_)) {
            qWarning().noquote() << "[Mpv] no video surface: the frame context cannot be made current";
            return;
        }
        std::vector<std::unique_ptr<Player>> players;
        std::vector<std::shared_ptr<MpvCore>> failed;
        for (;;) {
            std::shared_ptr<MpvCore> shown;
            std::shared_ptr<MpvCore> waiting;
            QSize size;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stopping_ || changed_; });
                if (stopping_) break;
                changed_ = false;
                shown = wantedShown_;
                waiting = wantedWaiting_;
                size = wantedSize_;
            }
            // A player neither shown nor waiting goes; a new one gets its
            // render context.
            for (auto it = players.begin(); it != players.end();) {
                if ((*it)->core != shown && (*it)->core != waiting) {
                    drop(**it);
                    it = players.erase(it);
                } else {
                    ++it;
                }
            }
            std::erase_if(failed, [&](const auto& c) { return c != shown && c != waiting; });
            for (const std::shared_ptr<MpvCore>& core : {shown, waiting}) {
                if (!core || !core->videoOutput()) continue;
                if (std::find(failed.begin(), failed.end(), core) != failed.end()) continue;
                if (std::any_of(players.begin(), players.end(), [&](const auto& p) { return p->core == core; })) continue;
                auto player = attach(core);
                if (player)
                    players.push_back(std::move(player));
                else
                    failed.push_back(core);
            }
            for (const auto& player : players)
                drawIfDue(*player, size, player->core == shown);
        }
        for (const auto& player : players)
            drop(*player);
        players.clear();
        failed.clear();
        context_->doneCurrent();
    }

    std::unique_ptr<Player> attach(const std::shared_ptr<MpvCore>& core) {
        auto player = std::make_unique<Player>();
        player->core = core;
        player->owner = this;
        const MpvApi& api = core->api();
        GlInitParams gl{&procAddress, nullptr, nullptr};
        const char* apiType = MPV_RENDER_API_TYPE_OPENGL;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(apiType)},
                                     {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        const int rc = api.mpv_render_context_create(&player->context, core->handle(), params);
        if (rc < 0) {
            qWarning().noquote() << "[Mpv] no video surface:" << api.errorText(rc);
            return nullptr;
        }
        {
            std::lock_guard lock(mutex_);
            Shared s;
            s.core = core.get();
            shared_.push_back(s);
        }
        api.mpv_render_context_set_update_callback(player->context, &FrameThread::onUpdate, player.get());
        core->notifyRenderContext(true);
        return player;
    }

    // Frees the player's render context, then its buffers; the player's
    // handle may go after this.
    void drop(Player& player) {
        const MpvApi& api = player.core->api();
        api.mpv_render_context_set_update_callback(player.context, nullptr, nullptr);
        api.mpv_render_context_free(player.context);
        player.context = nullptr;
        player.core->notifyRenderContext(false);
        std::lock_guard lock(mutex_);
        if (Shared* s = sharedOf(player.core.get())) {
            QOpenGLExtraFunctions* gl = context_->extraFunctions();
            for (SharedBuffer& b : s->buffers)
                if (b.released) gl->glDeleteSync(b.released);
            shared_.erase(shared_.begin() + (s - shared_.data()));
        }
        for (auto& fbo : player.fbos)
            fbo.reset();
    }

    void drawIfDue(Player& player, QSize size, bool shown) {
        const MpvApi& api = player.core->api();
        bool due = false;
        if (player.asked.exchange(false, std::memory_order_acq_rel))
            due = (api.mpv_render_context_update(player.context) & MPV_RENDER_UPDATE_FRAME) != 0;
        // A new size draws the current frame again.
        if (!due && player.drawnOnce && size.isValid() && size != player.drawnSize) due = true;
        if (!due) return;
        // mpv's video output waits for its frames to be drawn: a picture
        // with no size still takes them, into a small buffer.
        if (!size.isValid() || size.isEmpty()) size = QSize(16, 16);

        // A buffer that is neither the newest, nor the scene's, nor the one
        // to be shown first.
        int target = -1;
        GLsync released = nullptr;
        {
            std::lock_guard lock(mutex_);
            Shared* s = sharedOf(player.core.get());
            if (!s) return;
            target = s->frameSlots.freeSlot();
            if (target < 0) return;
            released = std::exchange(s->buffers[size_t(target)].released, nullptr);
        }
        QOpenGLExtraFunctions* gl = context_->extraFunctions();
        if (released) {
            gl->glClientWaitSync(released, 0, 100'000'000);
            gl->glDeleteSync(released);
        }
        auto& fbo = player.fbos[size_t(target)];
        if (!fbo || fbo->size() != size) fbo = std::make_unique<QOpenGLFramebufferObject>(size);

        mpv_opengl_fbo out{int(fbo->handle()), size.width(), size.height(), 0};
        int flipY = 0;
        // Draw the current frame now; the window's own swap paces what is
        // shown.
        int blockForTargetTime = 0;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &out},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flipY},
                                     {MPV_RENDER_PARAM_BLOCK_FOR_TARGET_TIME, &blockForTargetTime},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        api.mpv_render_context_render(player.context, params);
        // The frame is finished before the scene may sample it.
        gl->glFinish();
        player.drawnOnce = true;
        player.drawnSize = size;
        {
            std::lock_guard lock(mutex_);
            shown = player.core == wantedShown_; // it may have been switched to meanwhile
            if (Shared* s = sharedOf(player.core.get())) {
                s->buffers[size_t(target)].texture = fbo->texture();
                s->buffers[size_t(target)].size = size;
                s->frameSlots.finished(target, shown);
            }
        }
        relay_->post(steadyNs(), shown);
    }

    std::shared_ptr<UpdateRelay> relay_;
    QOffscreenSurface* surface_ = nullptr; // GUI thread's
    QOpenGLContext* context_ = nullptr;
    QThread* thread_ = nullptr;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool changed_ = false;
    std::shared_ptr<MpvCore> wantedShown_;
    std::shared_ptr<MpvCore> wantedWaiting_;
    QSize wantedSize_;
    std::vector<Shared> shared_;
};

namespace {

// The picture's node, which is also its texture provider (render thread).
// It shows the frame thread's newest frame of the shown player, drawn
// opaque: mpv fills the whole frame with opaque pixels, so the picture goes
// with the scene's opaque items and hides the black behind it, which a
// software rasteriser then skips. While an ancestor's opacity is below one
// the translucent material still blends.
class PictureNode : public QSGTextureProvider, public QSGSimpleTextureNode {
public:
    explicit PictureNode(QQuickWindow* window) : window_(window) {
        QImage black(1, 1, QImage::Format_RGB32);
        black.fill(Qt::black);
        black_.reset(window->createTextureFromImage(black));
        setTexture(black_.get());
        setFiltering(QSGTexture::Linear);
        setOwnsTexture(false);
    }
    ~PictureNode() override = default;

    QSGTexture* texture() const override { return QSGSimpleTextureNode::texture(); }

    void show(const ShownFrame& frame) {
        QSGTexture* next = black_.get();
        if (frame.texture) {
            if (!frameTexture_ || frame.texture != frameId_ || frame.size != frameSize_) {
                // The wrapper of the frame shown before may go: the scene's
                // commands that used it have been issued already.
                frameTexture_.reset(QNativeInterface::QSGOpenGLTexture::fromNative(frame.texture, window_, frame.size));
                frameId_ = frame.texture;
                frameSize_ = frame.size;
            }
            next = frameTexture_.get();
        }
        next->setFiltering(QSGTexture::Linear);
        if (next != QSGSimpleTextureNode::texture()) {
            setTexture(next);
            emit textureChanged();
        }
    }

private:
    QQuickWindow* window_;
    std::unique_ptr<QSGTexture> black_;
    std::unique_ptr<QSGTexture> frameTexture_;
    GLuint frameId_ = 0;
    QSize frameSize_;
};

} // namespace

// The picture itself: draws the frame thread's frames of the player shown,
// unturned, at its own size at 0,0 (the video item places it). Besides the
// player it shows it may hold a waiting one (MpvLoopEngine), whose render
// context and frames are kept beside the shown one's, so that showing it is
// a matter of taking its frame.
class PictureItem : public QQuickItem {
    Q_OBJECT

public:
    /// ready: on the GUI thread, each frame of either player as it is ready
    /// in the picture.
    PictureItem(QQuickItem* parent, UpdateRelay::ReadySink ready)
        : QQuickItem(parent), relay_(std::make_shared<UpdateRelay>(this, std::move(ready))),
          frames_(std::make_unique<FrameThread>(relay_)) {
        setFlag(ItemHasContents, true);
    }
    // The frame thread goes with it: its render contexts first, before
    // the players' handles can go.
    ~PictureItem() override { relay_->clear(); }

    void setRenderSize(QSize size) {
        if (renderSize_ == size) return;
        renderSize_ = size;
        update();
    }

    void setCores(std::shared_ptr<MpvCore> shown, std::shared_ptr<MpvCore> waiting) {
        if (shown == core_ && waiting == waiting_) return;
        core_ = std::move(shown);
        waiting_ = std::move(waiting);
        frames_->setPlayers(core_, waiting_);
        startEarly();
        update();
    }

    bool isTextureProvider() const override { return true; }
    QSGTextureProvider* textureProvider() const override {
        // Render thread: the node is the provider, made here if the
        // picture was not drawn yet.
        if (!node_) node_ = new PictureNode(window());
        return node_;
    }

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override {
        QQuickItem::itemChange(change, data);
        if (change == ItemSceneChange) startEarly();
    }

    QSGNode* updatePaintNode(QSGNode* old, UpdatePaintNodeData*) override {
        auto* node = static_cast<PictureNode*>(old);
        if (!node) {
            node = node_ ? node_ : new PictureNode(window());
            node_ = node;
        }
        QOpenGLContext* scene = QOpenGLContext::currentContext();
        if (frames_->running() && !frames_->sharesWith(scene)) frames_->stop();
        if (!frames_->running() && (core_ || waiting_)) frames_->start(scene);
        const qreal dpr = window()->effectiveDevicePixelRatio();
        const QSize size = renderSize_.isValid() ? renderSize_ : (QSizeF(width(), height()) * dpr).toSize();
        frames_->setSize(size);
        node->show(frames_->takeShown());
        node->setRect(boundingRect());
        return node;
    }

    void releaseResources() override {
        // The node returned from updatePaintNode goes with the scene graph.
        node_ = nullptr;
    }

private slots:
    // Render thread (Qt calls it by name): the scene graph is going, and
    // its nodes with it; the frames' context shares its textures with that
    // scene, so it goes too.
    void invalidateSceneGraph() {
        frames_->stop();
        node_ = nullptr;
    }

private:
    // GUI thread. When every OpenGL context of the application shares with
    // one (as Qt WebEngine has it), the frames' context can be made before
    // the window's scene has its own: a player then opens its file while
    // the window is still being built and shown, instead of after its first
    // frame. Otherwise the frames start with the scene's context.
    void startEarly() {
        if (frames_->running() || (!core_ && !waiting_) || !window()) return;
        if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) return;
        if (!QCoreApplication::testAttribute(Qt::AA_ShareOpenGLContexts)) return;
        frames_->start(QOpenGLContext::globalShareContext());
    }

    std::shared_ptr<MpvCore> core_;
    std::shared_ptr<MpvCore> waiting_;
    std::shared_ptr<UpdateRelay> relay_;
    std::unique_ptr<FrameThread> frames_;
    QSize renderSize_;
    mutable PictureNode* node_ = nullptr;
};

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
    picture_ = new PictureItem(this, [this](double ageMs, bool shown) {
        auto* looping = qobject_cast<MpvLoopEngine*>(engine_.data());
        if (!looping) return;
        if (shown)
            looping->pictureFrameReady(ageMs);
        else
            looping->standbyPictureReady();
    });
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
    if (auto* looping = qobject_cast<MpvLoopEngine*>(engine_.data())) looping->pictureDetached();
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

QSGTextureProvider* MpvVideoItem::textureProvider() const {
    return picture_->textureProvider();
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

#include "mpv_video_item.moc"
