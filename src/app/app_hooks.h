#pragma once

#include <functional>

namespace tavlo {

/// The process-wide slots that one part of the program fills and another
/// calls; each holds one callback or nothing. One instance per run, owned by
/// the composition root.
struct AppHooks {
    /// Called by the REST client when an authenticated request gets HTTP 401.
    std::function<void()> sessionExpiredHook;
    /// Asks for an update check (the checker limits how often it runs).
    std::function<void()> updateCheckHook;

    static void call(const std::function<void()>& hook) {
        if (hook) hook();
    }
};

} // namespace tavlo
