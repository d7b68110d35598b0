// Label helpers for QML: the ruby mode values, making labels, choosing their
// form and laying them out. QML carries a ruby mode as its number.
#pragma once

#include "core/labels/label.h"
#include "core/labels/ruby_layout.h"
#include "core/labels/ruby_mode.h"

#include <QFont>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavlo {

// RubyMode.kanjiWithRuby, RubyMode.kanjiOnly, RubyMode.hiraganaOnly and
// RubyMode.english in QML.
class RubyModeValues : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(RubyMode)
    QML_SINGLETON
    Q_PROPERTY(int kanjiWithRuby READ kanjiWithRuby CONSTANT FINAL)
    Q_PROPERTY(int kanjiOnly READ kanjiOnly CONSTANT FINAL)
    Q_PROPERTY(int hiraganaOnly READ hiraganaOnly CONSTANT FINAL)
    Q_PROPERTY(int english READ english CONSTANT FINAL)

public:
    explicit RubyModeValues(QObject* parent = nullptr) : QObject(parent) {}

    static int kanjiWithRuby() { return static_cast<int>(RubyMode::kanjiWithRuby); }
    static int kanjiOnly() { return static_cast<int>(RubyMode::kanjiOnly); }
    static int hiraganaOnly() { return static_cast<int>(RubyMode::hiraganaOnly); }
    static int english() { return static_cast<int>(RubyMode::english); }

    // The stored name of a mode, and the mode of a stored name.
    Q_INVOKABLE QString name(int mode) const { return rubyModeName(rubyModeFromInt(mode)); }
    Q_INVOKABLE int fromName(const QString& name) const { return static_cast<int>(rubyModeFromName(name)); }
};

class LabelsApi : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Labels)
    QML_SINGLETON

public:
    explicit LabelsApi(QObject* parent = nullptr) : QObject(parent) {}

    Q_INVOKABLE tavlo::Label make(const QString& kanji, const QString& reading, const QString& hiragana,
                                  const QString& english = {}) const {
        return Label(kanji, reading, hiragana, english);
    }
    Q_INVOKABLE QString resolve(const tavlo::Label& label, int mode) const { return label.resolve(rubyModeFromInt(mode)); }
    Q_INVOKABLE int effectiveMode(int rubyMode, bool adultMode) const {
        return static_cast<int>(effectiveRubyMode(rubyModeFromInt(rubyMode), adultMode));
    }
    Q_INVOKABLE tavlo::RubyLayout layout(const tavlo::Label& label, int mode, const QFont& style, qreal fontSize) const {
        return RubyLayout::compute(label, rubyModeFromInt(mode), style, fontSize);
    }
};

} // namespace tavlo
