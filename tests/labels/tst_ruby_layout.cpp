/*
 * Checks how a label's text, mode and font size become the lines, fonts and offsets to draw,
 * without building a QML scene. The label fixtures below each carry one special case, and most
 * tests feed them through RubyLayout::compute and read the result. That result is either one plain
 * text with no lines, or matching lists of kanji and reading lines. The remaining tests cover the
 * conversion of modes to and from names and integers, and the change signals of the display
 * settings, where the order of the calls matters because each count builds on the one before.
 */
#include "core/labels/label.h"
#include "core/labels/ruby_display.h"
#include "core/labels/ruby_layout.h"
#include "core/labels/ruby_mode.h"

#include <QFontMetricsF>
#include <QSignalSpy>
#include <QtTest>

using tavlo::Label;
using tavlo::RubyLayout;
using tavlo::RubyMode;

namespace {

// Arguments in order: kanji, reading, hiragana wording, English. Here the reading and the hiragana
// wording are the same.
const Label kBack(QStringLiteral("戻る"), QStringLiteral("もどる"), QStringLiteral("もどる"), QStringLiteral("Back"));
// Reading and hiragana wording differ, so a test can tell which of the two was used.
const Label kRename(QStringLiteral("名前変更"), QStringLiteral("なまえへんこう"), QStringLiteral("なまえかえる"),
                    QStringLiteral("Rename"));
// The kanji text equals its reading, so a reading above it would only repeat it.
const Label kCamera(QStringLiteral("カメラ"), QStringLiteral("カメラ"), QStringLiteral("かめら"), QStringLiteral("Camera"));
const Label kNoEnglish(QStringLiteral("録画"), QStringLiteral("ろくが"), QStringLiteral("ろくが"), QString());
// Two kanji lines but one reading line: the second line has nothing above it.
const Label kTwoLinesOneReading(QStringLiteral("左右\n反転"), QStringLiteral("さゆう"), QStringLiteral("さゆうを\nかえる"),
                                QStringLiteral("Flip"));
// Three reading lines for two kanji lines; the third has no line to stand over.
const Label kTwoLines(QStringLiteral("今日の\n練習"), QStringLiteral("きょうの\nれんしゅう\nよぶん"),
                      QStringLiteral("きょうの\nれんしゅう"), QStringLiteral("Today's\npractice"));
// Only the second line equals its reading, which tests the comparison line by line and not for the
// label as a whole.
const Label kLineEqualToReading(QStringLiteral("録画\nOK"), QStringLiteral("ろくが\nOK"), QStringLiteral("ろくが\nOK"),
                                QStringLiteral("Rec\nOK"));

// The size of 16 differs from the caption sizes the tests pass in, so a result shows whether its
// size came from the caption or from this font.
QFont styleFont() {
    QFont font(QStringLiteral("Noto Sans CJK JP"));
    font.setPixelSize(16);
    return font;
}

} // namespace

class TestRubyLayout : public QObject {
    Q_OBJECT

private slots:
    void modeNames_data();
    void modeNames();
    void effectiveMode();
    void resolve_data();
    void resolve();
    void plainForms_data();
    void plainForms();
    void rubyLines_data();
    void rubyLines();
    void readingSize_data();
    void readingSize();
    void lineBoxes();
    void displayNotifiesOnRealChangeOnly();
};

void TestRubyLayout::modeNames_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<RubyMode>("mode");
    QTest::newRow("kanjiWithRuby") << "kanjiWithRuby" << RubyMode::kanjiWithRuby;
    QTest::newRow("kanjiOnly") << "kanjiOnly" << RubyMode::kanjiOnly;
    QTest::newRow("hiraganaOnly") << "hiraganaOnly" << RubyMode::hiraganaOnly;
    QTest::newRow("english") << "english" << RubyMode::english;
    // Names must match exactly, including case and spaces. Anything else falls back to kanji with
    // readings and is not an error.
    QTest::newRow("lower-case name") << "kanjionly" << RubyMode::kanjiWithRuby;
    QTest::newRow("capitalised name") << "English" << RubyMode::kanjiWithRuby;
    QTest::newRow("empty") << "" << RubyMode::kanjiWithRuby;
    QTest::newRow("padded") << " english" << RubyMode::kanjiWithRuby;
}

void TestRubyLayout::modeNames() {
    QFETCH(QString, text);
    QFETCH(RubyMode, mode);
    QCOMPARE(tavlo::rubyModeFromName(text), mode);
    // Writing a mode out and reading it back must give the same mode, or a stored setting would
    // change.
    QCOMPARE(tavlo::rubyModeFromName(tavlo::rubyModeName(mode)), mode);
}

