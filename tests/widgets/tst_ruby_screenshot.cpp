// The test page in a real window: each display form of a labelled icon button's
// caption, grabbed to a PNG, with checks that Japanese glyphs, emoji and icons
// were drawn and that every character has a font that holds it.
#include "core/theme/child_friendly_theme.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_setup.h"
#include "core/widgets/ui_plugins.h"

#include <QDir>
#include <QFontDatabase>
#include <QImage>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRawFont>
#include <QtTest>

namespace {

// Walks the visual children depth first and lists a parent before its descendants. The search goes
// on below a match, so nested items of the same name are listed too. The starting item itself is
// not tested, and `out` is appended to, not cleared.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>* out) {
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == name) out->append(child);
        collect(child, name, out);
    }
}

// Gives the first match in the order collect visits, or null when there is none, so callers check
// the result before using it. `root` must not be null, since collect reads its children at once.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> out;
    collect(root, name, &out);
    return out.isEmpty() ? nullptr : out.first();
}

// The visible texts a caption drew, in order (plain text, or readings and kanji lines).
QStringList drawnTexts(QQuickItem* caption) {
    QStringList texts;
    // A std::function rather than a plain auto lambda, because the body has to call itself by name
    // through the captured reference.
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
        for (QQuickItem* child : item->childItems()) {
            // Skipping before the recursion drops the whole subtree, so texts belonging to a
            // display form that is hidden do not reach the list.
            if (!child->isVisible()) continue;
            const QString name = child->objectName();
            if (name == QLatin1String("rubyPlainText") || name == QLatin1String("rubyReading") ||
                name == QLatin1String("rubyKanji")) {
                texts.append(child->property("text").toString());
            }
            walk(child);
        }
    };
    walk(caption);
    return texts;
}

// The rectangle is rounded outwards: a span from 10.4 to 20.2 becomes 10 to 21, so edge pixels are
// kept. Scene coordinates serve directly as pixel positions in the grabbed image, which holds when
// the device pixel ratio is 1.
QRect sceneRect(QQuickItem* item) {
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())).toAlignedRect();
}

// Pixels in `rect` that stand out from `background`.
int inkPixels(const QImage& image, const QRect& rect, QColor background) {
    int count = 0;
    // Clipping keeps pixelColor inside the image. With no overlap the bottom lies above the top,
    // the loops do not run and the count is 0.
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The three channel differences are summed, giving 0 to 765. A pixel 40 away in each
            // channel makes 120 and is not counted, while 41 in each makes 123 and is, so faint
            // antialiased edges are left out.
            const int d =
                qAbs(c.red() - background.red()) + qAbs(c.green() - background.green()) + qAbs(c.blue() - background.blue());
            if (d > 120) ++count;
        }
    }
    return count;
}

// Pixels in `rect` that are clearly coloured (not grey): colour emoji.
int colouredPixels(const QImage& image, const QRect& rect) {
    int count = 0;
    const QRect area = rect.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Grey has saturation 0 whatever its brightness, so black or grey outlines do not
            // count. A pale (200, 120, 120) has a saturation of 102 and is left out as well; pure
            // red has 255 for both values and counts.
            if (c.hsvSaturation() > 120 && c.value() > 120) ++count;
        }
    }
    return count;
}

// Whether one of the UI font families holds the character, so it cannot show as a box.
bool uiFontsHold(char32_t ch) {
    for (const QString& family : tavlo::theme::uiFontFamilies()) {
        QFont font(family);
        font.setPixelSize(16);
        // Each family is asked through its raw font, which answers for that one font without the
        // fallback that ordinary text drawing would apply.
        if (QRawFont::fromFont(font).supportsCharacter(ch)) return true;
    }
    return false;
}

} // namespace

// The page is loaded and grabbed once in initTestCase; the later tests read the live item tree for
// texts and positions, and the one image for pixels. The page must therefore stay unchanged after
// the grab, or positions and pixels no longer match.
class TestRubyScreenshot : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void fontsInstalled();
    void captionsInEveryForm_data();
    void captionsInEveryForm();
    void emojiAndIconsDrawn();
    void cleanupTestCase();

private:
    QQmlApplicationEngine* engine_ = nullptr;
    // Owned by engine_ as its root object, so it must not be used once the engine is deleted.
    QQuickWindow* window_ = nullptr;
    QImage shot_;
    tavlo::theme::FontReport fonts_;
};

// A failed check here makes Qt Test skip the test functions, which is why they use window_ and
// shot_ without testing them again.
void TestRubyScreenshot::initTestCase() {
    fonts_ = tavlo::theme::applyApplicationTheme();
    engine_ = new QQmlApplicationEngine(this);
    engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine_->load(QUrl::fromLocalFile(QStringLiteral(TAVLO_WIDGETS_TEST_DIR "/RubyTestPage.qml")));
    QVERIFY(!engine_->rootObjects().isEmpty());
    window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    QVERIFY(window_);
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    // The spy exists before the update is requested, so a swap that comes early is still recorded;
    // the count covers one that arrived before the wait began.
    QSignalSpy swapped(window_, &QQuickWindow::frameSwapped);
    window_->requestUpdate();
    QVERIFY(swapped.wait(5000) || swapped.count() > 0);
    QTest::qWait(200);

    shot_ = window_->grabWindow();
    QVERIFY(!shot_.isNull());
    QVERIFY(QDir().mkpath(QStringLiteral(TAVLO_SCREENSHOT_DIR)));
    const QString path = QStringLiteral(TAVLO_SCREENSHOT_DIR "/ruby_modes.png");
    QVERIFY(shot_.save(path));
    qInfo().noquote() << "[Screenshot]" << path;
}

