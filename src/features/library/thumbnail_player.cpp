/*
 * Drives libmpv through function pointers looked up at run time and turns its event stream into
 * futures. Each command goes out with a numeric id whose callback waits in a table; mpv's wakeup
 * posts a drain to the player's thread, where the reply event takes the callback out and settles
 * its promise. The first frame is tracked apart from the replies, by flags that events set and a
 * list of waiting promises. Callers open a file, wait for its first frame, seek if wanted and then
 * take the screenshot. Destruction and disposal settle whatever is pending, since no further event
 * will.
 */
#include "thumbnail_player.h"

#include "core/async/settle_on_thread.h"
#include "future_task.h"
#include "library_error.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <QMutex>

#include <mpv/client.h>

#include <dlfcn.h>

#include <cstring>

namespace tavlo::library {

// The libmpv functions this player uses, resolved from the shared library.
struct MpvApi {
    decltype(&mpv_create) create = nullptr;
    decltype(&mpv_initialize) initialize = nullptr;
    decltype(&mpv_set_option_string) setOptionString = nullptr;
    decltype(&mpv_observe_property) observeProperty = nullptr;
    decltype(&mpv_command_async) commandAsync = nullptr;
    decltype(&mpv_wait_event) waitEvent = nullptr;
    decltype(&mpv_set_wakeup_callback) setWakeupCallback = nullptr;
    decltype(&mpv_terminate_destroy) terminateDestroy = nullptr;
    decltype(&mpv_error_string) errorString = nullptr;
};

namespace {

// libmpv stays loaded for the rest of the run once found: unloading it
// while its threads may still wind down is not safe.
const MpvApi& loadMpv() {
    // Both outcomes are kept for the run: after a failure, later calls throw the same text without
    // trying again, so changing the environment variable then has no effect. The mutex keeps
    // concurrent first calls from loading twice.
    static QMutex mutex;
    static std::optional<MpvApi> api;
    static QString failure;
    QMutexLocker lock(&mutex);
    if (api) return *api;
    if (!failure.isEmpty()) throw LibraryError(failure);

    QList<QByteArray> candidates;
    const QByteArray fromEnv = qgetenv("LIBMPV_LIBRARY_PATH");
    // A path from the environment replaces the system names, so a wrong path fails instead of
    // falling back to the system's library.
    if (!fromEnv.isEmpty()) {
        candidates << fromEnv;
    } else {
        candidates << "libmpv.so.2"
                   << "libmpv.so.1";
    }
    void* lib = nullptr;
    QStringList errors;
    for (const QByteArray& name : std::as_const(candidates)) {
        lib = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL);
        if (lib) break;
        // dlerror describes the latest failure only, so it is read before the next candidate is
        // tried.
        errors << QString::fromLocal8Bit(dlerror());
    }
    if (!lib) {
        failure = QStringLiteral("libmpv cannot be loaded: %1").arg(errors.join(QLatin1String("; ")));
        throw LibraryError(failure);
    }
    MpvApi a;
    bool complete = true;
    // The cast takes its type from the field, so each pointer gets the signature of mpv's header.
    // One missing symbol rejects the whole table, as the player calls these pointers without null
    // checks.
    auto resolve = [&](auto& fn, const char* symbol) {
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, symbol));
        if (!fn) complete = false;
    };
    resolve(a.create, "mpv_create");
    resolve(a.initialize, "mpv_initialize");
    resolve(a.setOptionString, "mpv_set_option_string");
    resolve(a.observeProperty, "mpv_observe_property");
    resolve(a.commandAsync, "mpv_command_async");
    resolve(a.waitEvent, "mpv_wait_event");
    resolve(a.setWakeupCallback, "mpv_set_wakeup_callback");
    resolve(a.terminateDestroy, "mpv_terminate_destroy");
    resolve(a.errorString, "mpv_error_string");
    if (!complete) {
        failure = QStringLiteral("libmpv lacks a needed function");
        throw LibraryError(failure);
    }
    // Stored only when complete. The static keeps its address, which players hold in api_ and
    // dispose() hands to a pool task.
    api = a;
    return *api;
}

// Searches a node map for the key; null when the node is no map or lacks it. The result points
// into mpv's memory and must not outlive the event that carried it.
const mpv_node* nodeValue(const mpv_node* map, const char* key) {
    if (!map || map->format != MPV_FORMAT_NODE_MAP || !map->u.list) return nullptr;
    for (int i = 0; i < map->u.list->num; ++i) {
        if (std::strcmp(map->u.list->keys[i], key) == 0) return &map->u.list->values[i];
    }
    return nullptr;
}