void TestRubyLayout::effectiveMode() {
    for (const RubyMode mode : {RubyMode::kanjiWithRuby, RubyMode::kanjiOnly, RubyMode::hiraganaOnly, RubyMode::english}) {
        // Adult mode wins over each of the four modes, even English.
        QCOMPARE(tavlo::effectiveRubyMode(mode, true), RubyMode::kanjiOnly);
        QCOMPARE(tavlo::effectiveRubyMode(mode, false), mode);
        QCOMPARE(tavlo::rubyModeFromInt(static_cast<int>(mode)), mode);
    }
    // Integers that stand for no mode, on either side of the range, give the same fallback as
    // unknown names.
    QCOMPARE(tavlo::rubyModeFromInt(4), RubyMode::kanjiWithRuby);
    QCOMPARE(tavlo::rubyModeFromInt(-1), RubyMode::kanjiWithRuby);
}

void TestRubyLayout::resolve_data() {
    QTest::addColumn<Label>("label");
    QTest::addColumn<RubyMode>("mode");
    QTest::addColumn<QString>("text");
    QTest::newRow("ruby gives kanji") << kRename << RubyMode::kanjiWithRuby << "名前変更";
    QTest::newRow("kanji only") << kRename << RubyMode::kanjiOnly << "名前変更";
    QTest::newRow("hiragana in a child's words") << kRename << RubyMode::hiraganaOnly << "なまえかえる";
    QTest::newRow("english") << kBack << RubyMode::english << "Back";
    // A label without English still has to show something, so the kanji are used.
    QTest::newRow("empty english falls back to kanji") << kNoEnglish << RubyMode::english << "録画";
}

void TestRubyLayout::resolve() {
    QFETCH(Label, label);
    QFETCH(RubyMode, mode);
    QFETCH(QString, text);
    QCOMPARE(label.resolve(mode), text);
}

void TestRubyLayout::plainForms_data() {
    QTest::addColumn<Label>("label");
    QTest::addColumn<RubyMode>("mode");
    QTest::addColumn<QString>("text");
    // This mode normally gives lines; the equal texts alone make the layout plain.
    QTest::newRow("kanji equal to reading") << kCamera << RubyMode::kanjiWithRuby << "カメラ";
    // In a plain layout the break stays inside the text and is not split into lines.
    QTest::newRow("kanji only keeps line breaks") << kTwoLinesOneReading << RubyMode::kanjiOnly << "左右\n反転";
    QTest::newRow("hiragana only") << kTwoLinesOneReading << RubyMode::hiraganaOnly << "さゆうを\nかえる";
    QTest::newRow("english") << kTwoLines << RubyMode::english << "Today's\npractice";
    QTest::newRow("empty english shows kanji") << kNoEnglish << RubyMode::english << "録画";
}

void TestRubyLayout::plainForms() {
    QFETCH(Label, label);
    QFETCH(RubyMode, mode);
    QFETCH(QString, text);
    const RubyLayout layout = RubyLayout::compute(label, mode, styleFont(), 20);
    QVERIFY(!layout.ruby());
    QCOMPARE(layout.text(), text);
    // The count covers lines with readings only, so it is 0 even for a plain text that contains a
    // break.
    QCOMPARE(layout.lineCount(), 0);
    QCOMPARE(tavlo::fontPixelSize(layout.textFont()), 20.0);
}

void TestRubyLayout::rubyLines_data() {
    QTest::addColumn<Label>("label");
    QTest::addColumn<QStringList>("kanji");
    QTest::addColumn<QStringList>("readings");
    QTest::newRow("one line") << kBack << QStringList{"戻る"} << QStringList{"もどる"};
    // The missing reading is filled with an empty string, which keeps both lists the same length
    // and lets one index serve for both.
    QTest::newRow("two lines, one reading line")
        << kTwoLinesOneReading << QStringList{"左右", "反転"} << QStringList{"さゆう", ""};
    // The kanji decide the number of lines: of きょうの, れんしゅう and よぶん the last is left out.
    QTest::newRow("surplus reading lines dropped")
        << kTwoLines << QStringList{"今日の", "練習"} << QStringList{"きょうの", "れんしゅう"};
    // The first line keeps ろくが while OK gets an empty reading. One differing line is enough for
    // the layout to stay in ruby form.
    QTest::newRow("line equal to its reading stands alone")
        << kLineEqualToReading << QStringList{"録画", "OK"} << QStringList{"ろくが", ""};
}

void TestRubyLayout::rubyLines() {
    QFETCH(Label, label);
    QFETCH(QStringList, kanji);
    QFETCH(QStringList, readings);
    const RubyLayout layout = RubyLayout::compute(label, RubyMode::kanjiWithRuby, styleFont(), 20);
    QVERIFY(layout.ruby());
    QCOMPARE(layout.kanjiLines(), kanji);
    QCOMPARE(layout.readingLines(), readings);
    QCOMPARE(layout.lineCount(), kanji.size());
}

