// The shared controls and the theme in an offscreen scene: the width rule of
// navigation buttons, labelled icon buttons with and without an action, the
// Material icon names and the metrics of the theme's controls.
#include "core/theme/child_friendly_theme.h"
#include "core/theme/material_icons.h"
#include "core/theme/theme_setup.h"
#include "core/widgets/nav_button_width.h"
#include "core/widgets/ui_plugins.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QRawFont>
#include <QtTest>

#include <memory>

using tavlo::theme::ChildFriendlyTheme;

namespace {

// Walks the visual tree depth first and appends matches in that order: a matching child comes
// before its own descendants. The starting item itself is not tested, and the list is added to,
// not cleared.
void collect(QQuickItem* item, const QString& name, QList<QQuickItem*>* out) {
    for (QQuickItem* child : item->childItems()) {
        if (child->objectName() == name) out->append(child);
        collect(child, name, out);
    }
}

// Gives the first match in collect()'s order, or null when nothing below the root carries the
// name.
QQuickItem* findItem(QQuickItem* root, const QString& name) {
    QList<QQuickItem*> out;
    collect(root, name, &out);
    return out.isEmpty() ? nullptr : out.first();
}

// Reads the colour through the meta-object, so it works for QML types without a C++ class. An
// unknown property name gives an invalid QColor instead of an error.
QColor colorOf(QObject* o, const char* property) {
    return o->property(property).value<QColor>();
}

} // namespace

// Qt Test calls initTestCase() once, then init() and cleanup() around each test function and each
// data row. A slot ending in _data fills the table for the slot of the same name without that
// ending.
class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void navButtonWidth_data();
    void navButtonWidth();
    void navButtonWidthFromQml();
    void labeledIconButton_data();
    void labeledIconButton();
    void labeledIconButtonGrowsWithCaption();
    void labeledIconButtonRow();
    void iconNames_data();
    void iconNames();
    void themeControls();
    void themedWindow();
    void toolTipStaysInsideAndOffItsControl_data();
    void toolTipStaysInsideAndOffItsControl();

private:
    // Returns an item owned by the view's content item, so callers must not delete it. Null means
    // that the snippet did not compile or its root is not an item.
    QQuickItem* load(const QByteArray& qml);

    // Replaced for each row, so neither items nor engine state carry over from one row to the
    // next.
    std::unique_ptr<QQuickView> view_;
};

// The theme is applied before init() makes the first view and its engine.
void TestWidgets::initTestCase() {
    tavlo::theme::applyApplicationTheme();
}

void TestWidgets::init() {
    view_ = std::make_unique<QQuickView>();
    // Set before load() compiles anything, since the engine looks up the Tavlo modules when it
    // resolves a snippet's imports.
    view_->engine()->addImportPath(QStringLiteral("qrc:/qt/qml"));
    view_->resize(800, 400);
    view_->show();
    // Clicks and measurements need a window that is really shown. A failure here also keeps the
    // test function from running.
    QVERIFY(QTest::qWaitForWindowExposed(view_.get()));
}

void TestWidgets::cleanup() {
    view_.reset();
}

// Puts the imports in front of the snippet, creates it and places it in the scene of the current
// view.
QQuickItem* TestWidgets::load(const QByteArray& qml) {
    QQmlComponent component(view_->engine());
    component.setData("import QtQuick\nimport Tavlo.Theme\nimport Tavlo.Labels\nimport Tavlo.Widgets\n" + qml,
                      QUrl(QStringLiteral("test.qml")));
    auto* item = qobject_cast<QQuickItem*>(component.create());
    if (item == nullptr) {
        qWarning() << component.errors();
        return nullptr;
    }
    // Both parents are needed: the QObject parent owns the item and deletes it with the view,
    // while the visual parent makes it part of the scene.
    item->setParent(view_->contentItem());
    item->setParentItem(view_->contentItem());
    // Runs the event loop for a moment so that layout and polishing settle before a test reads
    // sizes.
    QTest::qWait(50);
    return item;
}