// Returns -1 for a missing or wrongly typed value, which the size checks in frameFromNode then
// reject.
qint64 intValue(const mpv_node* map, const char* key) {
    const mpv_node* v = nodeValue(map, key);
    return v && v->format == MPV_FORMAT_INT64 ? v->u.int64 : -1;
}

/// The frame of a screenshot-raw reply (bgr0 rows), copied out of mpv's memory.
QImage frameFromNode(const mpv_node* result) {
    const qint64 w = intValue(result, "w");
    const qint64 h = intValue(result, "h");
    const qint64 stride = intValue(result, "stride");
    const mpv_node* format = nodeValue(result, "format");
    const mpv_node* data = nodeValue(result, "data");
    // Checks all that the image view will read. A 1920x1080 frame needs a stride of at least 7680
    // bytes and, at that stride, 8294400 bytes of data; padded rows pass, as the stride is handed
    // on to QImage.
    if (w <= 0 || h <= 0 || stride < w * 4 || !format || format->format != MPV_FORMAT_STRING || !data ||
        data->format != MPV_FORMAT_BYTE_ARRAY || !data->u.ba || qint64(data->u.ba->size) < stride * h)
        return {};
    if (std::strcmp(format->u.string, "bgr0") != 0) return {};
    // bgr0 in memory is 0x00RRGGBB per pixel on little-endian machines: RGB32.
    const QImage view(static_cast<const uchar*>(data->u.ba->data), int(w), int(h), int(stride), QImage::Format_RGB32);
    // The view only borrows mpv's buffer, which lasts until the next event is fetched; the deep
    // copy may travel to other threads.
    return view.copy();
}

// Fits the frame inside the box with its proportions kept: 1920x1080 in a 320x320 box becomes
// 320x180. A smaller frame is enlarged.
QByteArray encodeJpeg(const QImage& frame, QSize box) {
    const QImage scaled = frame.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    if (!writer.write(scaled)) throw LibraryError(QStringLiteral("JPEG encoding failed: %1").arg(writer.errorString()));
    return bytes;
}

// The exception has to be set before finish(), which ends the promise and lets its waiters run.
template <class T> void fail(QPromise<T>& promise, const QString& error) {
    promise.setException(std::make_exception_ptr(LibraryError(error)));
    promise.finish();
}

} // namespace

ThumbnailPlayer::ThumbnailPlayer(QSize frameSize, QObject* parent) : QObject(parent), frameSize_(frameSize) {
    api_ = &loadMpv();
    handle_ = api_->create();
    if (!handle_) throw LibraryError(QStringLiteral("mpv_create failed (is LC_NUMERIC \"C\"?)"));
    // Set before mpv_initialize, since configuration and script loading are decided there. "idle"
    // keeps mpv running before a file is opened, "pause" holds the picture still, and "keep-open"
    // keeps the file loaded when its end is reached.
    const std::pair<const char*, const char*> options[] = {
        {"config", "no"},
        {"load-scripts", "no"},
        {"ytdl", "no"},
        {"terminal", "no"},
        {"input-default-bindings", "no"},
        {"input-vo-keyboard", "no"},
        {"osc", "no"},
        // No outputs. The audio track stays selected (into the null output):
        // without any track a file without a picture would not load at all.
        {"vo", "null"},
        {"ao", "null"},
        {"sid", "no"},
        {"pause", "yes"},
        {"keep-open", "yes"},
        {"idle", "yes"},
        // Hardware decoding with the frames copied back, so they stay readable.
        {"hwdec", "auto-copy-safe"},
    };
    for (const auto& [name, value] : options)
        api_->setOptionString(handle_, name, value);
    const int rc = api_->initialize(handle_);
    if (rc < 0) {
        // A throwing constructor never reaches the destructor, so the handle is released here.
        api_->terminateDestroy(std::exchange(handle_, nullptr));
        throw LibraryError(QStringLiteral("mpv_initialize failed: %1").arg(QString::fromUtf8(api_->errorString(rc))));
    }
    api_->observeProperty(handle_, 0, "vo-configured", MPV_FORMAT_FLAG);
    api_->setWakeupCallback(handle_, &ThumbnailPlayer::onWakeup, this);
}

