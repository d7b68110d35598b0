/*
 * Gives QML bindings a synchronous, in-memory view of ten settings. Control runs one way: C++
 * calls a setter, which goes through assign to store the value and emit the matching signal, and
 * bindings then read the getter again. The properties have no WRITE accessor and the setters are
 * not invokable, so QML can watch the values but not change them.
 */
#pragma once

// UiSettings: the settings that pages watch, mirrored from app_settings. One
// plain value holder per setting: it starts at the built-in value, the
// start-up fills it from SettingsRepository, and whoever changes a value here
// also stores it through the matching SettingsRepository setter (this object
// never writes the table itself). Setters emit only on a real change.

#include "setting_codec.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlo::settings {

// The fields have no lock, so getters and setters belong on the thread that runs the QML engine; a
// result from a SettingsRepository future is carried there before it is set here.
class UiSettings : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("UiSettings is built by the application")
    // rubyModeProvider
    Q_PROPERTY(tavlo::RubyModeEnum::Value rubyMode READ rubyMode NOTIFY rubyModeChanged FINAL)
    // isAdultModeProvider
    Q_PROPERTY(bool isAdultMode READ isAdultMode NOTIFY isAdultModeChanged FINAL)
    // kioskModeProvider
    Q_PROPERTY(bool kioskMode READ kioskMode NOTIFY kioskModeChanged FINAL)
    // animationsEnabledProvider
    Q_PROPERTY(bool animationsEnabled READ animationsEnabled NOTIFY animationsEnabledChanged FINAL)
    // metronomeVisualModeProvider
    Q_PROPERTY(
        tavlo::settings::MetronomeVisualMode metronomeVisualMode READ metronomeVisualMode NOTIFY metronomeVisualModeChanged FINAL)
    // voiceFeedbackOverlayEnabledProvider
    Q_PROPERTY(bool voiceFeedbackOverlayEnabled READ voiceFeedbackOverlayEnabled NOTIFY voiceFeedbackOverlayEnabledChanged FINAL)
    // voiceCommandTipsEnabledProvider
    Q_PROPERTY(bool voiceCommandTipsEnabled READ voiceCommandTipsEnabled NOTIFY voiceCommandTipsEnabledChanged FINAL)
    // pipPlaybackMirrorProvider
    Q_PROPERTY(bool pipPlaybackMirror READ pipPlaybackMirror NOTIFY pipPlaybackMirrorChanged FINAL)
    // metronomeSoundProvider
    Q_PROPERTY(tavlo::MetronomeSound metronomeSound READ metronomeSound NOTIFY metronomeSoundChanged FINAL)
    // pipLayoutModeProvider
    Q_PROPERTY(tavlo::settings::PipLayoutMode pipLayoutMode READ pipLayoutMode NOTIFY pipLayoutModeChanged FINAL)

public:
    explicit UiSettings(QObject* parent = nullptr) : QObject(parent) {}

    // Getters return the current field at once, where the SettingsRepository getters of the same
    // settings answer later through a future.
    RubyMode rubyMode() const { return rubyMode_; }
    bool isAdultMode() const { return isAdultMode_; }
    bool kioskMode() const { return kioskMode_; }
    bool animationsEnabled() const { return animationsEnabled_; }
    MetronomeVisualMode metronomeVisualMode() const { return metronomeVisualMode_; }
    bool voiceFeedbackOverlayEnabled() const { return voiceFeedbackOverlayEnabled_; }
    bool voiceCommandTipsEnabled() const { return voiceCommandTipsEnabled_; }
    bool pipPlaybackMirror() const { return pipPlaybackMirror_; }
    MetronomeSound metronomeSound() const { return metronomeSound_; }
    PipLayoutMode pipLayoutMode() const { return pipLayoutMode_; }

    // Setting the value already held does nothing: on a new object
    // setRubyMode(RubyMode::kanjiWithRuby) emits no signal. Code that needs the starting value
    // therefore reads the getter as well as connecting to the signal.
    void setRubyMode(RubyMode v) { assign(rubyMode_, v, &UiSettings::rubyModeChanged); }
    void setAdultMode(bool v) { assign(isAdultMode_, v, &UiSettings::isAdultModeChanged); }
    void setKioskMode(bool v) { assign(kioskMode_, v, &UiSettings::kioskModeChanged); }
    void setAnimationsEnabled(bool v) { assign(animationsEnabled_, v, &UiSettings::animationsEnabledChanged); }
    void setMetronomeVisualMode(MetronomeVisualMode v) {
        assign(metronomeVisualMode_, v, &UiSettings::metronomeVisualModeChanged);
    }
    void setVoiceFeedbackOverlayEnabled(bool v) {
        assign(voiceFeedbackOverlayEnabled_, v, &UiSettings::voiceFeedbackOverlayEnabledChanged);
    }
    void setVoiceCommandTipsEnabled(bool v) { assign(voiceCommandTipsEnabled_, v, &UiSettings::voiceCommandTipsEnabledChanged); }
    void setPipPlaybackMirror(bool v) { assign(pipPlaybackMirror_, v, &UiSettings::pipPlaybackMirrorChanged); }
    void setMetronomeSound(MetronomeSound v) { assign(metronomeSound_, v, &UiSettings::metronomeSoundChanged); }
    void setPipLayoutMode(PipLayoutMode v) { assign(pipLayoutMode_, v, &UiSettings::pipLayoutModeChanged); }

signals:
    // The signals carry no value. assign stores the field before it emits, so a slot that calls
    // the getter sees the new one.
    void rubyModeChanged();
    void isAdultModeChanged();
    void kioskModeChanged();
    void animationsEnabledChanged();
    void metronomeVisualModeChanged();
    void voiceFeedbackOverlayEnabledChanged();
    void voiceCommandTipsEnabledChanged();
    void pipPlaybackMirrorChanged();
    void metronomeSoundChanged();
    void pipLayoutModeChanged();

private:
    // T is deduced from both the field and the value, so the two must have the same type. The
    // member pointer picks the signal, which gives the setters one shared order of compare, store
    // and emit.
    template <class T> void assign(T& field, T value, void (UiSettings::*changed)()) {
        // Also stops feedback loops: a slot that sets the same value again returns here instead of
        // emitting once more.
        if (field == value) return;
        field = value;
        emit(this->*changed)();
    }

    RubyMode rubyMode_ = RubyMode::kanjiWithRuby;
    // false is child mode, as in SettingsRepository, whose getAdultMode is true only for the exact
    // text "adult".
    bool isAdultMode_ = false;
    bool kioskMode_ = false;
    bool animationsEnabled_ = true;
    MetronomeVisualMode metronomeVisualMode_ = MetronomeVisualMode::digital;
    bool voiceFeedbackOverlayEnabled_ = true;
    bool voiceCommandTipsEnabled_ = true;
    bool pipPlaybackMirror_ = true;
    MetronomeSound metronomeSound_ = MetronomeSound::mechanical;
    PipLayoutMode pipLayoutMode_ = PipLayoutMode::sideBySide;
};

} // namespace tavlo::settings
