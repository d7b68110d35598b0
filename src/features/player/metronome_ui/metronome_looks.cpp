/*
 * Mirrors the player's metronome state into cached fields from which the button, dialog and beat
 * visual take their values. Signals of the controller and of the UI settings lead to refresh(),
 * which reads all inputs again and announces only the fields that differ. Edits go the other way:
 * stepBpm() and setSliderBpm() write to the controller alone, and the new tempo comes back through
 * its signal.
 */
#include "metronome_looks.h"

#include "features/settings/providers/ui_settings.h"

#include <algorithm>
#include <cmath>

namespace tavlo::player {

namespace {
const QColor amber(0xFF, 0xC1, 0x07);
} // namespace

MetronomeLooks::MetronomeLooks(QObject* parent) : QObject(parent) {}

void MetronomeLooks::setController(PlayerController* controller) {
    if (controller_ == controller) return;
    controller_ = controller;
    reconnect();
    emit controllerChanged();
    refresh();
}

void MetronomeLooks::setUiSettings(settings::UiSettings* ui) {
    if (ui_ == ui) return;
    // The old settings object may live on, so its connection is cut first; otherwise its mode
    // changes would still call refresh().
    disconnect(uiConnection_);
    ui_ = ui;
    if (ui_) uiConnection_ = connect(ui_, &settings::UiSettings::metronomeVisualModeChanged, this, &MetronomeLooks::refresh);
    emit uiSettingsChanged();
    refresh();
}

void MetronomeLooks::reconnect() {
    for (const auto& c : std::as_const(connections_))
        disconnect(c);
    connections_.clear();
    if (!controller_) return;
    // These signals cover what refresh() reads from the controller, so an input added there needs
    // its signal here. The braced list deduces a single pointer type, which means the signals must
    // share one signature.
    for (auto signal : {&PlayerController::metronomeEnabledChanged, &PlayerController::metronomeBpmChanged,
                        &PlayerController::metronomeBeatChanged, &PlayerController::metronomeOffsetMsChanged,
                        &PlayerController::abCountdownChanged})
        connections_ << connect(controller_, signal, this, &MetronomeLooks::refresh);
}

void MetronomeLooks::refresh() {
    const PlayerController* c = controller_;
    const bool on = c && c->metronomeEnabled();
    // A showing A-B countdown silences the visual while on_ stays true, so the button keeps its
    // "on" colours.
    const bool beating = on && !c->state().abCountdown().has_value();
    const int bpm = c ? c->metronomeBpm() : 120;
    const bool beat = c && c->metronomeBeat();
    const qint64 offset = c ? c->metronomeOffsetMs() : 0;
    const Visual visual = visualFor(beating, ui_ ? ui_->metronomeVisualMode() : settings::MetronomeVisualMode::digital);
    auto assign = [this](auto& field, auto value, void (MetronomeLooks::*signal)()) {
        // The field is stored before its signal goes out because the getters read the fields.
        // Fields are handled one by one, so a slot called directly by onChanged still reads the
        // previous bpm_.
        if (field == value) return;
        field = value;
        emit(this->*signal)();
    };
    assign(on_, on, &MetronomeLooks::onChanged);
    assign(beating_, beating, &MetronomeLooks::beatingChanged);
    assign(bpm_, bpm, &MetronomeLooks::bpmChanged);
    assign(beat_, beat, &MetronomeLooks::beatChanged);
    assign(offsetMs_, offset, &MetronomeLooks::offsetChanged);
    assign(visual_, visual, &MetronomeLooks::visualChanged);
}

int MetronomeLooks::sliderValue() const {
    // bpm_ keeps the controller's figure as it is; only the slider's copy is limited to its range.
    return std::clamp(bpm_, PlayerController::minBpm, PlayerController::maxBpm);
}

QColor MetronomeLooks::fabColor() const {
    return on_ ? amber : QColor::fromRgbF(0, 0, 0, 0.54f);
}

QColor MetronomeLooks::iconColor() const {
    return on_ ? QColor(Qt::white) : QColor::fromRgbF(1, 1, 1, 0.70f);
}

QColor MetronomeLooks::bpmColor() const {
    return on_ ? amber : QColor(0x9E, 0x9E, 0x9E);
}

QString MetronomeLooks::secondsText(qint64 ms) {
    return QString::number(double(ms) / 1000.0, 'f', 2);
}

MetronomeLooks::Visual MetronomeLooks::visualFor(bool beating, settings::MetronomeVisualMode mode) {
    if (!beating) return NoVisual;
    switch (mode) {
    case settings::MetronomeVisualMode::analog:
        return Pendulum;
    case settings::MetronomeVisualMode::digital:
        return Pulse;
    case settings::MetronomeVisualMode::hidden:
        return NoVisual;
    }
    return NoVisual;
}

void MetronomeLooks::stepBpm(int direction) {
    if (!controller_ || !on_) return;
    // A direction of 0 counts as up: from 120, -1 asks for 115, and 0 or 1 for 125.
    controller_->setMetronomeBpm(controller_->metronomeBpm() + (direction < 0 ? -5 : 5));
}

void MetronomeLooks::setSliderBpm(double value) {
    if (!controller_ || !on_) return;
    const int bpm = int(std::lround(value));
    // Values that round to the current tempo are dropped, so at 120 BPM a drag from 119.6 to 120.4
    // sends nothing.
    if (bpm != controller_->metronomeBpm()) controller_->setMetronomeBpm(bpm);
}

} // namespace tavlo::player