ThumbnailPlayer::~ThumbnailPlayer() {
    if (handle_) {
        // The callback is cleared before the shutdown so that mpv's threads stop using this
        // object. After dispose() the handle is null and this block is skipped.
        api_->setWakeupCallback(handle_, nullptr, nullptr);
        api_->terminateDestroy(std::exchange(handle_, nullptr));
    }
    const auto replies = std::exchange(replies_, {});
    for (const auto& reply : replies)
        reply(QStringLiteral("player destroyed"), nullptr);
    failFirstFrameWaiters(QStringLiteral("player destroyed"));
}

// Throws straight to the caller, unlike mpv's own errors, which arrive through a command's reply
// or a future.
void ThumbnailPlayer::requireHandle() const {
    if (!handle_) throw LibraryError(QStringLiteral("player disposed"));
}

// Sends the arguments as a null-terminated array that borrows from `args`, which outlives the
// call. A refused command gets no reply event, so its callback runs here, before command()
// returns.
void ThumbnailPlayer::command(const QList<QByteArray>& args, Reply reply) {
    requireHandle();
    QList<const char*> argv;
    for (const QByteArray& a : args)
        argv << a.constData();
    argv << nullptr;
    const quint64 id = nextReplyId_++;
    const int rc = api_->commandAsync(handle_, id, argv.data());
    if (rc < 0) {
        reply(QString::fromUtf8(api_->errorString(rc)), nullptr);
        return;
    }
    // Inserting after the send is in time: replies are taken out by drainEvents, which runs on
    // this same thread and only from its event loop.
    replies_.insert(id, std::move(reply));
}

QFuture<void> ThumbnailPlayer::open(const QString& path) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Reset before the command is sent, so the state of an earlier file does not answer a wait for
    // this one.
    restarted_ = voConfigured_ = firstFrame_ = false;
    loadError_.clear();
    command({"loadfile", path.toUtf8()}, [promise, path](const QString& error, const mpv_node*) {
        if (error.isEmpty()) {
            promise->finish();
        } else {
            fail(*promise, QStringLiteral("cannot open %1: %2").arg(path, error));
        }
    });
    return promise->future();
}

QFuture<void> ThumbnailPlayer::waitUntilFirstFrameRendered(int timeoutMs) {
    // An already seen frame or a recorded load error answers at once, so it does not matter
    // whether the wait starts before or after the event.
    if (firstFrame_) return QtFuture::makeReadyFuture();
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    if (!loadError_.isEmpty()) {
        fail(*promise, loadError_);
        return future;
    }
    requireHandle();
    firstFrameWaiters_ << promise;
    // Membership in the waiter list decides who settles the promise: whoever removes it first. The
    // timer holds only a weak reference and does nothing if the frame or an error came earlier.
    QTimer::singleShot(timeoutMs, Qt::PreciseTimer, this, [this, weak = std::weak_ptr(promise), timeoutMs] {
        auto p = weak.lock();
        if (!p || !firstFrameWaiters_.removeOne(p)) return;
        fail(*p, QStringLiteral("no frame within %1 ms").arg(timeoutMs));
    });
    return future;
}

QFuture<void> ThumbnailPlayer::seek(double seconds) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    // Sent as absolute seconds with three decimals, so 12.3456 becomes "12.346". The number is
    // formatted with a point in any locale.
    command({"seek", QByteArray::number(seconds, 'f', 3), "absolute"}, [promise](const QString& error, const mpv_node*) {
        if (error.isEmpty()) {
            promise->finish();
        } else {
            fail(*promise, QStringLiteral("seek failed: %1").arg(error));
        }
    });
    return promise->future();
}

// Works in two steps: the reply copies the raw frame on the player's thread, then a pool thread
// scales and encodes it. An error reply ends as empty bytes, while a failed encoding throws.
QFuture<QByteArray> ThumbnailPlayer::screenshotJpeg() {
    auto grab = std::make_shared<QPromise<QImage>>();
    grab->start();
    command({"screenshot-raw", "video"}, [grab](const QString& error, const mpv_node* result) {
        // No frame (no video, nothing decoded yet) is not a failure: no picture.
        grab->addResult(error.isEmpty() ? frameFromNode(result) : QImage());
        grab->finish();
    });
    // Awaited futures are named first (see future_task.h).
    const QFuture<QImage> grabbed = grab->future();
    const QImage frame = co_await grabbed;
    if (frame.isNull()) co_return QByteArray();
    const QFuture<QByteArray> encoded = tavlo::async::runInPool(encodeJpeg, frame, frameSize_);
    const QByteArray jpeg = co_await encoded;
    co_return jpeg;
}

