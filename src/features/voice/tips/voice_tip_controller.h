#pragma once

// VoiceTipController: what one command tip decides. It says whether the
// wrapped control carries hover and long-press handling at all (`active`:
// the tips setting is on and the command list is not empty), whether the
// bubble is shown, the bubble's lines, and where the bubble sits in the
// window. A show (pointer entered, long press) while the control is in a
// window shows the bubble and (re)starts the 5 s hide timer; showing again
// while it is up only restarts the timer. A hide cancels the timer; an
// immediate hide (the tip goes away, the setting is switched off) tells the
// view to drop the bubble without its shrink animation.
//
// The hide timer is a TipTimer so that tests drive time themselves.

#include <QList>
#include <QObject>
#include <QPointF>
#include <QStringList>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tavlo::voice {

/// A one-shot timer.
class TipTimer {
public:
    virtual ~TipTimer() = default;
    /// Cancels a running one and starts anew.
    virtual void start(std::chrono::milliseconds interval, std::function<void()> fire) = 0;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
};

/// A TipTimer on the event loop.
std::unique_ptr<TipTimer> makeEventLoopTipTimer();

class VoiceTipController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    /// VoiceCommand ids, in the bubble's order (QML gives a plain array).
    Q_PROPERTY(QVariantList commands READ commandValues WRITE setCommandValues NOTIFY commandsChanged FINAL)
    /// The command-tips setting.
    Q_PROPERTY(bool tipsEnabled READ tipsEnabled WRITE setTipsEnabled NOTIFY tipsEnabledChanged FINAL)
    Q_PROPERTY(bool active READ isActive NOTIFY activeChanged FINAL)
    Q_PROPERTY(bool shown READ isShown NOTIFY shownChanged FINAL)
    /// Whether the last hide asked for the bubble to go at once.
    Q_PROPERTY(bool hideImmediately READ hideImmediately NOTIFY shownChanged FINAL)
    Q_PROPERTY(QStringList lines READ lines NOTIFY commandsChanged FINAL)
    /// Each line as the pieces it may break between (a list of string lists).
    Q_PROPERTY(QVariantList lineParts READ lineParts NOTIFY commandsChanged FINAL)

public:
    static constexpr std::chrono::milliseconds hideAfter{5000};
    static constexpr double bubbleWidth = 260;
    static constexpr double edgeMargin = 8;
    static constexpr double gapAboveControl = 10;

    explicit VoiceTipController(QObject* parent = nullptr);
    ~VoiceTipController() override;

    /// Replaces the hide timer (tests).
    void setTimer(std::unique_ptr<TipTimer> timer);

    QList<int> commands() const { return commands_; }
    void setCommands(const QList<int>& commands);
    QVariantList commandValues() const;
    void setCommandValues(const QVariantList& values);
    bool tipsEnabled() const { return tipsEnabled_; }
    void setTipsEnabled(bool on);
    bool isActive() const { return tipsEnabled_ && !commands_.isEmpty(); }
    bool isShown() const { return shown_; }
    bool hideImmediately() const { return hideImmediately_; }
    QStringList lines() const;
    QVariantList lineParts() const;

    /// Pointer entered or long press. `attached`: the control is in a window
    /// and has a size; otherwise nothing happens (no bubble, no timer).
    Q_INVOKABLE void show(bool attached);
    /// Pointer left (animated), or the tip goes away (immediate).
    Q_INVOKABLE void hide(bool immediate = false);

    /// The bubble's left edge and its bottom edge measured from the window's
    /// bottom, for a window of `windowWidth` x `windowHeight` and the
    /// control's top centre at `anchor` (window coordinates).
    Q_INVOKABLE QPointF bubblePlacement(double windowWidth, double windowHeight, QPointF anchor) const {
        return placeBubble(windowWidth, windowHeight, anchor);
    }
    static QPointF placeBubble(double windowWidth, double windowHeight, QPointF anchor);

signals:
    void commandsChanged();
    void tipsEnabledChanged();
    void activeChanged();
    void shownChanged();

private:
    void setShown(bool shown, bool immediate);

    QList<int> commands_;
    bool tipsEnabled_ = true;
    bool shown_ = false;
    bool hideImmediately_ = false;
    std::unique_ptr<TipTimer> timer_;
};

} // namespace tavlo::voice
