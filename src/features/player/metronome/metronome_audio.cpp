/*
 * Binds a sound library at run time and passes metronome commands to it through a table of
 * function pointers. initialize() must come first: it fetches the table, shared by all objects
 * with the same path, and starts the engine. Until that succeeds, and again after dispose(), the
 * commands find isReady() false and return a finished future without touching the table.
 */
#include "features/player/metronome/metronome_audio.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace tavlo::player {
namespace {

QFuture<void> done() {
    return QtFuture::makeReadyFuture();
}

template <class Fn> bool resolve(void* handle, const char* name, Fn& slot, QString& error) {
    // Clears any older error, so that the text read below belongs to this lookup.
    dlerror();
    void* symbol = dlsym(handle, name);
    if (!symbol) {
        const char* why = dlerror();
        error = why ? QString::fromLocal8Bit(why) : QStringLiteral("symbol %1 not found").arg(QLatin1String(name));
        return false;
    }
    // Fn comes from the slot's declared type; dlsym checks the name but not the signature, so the
    // header and the library must agree.
    slot = reinterpret_cast<Fn>(symbol);
    return true;
}

std::unique_ptr<AudioEngineBindings> bind(const QString& libraryPath, QString& error) {
    // dlopen would look up a bare file name along the library search path, so anything but an
    // absolute path is refused first.
    if (libraryPath.isEmpty() || !QDir::isAbsolutePath(libraryPath)) {
        error = QStringLiteral("not an absolute library path: \"%1\"").arg(libraryPath);
        return nullptr;
    }
    // RTLD_NOW makes unresolved functions fail here rather than at their first call; RTLD_LOCAL
    // keeps the library's symbols from libraries loaded later.
    void* handle = dlopen(QFile::encodeName(libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        error = why ? QString::fromLocal8Bit(why) : QStringLiteral("cannot open %1").arg(libraryPath);
        return nullptr;
    }
    auto table = std::make_unique<AudioEngineBindings>();
    // The chain stops at the first missing symbol, so error names that one.
    const bool ok = resolve(handle, "audio_engine_init", table->init, error) &&
                    resolve(handle, "audio_engine_shutdown", table->shutdown, error) &&
                    resolve(handle, "audio_engine_start_metronome", table->startMetronome, error) &&
                    resolve(handle, "audio_engine_stop_metronome", table->stopMetronome, error) &&
                    resolve(handle, "audio_engine_set_metronome_bpm", table->setMetronomeBpm, error) &&
                    resolve(handle, "audio_engine_set_metronome_sound", table->setMetronomeSound, error) &&
                    resolve(handle, "audio_engine_set_metronome_volume", table->setMetronomeVolume, error) &&
                    resolve(handle, "audio_engine_play_oneshot", table->playOneShot, error) &&
                    resolve(handle, "audio_engine_last_error", table->lastError, error);
    if (!ok) {
        dlclose(handle);
        return nullptr;
    }
    // The handle stays open for the rest of the process: the table points into it.
    return table;
}

// A plain cast would turn -1 into 4294967295; negative tempos become 0 instead. There is no upper
// limit here.
quint32 toBpm(int bpm) {
    return static_cast<quint32>(std::max(bpm, 0));
}

} // namespace

const AudioEngineBindings* AudioEngineBindings::load(const QString& libraryPath) {
    // One table per library file and process, like the loaded library itself.
    static std::mutex mutex;
    static std::map<QString, std::unique_ptr<AudioEngineBindings>> tables;
    // Held while binding too, so two threads asking for the same path cannot both open it.
    std::lock_guard lock(mutex);
    if (auto it = tables.find(libraryPath); it != tables.end()) return it->second.get();
    QString error;
    auto table = bind(libraryPath, error);
    if (!table) {
        qWarning().noquote() << QStringLiteral("[audio_engine] load failed: ") + error;
        return nullptr;
    }
    return tables.emplace(libraryPath, std::move(table)).first->second.get();
}

QString MetronomeAudio::defaultLibraryPath() {
    // The empty path is later refused by bind(), so initialize() then ends in the failed state.
    if (!QCoreApplication::instance()) return {};
    return QCoreApplication::applicationDirPath() + QStringLiteral("/libaudio_engine.so");
}

MetronomeAudio::MetronomeAudio(QString libraryPath) : libraryPath_(std::move(libraryPath)) {}

MetronomeAudio::~MetronomeAudio() {
    dispose();
}

QFuture<void> MetronomeAudio::initialize() {
    // A failure is final for this object, although load() itself would try again for another one.
    if (initialized_ || failed_ || disposed_) return done();
    bindings_ = AudioEngineBindings::load(libraryPath_);
    if (!bindings_) {
        failed_ = true;
        return done();
    }
    if (bindings_->init() == 0)
        initialized_ = true;
    else
        failed_ = true;
    return done();
}

QFuture<void> MetronomeAudio::startMetronome(int bpm, MetronomeSound sound, double volume) {
    // A volume of 1.5 is passed as 1.0, and -0.2 as 0.0.
    if (isReady())
        bindings_->startMetronome(toBpm(bpm), metronomeSoundCode(sound), static_cast<float>(std::clamp(volume, 0.0, 1.0)));
    return done();
}

QFuture<void> MetronomeAudio::stopMetronome() {
    if (isReady()) bindings_->stopMetronome();
    return done();
}

QFuture<void> MetronomeAudio::setMetronomeBpm(int bpm) {
    if (isReady()) bindings_->setMetronomeBpm(toBpm(bpm));
    return done();
}

QFuture<void> MetronomeAudio::setMetronomeSound(MetronomeSound sound) {
    if (isReady()) bindings_->setMetronomeSound(metronomeSoundCode(sound));
    return done();
}

QFuture<void> MetronomeAudio::preview(MetronomeSound sound) {
    if (isReady()) bindings_->playOneShot(metronomeSoundCode(sound), 1.0f);
    return done();
}

void MetronomeAudio::dispose() {
    // shutdown() is paired with a successful init(). Clearing the flag makes a second call, such
    // as the destructor's after an explicit dispose(), skip it.
    if (initialized_) {
        if (bindings_) bindings_->shutdown();
        initialized_ = false;
    }
    // Set even when nothing was initialised, so a later initialize() cannot start the engine.
    disposed_ = true;
}

} // namespace tavlo::player