QFuture<void> ThumbnailPlayer::dispose() {
    if (!handle_) return QtFuture::makeReadyFuture();
    api_->setWakeupCallback(handle_, nullptr, nullptr);
    // Clearing the handle first makes isDisposed() true and new commands throw before any pending
    // callback runs. A later call returns a ready future; only the first one's tracks the
    // shutdown.
    mpv_handle* handle = std::exchange(handle_, nullptr);
    const auto replies = std::exchange(replies_, {});
    for (const auto& reply : replies)
        reply(QStringLiteral("player disposed"), nullptr);
    failFirstFrameWaiters(QStringLiteral("player disposed"));
    // The task captures the function table and the handle, not the player, which may be deleted
    // while mpv is still shutting down.
    const MpvApi* api = api_;
    return tavlo::async::runInPool([api, handle] { api->terminateDestroy(handle); });
}

void ThumbnailPlayer::onWakeup(void* context) {
    // Called on one of mpv's threads: only post to the player's thread. No
    // call comes once the callback has been cleared, which happens before
    // the player goes away.
    auto* player = static_cast<ThumbnailPlayer*>(context);
    QMetaObject::invokeMethod(
        player, [player] { player->drainEvents(); }, Qt::QueuedConnection);
}

void ThumbnailPlayer::drainEvents() {
    // One wakeup may stand for several events, so all are drained. The handle is tested each round
    // because a callback may dispose the player.
    while (handle_) {
        mpv_event* e = api_->waitEvent(handle_, 0);
        if (!e || e->event_id == MPV_EVENT_NONE) break;
        switch (e->event_id) {
        case MPV_EVENT_COMMAND_REPLY: {
            // Taking the entry out makes each callback run at most once; an unknown id yields an
            // empty function and is skipped.
            const Reply reply = replies_.take(e->reply_userdata);
            if (!reply) break;
            const auto* cmd = static_cast<const mpv_event_command*>(e->data);
            if (e->error < 0) {
                reply(QString::fromUtf8(api_->errorString(e->error)), nullptr);
            } else {
                reply(QString(), cmd ? &cmd->result : nullptr);
            }
            break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
            const auto* prop = static_cast<const mpv_event_property*>(e->data);
            // mpv reports an unavailable property without a flag value, so format and data are
            // checked before the read.
            if (prop && std::strcmp(prop->name, "vo-configured") == 0 && prop->format == MPV_FORMAT_FLAG && prop->data) {
                voConfigured_ = *static_cast<const int*>(prop->data) != 0;
                checkFirstFrame();
            }
            break;
        }
        case MPV_EVENT_PLAYBACK_RESTART:
            restarted_ = true;
            checkFirstFrame();
            break;
        case MPV_EVENT_END_FILE: {
            const auto* end = static_cast<const mpv_event_end_file*>(e->data);
            // The error is also stored, so a wait begun later fails at once. Other end reasons
            // leave waiters to their timeout.
            if (end && end->reason == MPV_END_FILE_REASON_ERROR && !firstFrame_) {
                loadError_ = QStringLiteral("cannot play the file: %1").arg(QString::fromUtf8(api_->errorString(end->error)));
                failFirstFrameWaiters(loadError_);
            }
            break;
        }
        case MPV_EVENT_SHUTDOWN:
            failFirstFrameWaiters(QStringLiteral("player shut down"));
            break;
        default:
            break;
        }
    }
}

void ThumbnailPlayer::checkFirstFrame() {
    // With a null video output, a frame has been shown once the output is
    // configured and playback has (re)started after the load.
    if (firstFrame_ || !restarted_ || !voConfigured_) return;
    firstFrame_ = true;
    // The list is emptied before any promise finishes, so code resumed by one can start a new wait
    // without changing the list being walked.
    const auto waiters = std::exchange(firstFrameWaiters_, {});
    for (const auto& p : waiters)
        p->finish();
}

void ThumbnailPlayer::failFirstFrameWaiters(const QString& error) {
    const auto waiters = std::exchange(firstFrameWaiters_, {});
    for (const auto& p : waiters)
        fail(*p, error);
}

} // namespace tavlo::library
