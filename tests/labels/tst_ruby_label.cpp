// RubyLabel laid out in a real (offscreen) scene: the text items it makes, their
// texts and sizes, and how it follows the display settings.
#include "core/labels/ruby_display.h"
#include "core/labels/ruby_layout.h"
#include "core/theme/theme_setup.h"
#include "core/widgets/ui_plugins.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtTest>

#include <memory>

using tavlo::RubyMode;

namespace {

// Walks the visual children depth first, adding a match before anything inside it. The starting
// item itself is not compared, and hidden items are found as well.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>* out) {
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == name) out->append(child);
        collect(child, name, out);
    }
}

// Results keep the order of the walk. The tests depend on it when they take index 0 as the first
// line and index 1 as the second.
QList<QQuickItem*> findItems(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> out;
    collect(root, name, &out);
    return out;
}

// Gives nullptr when nothing matches, and the first match of the walk when there are several.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    const QList<QQuickItem*> items = findItems(root, name);
    return items.isEmpty() ? nullptr : items.first();
}

// Reads the property by name, so an item without a text property gives an empty string and not an
// error.
QString textOf(QQuickItem* item) {
    return item->property("text").toString();
}

} // namespace

// Each test gets a fresh window and fresh display settings from init, so a mode set in one test
// does not reach the next. Labels loaded within one test share both.
class TestRubyLabel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void twoLinesWithOneReading();
    void plainForms_data();
    void plainForms();
    void readingWithoutStyleSize();
    void followsDisplaySettings();
    void ownModeOverridesDisplay();

private:
    // The returned item belongs to the scene and must not be deleted by the test; nullptr means
    // the QML did not load.
    QQuickItem* load(const QByteArray& body);

    std::unique_ptr<QQuickView> view_;
    std::unique_ptr<tavlo::RubyDisplay> display_;
};

void TestRubyLabel::initTestCase() {
    tavlo::theme::applyApplicationTheme();
}

void TestRubyLabel::init() {
    display_ = std::make_unique<tavlo::RubyDisplay>(nullptr);
    view_ = std::make_unique<QQuickView>();
    view_->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    // Hands the engine this test's settings object before a label exists. Later calls on display_
    // reach the labels by this route.
    tavlo::RubyDisplay::provide(view_->engine(), display_.get());
    view_->resize(600, 400);
    view_->show();
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
}

void TestRubyLabel::cleanup() {
    // The view goes first because its engine was given a plain pointer to display_, which has to
    // outlive it.
    view_.reset();
    display_.reset();
}

// Loads a RubyLabel with the given properties into the scene.
QQuickItem* TestRubyLabel::load(const QByteArray& body) {
    QQmlComponent component(view_->engine());
    // The body is pasted between the braces as QML source, so several properties are joined with
    // semicolons. The URL names no real file; it gives the source a base address and a name in
    // error messages.
    component.setData("import QtQuick\nimport Tavlo.Labels\nRubyLabel {\n" + body + "\n}\n", QUrl(QStringLiteral("test.qml")));
    auto* item = qobject_cast<QQuickItem*>(component.create());
    // Null covers both a failed creation and a root object that is not an item.
    if (item == nullptr) {
        qWarning() << component.errors();
        return nullptr;
    }
    // Two different parents are needed: the first owns the object and deletes it with the view,
    // the second places it in the visible scene.
    item->setParent(view_->contentItem());
    item->setParentItem(view_->contentItem());
    QCoreApplication::processEvents();
    QTest::qWait(50); // let the positioners lay out the lines
    return item;
}