void TestRubyScreenshot::fontsInstalled() {
    QVERIFY(fonts_.japanese);
    QVERIFY(fonts_.emoji);
    QVERIFY(fonts_.icons);
    QVERIFY(!QFontDatabase::families(QFontDatabase::Japanese).isEmpty());
    QCOMPARE(tavlo::theme::japaneseFontFamily(), QStringLiteral("Noto Sans CJK JP"));
}

// `key` is the suffix of the object names button_ and large_. The lists follow drawnTexts order:
// with ruby, each reading comes before its kanji and each line is separate, while the other forms
// hold the line break inside a single text.
void TestRubyScreenshot::captionsInEveryForm_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("caption");
    QTest::addColumn<QStringList>("large");
    QTest::newRow("kanji with ruby") << "kanjiWithRuby" << QStringList{"なまえへんこう", "名前変更"}
                                     << QStringList{"きょうの", "今日の", "れんしゅう", "練習"};
    QTest::newRow("kanji only") << "kanjiOnly" << QStringList{"名前変更"} << QStringList{"今日の\n練習"};
    QTest::newRow("hiragana only") << "hiraganaOnly" << QStringList{"なまえかえる"} << QStringList{"きょうの\nれんしゅう"};
    QTest::newRow("english") << "english" << QStringList{"Rename"} << QStringList{"今日の\n練習"};
    QTest::newRow("adult mode") << "adult" << QStringList{"名前変更"} << QStringList{"今日の\n練習"};
}

void TestRubyScreenshot::captionsInEveryForm() {
    QFETCH(QString, key);
    QFETCH(QStringList, caption);
    QFETCH(QStringList, large);

    QQuickItem* button = findItem(window_->contentItem(), QStringLiteral("button_") + key);
    QVERIFY(button);
    QQuickItem* captionItem = findItem(button, QStringLiteral("labeledIconButtonCaption"));
    QVERIFY(captionItem);
    QCOMPARE(drawnTexts(captionItem), caption);
    QQuickItem* largeItem = findItem(window_->contentItem(), QStringLiteral("large_") + key);
    QVERIFY(largeItem);
    QCOMPARE(drawnTexts(largeItem), large);

    for (const QStringList& texts : {caption, large}) {
        for (const QString& text : texts) {
            // UCS-4 joins surrogate pairs, so a character outside the basic plane is looked up
            // whole rather than as two halves.
            for (const char32_t ch : text.toUcs4()) {
                if (ch == U'\n') continue;
                QVERIFY2(uiFontsHold(ch), qPrintable(QStringLiteral("no font holds U+%1").arg(quint32(ch), 4, 16)));
            }
        }
    }

    // The caption sits on the button's container colour; the large label on the card.
    const QRect captionRect = sceneRect(captionItem);
    // A collapsed caption fails here on its size, before its pixels are counted.
    QVERIFY(captionRect.width() > 10 && captionRect.height() > 8);
    const int captionInk = inkPixels(shot_, captionRect, tavlo::theme::ChildFriendlyTheme::primaryContainer());
    QVERIFY2(captionInk >= 20, qPrintable(QString::number(captionInk)));
    const int largeInk = inkPixels(shot_, sceneRect(largeItem), tavlo::theme::ChildFriendlyTheme::surface());
    QVERIFY2(largeInk >= 200, qPrintable(QString::number(largeInk)));
}

void TestRubyScreenshot::emojiAndIconsDrawn() {
    QQuickItem* emoji = findItem(window_->contentItem(), QStringLiteral("emoji"));
    QVERIFY(emoji);
    QVERIFY(uiFontsHold(U'😀'));
    const int coloured = colouredPixels(shot_, sceneRect(emoji));
    QVERIFY2(coloured >= 30, qPrintable(QString::number(coloured)));

    QQuickItem* button = findItem(window_->contentItem(), QStringLiteral("button_kanjiWithRuby"));
    QQuickItem* icon = findItem(button, QStringLiteral("labeledIconButtonIcon"));
    QVERIFY(icon);
    const QString glyph = icon->property("text").toString();
    QCOMPARE(glyph, tavlo::theme::materialIconGlyph(QStringLiteral("drive_file_rename_outline")));
    QFont iconFont(tavlo::theme::materialIconFamily());
    iconFont.setPixelSize(24);
    // Checked apart from the ink count below, because a missing-glyph box would also leave ink.
    QVERIFY(QRawFont::fromFont(iconFont).supportsCharacter(glyph.toUcs4().first()));
    const int iconInk = inkPixels(shot_, sceneRect(icon), tavlo::theme::ChildFriendlyTheme::primaryContainer());
    QVERIFY2(iconInk >= 40, qPrintable(QString::number(iconInk)));
}

// Deleting the engine also removes it from this object's children, so it is not deleted a second
// time with the parent.
void TestRubyScreenshot::cleanupTestCase() {
    delete engine_;
    engine_ = nullptr;
}

QTEST_MAIN(TestRubyScreenshot)
#include "tst_ruby_screenshot.moc"
