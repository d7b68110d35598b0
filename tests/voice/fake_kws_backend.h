#pragma once

// A scripted stand-in for the native keyword-spotting modules: it records the
// calls the recogniser makes, keeps the handlers of the running session so a
// test can fire keyword results and levels, and can be told to refuse.

#include "features/voice/kws_backend.h"

#include <QElapsedTimer>
#include <QStringList>

namespace tavlo::voice::test {

class FakeKwsBackend final : public KwsBackend {
public:
    // --- script ---------------------------------------------------------
    bool initializeResult = true;
    bool initializeThrows = false;
    /// How many of the next capture starts are refused (-1 = every one).
    int refusedStarts = 0;

    // --- record ---------------------------------------------------------
    QStringList calls;
    QList<qint64> startTimesMs; ///< when each startListening came, from construction
    int initializeCount = 0;
    int startCount = 0;

    FakeKwsBackend() { clock_.start(); }

    bool initialize() override {
        ++initializeCount;
        calls << QStringLiteral("initialize");
        log_ = QStringLiteral("fake log %1").arg(initializeCount);
        if (initializeThrows) throw KwsError(QStringLiteral("engine crashed"));
        return initializeResult;
    }
    void startListening(ResultHandler onResult, LevelHandler onLevel, ErrorHandler onError) override {
        ++startCount;
        calls << QStringLiteral("startListening");
        startTimesMs << clock_.elapsed();
        if (refusedStarts != 0) {
            if (refusedStarts > 0) --refusedStarts;
            throw KwsError(QStringLiteral("WASAPI起動失敗:\nno device"));
        }
        onResult_ = std::move(onResult);
        onLevel_ = std::move(onLevel);
        onError_ = std::move(onError);
    }
    void stopListening() override {
        calls << QStringLiteral("stopListening");
        onResult_ = nullptr;
        onLevel_ = nullptr;
    }
    void setDevice(const std::optional<QString>& deviceId) override {
        calls << QStringLiteral("setDevice:") + deviceId.value_or(QStringLiteral("<none>"));
    }
    void setCaptureFlags(qint32 flags) override { calls << QStringLiteral("setCaptureFlags:%1").arg(flags); }
    QString initLog() const override { return log_; }
    void dispose() override {
        calls << QStringLiteral("dispose");
        // handlers are kept: a late result after dispose must be harmless
    }

    // --- driving a session -------------------------------------------------
    bool hasSession() const { return bool(onResult_); }
    void result(const QString& text) const { onResult_(text); }
    void keyword(int id) const { result(QStringLiteral("#kws:%1").arg(id)); }
    void level(double value) const { onLevel_(value); }
    /// The capture stream fails: the session ends as the real backend ends it.
    void streamError(const QString& error) {
        const ErrorHandler handler = std::exchange(onError_, nullptr);
        onResult_ = nullptr;
        onLevel_ = nullptr;
        if (handler) handler(error);
    }

private:
    QElapsedTimer clock_;
    QString log_ = notInitializedLog();
    ResultHandler onResult_;
    LevelHandler onLevel_;
    ErrorHandler onError_;
};

} // namespace tavlo::voice::test
