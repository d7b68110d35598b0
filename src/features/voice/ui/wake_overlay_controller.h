#pragma once

// WakeOverlayController: what the wake overlay shows and when. A wake word
// opens the listening bubble ("なあに？") for 5 s after the last one; an
// understood command shows its own bubble with a star burst and closes it
// 700 ms later; closing runs the close animation and only its natural end
// returns to idle. A command while idle opens nothing.
//
// The view runs the three animations (appear 240 ms, close 260 ms, burst
// 600 ms) when told to by the signals below, shapes them with the curves
// given here, and reports the close animation's natural end. The timers run
// on a TimerSource, so tests drive time themselves; destroying the
// controller cancels them.

#include "features/voice/attention/timer_source.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>
#include <optional>

namespace tavlo::voice {

enum class VoiceCommand;

class WakeOverlayController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged FINAL)
    /// The resolved command's id, or -1.
    Q_PROPERTY(int command READ commandId NOTIFY phaseChanged FINAL)
    /// The bubble's content: the resolved command's row, else the listening bubble.
    Q_PROPERTY(QString label READ label NOTIFY phaseChanged FINAL)
    Q_PROPERTY(QString symbol READ symbol NOTIFY phaseChanged FINAL)
    Q_PROPERTY(QColor bubbleColor READ bubbleColor NOTIFY phaseChanged FINAL)
    /// The bubble shows a command (font size 24 rather than 32).
    Q_PROPERTY(bool showsCommand READ showsCommand NOTIFY phaseChanged FINAL)

public:
    enum class Phase { Idle, Listening, Resolved, Closing };
    Q_ENUM(Phase)

    static constexpr int appearMs = 240;
    static constexpr int closeMs = 260;
    static constexpr int burstMs = 600;
    static constexpr int listeningTimeoutMs = 5000;
    static constexpr int resolvedCloseDelayMs = 700;

    explicit WakeOverlayController(QObject* parent = nullptr);
    ~WakeOverlayController() override;

    /// The clock of the time-out and the delayed closes; null = the system's.
    /// Set before the first event.
    void setTimerSource(TimerSource* timers);

    Phase phase() const { return phase_; }
    int commandId() const;
    std::optional<VoiceCommand> command() const { return command_; }
    QString label() const;
    QString symbol() const;
    QColor bubbleColor() const;
    bool showsCommand() const { return command_.has_value(); }

    /// A wake word was heard.
    Q_INVOKABLE void wake();
    /// A command was understood (its keyword id).
    Q_INVOKABLE void resolve(int commandId);
    /// The close animation ran to its end (not stopped or reset).
    Q_INVOKABLE void closeAnimationFinished();

    /// The bubble's scale while appearing, for the animation's linear
    /// progress t: 0 -> 1.12 (ease-out cubic, first 60 %), then 1.12 -> 1.0
    /// (ease-in-out, last 40 %).
    Q_INVOKABLE static double appearScale(double t);
    /// While closing: 1.0 -> 1.1 (ease-out, first 35 %), then 1.1 -> 0
    /// (ease-in cubic, last 65 %).
    Q_INVOKABLE static double closeScale(double t);
    /// The backdrop's opacity in `phase`: 0.32 x the appear progress, or x
    /// (1 - the close progress) while closing; none while idle.
    Q_INVOKABLE static double backdropOpacity(tavlo::voice::WakeOverlayController::Phase phase, double appearT, double closeT);
    /// The bubble's scale in `phase`: closeScale while closing, else appearScale.
    Q_INVOKABLE static double bubbleScale(tavlo::voice::WakeOverlayController::Phase phase, double appearT, double closeT);
    Q_INVOKABLE static double easeOutCubic(double t);

signals:
    void phaseChanged();
    /// Run the appear animation from 0.
    void appearStarted();
    /// Put the close animation back to 0 without finishing it.
    void closeReset();
    /// Run the close animation from 0.
    void closeStarted();
    /// Run the burst from 0.
    void burstStarted();

private:
    void setPhase(Phase phase, std::optional<VoiceCommand> command);
    void startClosing();
    TimerSource& timers();

    Phase phase_ = Phase::Idle;
    std::optional<VoiceCommand> command_;
    TimerSource* timers_ = nullptr;
    std::unique_ptr<SystemTimerSource> ownTimers_;
    std::unique_ptr<OneShotTimer> timeout_;
    std::map<quint64, std::unique_ptr<OneShotTimer>> delayedCloses_;
    quint64 nextCloseKey_ = 0;
};

} // namespace tavlo::voice
