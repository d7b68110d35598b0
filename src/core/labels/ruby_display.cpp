/*
 * Holds the ruby mode and the adult flag, signals changes to them and to the effective mode, and
 * gives QML an instance handed over through an engine property.
 */
#include "core/labels/ruby_display.h"

#include <QQmlEngine>

namespace tavlo {

namespace {
constexpr const char* kEngineProperty = "_tavlo_rubyDisplay";
}

RubyDisplay::RubyDisplay(QObject* parent) : QObject(parent) {}

void RubyDisplay::setRubyMode(RubyMode mode) {
    if (mode == rubyMode_) return;
    // Taken before the write, so a change that leaves the effective mode as it was emits only its
    // own signal.
    const RubyMode before = effectiveMode();
    rubyMode_ = mode;
    emit rubyModeChanged();
    if (effectiveMode() != before) emit effectiveModeChanged();
}

void RubyDisplay::setAdultMode(bool adult) {
    if (adult == adultMode_) return;
    const RubyMode before = effectiveMode();
    adultMode_ = adult;
    emit adultModeChanged();
    if (effectiveMode() != before) emit effectiveModeChanged();
}

void RubyDisplay::provide(QQmlEngine* engine, RubyDisplay* display) {
    engine->setProperty(kEngineProperty, QVariant::fromValue<QObject*>(display));
}

RubyDisplay* RubyDisplay::create(QQmlEngine* qmlEngine, QJSEngine* /*jsEngine*/) {
    // Finds the object only if provide() ran on this engine before QML first asked for the
    // singleton.
    if (auto* given = qobject_cast<RubyDisplay*>(qmlEngine->property(kEngineProperty).value<QObject*>())) {
        // Keeps the engine from deleting an object that C++ owns.
        QJSEngine::setObjectOwnership(given, QJSEngine::CppOwnership);
        return given;
    }
    // Owned by the engine, which deletes a singleton it made itself.
    return new RubyDisplay(nullptr);
}

} // namespace tavlo
