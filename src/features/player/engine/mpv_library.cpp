/*
 * Turns a libmpv found at run time into a table of function pointers. Each candidate file is
 * opened, every needed symbol is looked up, and its client API version is checked; the first file
 * to pass all three is published through an atomic pointer. A file that fails adds its reason to a
 * list, which becomes the error message when none passes. Loading is serialised by a mutex, while
 * api() reads the pointer without locking.
 */
#include "mpv_library.h"

#include <QByteArray>
#include <QDebug>
#include <QFile>

#include <dlfcn.h>

#include <atomic>
#include <mutex>

namespace tavlo::player {

namespace {

std::mutex loadMutex;
// Filled under loadMutex before its address is stored in loaded, and not written again after that,
// so readers that see the pointer see a complete table.
MpvApi loadedApi;
std::atomic<const MpvApi*> loaded{nullptr};

// The oldest client API that has everything the player uses (render API,
// named command arguments, playlist entry ids in file events).
constexpr unsigned long minimumApi = MPV_MAKE_VERSION(1, 108);

// F is deduced from the table's slot, so the cast gives the symbol the type declared in the mpv
// headers. On failure the slot keeps its value and missing gets the name.
template <class F> bool resolve(void* library, const char* name, F& slot, QString* missing) {
    void* symbol = dlsym(library, name);
    if (!symbol) {
        *missing = QString::fromLatin1(name);
        return false;
    }
    slot = reinterpret_cast<F>(symbol);
    return true;
}

// The && chain stops at the first absent symbol, so missing names that one and later slots stay
// null.
bool resolveAll(void* lib, MpvApi& a, QString* missing) {
#define TAVLO_MPV_RESOLVE(name) resolve(lib, #name, a.name, missing)
    return TAVLO_MPV_RESOLVE(mpv_client_api_version) && TAVLO_MPV_RESOLVE(mpv_error_string) && TAVLO_MPV_RESOLVE(mpv_free) &&
           TAVLO_MPV_RESOLVE(mpv_create) && TAVLO_MPV_RESOLVE(mpv_initialize) && TAVLO_MPV_RESOLVE(mpv_terminate_destroy) &&
           TAVLO_MPV_RESOLVE(mpv_set_option_string) && TAVLO_MPV_RESOLVE(mpv_request_log_messages) &&
           TAVLO_MPV_RESOLVE(mpv_set_wakeup_callback) && TAVLO_MPV_RESOLVE(mpv_wait_event) &&
           TAVLO_MPV_RESOLVE(mpv_observe_property) && TAVLO_MPV_RESOLVE(mpv_command_async) &&
           TAVLO_MPV_RESOLVE(mpv_command_node_async) && TAVLO_MPV_RESOLVE(mpv_set_property_async) &&
           TAVLO_MPV_RESOLVE(mpv_get_property_async) && TAVLO_MPV_RESOLVE(mpv_render_context_create) &&
           TAVLO_MPV_RESOLVE(mpv_render_context_free) && TAVLO_MPV_RESOLVE(mpv_render_context_render) &&
           TAVLO_MPV_RESOLVE(mpv_render_context_set_update_callback) && TAVLO_MPV_RESOLVE(mpv_render_context_update) &&
           TAVLO_MPV_RESOLVE(mpv_render_context_report_swap);
#undef TAVLO_MPV_RESOLVE
}

// The major number sits above the low 16 bits: 65644 is 1 * 65536 + 108 and gives "1.108".
QString versionText(unsigned long v) {
    return QStringLiteral("%1.%2").arg(v >> 16).arg(v & 0xffff);
}

} // namespace

QString MpvApi::errorText(int code) const {
    return mpv_error_string ? QString::fromUtf8(mpv_error_string(code)) : QStringLiteral("error %1").arg(code);
}

QStringList MpvLibrary::candidates() {
    const QByteArray path = qgetenv(pathVariable);
    if (!path.isEmpty()) return {QString::fromLocal8Bit(path)};
    return {QStringLiteral("libmpv.so.2"), QStringLiteral("libmpv.so.1")};
}

const MpvApi* MpvLibrary::api() {
    return loaded.load(std::memory_order_acquire);
}

const MpvApi* MpvLibrary::load(QString* error) {
    std::lock_guard lock(loadMutex);
    // Another thread may have finished loading while this one waited for the mutex.
    if (const MpvApi* a = loaded.load(std::memory_order_acquire)) return a;

    const bool fromVariable = !qEnvironmentVariableIsEmpty(pathVariable);
    QStringList failures;
    for (const QString& name : candidates()) {
        // RTLD_NOW makes unresolved functions fail here rather than at a later call; RTLD_LOCAL
        // keeps the library's symbols out of the global scope.
        void* lib = dlopen(QFile::encodeName(name).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            failures << QString::fromLocal8Bit(dlerror());
            continue;
        }
        // A fresh table for each candidate, so no pointer into a library closed below reaches
        // loadedApi.
        MpvApi api;
        QString missing;
        if (!resolveAll(lib, api, &missing)) {
            failures << QStringLiteral("%1: not a usable libmpv (no symbol %2)").arg(name, missing);
            dlclose(lib);
            continue;
        }
        const unsigned long version = api.mpv_client_api_version();
        // A newer minor version passes, a newer major one does not: with headers of major version
        // 2, 1.107 and 3.0 are refused, 1.108 and 2.9 accepted.
        if (version < minimumApi || (version >> 16) > (MPV_CLIENT_API_VERSION >> 16)) {
            failures << QStringLiteral("%1: client API %2 is not supported (need %3 to %4.x)")
                            .arg(name, versionText(version), versionText(minimumApi),
                                 QString::number(MPV_CLIENT_API_VERSION >> 16));
            dlclose(lib);
            continue;
        }
        loadedApi = api; // the library stays loaded: its handle is never closed
        loaded.store(&loadedApi, std::memory_order_release);
        qInfo().noquote() << "[Mpv] loaded" << name << "client API" << versionText(version);
        return &loadedApi;
    }

    const QString message =
        fromVariable ? QStringLiteral("libmpv could not be loaded from %1=%2: %3")
                           .arg(QLatin1String(pathVariable), candidates().constFirst(), failures.join(QStringLiteral("; ")))
                     : QStringLiteral("libmpv could not be loaded (tried %1): %2")
                           .arg(candidates().join(QStringLiteral(", ")), failures.join(QStringLiteral("; ")));
    qWarning().noquote() << "[Mpv]" << message;
    if (error) *error = message;
    return nullptr;
}

} // namespace tavlo::player