void TestWidgets::navButtonWidth_data() {
    QTest::addColumn<qreal>("window");
    QTest::addColumn<qreal>("minimum");
    QTest::addColumn<qreal>("maximum");
    QTest::addColumn<qreal>("width");
    // The straight line through the two bounds would give 76 - 600 / 500 * 74 = -12.8 here, so the
    // row pins the clamping to the minimum.
    QTest::newRow("no width") << 0.0 << 76.0 << 150.0 << 76.0;
    QTest::newRow("just below the lower bound") << 599.0 << 76.0 << 150.0 << 76.0;
    QTest::newRow("at the lower bound") << 600.0 << 76.0 << 150.0 << 76.0;
    // Halfway between 600 and 1100: (850 - 600) / 500 = 0.5, and 76 + 0.5 * (150 - 76) = 113.
    QTest::newRow("halfway") << 850.0 << 76.0 << 150.0 << 113.0;
    // One pixel short of the bound the width still follows the line: 499 / 500 = 0.998, and 76 +
    // 0.998 * 74 = 149.852.
    QTest::newRow("just below the upper bound") << 1099.0 << 76.0 << 150.0 << 149.852;
    QTest::newRow("at the upper bound") << 1100.0 << 76.0 << 150.0 << 150.0;
    QTest::newRow("far above") << 2560.0 << 76.0 << 150.0 << 150.0;
    // Other limits on the same window range: 56 + 0.5 * (110 - 56) = 83.
    QTest::newRow("playlist button halfway") << 850.0 << 56.0 << 110.0 << 83.0;
}

void TestWidgets::navButtonWidth() {
    QFETCH(qreal, window);
    QFETCH(qreal, minimum);
    QFETCH(qreal, maximum);
    QFETCH(qreal, width);
    // The tolerance absorbs rounding, as a value like 149.852 has no exact binary form. The
    // message shows the width that was computed.
    QVERIFY2(qAbs(tavlo::navButtonWidth(window, minimum, maximum) - width) < 1e-9,
             qPrintable(QString::number(tavlo::navButtonWidth(window, minimum, maximum))));
}

// Takes the halfway row through the WidgetMetrics object that QML sees, so the C++ function and
// its QML access must agree.
void TestWidgets::navButtonWidthFromQml() {
    QQuickItem* item = load("Item { property real w: WidgetMetrics.navButtonWidth(850, 76, 150) }");
    QVERIFY(item);
    QCOMPARE(item->property("w").toReal(), 113.0);
}

// Without an action (enabled: false) the button is drawn at 40 % and ignores taps.
void TestWidgets::labeledIconButton_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<qreal>("alpha");
    QTest::addColumn<int>("clicks");
    QTest::newRow("with an action") << true << 1.0 << 1;
    QTest::newRow("without an action") << false << 0.4 << 0;
}