void TestRubyLabel::twoLinesWithOneReading() {
    // No mode is given, so the display's default applies: kanji with readings. The last two texts
    // are the hiragana and English forms, which this mode does not show.
    QQuickItem* label = load(R"(label: Labels.make("左右\n反転", "さゆう", "さゆうを\nかえる", "Flip"); fontSize: 20)");
    QVERIFY(label);
    QVERIFY(!findItem(label, "rubyPlainText")->isVisible());

    const QList<QQuickItem*> lines = findItems(label, "rubyLine");
    QCOMPARE(lines.size(), 2);
    const QList<QQuickItem*> readingBoxes = findItems(label, "rubyReadingBox");
    const QList<QQuickItem*> readings = findItems(label, "rubyReading");
    const QList<QQuickItem*> kanjiBoxes = findItems(label, "rubyKanjiBox");
    const QList<QQuickItem*> kanji = findItems(label, "rubyKanji");
    QCOMPARE(textOf(kanji.at(0)), QStringLiteral("左右"));
    QCOMPARE(textOf(kanji.at(1)), QStringLiteral("反転"));
    QCOMPARE(textOf(readings.at(0)), QStringLiteral("さゆう"));
    QVERIFY(readingBoxes.at(0)->isVisible());
    QVERIFY(!readingBoxes.at(1)->isVisible()); // no reading over the second line

    // Reading boxes 20 x 0.55 = 11 high, kanji boxes 20 x 1.05 = 21.
    QCOMPARE(readingBoxes.at(0)->height(), 11.0);
    QCOMPARE(kanjiBoxes.at(0)->height(), 21.0);
    // With a reading the line is 11 + 21 = 32 high. Without one the hidden box takes no room,
    // which leaves 21, so the second line starts at 32 and the block is 32 + 21 = 53.
    QCOMPARE(lines.at(0)->height(), 32.0);
    QCOMPARE(lines.at(1)->height(), 21.0);
    QCOMPARE(lines.at(1)->y(), 32.0);
    QCOMPARE(label->implicitHeight(), 53.0);
    // 0.55 has no exact binary form, so the size is compared with a small tolerance.
    QVERIFY(qAbs(tavlo::fontPixelSize(readings.at(0)->property("font").value<QFont>()) - 11.0) < 1e-6);
    QCOMPARE(tavlo::fontPixelSize(kanji.at(0)->property("font").value<QFont>()), 20.0);

    // The reading stands centred over its whole line; lines are centred in the block.
    const QQuickItem* readingBox = readingBoxes.at(0);
    const QQuickItem* kanjiBox = kanjiBoxes.at(0);
    // Leaves room for positions rounded to half a pixel.
    QVERIFY(qAbs((readingBox->x() + readingBox->width() / 2) - (kanjiBox->x() + kanjiBox->width() / 2)) < 0.51);
    for (const QQuickItem* line : lines) {
        // A line's x is relative to its own parent, so its centre is mapped into the label before
        // comparing.
        const QPointF centre = line->mapToItem(label, QPointF(line->width() / 2, 0));
        QVERIFY2(qAbs(centre.x() - label->width() / 2) < 0.51, qPrintable(QString::number(centre.x())));
    }
    // The label has to be as wide as the wider of the two, since a reading can be longer than its
    // kanji.
    QVERIFY(label->implicitWidth() >= readingBox->width());
    QVERIFY(label->implicitWidth() >= kanjiBox->width());
}

void TestRubyLabel::plainForms_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");
    // The mode is the default one here; the label is plain only because the reading would repeat
    // the kanji.
    QTest::newRow("kanji equal to reading") << QByteArray(R"(label: Labels.make("カメラ", "カメラ", "かめら", "Camera"))")
                                            << "カメラ";
    QTest::newRow("empty english") << QByteArray(
                                          R"(label: Labels.make("録画", "ろくが", "ろくが", ""); rubyMode: RubyMode.english)")
                                   << "録画";
    QTest::newRow("english") << QByteArray(
                                    R"(label: Labels.make("戻る", "もどる", "もどる", "Back"); rubyMode: RubyMode.english)")
                             << "Back";
    QTest::newRow("hiragana with two lines")
        << QByteArray(
               R"(label: Labels.make("左右\n反転", "さゆう", "さゆうを\nかえる", "Flip"); rubyMode: RubyMode.hiraganaOnly)")
        << "さゆうを\nかえる";
}

