// The display settings that every caption follows: the ruby mode and the adult
// display mode. The composition root binds it to the settings store; captions
// read it unless given their own values.
#pragma once

#include "core/labels/ruby_mode.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace tavlo {

class RubyDisplay : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // QML sees the modes as numbers: RubyMode.kanjiWithRuby ... RubyMode.english.
    Q_PROPERTY(int rubyMode READ rubyModeValue WRITE setRubyModeValue NOTIFY rubyModeChanged FINAL)
    Q_PROPERTY(bool adultMode READ adultMode WRITE setAdultMode NOTIFY adultModeChanged FINAL)
    // kanjiOnly in the adult display mode, else the ruby mode.
    Q_PROPERTY(int effectiveMode READ effectiveModeValue NOTIFY effectiveModeChanged FINAL)

public:
    // Not default-constructible on purpose: QML then builds the singleton
    // through create(), which hands out the provided instance.
    explicit RubyDisplay(QObject* parent);

    RubyMode rubyMode() const { return rubyMode_; }
    void setRubyMode(RubyMode mode);
    bool adultMode() const { return adultMode_; }
    void setAdultMode(bool adult);
    RubyMode effectiveMode() const { return effectiveRubyMode(rubyMode_, adultMode_); }

    int rubyModeValue() const { return static_cast<int>(rubyMode_); }
    void setRubyModeValue(int mode) { setRubyMode(rubyModeFromInt(mode)); }
    int effectiveModeValue() const { return static_cast<int>(effectiveMode()); }

    // Makes `display` the RubyDisplay that QML code in `engine` sees. Call it
    // before the engine loads anything that reads RubyDisplay; the caller keeps
    // ownership. An engine that was given none makes its own, with the defaults
    // (kanjiWithRuby, child mode).
    static void provide(QQmlEngine* engine, RubyDisplay* display);
    static RubyDisplay* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);

signals:
    void rubyModeChanged();
    void adultModeChanged();
    void effectiveModeChanged();

private:
    RubyMode rubyMode_ = RubyMode::kanjiWithRuby;
    bool adultMode_ = false;
};

} // namespace tavlo
