// The layout of one caption for one display form: either a single plain text,
// or a stack of kanji lines, each with its reading in small type above it.
#pragma once

#include "core/labels/label.h"
#include "core/labels/ruby_mode.h"

#include <QFont>
#include <QMetaType>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tavlo {

class RubyLayout {
    Q_GADGET
    QML_VALUE_TYPE(rubyLayout)
    // False: the caption is the one plain text `text`, drawn in `textFont`.
    Q_PROPERTY(bool ruby READ ruby CONSTANT FINAL)
    Q_PROPERTY(QString text READ text CONSTANT FINAL)
    // Ruby lines: kanjiLines[i] with readingLines[i] above it; an empty reading
    // means the kanji line stands alone.
    Q_PROPERTY(int lineCount READ lineCount CONSTANT FINAL)
    Q_PROPERTY(QStringList kanjiLines READ kanjiLines CONSTANT FINAL)
    Q_PROPERTY(QStringList readingLines READ readingLines CONSTANT FINAL)
    // The style's font size in logical pixels, or -1 when the style has none.
    Q_PROPERTY(qreal fontSize READ fontSize CONSTANT FINAL)
    Q_PROPERTY(qreal readingFontSize READ readingFontSize CONSTANT FINAL)
    // The style's font (plain text and kanji lines) and the reading's font.
    Q_PROPERTY(QFont textFont READ textFont CONSTANT FINAL)
    Q_PROPERTY(QFont readingFont READ readingFont CONSTANT FINAL)
    // Height of the box of one kanji or reading line (size x line height), and
    // the offset of the text item inside it so that the line's ascent and
    // descent shrink in proportion to fit the box.
    Q_PROPERTY(qreal kanjiLineHeight READ kanjiLineHeight CONSTANT FINAL)
    Q_PROPERTY(qreal kanjiTextY READ kanjiTextY CONSTANT FINAL)
    Q_PROPERTY(qreal readingLineHeight READ readingLineHeight CONSTANT FINAL)
    Q_PROPERTY(qreal readingTextY READ readingTextY CONSTANT FINAL)

public:
    static constexpr qreal kDefaultFontSize = 14.0;
    static constexpr qreal kReadingScale = 0.55;
    static constexpr qreal kKanjiLineHeightFactor = 1.05;
    static constexpr qreal kReadingLineHeightFactor = 1.0;

    RubyLayout() = default;

    // Lays out `label` for `mode` in the text style given by `style` (family,
    // weight) and `fontSize` (logical pixels; zero or less when the style has
    // no size of its own, so the text keeps the style font's size).
    static RubyLayout compute(const Label& label, RubyMode mode, const QFont& style, qreal fontSize = -1);

    bool ruby() const { return ruby_; }
    const QString& text() const { return text_; }
    int lineCount() const { return static_cast<int>(kanjiLines_.size()); }
    const QStringList& kanjiLines() const { return kanjiLines_; }
    const QStringList& readingLines() const { return readingLines_; }
    qreal fontSize() const { return fontSize_; }
    qreal readingFontSize() const { return readingFontSize_; }
    const QFont& textFont() const { return textFont_; }
    const QFont& readingFont() const { return readingFont_; }
    qreal kanjiLineHeight() const { return kanjiLineHeight_; }
    qreal kanjiTextY() const { return kanjiTextY_; }
    qreal readingLineHeight() const { return readingLineHeight_; }
    qreal readingTextY() const { return readingTextY_; }

    friend bool operator==(const RubyLayout& a, const RubyLayout& b) {
        return a.ruby_ == b.ruby_ && a.text_ == b.text_ && a.kanjiLines_ == b.kanjiLines_ && a.readingLines_ == b.readingLines_ &&
               a.fontSize_ == b.fontSize_ && a.textFont_ == b.textFont_;
    }
    friend bool operator!=(const RubyLayout& a, const RubyLayout& b) { return !(a == b); }

private:
    bool ruby_ = false;
    QString text_;
    QStringList kanjiLines_;
    QStringList readingLines_;
    qreal fontSize_ = -1;
    qreal readingFontSize_ = kDefaultFontSize * kReadingScale;
    QFont textFont_;
    QFont readingFont_;
    qreal kanjiLineHeight_ = 0;
    qreal kanjiTextY_ = 0;
    qreal readingLineHeight_ = 0;
    qreal readingTextY_ = 0;
};

// The font's size in logical pixels, whether it was given in pixels or points.
qreal fontPixelSize(const QFont& font);

// `font` at `pixels` logical pixels; a fractional size is kept (as a point size).
QFont fontWithPixelSize(QFont font, qreal pixels);

} // namespace tavlo

Q_DECLARE_METATYPE(tavlo::RubyLayout)
