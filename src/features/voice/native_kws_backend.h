#pragma once

// Keyword spotting through the two native modules that the program loads at
// run time through plain C interfaces: the capture module (16 kHz, 16-bit
// mono PCM from a capture device) and the keyword engine (an ONNX model and a
// file of command templates). Both are loaded only from the executable's own
// folder, by absolute path, so no module is ever picked up from the working
// directory or the library search path.
//
// The engine's work (a decision compares an utterance with every template)
// runs on a thread of its own, so the 10 ms poll on the UI thread only reads
// the capture and hands the samples over; the engine's calls keep their
// order and the fired ids come back to the UI thread.

#include "kws_backend.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFuture>
#include <QLibrary>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavlo::voice {

class KwsEngineThread;

/// The file names of the two modules on this platform.
QString captureModuleFileName();
QString engineModuleFileName();

/// The binding of one load of the capture module.
class WasapiCapture {
public:
    using ChunkHandler = std::function<void(const QByteArray& chunk)>;
    using ErrorHandler = std::function<void(const QString& error)>;

    static constexpr int sampleRate = 16000;
    static constexpr int readBufferBytes = 8192;
    static constexpr int pollIntervalMs = 10;
    /// A running capture that delivers nothing for this long has stopped:
    /// a microphone delivers audio (silence included) all the time.
    static constexpr int silentCaptureMs = 1500;

    /// None when `<folder>/<capture module>` does not exist or cannot be bound.
    static std::unique_ptr<WasapiCapture> tryLoad(const QString& folder);
    /// Opens the library at that full path and binds its symbols; throws
    /// KwsError when it cannot be opened or a required symbol is missing
    /// (only wasapi_start_v2 may be absent).
    static std::unique_ptr<WasapiCapture> tryLoadOrThrow(const QString& path);

    ~WasapiCapture();
    WasapiCapture(const WasapiCapture&) = delete;
    WasapiCapture& operator=(const WasapiCapture&) = delete;

    /// Starts capturing (stopping whatever runs first) and polls the module
    /// every 10 ms, handing each non-empty read to `onChunk`. An empty or
    /// missing device id means the default device. Throws KwsError
    /// ("WASAPI起動失敗:\n" and the module's diagnostic log) when refused.
    /// A capture that the module reports ended (a negative read), one that
    /// delivers nothing for `silentCaptureMs`, and an exception out of
    /// `onChunk` stop the capture and go to `onError`.
    void startStream(const std::optional<QString>& deviceId, qint32 flags, ChunkHandler onChunk, ErrorHandler onError = {});
    /// Cancels the poll, stops the module and drops the chunk handler.
    void stop();
    bool isRunning() const { return timer_.isActive(); }
    bool hasStartV2() const { return startV2_ != nullptr; }

    /// The module's diagnostic log of the last start; "(取得失敗)" on failure.
    QString getDiagLog();
    /// The module's report on a device; "(probe失敗: <error>)" on failure.
    /// Waits for the device (up to the module's 2 s): not for the UI thread.
    QString probe(const std::optional<QString>& deviceId);
    /// probe on a thread of its own; the result arrives when the module has
    /// measured the device. The module stays loaded (nothing unloads it), so
    /// the binding may go before the result comes.
    QFuture<QString> probeAsync(const std::optional<QString>& deviceId) const;

private:
    explicit WasapiCapture(const QString& path);
    void poll();
    void fail(const QString& error);

    using StartFn = std::uint8_t (*)(const char16_t*, std::int32_t);
    using StartV2Fn = std::uint8_t (*)(const char16_t*, std::int32_t, std::int32_t);
    using StopFn = void (*)();
    using ReadFn = std::int32_t (*)(std::uint8_t*, std::int32_t);
    using DiagFn = std::int32_t (*)(char16_t*, std::int32_t);
    using ProbeFn = std::int32_t (*)(const char16_t*, char16_t*, std::int32_t);

    QLibrary library_;
    StartFn start_ = nullptr;
    StartV2Fn startV2_ = nullptr;
    StopFn stop_ = nullptr;
    ReadFn read_ = nullptr;
    DiagFn getDiag_ = nullptr;
    ProbeFn probe_ = nullptr;

    QTimer timer_;
    QElapsedTimer sinceAudio_;
    std::vector<std::uint8_t> buffer_;
    ChunkHandler onChunk_;
    ErrorHandler onError_;
};

