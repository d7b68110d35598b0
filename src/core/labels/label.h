// A fixed UI caption in its four forms; the display settings choose one.
#pragma once

#include "core/labels/ruby_mode.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlo {

class Label {
    Q_GADGET
    QML_VALUE_TYPE(label)
    // Ordinary Japanese writing; may hold line breaks.
    Q_PROPERTY(QString kanji READ kanji CONSTANT FINAL)
    // The hiragana reading, one line per kanji line; equal to kanji when there
    // is nothing to read.
    Q_PROPERTY(QString reading READ reading CONSTANT FINAL)
    // The whole text in hiragana, in a child's words.
    Q_PROPERTY(QString hiragana READ hiragana CONSTANT FINAL)
    // May be empty.
    Q_PROPERTY(QString english READ english CONSTANT FINAL)

public:
    Label() = default;
    Label(QString kanji, QString reading, QString hiragana, QString english = {});

    const QString& kanji() const { return kanji_; }
    const QString& reading() const { return reading_; }
    const QString& hiragana() const { return hiragana_; }
    const QString& english() const { return english_; }

    // The plain text for a mode (tooltips and other places without ruby):
    // kanji for both kanji modes, hiragana, or English (kanji when English is empty).
    QString resolve(RubyMode mode) const;
    // The same for QML, where the mode is a number (RubyMode.english).
    Q_INVOKABLE QString resolve(int mode) const { return resolve(rubyModeFromInt(mode)); }

    friend bool operator==(const Label& a, const Label& b) {
        return a.kanji_ == b.kanji_ && a.reading_ == b.reading_ && a.hiragana_ == b.hiragana_ && a.english_ == b.english_;
    }
    friend bool operator!=(const Label& a, const Label& b) { return !(a == b); }

private:
    QString kanji_;
    QString reading_;
    QString hiragana_;
    QString english_;
};

} // namespace tavlo

Q_DECLARE_METATYPE(tavlo::Label)
