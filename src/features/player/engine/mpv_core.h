#pragma once

// MpvCore: one mpv player handle, shared by the engine (UI thread) and the
// video item's renderer (render thread). The handle is destroyed with the
// last owner, so it outlives any render context made on it: the renderer
// frees its context before it lets go of the core.
//
// mpv calls wakeup() and the render update callback on its own threads;
// they only post work to the owning thread, never call into mpv.

#include "mpv_library.h"

#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>

namespace tavlo::player {

class MpvEngine;

class MpvCore {
public:
    MpvCore(const MpvApi* api, mpv_handle* handle, bool videoOutput);
    ~MpvCore();
    MpvCore(const MpvCore&) = delete;
    MpvCore& operator=(const MpvCore&) = delete;

    const MpvApi& api() const { return *api_; }
    mpv_handle* handle() const { return handle_; }
    /// True when the player renders through the render API (vo=libmpv).
    bool videoOutput() const { return videoOutput_; }

    /// UI thread. nullptr detaches the engine: nothing is posted to it any
    /// more once this returns.
    void setEngine(MpvEngine* engine);

    /// Any thread: a render context was made (true) or freed (false).
    void notifyRenderContext(bool attached);

    /// mpv's wakeup callback; ctx is the core.
    static void wakeupCallback(void* ctx);

private:
    void postToEngine(std::function<void(MpvEngine&)> fn);

    const MpvApi* api_;
    mpv_handle* handle_;
    bool videoOutput_;
    std::mutex mutex_;
    MpvEngine* engine_ = nullptr; // guarded by mutex_
    std::atomic<bool> drainQueued_{false};
};

} // namespace tavlo::player
