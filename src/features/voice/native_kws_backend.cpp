/*
 * Carries microphone audio from a timer on the UI thread to keyword matching on a worker thread,
 * and the fired ids back again. A poll reads a chunk, its level is reported at once, and its
 * samples are queued for the engine; a non-negative id returns as a queued call to the result
 * handler. The session counter and the subscribed flag, read and written on the UI thread, decide
 * whether a returning id still counts. Initialisation has to come before listening, because it
 * loads both modules and gives the engine its model, templates and threshold.
 */
#include "native_kws_backend.h"

#include "core/db/app_database.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>
#include <QtDebug>
#include <QtEndian>

#include <algorithm>
#include <cmath>

// The keyword engine's files packed into the program: their object is
// linked only when something asks for them.
static void initKwsAssets() {
#ifdef TAVLO_KWS_ASSETS_EMBEDDED
    // Q_INIT_RESOURCE cannot be used inside a namespace, so this helper stays at global scope.
    Q_INIT_RESOURCE(voice_kws_assets);
#endif
}

namespace tavlo::voice {

namespace {

/// A NUL-terminated UTF-16 copy of a device id; empty for none or "", which
/// the module receives as a null pointer (the default device).
std::u16string deviceArgument(const std::optional<QString>& deviceId) {
    if (!deviceId || deviceId->isEmpty()) return {};
    return deviceId->toStdU16String();
}

// The pointer borrows from the copy, so the string must outlive the module call; callers keep it
// in a local or a lambda capture.
const char16_t* deviceArgumentPointer(const std::u16string& copy) {
    return copy.empty() ? nullptr : copy.c_str();
}

// A missing symbol comes back as null, so callers test what they need. The cast checks nothing: Fn
// has to match the module's real C signature.
template <class Fn> Fn resolve(QLibrary& library, const char* symbol) {
    return reinterpret_cast<Fn>(library.resolve(symbol)); // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
}

} // namespace

QString captureModuleFileName() {
    return QStringLiteral("wasapi_capture.so");
}

QString engineModuleFileName() {
    return QStringLiteral("kws_engine.so");
}

// --- WasapiCapture -----------------------------------------------------------

WasapiCapture::WasapiCapture(const QString& path) : library_(path) {
    timer_.setInterval(pollIntervalMs);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { poll(); });
}

WasapiCapture::~WasapiCapture() {
    // A binding that failed half-way is destroyed with stop_ possibly null. Its timer never
    // started, so isRunning() is false and the null pointer is not called.
    if (isRunning()) stop();
}

std::unique_ptr<WasapiCapture> WasapiCapture::tryLoad(const QString& folder) {
    const QString path = QDir(folder).absoluteFilePath(captureModuleFileName());
    if (!QFileInfo::exists(path)) return nullptr;
    try {
        // A file that exists but cannot be bound is logged and then treated like an absent one:
        // the caller gets null either way.
        return tryLoadOrThrow(path);
    } catch (const KwsError& e) {
        qWarning().noquote() << "[KWS] capture module not usable:" << e.message();
        return nullptr;
    }
}

std::unique_ptr<WasapiCapture> WasapiCapture::tryLoadOrThrow(const QString& path) {
    std::unique_ptr<WasapiCapture> capture(new WasapiCapture(path));
    QLibrary& lib = capture->library_;
    if (!lib.load()) throw KwsError(QStringLiteral("cannot open %1: %2").arg(path, lib.errorString()));
    capture->start_ = resolve<StartFn>(lib, "wasapi_start");
    // May stay null; it is therefore left out of the required table, and startStream falls back to
    // start_.
    capture->startV2_ = resolve<StartV2Fn>(lib, "wasapi_start_v2");
    capture->stop_ = resolve<StopFn>(lib, "wasapi_stop");
    capture->read_ = resolve<ReadFn>(lib, "wasapi_read");
    capture->getDiag_ = resolve<DiagFn>(lib, "wasapi_get_diag");
    capture->probe_ = resolve<ProbeFn>(lib, "wasapi_probe");
    const std::pair<const void*, const char*> required[] = {
        {reinterpret_cast<const void*>(capture->start_), "wasapi_start"},
        {reinterpret_cast<const void*>(capture->stop_), "wasapi_stop"},
        {reinterpret_cast<const void*>(capture->read_), "wasapi_read"},
        {reinterpret_cast<const void*>(capture->getDiag_), "wasapi_get_diag"},
        {reinterpret_cast<const void*>(capture->probe_), "wasapi_probe"},
    };
    for (const auto& [fn, name] : required)
        if (!fn) throw KwsError(QStringLiteral("%1: symbol %2 missing").arg(path, QLatin1String(name)));
    return capture;
}

