#pragma once

// The libmpv library, loaded at run time. The mpv headers serve only for the
// types and constants; every mpv_* function the player uses is resolved from
// the loaded library into one table, MpvApi.
//
// Where it is looked for: the file named by LIBMPV_LIBRARY_PATH when that is
// set (and only there), else the system's "libmpv.so.2", then "libmpv.so.1".
// Once loaded, the library stays loaded for the life of the process.

#include <mpv/client.h>
#include <mpv/render.h>
#include <mpv/render_gl.h>

#include <QString>
#include <QStringList>

namespace tavlo::player {

struct MpvApi {
    decltype(&::mpv_client_api_version) mpv_client_api_version = nullptr;
    decltype(&::mpv_error_string) mpv_error_string = nullptr;
    decltype(&::mpv_free) mpv_free = nullptr;
    decltype(&::mpv_create) mpv_create = nullptr;
    decltype(&::mpv_initialize) mpv_initialize = nullptr;
    decltype(&::mpv_terminate_destroy) mpv_terminate_destroy = nullptr;
    decltype(&::mpv_set_option_string) mpv_set_option_string = nullptr;
    decltype(&::mpv_request_log_messages) mpv_request_log_messages = nullptr;
    decltype(&::mpv_set_wakeup_callback) mpv_set_wakeup_callback = nullptr;
    decltype(&::mpv_wait_event) mpv_wait_event = nullptr;
    decltype(&::mpv_observe_property) mpv_observe_property = nullptr;
    decltype(&::mpv_command_async) mpv_command_async = nullptr;
    decltype(&::mpv_command_node_async) mpv_command_node_async = nullptr;
    decltype(&::mpv_set_property_async) mpv_set_property_async = nullptr;
    decltype(&::mpv_get_property_async) mpv_get_property_async = nullptr;
    decltype(&::mpv_render_context_create) mpv_render_context_create = nullptr;
    decltype(&::mpv_render_context_free) mpv_render_context_free = nullptr;
    decltype(&::mpv_render_context_render) mpv_render_context_render = nullptr;
    decltype(&::mpv_render_context_set_update_callback) mpv_render_context_set_update_callback = nullptr;
    decltype(&::mpv_render_context_update) mpv_render_context_update = nullptr;
    decltype(&::mpv_render_context_report_swap) mpv_render_context_report_swap = nullptr;

    /// mpv's text for an error code.
    QString errorText(int code) const;
};

class MpvLibrary {
public:
    /// Name of the environment variable that names the library file.
    static constexpr const char* pathVariable = "LIBMPV_LIBRARY_PATH";

    /// The file names tried, in order: LIBMPV_LIBRARY_PATH alone when set,
    /// else the system's names.
    static QStringList candidates();

    /// Loads the library once per process (thread-safe). On failure returns
    /// nullptr and, when error is given, a message naming what was tried and
    /// why it failed; a later call tries again.
    static const MpvApi* load(QString* error = nullptr);

    /// The loaded table, or nullptr before a successful load().
    static const MpvApi* api();
};

} // namespace tavlo::player
