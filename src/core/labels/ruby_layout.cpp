/*
 * Picks the text, fonts and line boxes of a caption. RubyLayout::compute() settles the plain forms
 * first and returns early; only kanji whose reading differs is split into lines and measured.
 * Pixel and point sizes convert through one DPI value, so fontPixelSize() gives back the size that
 * fontWithPixelSize() put in.
 */
#include "core/labels/ruby_layout.h"

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace tavlo {

namespace {

// The dots per inch through which Qt turns point sizes into pixels.
qreal fontDpi() {
    if (QCoreApplication::testAttribute(Qt::AA_Use96Dpi)) return 96;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr) {
        if (const QScreen* screen = QGuiApplication::primaryScreen()) return std::round(screen->logicalDotsPerInchY());
    }
    return 100;
}

// A line box `factor` times the font's size high; the text's ascent and descent
// are scaled in proportion to fill it, so the text item sits at the returned y.
void lineBox(const QFont& font, qreal factor, qreal* height, qreal* textY) {
    const QFontMetricsF metrics(font);
    // A box smaller than the natural height gives a negative offset that pulls the text up: at 20
    // px and factor 1.05 the box is 21, and with ascent 18 and descent 6 the offset is 18 * (21/24
    // - 1) = -2.25.
    const qreal natural = metrics.ascent() + metrics.descent();
    *height = factor * fontPixelSize(font);
    *textY = natural > 0 ? metrics.ascent() * (*height / natural - 1.0) : 0.0;
}

} // namespace

qreal fontPixelSize(const QFont& font) {
    // Qt reports a pixel size of -1 for a font that was set in points.
    if (font.pixelSize() > 0) return font.pixelSize();
    return font.pointSizeF() * fontDpi() / 72.0;
}

QFont fontWithPixelSize(QFont font, qreal pixels) {
    // QFont takes only whole pixel sizes, so others go in as points: 7.7 px at 96 dpi becomes
    // 5.775 pt. The tolerance absorbs floating-point error.
    if (std::abs(pixels - std::round(pixels)) < 1e-9 && pixels >= 1) {
        font.setPixelSize(static_cast<int>(std::round(pixels)));
    } else {
        font.setPointSizeF(pixels * 72.0 / fontDpi());
    }
    return font;
}

RubyLayout RubyLayout::compute(const Label& label, RubyMode mode, const QFont& style, qreal fontSize) {
    RubyLayout out;
    out.fontSize_ = fontSize > 0 ? fontSize : -1;
    out.textFont_ = fontSize > 0 ? fontWithPixelSize(style, fontSize) : style;

    const auto plain = [&out](const QString& text) {
        out.ruby_ = false;
        out.text_ = text;
        return out;
    };
    switch (mode) {
    case RubyMode::hiraganaOnly:
        return plain(label.hiragana());
    case RubyMode::kanjiOnly:
        return plain(label.kanji());
    case RubyMode::english:
        return plain(label.english().isEmpty() ? label.kanji() : label.english());
    case RubyMode::kanjiWithRuby:
        break;
    }
    // Compares the whole texts; a single line that equals its reading is dealt with in the loop
    // below.
    if (label.kanji() == label.reading()) return plain(label.kanji());

    out.ruby_ = true;
    // The default only scales the reading here; the kanji keep the style font's own size.
    const qreal base = fontSize > 0 ? fontSize : kDefaultFontSize;
    out.readingFontSize_ = base * kReadingScale;
    out.readingFont_ = fontWithPixelSize(style, out.readingFontSize_);

    const QStringList kanjiLines = label.kanji().split(QLatin1Char('\n'));
    const QStringList readingLines = label.reading().split(QLatin1Char('\n'));
    // The kanji lines set the count: missing reading lines become empty and surplus ones are
    // dropped, so both lists stay equally long.
    for (qsizetype i = 0; i < kanjiLines.size(); ++i) {
        const QString& kanji = kanjiLines.at(i);
        const QString reading = i < readingLines.size() ? readingLines.at(i) : QString();
        out.kanjiLines_.append(kanji);
        // A reading equal to its line adds nothing above it.
        out.readingLines_.append(reading == kanji ? QString() : reading);
    }
    lineBox(out.textFont_, kKanjiLineHeightFactor, &out.kanjiLineHeight_, &out.kanjiTextY_);
    lineBox(out.readingFont_, kReadingLineHeightFactor, &out.readingLineHeight_, &out.readingTextY_);
    return out;
}

} // namespace tavlo