void TestWidgets::labeledIconButton() {
    QFETCH(bool, enabled);
    QFETCH(qreal, alpha);
    QFETCH(int, clicks);
    QQuickItem* button = load(
        QByteArray("LabeledIconButton { x: 20; y: 20; iconName: \"delete_rounded\"; enabled: ") + (enabled ? "true" : "false") +
        "; label: Labels.make(\"削除\", \"さくじょ\", \"けす\", \"Delete\"); rubyMode: RubyMode.hiraganaOnly }");
    QVERIFY(button);
    QSignalSpy clicked(button, SIGNAL(clicked()));
    // The click needs a window position. Mapping the centre to the scene gives one, because the
    // scene of a QQuickView starts at the window's corner.
    QTest::mouseClick(view_.get(), Qt::LeftButton, {},
                      button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
    QCOMPARE(clicked.count(), clicks);

    QQuickItem* icon = findItem(button, QStringLiteral("labeledIconButtonIcon"));
    QQuickItem* caption = findItem(button, QStringLiteral("labeledIconButtonCaption"));
    QVERIFY(icon && caption);
    // The fading must sit in the alpha channel alone: rgb() leaves alpha out, so the colour has to
    // equal onSurface in both rows. The tolerance covers the rounding of 0.4 to the steps a QColor
    // stores.
    const QColor onSurface = ChildFriendlyTheme::onSurface();
    for (const QColor c : {colorOf(icon, "color"), colorOf(caption, "color")}) {
        QVERIFY2(qAbs(c.alphaF() - alpha) < 0.01, qPrintable(QString::number(c.alphaF())));
        QCOMPARE(c.rgb(), onSurface.rgb());
    }
    // The button was given "delete_rounded", so this also shows that the suffix makes no
    // difference to the glyph.
    QCOMPARE(icon->property("text").toString(), tavlo::theme::materialIconGlyph(QStringLiteral("delete")));
    QCOMPARE(icon->width(), 24.0);
    QCOMPARE(caption->property("fontSize").toReal(), 11.0);
    QCOMPARE(caption->property("font").value<QFont>().weight(), QFont::DemiBold);
    // With hiraganaOnly the caption takes the third form handed to Labels.make, not the reading
    // "さくじょ" in second place.
    QCOMPARE(findItem(caption, QStringLiteral("rubyPlainText"))->property("text").toString(), QStringLiteral("けす"));

    // Inner spacing 8 across and 6 down, a 2 px gap under the icon, at least 56 wide.
    QCOMPARE(button->width(), 56.0);
    // The fixed parts add up to 38, so a caption 14 high would make a button 52 high.
    QCOMPARE(button->height(), 6 + 24 + 2 + caption->height() + 6);
}

void TestWidgets::labeledIconButtonGrowsWithCaption() {
    QQuickItem* button =
        load("LabeledIconButton { iconName: \"edit\"; label: Labels.make(\"名前変更\", \"なまえへんこう\", \"なまえかえる\", "
             "\"Rename the video\"); rubyMode: RubyMode.english; minimumWidth: 40 }");
    QVERIFY(button);
    QQuickItem* caption = findItem(button, QStringLiteral("labeledIconButtonCaption"));
    // The caption alone must exceed the minimum of 40. Otherwise the next comparison could meet
    // the lower limit instead of the growth with the text.
    QVERIFY(caption->width() > 40);
    // The 16 is the inner spacing of 8 on both sides: a caption 90 wide gives a button 106 wide.
    QCOMPARE(button->width(), caption->width() + 16);
}

void TestWidgets::labeledIconButtonRow() {
    QQuickItem* row =
        load("LabeledIconButtonRow { label: Labels.make(\"追加\", \"ついか\", \"ついか\", \"Add\"); adultMode: true }");
    QVERIFY(row);
    QSignalSpy clicked(row, SIGNAL(clicked()));
    QTest::mouseClick(view_.get(), Qt::LeftButton, {}, row->mapToScene(QPointF(row->width() / 2, row->height() / 2)).toPoint());
    QCOMPARE(clicked.count(), 1);
    QList<QQuickItem*> texts;
    collect(row, QStringLiteral("rubyPlainText"), &texts);
    // Exactly one plain text may exist, so adult mode shows the first form of the label without a
    // second text for its reading.
    QCOMPARE(texts.size(), 1);
    QCOMPARE(texts.first()->property("text").toString(), QStringLiteral("追加"));
}

// Pairs each name with the same name without "_rounded", for example "lock_rounded" with "lock".
// Names without the suffix are paired with themselves, so for them the code point and the font
// check carry the test.
void TestWidgets::iconNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("plain");
    // Icons the program's pages and controls name.
    for (const char* name : {"lock_rounded",
                             "lock_open_rounded",
                             "fit_screen_rounded",
                             "aspect_ratio_rounded",
                             "add_circle_rounded",
                             "emoji_events_rounded",
                             "first_page",
                             "replay_10",
                             "forward_10",
                             "play_arrow",
                             "pause",
                             "volume_up",
                             "replay",
                             "rotate_90_degrees_cw",
                             "flip",
                             "flag_rounded",
                             "outlined_flag_rounded",
                             "close_rounded",
                             "loop",
                             "sports_score",
                             "arrow_forward",
                             "auto_awesome"}) {
        QString plain = QString::fromLatin1(name);
        plain.remove(QStringLiteral("_rounded"));
        QTest::newRow(name) << QString::fromLatin1(name) << plain;
    }
}