void WasapiCapture::startStream(const std::optional<QString>& deviceId, qint32 flags, ChunkHandler onChunk,
                                ErrorHandler onError) {
    // This also clears the old handlers and buffer, so a refused start leaves the binding stopped
    // and empty.
    stop();
    const std::u16string device = deviceArgument(deviceId);
    // Only the second entry point takes the flags; with the older one they have no effect. Both
    // report success with a non-zero value, unlike the engine, where 0 means success.
    const bool started = startV2_ ? startV2_(deviceArgumentPointer(device), sampleRate, flags) != 0
                                  : start_(deviceArgumentPointer(device), sampleRate) != 0;
    if (!started) throw KwsError(QStringLiteral("WASAPI起動失敗:\n") + getDiagLog());
    onChunk_ = std::move(onChunk);
    onError_ = std::move(onError);
    // 8192 bytes are 4096 samples, or 256 ms at 16 kHz, so one read can catch up after the UI
    // thread was busy for several poll intervals.
    buffer_.assign(readBufferBytes, 0);
    // The silence clock starts with the stream, so a device that never delivers a first chunk is
    // also given up after 1500 ms.
    sinceAudio_.start();
    timer_.start();
}

void WasapiCapture::fail(const QString& error) {
    // stop() clears onError_, so the handler is copied first. It runs last, when the capture is
    // already down, and may therefore start a new one.
    const ErrorHandler onError = onError_;
    stop();
    if (onError) onError(error);
}

void WasapiCapture::poll() {
    const std::int32_t n = read_(buffer_.data(), readBufferBytes);
    if (n < 0) {
        // The module's log says why: its error lines.
        QStringList why;
        // Keeps the text after the six characters of the prefix: "error: a" and "error: b" end up
        // as "a; b" in the message.
        for (const QString& line : getDiagLog().split(QLatin1Char('\n')))
            if (line.startsWith(QLatin1String("error:"))) why << line.mid(6).trimmed();
        fail(QStringLiteral("キャプチャが終了しました") +
             (why.isEmpty() ? QString() : QStringLiteral(": ") + why.join(QStringLiteral("; "))));
        return;
    }
    if (n == 0) {
        // An empty read is normal between chunks; only an unbroken run of them, about 150 polls,
        // ends the capture.
        if (sinceAudio_.elapsed() >= silentCaptureMs)
            fail(QStringLiteral("マイクから %1 ms 音声が届きません").arg(sinceAudio_.elapsed()));
        return;
    }
    sinceAudio_.start();
    if (!onChunk_) return;
    // The module's count is not trusted beyond the buffer it was given.
    const QByteArray chunk(reinterpret_cast<const char*>(buffer_.data()), std::min<std::int32_t>(n, readBufferBytes));
    // stop() sets onChunk_ to null, which would destroy the function object in the middle of its
    // own call; the local copy keeps it alive.
    const ChunkHandler handler = onChunk_; // the handlers may stop the capture
    const ErrorHandler onError = onError_;
    QString error;
    // The poll is called from Qt's event loop, which exceptions must not cross, so whatever the
    // handler throws is turned into text here.
    try {
        handler(chunk);
        return;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("unknown error");
    }
    stop();
    if (onError) onError(error);
}

