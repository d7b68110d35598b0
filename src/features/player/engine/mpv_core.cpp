#include "mpv_core.h"

#include "mpv_engine.h"

namespace tavlo::player {

MpvCore::MpvCore(const MpvApi* api, mpv_handle* handle, bool videoOutput)
    : api_(api), handle_(handle), videoOutput_(videoOutput) {}

MpvCore::~MpvCore() {
    api_->mpv_set_wakeup_callback(handle_, nullptr, nullptr);
    api_->mpv_terminate_destroy(handle_);
}

void MpvCore::setEngine(MpvEngine* engine) {
    std::lock_guard lock(mutex_);
    engine_ = engine;
}

void MpvCore::postToEngine(std::function<void(MpvEngine&)> fn) {
    std::lock_guard lock(mutex_);
    if (!engine_) return;
    // The engine is the context object: if it is gone before the call is
    // delivered, Qt drops the call.
    MpvEngine* engine = engine_;
    QMetaObject::invokeMethod(
        engine, [engine, fn = std::move(fn)] { fn(*engine); }, Qt::QueuedConnection);
}

void MpvCore::notifyRenderContext(bool attached) {
    postToEngine([attached](MpvEngine& e) { e.setRenderContextAttached(attached); });
}

void MpvCore::wakeupCallback(void* ctx) {
    auto* core = static_cast<MpvCore*>(ctx);
    if (core->drainQueued_.exchange(true)) return; // a drain is already on its way
    core->postToEngine([core](MpvEngine& e) {
        core->drainQueued_.store(false);
        e.drainEvents();
    });
}

} // namespace tavlo::player