void TestWidgets::iconNames() {
    QFETCH(QString, name);
    QFETCH(QString, plain);
    const char32_t cp = tavlo::theme::materialIconCodepoint(name);
    // Zero is the answer for a name that is not known, and two unknown names would compare equal
    // below, so this check has to come first.
    QVERIFY(cp != 0);
    QCOMPARE(cp, tavlo::theme::materialIconCodepoint(plain));
    QFont font(tavlo::theme::materialIconFamily());
    font.setPixelSize(24);
    // A code point in the name table is not enough: the icon font must hold a glyph for it, or the
    // control would show a blank or a box.
    QVERIFY(QRawFont::fromFont(font).supportsCharacter(cp));
}

// The controls pile up in one view until cleanup(). Their values are read by property name, as
// they are written in QML.
void TestWidgets::themeControls() {
    // Unknown names must give an empty string with and without the suffix, so that stripping it
    // cannot turn a miss into a hit.
    QVERIFY(tavlo::theme::materialIconGlyph(QStringLiteral("no_such_icon")).isEmpty());
    QVERIFY(tavlo::theme::materialIconGlyph(QStringLiteral("no_such_icon_rounded")).isEmpty());

    QQuickItem* button = load("ThemeButton { text: \"OK\" }");
    QVERIFY(button);
    QCOMPARE(button->width(), 80.0);
    QCOMPARE(button->height(), 64.0);
    QCOMPARE(button->property("leftPadding").toReal(), 24.0);
    QCOMPARE(button->property("topPadding").toReal(), 16.0);
    const QFont buttonFont = button->property("font").value<QFont>();
    QCOMPARE(buttonFont.pixelSize(), 18);
    QCOMPARE(buttonFont.weight(), QFont::Bold);
    // The corner radius belongs to the background item, not to the button, so it is read through
    // the background property.
    QCOMPARE(button->property("background").value<QQuickItem*>()->property("radius").toReal(), 20.0);

    QQuickItem* iconButton = load("ThemeIconButton { iconName: \"lock\" }");
    QVERIFY(iconButton);
    QCOMPARE(iconButton->width(), 56.0);
    QCOMPARE(iconButton->height(), 56.0);
    QCOMPARE(iconButton->property("contentItem").value<QQuickItem*>()->property("font").value<QFont>().pixelSize(), 32);

    QQuickItem* slider = load("ThemeSlider { width: 300 }");
    QVERIFY(slider);
    auto* handle = slider->property("handle").value<QQuickItem*>();
    auto* track = slider->property("background").value<QQuickItem*>();
    QCOMPARE(handle->width(), 32.0);
    QCOMPARE(track->height(), 12.0);
    // The halo is wider than the 32 px handle it sits in, which is why the slider's height follows
    // the halo and not the handle or the 12 px track.
    QCOMPARE(findItem(handle, QStringLiteral("sliderHalo"))->width(), 56.0);
    QCOMPARE(slider->height(), 56.0); // room for the halo

    QQuickItem* card = load("ThemeCard { width: 100; height: 60 }");
    QVERIFY(card);
    QCOMPARE(card->property("background").value<QQuickItem*>()->property("radius").toReal(), 20.0);
}