void TestRubyLayout::readingSize_data() {
    QTest::addColumn<qreal>("fontSize");
    QTest::addColumn<qreal>("reading");
    // Readings are 0.55 times the caption: 20 x 0.55 = 11, and 11 x 0.55 = 6.05.
    QTest::newRow("caption of 20") << 20.0 << 11.0;
    QTest::newRow("caption of 11") << 11.0 << 6.05;
    // A size of -1 means none was given. The reading is then 0.55 x 14 = 7.7 and does not follow
    // the style font, whose 16 would give 8.8.
    QTest::newRow("no size in the style") << -1.0 << 7.7;
}

void TestRubyLayout::readingSize() {
    QFETCH(qreal, fontSize);
    QFETCH(qreal, reading);
    const RubyLayout layout = RubyLayout::compute(kBack, RubyMode::kanjiWithRuby, styleFont(), fontSize);
    QVERIFY(qFuzzyCompare(layout.readingFontSize(), reading));
    // The size is checked again on the font itself, since that is what gets drawn.
    QVERIFY(qAbs(tavlo::fontPixelSize(layout.readingFont()) - reading) < 1e-6);
    QCOMPARE(layout.readingFont().family(), styleFont().family());
    // Without a size of its own the kanji keep the style font's size.
    QCOMPARE(tavlo::fontPixelSize(layout.textFont()), fontSize > 0 ? fontSize : 16.0);
}

// Kanji lines are 1.05 times their size high, readings 1.0; each text is placed
// so that its ascent and descent shrink in proportion to the box.
void TestRubyLayout::lineBoxes() {
    const RubyLayout layout = RubyLayout::compute(kBack, RubyMode::kanjiWithRuby, styleFont(), 20);
    // At a caption of 20 the kanji box is 20 x 1.05 = 21 and the reading box 20 x 0.55 = 11.
    QVERIFY(qFuzzyCompare(layout.kanjiLineHeight(), 21.0));
    QVERIFY(qFuzzyCompare(layout.readingLineHeight(), 11.0));

    const QFontMetricsF kanji(layout.textFont());
    // The share of the font's natural line height that fits the box. With an ascent of 23 and a
    // descent of 6, for example, it is 21 / 29, about 0.72.
    const qreal scale = layout.kanjiLineHeight() / (kanji.ascent() + kanji.descent());
    QVERIFY(scale < 1.0); // a CJK font's natural line is taller than 1.05 em
    // The baseline must lie at the shrunken ascent. In the same example that is about 16.7 below
    // the top of the box, so the text starts at 16.7 - 23 = -6.3.
    QVERIFY(qAbs(layout.kanjiTextY() + kanji.ascent() - kanji.ascent() * scale) < 1e-6);
    // The offset is negative because the box is lower than the font's natural line: the text item
    // begins above the box, and the glyphs keep their full size.
    QVERIFY(layout.kanjiTextY() < 0);
    QVERIFY(layout.readingTextY() < 0);
}

void TestRubyLayout::displayNotifiesOnRealChangeOnly() {
    tavlo::RubyDisplay display(nullptr);
    QSignalSpy mode(&display, &tavlo::RubyDisplay::rubyModeChanged);
    QSignalSpy adult(&display, &tavlo::RubyDisplay::adultModeChanged);
    QSignalSpy effective(&display, &tavlo::RubyDisplay::effectiveModeChanged);

    // These are the values a new display already has, so setting them again must stay silent.
    display.setRubyMode(RubyMode::kanjiWithRuby);
    display.setAdultMode(false);
    QCOMPARE(mode.count() + adult.count() + effective.count(), 0);

    display.setRubyMode(RubyMode::hiraganaOnly);
    QCOMPARE(mode.count(), 1);
    // Without adult mode the chosen mode is also the one shown, so both signals fire.
    QCOMPARE(effective.count(), 1);

    display.setAdultMode(true);
    QCOMPARE(display.effectiveMode(), RubyMode::kanjiOnly);
    // The shown mode goes from hiragana to kanji only, although the chosen mode has not changed.
    QCOMPARE(effective.count(), 2);

    // In adult mode a ruby mode change does not change what is shown.
    display.setRubyMode(RubyMode::english);
    QCOMPARE(mode.count(), 2);
    QCOMPARE(effective.count(), 2);
    QCOMPARE(display.effectiveMode(), RubyMode::kanjiOnly);

    display.setAdultMode(false);
    // English was chosen while adult mode hid it. The display remembered it, and leaving adult
    // mode brings it out with one more signal.
    QCOMPARE(display.effectiveMode(), RubyMode::english);
    QCOMPARE(effective.count(), 3);
}

// Font metrics need a GUI application object, which this macro creates before the tests run.
QTEST_MAIN(TestRubyLayout)
#include "tst_ruby_layout.moc"
