#pragma once

// The keyword-spotting backend as the recogniser sees it: it gets keyword
// spotting ready, captures the microphone and hands every keyword the engine
// fires to the result handler as "#kws:<id>", and every captured chunk's input
// level (-2 ... 10) to the level handler. All calls are short and made on the
// UI thread; the handlers are called there too.

#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>

namespace tavlo::voice {

/// A failure of the backend (for instance a refused capture start).
class KwsError : public std::runtime_error {
public:
    explicit KwsError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString message() const { return QString::fromStdString(what()); }
};

class KwsBackend {
public:
    using ResultHandler = std::function<void(const QString& text)>;
    using LevelHandler = std::function<void(double level)>;
    /// The capture stream failed while listening; listening has ended.
    using ErrorHandler = std::function<void(const QString& error)>;

    /// The log before the first initialisation.
    static QString notInitializedLog() { return QStringLiteral("(initialize 未実行)"); }

    virtual ~KwsBackend() = default;

    /// Loads what keyword spotting needs and writes a fresh initialisation
    /// log; true when ready to listen. May be called again after a failure.
    virtual bool initialize() = 0;
    /// Starts capturing with the current device and flags (restarting a
    /// running capture). Does nothing unless initialised; throws KwsError
    /// when the capture cannot start. A later failure of the capture stream
    /// ends listening and goes to `onError`.
    virtual void startListening(ResultHandler onResult, LevelHandler onLevel, ErrorHandler onError = {}) = 0;
    /// Stops the capture and resets the engine; harmless when not listening.
    virtual void stopListening() = 0;
    /// The capture device for the next start; none = the default device.
    virtual void setDevice(const std::optional<QString>& deviceId) = 0;
    /// Bit 0 = communications mode, bit 1 = the AEC3 flag; for the next start.
    virtual void setCaptureFlags(qint32 flags) = 0;
    /// The log of the last initialisation.
    virtual QString initLog() const = 0;
    /// Stops the capture and releases the engine.
    virtual void dispose() = 0;
};

} // namespace tavlo::voice