// The window hands the theme to the Material style and to every control inside it.
void TestWidgets::themedWindow() {
    // load() cannot be used here: a window is not a QQuickItem, so its cast would give null. The
    // snippet also needs the Controls imports.
    QQmlComponent component(view_->engine());
    // Material's values are attached properties. Binding them to plain properties of the window
    // lets colorOf() read them by name.
    component.setData("import QtQuick\nimport QtQuick.Controls\nimport QtQuick.Controls.Material\nimport Tavlo.Theme\n"
                      "ThemedApplicationWindow { width: 300; height: 200\n"
                      "  property color accent: Material.accent\n"
                      "  property color materialBackground: Material.background\n"
                      "  property color materialForeground: Material.foreground\n"
                      "  Label { objectName: \"label\"; text: \"テスト\" } }",
                      QUrl(QStringLiteral("window.qml")));
    // The window has no parent, so this pointer owns it and destroys it before cleanup() takes the
    // engine away.
    std::unique_ptr<QObject> window(component.create());
    QVERIFY2(window, qPrintable(component.errorString()));
    QCOMPARE(colorOf(window.get(), "color"), ChildFriendlyTheme::pageBackground());
    QCOMPARE(colorOf(window.get(), "accent"), ChildFriendlyTheme::primary());
    QCOMPARE(colorOf(window.get(), "materialBackground"), ChildFriendlyTheme::pageBackground());
    QCOMPARE(colorOf(window.get(), "materialForeground"), QColor(0xFF2E2E2E));
    const QFont font = window->property("font").value<QFont>();
    QCOMPARE(font.pixelSize(), 16);
    // This compares the family asked for first, not the font the system finally picked.
    QCOMPARE(font.families().first(), QStringLiteral("Noto Sans CJK JP"));
    auto* label = window->findChild<QQuickItem*>(QStringLiteral("label"));
    QVERIFY(label);
    // The label sets no font of its own, so the 16 px must have come down from the window.
    QCOMPARE(label->property("font").value<QFont>().pixelSize(), 16);
}

// The control is 30 by 30 in a window of 800 by 400, so x = 770 and y = 370 put it flush against
// the right and bottom edges.
void TestWidgets::toolTipStaysInsideAndOffItsControl_data() {
    QTest::addColumn<QPointF>("at");
    QTest::newRow("top left corner: below") << QPointF(0, 0);
    QTest::newRow("top right corner: below, inside") << QPointF(770, 0);
    QTest::newRow("middle: above") << QPointF(380, 200);
    QTest::newRow("bottom right: above, inside") << QPointF(770, 370);
}
void TestWidgets::toolTipStaysInsideAndOffItsControl() {
    QFETCH(QPointF, at);
    // The alias exposes the tip to C++: a popup is not an item in the visual tree, so findItem()
    // could not reach it.
    QQuickItem* button = load(QStringLiteral("Rectangle { width: 30; height: 30; x: %1; y: %2\n"
                                             "  property alias tip: tip\n"
                                             "  ThemeToolTip { id: tip; shown: true; delay: 0\n"
                                             "    text: \"操作ロック中（タップでロック解除）\" } }")
                                  .arg(at.x())
                                  .arg(at.y())
                                  .toUtf8());
    QVERIFY(button);
    auto* tip = button->property("tip").value<QObject*>();
    QVERIFY(tip);
    // A popup counts as opened only once its enter transition is over, so the geometry read below
    // is final.
    QTRY_VERIFY(tip->property("opened").toBool());
    // The parent of the content item is the popup's own frame. It includes padding and background,
    // which must stay inside the window too.
    auto* popupItem = tip->property("contentItem").value<QQuickItem*>()->parentItem();
    QVERIFY(popupItem);
    const QRectF shown = popupItem->mapRectToScene(QRectF(0, 0, popupItem->width(), popupItem->height()));
    const QRectF control = button->mapRectToScene(QRectF(0, 0, button->width(), button->height()));
    const QRectF window(0, 0, view_->width(), view_->height());
    QVERIFY2(
        window.contains(shown),
        qPrintable(QStringLiteral("tip at %1,%2 %3x%4").arg(shown.x()).arg(shown.y()).arg(shown.width()).arg(shown.height())));
    // Rectangles that only share an edge do not intersect, so a tip that touches its control still
    // passes.
    QVERIFY(!shown.intersects(control));
}

QTEST_MAIN(TestWidgets)
#include "tst_widgets.moc"