void WasapiCapture::stop() {
    // The timer goes first: poll() writes up to 8192 bytes into buffer_, which is released below,
    // so no poll may follow until startStream has filled it again.
    timer_.stop();
    stop_();
    onChunk_ = nullptr;
    onError_ = nullptr;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

QString WasapiCapture::getDiagLog() {
    constexpr int capacity = 4096;
    std::vector<char16_t> text(capacity, u'\0');
    if (!getDiag_) return QStringLiteral("(取得失敗)");
    getDiag_(text.data(), capacity);
    // fromUtf16 reads up to a NUL. Forcing one into the last place keeps it inside the array even
    // when the module fills all 4096 units.
    text.back() = u'\0';
    return QString::fromUtf16(text.data());
}

QString WasapiCapture::probe(const std::optional<QString>& deviceId) {
    constexpr int capacity = 8192;
    if (!probe_) return QStringLiteral("(probe失敗: %1)").arg(QStringLiteral("wasapi_probe missing"));
    const std::u16string device = deviceArgument(deviceId);
    std::vector<char16_t> text(capacity, u'\0');
    probe_(deviceArgumentPointer(device), text.data(), capacity);
    text.back() = u'\0';
    return QString::fromUtf16(text.data());
}

QFuture<QString> WasapiCapture::probeAsync(const std::optional<QString>& deviceId) const {
    // The task takes the function pointer and its own copy of the device id but not this, so it
    // does not depend on the binding's lifetime.
    const ProbeFn probe = probe_;
    // A finished future lets the caller treat a missing symbol like any other probe result.
    if (!probe) return QtFuture::makeReadyFuture(QStringLiteral("(probe失敗: %1)").arg(QStringLiteral("wasapi_probe missing")));
    return QtConcurrent::run([probe, device = deviceArgument(deviceId)] {
        constexpr int capacity = 8192;
        std::vector<char16_t> text(capacity, u'\0');
        probe(deviceArgumentPointer(device), text.data(), capacity);
        text.back() = u'\0';
        return QString::fromUtf16(text.data());
    });
}

// --- KwsEngine ---------------------------------------------------------------

std::unique_ptr<KwsEngine> KwsEngine::tryLoad(const QString& folder) {
    const QString path = QDir(folder).absoluteFilePath(engineModuleFileName());
    if (!QFileInfo::exists(path)) return nullptr;
    std::unique_ptr<KwsEngine> engine(new KwsEngine(path));
    QLibrary& lib = engine->library_;
    if (!lib.load()) {
        qWarning().noquote() << "[KWS] cannot open" << path << ":" << lib.errorString();
        return nullptr;
    }
    engine->init_ = resolve<PathFn>(lib, "kws_init");
    engine->loadTemplates_ = resolve<PathFn>(lib, "kws_load_templates");
    engine->setThreshold_ = resolve<ThresholdFn>(lib, "kws_set_threshold");
    engine->reset_ = resolve<VoidFn>(lib, "kws_reset");
    engine->push_ = resolve<PushFn>(lib, "kws_push");
    engine->shutdown_ = resolve<VoidFn>(lib, "kws_shutdown");
    engine->lastError_ = resolve<LastErrorFn>(lib, "kws_last_error");
    // Nothing here calls kws_embed; its presence is just one more condition for accepting the
    // module.
    const bool hasEmbed = lib.resolve("kws_embed") != nullptr;
    if (!engine->init_ || !engine->loadTemplates_ || !engine->setThreshold_ || !engine->reset_ || !engine->push_ ||
        !engine->shutdown_ || !engine->lastError_ || !hasEmbed) {
        qWarning().noquote() << "[KWS] engine module lacks a symbol:" << path;
        return nullptr;
    }
    return engine;
}

bool KwsEngine::init(const QString& modelPath) {
    const QByteArray path = modelPath.toUtf8();
    // The engine answers 0 for success. The named byte array keeps the UTF-8 path alive during the
    // call.
    return init_(path.constData()) == 0;
}

bool KwsEngine::loadTemplates(const QString& templatesPath) {
    const QByteArray path = templatesPath.toUtf8();
    return loadTemplates_(path.constData()) == 0;
}

void KwsEngine::setThreshold(float threshold) {
    setThreshold_(threshold);
}
void KwsEngine::reset() {
    reset_();
}
int KwsEngine::push(const std::int16_t* samples, int count) {
    return push_(samples, count);
}
void KwsEngine::shutdown() {
    shutdown_();
}

std::optional<QString> KwsEngine::lastError() {
    // The text belongs to the module, so it is copied into a QString at once. Only a null pointer
    // gives no value; an empty text is still returned.
    const char* text = lastError_();
    if (!text) return std::nullopt;
    return QString::fromUtf8(text);
}

// --- the engine's thread -----------------------------------------------------

/// One thread that runs the engine's calls in the order they are handed over.
class KwsEngineThread {
public:
    KwsEngineThread() {
        thread_.setObjectName(QStringLiteral("kws engine"));
        // Calls invoked on an object run in the thread that object lives in; this move is what
        // sends them to the worker.
        context_.moveToThread(&thread_);
        thread_.start();
    }
    /// Waits for the call that runs; the ones not started yet are dropped.
    ~KwsEngineThread() {
        thread_.quit();
        // Destroying a QThread that still runs aborts the program, so the wait is required. After
        // it, context_ can be destroyed from this thread.
        thread_.wait();
    }
    KwsEngineThread(const KwsEngineThread&) = delete;
    KwsEngineThread& operator=(const KwsEngineThread&) = delete;

    // Returns at once. Calls from post and run share one event queue, so a run that follows
    // several posts starts after them.
    template <class Fn> void post(Fn&& call) {
        QMetaObject::invokeMethod(&context_, std::forward<Fn>(call), Qt::QueuedConnection);
    }
    // Must not be used from the engine's own thread: it would wait for itself and deadlock.
    template <class Fn> void run(Fn&& call) {
        QMetaObject::invokeMethod(&context_, std::forward<Fn>(call), Qt::BlockingQueuedConnection);
    }

private:
    QThread thread_;
    QObject context_;
};

// --- NativeKwsBackend --------------------------------------------------------

NativeKwsBackend::Locations NativeKwsBackend::Locations::defaults() {
    // The static registers the packed files once, before the resource path below is handed out for
    // the first time.
    static const bool packed = (initKwsAssets(), true);
    Q_UNUSED(packed);
    return {QCoreApplication::applicationDirPath(), db::AppDatabase::applicationSupportDir(), QStringLiteral(":/assets/kws")};
}

NativeKwsBackend::NativeKwsBackend() : NativeKwsBackend(Locations::defaults()) {}

NativeKwsBackend::NativeKwsBackend(Locations locations) : locations_(std::move(locations)) {}

NativeKwsBackend::~NativeKwsBackend() {
    if (subscribed_ && capture_) capture_->stop();
    // A push that is still running may post to resultContext_, which is declared later and so
    // would be destroyed before the thread; ending the thread here prevents that.
    engineThread_.reset(); // before the engine
}

template <class Fn> auto NativeKwsBackend::onEngineThread(Fn&& call) {
    using Result = decltype(call());
    // The thread is created on first use and then kept, also when initialize() runs again and
    // replaces the engine.
    if (!engineThread_) engineThread_ = std::make_unique<KwsEngineThread>();
    if constexpr (std::is_void_v<Result>) {
        engineThread_->run(std::forward<Fn>(call));
    } else {
        Result result{};
        // Capturing the local result by reference works because run() returns only after the call
        // has finished. The result type needs a default constructor.
        engineThread_->run([&] { result = call(); });
        return result;
    }
}

void NativeKwsBackend::resetEngine() {
    // Pushes queued earlier run first, so the reset also clears what they left in the engine. The
    // UI thread waits for all of it.
    if (engine_) onEngineThread([engine = engine_.get()] { engine->reset(); });
}

bool NativeKwsBackend::initialize() {
    // The running session ends before its capture and engine are replaced below.
    if (subscribed_) stopListening();
    // Nothing handed over before may still reach the engine that goes now.
    if (engineThread_) onEngineThread([] {});
    const QString exeDir = locations_.exeDir;
    log_.clear();
    appendLog(QStringLiteral("=== KwsBackend.initialize ==="));
    appendLog(QStringLiteral("exeDir: ") + exeDir);

    try {
        capture_ = WasapiCapture::tryLoad(exeDir);
    } catch (const std::exception& e) {
        // When tryLoad throws, the assignment has not happened and capture_ still holds the
        // binding of an earlier call; it must not pass for a fresh one.
        capture_.reset();
        appendLog(QStringLiteral("wasapi tryLoad exception: ") + QString::fromUtf8(e.what()));
    }
    appendLog(captureModuleFileName() + QStringLiteral(": ") + (capture_ ? QStringLiteral("OK") : QStringLiteral("FAILED")));
    if (!capture_) return false;

    engine_ = KwsEngine::tryLoad(exeDir);
    appendLog(QStringLiteral("kws_engine: ") + (engine_ ? QStringLiteral("OK") : QStringLiteral("FAILED")));
    if (!engine_) return false;

    const auto files = resolveModelFiles();
    if (!files) {
        appendLog(QStringLiteral("model/templates: NOT FOUND (exe dir / assets)"));
        return false;
    }
    appendLog(QStringLiteral("onnx: ") + files->model);
    appendLog(QStringLiteral("templates: ") + files->templates);

    QString failure = loadIntoEngine(*files);
    // Only copies in the application-support folder are repaired; files beside the executable are
    // used as they are, and a refusal there is final.
    if (!failure.isEmpty() && files->copied) {
        // A copy that the engine refuses may be damaged or left from an
        // earlier version: copied again from the assets, it is tried once more.
        appendLog(failure);
        bool copiedAgain = false;
        try {
            copiedAgain = copyAssets(QFileInfo(files->model).path(), true);
        } catch (const KwsError& e) {
            appendLog(QStringLiteral("asset copy failed: ") + e.message());
            return false;
        }
        // False means the copies already equal the assets byte for byte, so a second attempt would
        // load the same data. The refusal is already in the log.
        if (!copiedAgain) return false;
        appendLog(QStringLiteral("model files copied again from the assets"));
        failure = loadIntoEngine(*files);
    }
    if (!failure.isEmpty()) {
        appendLog(failure);
        return false;
    }
    appendLog(QStringLiteral("SUCCESS (threshold=%1)").arg(QString::number(double(threshold))));
    return true;
}

std::optional<NativeKwsBackend::ModelFiles> NativeKwsBackend::resolveModelFiles() {
    const QString model = QString::fromLatin1(modelFileName);
    const QString templates = QString::fromLatin1(templatesFileName);
    const QDir exeDir(locations_.exeDir);
    // The two files are taken as a pair: with only the model beside the executable, both come from
    // the application-support folder.
    if (QFileInfo::exists(exeDir.filePath(model)) && QFileInfo::exists(exeDir.filePath(templates)))
        return ModelFiles{exeDir.filePath(model), exeDir.filePath(templates)};

    // Each failure in this block is thrown so that it ends in the same log line and an empty
    // result.
    try {
        if (locations_.appSupportDir.isEmpty()) throw KwsError(QStringLiteral("no application support folder"));
        const QString folder = QDir(locations_.appSupportDir).filePath(QStringLiteral("kws"));
        if (!QDir().mkpath(folder)) throw KwsError(QStringLiteral("cannot create %1").arg(folder));
        copyAssets(folder, false);
        return ModelFiles{QDir(folder).filePath(model), QDir(folder).filePath(templates), true};
    } catch (const KwsError& e) {
        appendLog(QStringLiteral("asset copy failed: ") + e.message());
        return std::nullopt;
    }
}

bool NativeKwsBackend::copyAssets(const QString& folder, bool always) {
    bool wrote = false;
    for (const char* fileName : {modelFileName, templatesFileName}) {
        const QString name = QString::fromLatin1(fileName);
        const QString target = QDir(folder).filePath(name);
        QFile asset(QDir(locations_.assetDir).filePath(name));
        const QFileInfo assetInfo(asset.fileName());
        const QFileInfo copyInfo(target);
        if (copyInfo.exists() && !always) {
            // A missing asset counts as the same size, and its invalid time never counts as newer,
            // so an existing copy stays in use. With neither asset nor copy, the open below fails
            // and throws.
            const bool sameSize = copyInfo.size() == assetInfo.size() || !assetInfo.exists();
            const QDateTime assetTime = assetInfo.lastModified();
            const bool assetNewer = assetTime.isValid() && assetTime > copyInfo.lastModified();
            if (sameSize && !assetNewer) continue;
        }
        if (!asset.open(QIODevice::ReadOnly))
            throw KwsError(QStringLiteral("cannot read asset %1: %2").arg(asset.fileName(), asset.errorString()));
        const QByteArray bytes = asset.readAll();
        if (always && copyInfo.exists()) {
            QFile old(target);
            // An identical file is left alone and does not set wrote, which is how initialize()
            // learns that a retry is pointless.
            if (old.open(QIODevice::ReadOnly) && old.readAll() == bytes) continue;
        }
        // QSaveFile writes to a temporary file and replaces the target on commit, so a failed
        // write leaves the previous copy intact.
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
            throw KwsError(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
        // The copy carries the asset's time, so a newer asset shows as newer.
        if (assetInfo.lastModified().isValid()) {
            QFile written(target);
            // ReadWrite keeps the content, where WriteOnly alone would truncate the file just
            // written. If the open fails, the copy simply keeps its own write time.
            if (written.open(QIODevice::ReadWrite))
                written.setFileTime(assetInfo.lastModified(), QFileDevice::FileModificationTime);
        }
        wrote = true;
    }
    return wrote;
}

QString NativeKwsBackend::loadIntoEngine(const ModelFiles& files) {
    KwsEngine* engine = engine_.get();
    // The error text is fetched within the same call as the step that failed, so no other engine
    // call can come between them. The return type is spelled out because the empty braces cannot
    // be deduced.
    return onEngineThread([engine, files]() -> QString {
        if (!engine->init(files.model))
            return QStringLiteral("kws_init FAILED: ") + engine->lastError().value_or(QStringLiteral("null"));
        if (!engine->loadTemplates(files.templates))
            return QStringLiteral("kws_load_templates FAILED: ") + engine->lastError().value_or(QStringLiteral("null"));
        engine->setThreshold(threshold);
        return {};
    });
}

void NativeKwsBackend::startListening(ResultHandler onResult, LevelHandler onLevel, ErrorHandler onError) {
    if (!engine_ || !capture_) return;
    // Cleared until the new stream runs: if startStream throws, the backend is left as not
    // listening.
    subscribed_ = false;
    // Ids still on their way from the previous session carry the old number and are dropped when
    // they arrive.
    ++session_;
    resetEngine();
    onResult_ = std::move(onResult);
    // The device and flags are read here, which is why a change made while listening waits for the
    // next start. Both lambdas hold this, and capture_, which stores them, is owned by this
    // object.
    capture_->startStream(
        deviceId_, captureFlags_, [this, onLevel = std::move(onLevel)](const QByteArray& chunk) { handleChunk(chunk, onLevel); },
        [this, onError = std::move(onError)](const QString& error) { handleStreamError(error, onError); });
    subscribed_ = true;
}

void NativeKwsBackend::handleStreamError(const QString& error, const ErrorHandler& onError) {
    // The capture has already stopped; end the session as stopListening would.
    qWarning().noquote() << QStringLiteral("[KWS] WASAPIキャプチャエラー: ") + error;
    subscribed_ = false;
    ++session_;
    resetEngine();
    // Runs last, so a handler that starts listening again does not have its new session ended by
    // the lines above.
    if (onError) onError(QStringLiteral("WASAPIキャプチャエラー: ") + error);
}

void NativeKwsBackend::handleChunk(const QByteArray& chunk, const LevelHandler& onLevel) {
    if (onLevel) onLevel(computeLevel(chunk));
    // An odd last byte is ignored: 641 bytes give 320 samples.
    const int count = static_cast<int>(chunk.size() / 2);
    if (count == 0 || !engine_ || !engineThread_) return;
    // The closure shares the chunk's own bytes, not the poll buffer, and takes the session number
    // now, on the UI thread; the worker never reads session_ itself.
    engineThread_->post([this, engine = engine_.get(), chunk, count, session = session_] {
        std::vector<std::int16_t> samples(static_cast<std::size_t>(count));
        qFromLittleEndian<std::int16_t>(chunk.constData(), count, samples.data());
        const int id = engine->push(samples.data(), count);
        // 0 is a valid id; only negative values mean that nothing fired.
        if (id < 0) return;
        // Back on the UI thread; a session that has ended meanwhile drops it.
        QMetaObject::invokeMethod(
            &resultContext_,
            [this, id, session] {
                // For example, a push made in session 4 fires while the user stops (5) and starts
                // again (6): 4 differs from 6, so the id does not reach the new handler.
                if (session != session_ || !subscribed_) return;
                qInfo().noquote() << QStringLiteral("[KWS] fire command_id=%1").arg(id);
                if (onResult_) onResult_(QStringLiteral("#kws:%1").arg(id));
            },
            Qt::QueuedConnection);
    });
}

void NativeKwsBackend::stopListening() {
    if (!subscribed_) return;
    subscribed_ = false;
    ++session_;
    // The capture stops before the reset, so no further chunk is queued behind it and the engine
    // stays reset until the next start.
    if (capture_) capture_->stop();
    resetEngine();
}

void NativeKwsBackend::dispose() {
    subscribed_ = false;
    ++session_;
    // Unlike stopListening, this does not depend on subscribed_: the module is told to stop even
    // when no session runs.
    if (capture_) capture_->stop();
    // Runs behind the pushes already queued, so none of them reaches the engine after its
    // shutdown.
    if (engine_) onEngineThread([engine = engine_.get()] { engine->shutdown(); });
}

double NativeKwsBackend::computeLevel(const QByteArray& chunk) {
    constexpr double floor = -2.0;
    if (chunk.size() < 2) return floor;
    const qsizetype count = chunk.size() / 2;
    // Whole-number sums: a square is at most 2^30, so 64 bits hold any chunk.
    quint64 sumOfSquares = 0;
    for (qsizetype i = 0; i < count; ++i) {
        const qint64 s = qFromLittleEndian<qint16>(chunk.constData() + 2 * i);
        sumOfSquares += quint64(s * s);
    }
    const double rms = std::sqrt(double(sumOfSquares) / double(count));
    // An RMS between 10 and 50 gives -2 as well, through the clamp below.
    if (rms <= 10.0) return floor;
    const double clamped = std::clamp(rms, 50.0, 10000.0);
    // The scale is logarithmic: 50 gives -2, 10000 gives 10, and an RMS of about 707, their
    // geometric mean, gives 0.5 * 12 - 2 = 4. Doubling the RMS within the range adds about 1.57.
    const double level = (std::log(clamped) - std::log(50.0)) / (std::log(10000.0) - std::log(50.0)) * 12.0 - 2.0;
    // Rounding in the logarithms could land just outside the range; this keeps the promised limits
    // exact.
    return std::clamp(level, floor, 10.0);
}

} // namespace tavlo::voice