void TestRubyLabel::plainForms() {
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QQuickItem* label = load(body + "; fontSize: 20");
    QVERIFY(label);
    QQuickItem* plain = findItem(label, "rubyPlainText");
    QVERIFY(plain->isVisible());
    QCOMPARE(textOf(plain), text);
    // The line items must be absent, not just hidden, as the search also finds hidden ones.
    QVERIFY(findItems(label, "rubyLine").isEmpty());
    QCOMPARE(label->implicitHeight(), plain->implicitHeight());
    QCOMPARE(tavlo::fontPixelSize(plain->property("font").value<QFont>()), 20.0);
}

// With no fontSize the reading is 7.7 high, which is 0.55 x 14. The reading box follows the same
// figure.
void TestRubyLabel::readingWithoutStyleSize() {
    QQuickItem* label = load(R"(label: Labels.make("戻る", "もどる", "もどる", "Back"))");
    QVERIFY(label);
    QQuickItem* reading = findItem(label, "rubyReading");
    QVERIFY(reading);
    QVERIFY(qAbs(tavlo::fontPixelSize(reading->property("font").value<QFont>()) - 7.7) < 1e-6);
    QVERIFY(qAbs(findItem(label, "rubyReadingBox")->height() - 7.7) < 1e-6);
}

// A RubyLabel redraws when either display setting changes; the adult display
// mode shows kanji without readings whatever the ruby mode says.
void TestRubyLabel::followsDisplaySettings() {
    // The three Japanese texts all differ, so each check shows which form was drawn.
    QQuickItem* label = load(R"(label: Labels.make("名前変更", "なまえへんこう", "なまえかえる", "Rename"); fontSize: 20)");
    QVERIFY(label);
    QCOMPARE(textOf(findItem(label, "rubyReading")), QStringLiteral("なまえへんこう"));

    display_->setRubyMode(RubyMode::hiraganaOnly);
    // The redraw may come only after events have run, so the check is repeated until it holds.
    // Items are searched again each time because the line items come and go with the mode.
    QTRY_VERIFY(findItems(label, "rubyLine").isEmpty());
    QCOMPARE(textOf(findItem(label, "rubyPlainText")), QStringLiteral("なまえかえる"));

    display_->setAdultMode(true);
    QTRY_COMPARE(textOf(findItem(label, "rubyPlainText")), QStringLiteral("名前変更"));

    display_->setRubyMode(RubyMode::kanjiWithRuby);
    // Nothing is expected to change, so a repeated check would pass at once. The short wait gives
    // an unwanted redraw time to show up.
    QTest::qWait(20);
    QVERIFY(findItems(label, "rubyLine").isEmpty()); // still no reading in adult mode
    QVERIFY(findItem(label, "rubyPlainText")->isVisible());

    display_->setAdultMode(false);
    // The mode set during adult mode was kept and takes effect now: readings return, not the
    // earlier hiragana.
    QTRY_COMPARE(findItems(label, "rubyLine").size(), 1);
    QCOMPARE(textOf(findItem(label, "rubyKanji")), QStringLiteral("名前変更"));
    QVERIFY(!findItem(label, "rubyPlainText")->isVisible());
}

void TestRubyLabel::ownModeOverridesDisplay() {
    // The display asks for hiragana, which would give もどる in both labels, so any other text proves
    // that the label's own property won.
    display_->setRubyMode(RubyMode::hiraganaOnly);
    QQuickItem* english = load(R"(label: Labels.make("戻る", "もどる", "もどる", "Back"); rubyMode: RubyMode.english)");
    QQuickItem* adult = load(R"(label: Labels.make("戻る", "もどる", "もどる", "Back"); adultMode: true)");
    QVERIFY(english && adult);
    QCOMPARE(textOf(findItem(english, "rubyPlainText")), QStringLiteral("Back"));
    QCOMPARE(textOf(findItem(adult, "rubyPlainText")), QStringLiteral("戻る"));
}

QTEST_MAIN(TestRubyLabel)
#include "tst_ruby_label.moc"
