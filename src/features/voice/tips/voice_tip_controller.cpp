/*
 * Decides when a command tip's bubble appears, when it goes and where it sits. Both the command
 * list and the tips setting compare isActive() before and after a change, so a tip that turns
 * inactive is hidden at once. Visibility changes go through setShown(), which writes both flags
 * before shownChanged tells the view to read them.
 */
#include "voice_tip_controller.h"

#include "voice_tip_phrases.h"

#include <QTimer>

#include <algorithm>

namespace tavlo::voice {

namespace {

class EventLoopTipTimer final : public TipTimer {
public:
    EventLoopTipTimer() {
        timer_.setSingleShot(true);
        // Connected without a context object: the connection ends with timer_, a member, so the
        // lambda's this still exists when it runs.
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (fire_) fire_();
        });
    }
    void start(std::chrono::milliseconds interval, std::function<void()> fire) override {
        fire_ = std::move(fire);
        timer_.start(interval);
    }
    void cancel() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
    std::function<void()> fire_;
};

} // namespace

std::unique_ptr<TipTimer> makeEventLoopTipTimer() {
    return std::make_unique<EventLoopTipTimer>();
}

VoiceTipController::VoiceTipController(QObject* parent) : QObject(parent), timer_(makeEventLoopTipTimer()) {}

VoiceTipController::~VoiceTipController() {
    timer_->cancel();
}

void VoiceTipController::setTimer(std::unique_ptr<TipTimer> timer) {
    const bool wasRunning = timer_->isActive();
    timer_->cancel();
    timer_ = std::move(timer);
    // A countdown in progress begins again at the full hideAfter on the new timer; the time
    // already elapsed is not carried over.
    if (wasRunning) timer_->start(hideAfter, [this] { hide(false); });
}

void VoiceTipController::setCommands(const QList<int>& commands) {
    if (commands_ == commands) return;
    const bool wasActive = isActive();
    commands_ = commands;
    emit commandsChanged();
    if (wasActive != isActive()) {
        emit activeChanged();
        // Emptying the list with tips on ends here: commandsChanged, activeChanged, then the
        // bubble drops without animation.
        if (!isActive()) hide(true);
    }
}

QVariantList VoiceTipController::commandValues() const {
    QVariantList out;
    for (int id : commands_)
        out.append(id);
    return out;
}

void VoiceTipController::setCommandValues(const QVariantList& values) {
    QList<int> ids;
    for (const QVariant& v : values) {
        bool ok = false;
        const int id = v.toInt(&ok);
        if (ok) ids.append(id);
    }
    setCommands(ids);
}

void VoiceTipController::setTipsEnabled(bool on) {
    if (tipsEnabled_ == on) return;
    const bool wasActive = isActive();
    tipsEnabled_ = on;
    emit tipsEnabledChanged();
    if (wasActive != isActive()) {
        emit activeChanged();
        if (!isActive()) hide(true);
    }
}

QStringList VoiceTipController::lines() const {
    return tipLines(commands_);
}

QVariantList VoiceTipController::lineParts() const {
    QVariantList out;
    for (const QStringList& parts : tipLineParts(commands_))
        out.append(parts);
    return out;
}

void VoiceTipController::show(bool attached) {
    if (!isActive()) return;
    // attached counts only while the bubble is down; once it is up, a call just restarts the
    // countdown.
    if (!shown_) {
        if (!attached) return;
        setShown(true, false);
    }
    timer_->start(hideAfter, [this] { hide(false); });
}

void VoiceTipController::hide(bool immediate) {
    timer_->cancel();
    // With no bubble up, hideImmediately_ keeps its value from the last change.
    if (!shown_) return;
    setShown(false, immediate);
}

void VoiceTipController::setShown(bool shown, bool immediate) {
    shown_ = shown;
    hideImmediately_ = !shown && immediate;
    emit shownChanged();
}

QPointF VoiceTipController::placeBubble(double windowWidth, double windowHeight, QPointF anchor) {
    // std::clamp needs low <= high, so a window 200 wide gets maxLeft 8, not -68. At width 800 an
    // anchor x of 790 gives 660, clamped to 532; x 100 gives -30, clamped to 8.
    const double maxLeft = std::max(edgeMargin, windowWidth - bubbleWidth - edgeMargin);
    const double left = std::clamp(anchor.x() - bubbleWidth / 2, edgeMargin, maxLeft);
    const double bottom = std::clamp(windowHeight - anchor.y() + gapAboveControl, edgeMargin, std::max(edgeMargin, windowHeight));
    return {left, bottom};
}

} // namespace tavlo::voice