/// The binding of one load of the keyword engine.
class KwsEngine {
public:
    /// Every call runs on the worker thread the backend gives the engine
    /// (see NativeKwsBackend); the module is never entered from two threads.
    /// None when `<folder>/<engine module>` does not exist, cannot be opened
    /// or lacks a symbol (kws_embed included). The module is opened by its
    /// absolute path, never through the system's library search.
    static std::unique_ptr<KwsEngine> tryLoad(const QString& folder);

    bool init(const QString& modelPath);
    bool loadTemplates(const QString& templatesPath);
    void setThreshold(float threshold);
    void reset();
    /// The fired keyword id, or a negative value when nothing fired.
    int push(const std::int16_t* samples, int count);
    void shutdown();
    std::optional<QString> lastError();

private:
    explicit KwsEngine(const QString& path) : library_(path) {}

    using PathFn = std::int32_t (*)(const char*);
    using ThresholdFn = std::int32_t (*)(float);
    using VoidFn = std::int32_t (*)();
    using PushFn = std::int32_t (*)(const std::int16_t*, std::int32_t);
    using LastErrorFn = const char* (*)();

    PathFn init_ = nullptr;
    PathFn loadTemplates_ = nullptr;
    ThresholdFn setThreshold_ = nullptr;
    VoidFn reset_ = nullptr;
    PushFn push_ = nullptr;
    VoidFn shutdown_ = nullptr;
    LastErrorFn lastError_ = nullptr;
    QLibrary library_;
};

/// The backend that joins the two modules.
class NativeKwsBackend final : public KwsBackend {
public:
    /// Where the backend looks for its modules and model files.
    struct Locations {
        /// The running executable's folder: the modules, and the model files
        /// when both lie there.
        QString exeDir;
        /// The application-support directory; the model files are copied to
        /// its `kws` folder when they are not beside the executable.
        QString appSupportDir;
        /// The folder of the packaged model assets (a resource path).
        QString assetDir;
        static Locations defaults();
    };

    static constexpr float threshold = 0.75F;
    static constexpr const char* modelFileName = "kws_ja.onnx";
    static constexpr const char* templatesFileName = "templates_ja.bin";

    NativeKwsBackend();
    explicit NativeKwsBackend(Locations locations);
    ~NativeKwsBackend() override;

    bool initialize() override;
    void startListening(ResultHandler onResult, LevelHandler onLevel, ErrorHandler onError = {}) override;
    void stopListening() override;
    void setDevice(const std::optional<QString>& deviceId) override { deviceId_ = deviceId; }
    void setCaptureFlags(qint32 flags) override { captureFlags_ = flags; }
    QString initLog() const override { return log_; }
    void dispose() override;

    std::optional<QString> deviceId() const { return deviceId_; }
    qint32 captureFlags() const { return captureFlags_; }

    /// The input level of a chunk of 16-bit little-endian samples: -2 for
    /// fewer than 2 bytes or an RMS of 10 or less; else the RMS clamped to
    /// 50 ... 10000 and mapped logarithmically onto -2 ... 10.
    static double computeLevel(const QByteArray& chunk);

private:
    struct ModelFiles {
        QString model;
        QString templates;
        /// Copies of the packaged assets in the application-support folder.
        bool copied = false;
    };
    void appendLog(const QString& line) { log_ += line + QLatin1Char('\n'); }
    std::optional<ModelFiles> resolveModelFiles();
    /// Copies each asset over its copy in `folder` when the copy is missing,
    /// differs in size or is older than the asset (`always`: whenever its
    /// bytes differ); true when anything was written. Throws KwsError.
    bool copyAssets(const QString& folder, bool always);
    /// The engine's answer to the files: empty when it took them.
    QString loadIntoEngine(const ModelFiles& files);
    void handleChunk(const QByteArray& chunk, const LevelHandler& onLevel);
    void handleStreamError(const QString& error, const ErrorHandler& onError);
    /// Runs `call` on the engine's thread after everything handed over
    /// before it, and waits for it.
    template <class Fn> auto onEngineThread(Fn&& call);
    void resetEngine();

    Locations locations_;
    /// Declared after the engine, so the thread ends before the engine goes.
    std::unique_ptr<KwsEngine> engine_;
    std::unique_ptr<KwsEngineThread> engineThread_;
    /// Counts listening sessions; ids fired for an ended session are dropped.
    quint64 session_ = 0;
    ResultHandler onResult_;
    /// Fired ids reach the UI thread through this object's events.
    QObject resultContext_;
    std::unique_ptr<WasapiCapture> capture_;
    bool subscribed_ = false;
    std::optional<QString> deviceId_;
    qint32 captureFlags_ = 0;
    QString log_ = notInitializedLog();
};

} // namespace tavlo::voice
