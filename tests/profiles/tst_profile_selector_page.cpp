// The profile selector page loaded from its QML module with the real models:
// what it shows under the edit lock, and how its grid wraps and centres.

#include "profiles_fixture.h"

#include "features/profiles/centered_wrap.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <memory>

// Loads the selector page through a QML engine with a Graph's controller and list, then compares
// the visible items with the lock state, before and after a switch. Items are looked up by object
// name in the visual tree, because that is where the cards made by the view are found. The grid's
// arithmetic is tested apart from this, on a CenteredWrap built directly in C++. The plugin import
// links the page's statically built module into the test.
Q_IMPORT_QML_PLUGIN(Tavlo_ProfilesPlugin)

using namespace profilestest;

class TestProfileSelectorPage : public QObject {
    Q_OBJECT
private slots:
    void showsWhatTheLockAllows_data();
    void showsWhatTheLockAllows();
    void wrapCentresEachRow();
};

namespace {
// Keeps the page with its engine and window. The page is declared after both, so it is destroyed
// before them.
struct LoadedPage {
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QQuickItem> page;
    QList<QQmlError> warnings;

    // Returns false, with the reason logged, when the page cannot be built. The Graph must outlive
    // this object, since the page keeps pointers to its controller and list.
    bool load(Graph& g) {
        engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
        // Connected before the component is created, so warnings from the first binding evaluation
        // are collected too.
        QObject::connect(&engine, &QQmlEngine::warnings, [this](const QList<QQmlError>& w) { warnings << w; });
        QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Profiles/ProfileSelectorPage.qml")));
        if (component.isError()) {
            qWarning().noquote() << component.errorString();
            return false;
        }
        QObject* object =
            component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(&g.controller)},
                                                   {QStringLiteral("profiles"), QVariant::fromValue(&g.profiles)}});
        page.reset(qobject_cast<QQuickItem*>(object));
        if (!page) {
            qWarning().noquote() << component.errorString();
            return false;
        }
        window.resize(1000, 800);
        // A page created from C++ has no visual parent and nothing that sizes it, so both are set
        // by hand.
        page->setParentItem(window.contentItem());
        page->setSize(QSizeF(1000, 800));
        window.show();
        return true;
    }
    /// Items of the visual tree by object name (delegates are not QObject children of the page).
    QList<QQuickItem*> items(const QString& name) const {
        QList<QQuickItem*> found;
        QList<QQuickItem*> todo{page.get()};
        while (!todo.isEmpty()) {
            QQuickItem* it = todo.takeFirst();
            if (it->objectName() == name) found << it;
            todo << it->childItems();
        }
        return found;
    }
    QQuickItem* item(const QString& name) const {
        const auto all = items(name);
        return all.isEmpty() ? nullptr : all.first();
    }
};
} // namespace

void TestProfileSelectorPage::showsWhatTheLockAllows_data() {
    QTest::addColumn<bool>("locked");
    QTest::addColumn<bool>("emptyList");
    QTest::addColumn<int>("cards");
    QTest::addColumn<bool>("addCard");
    QTest::addColumn<int>("badges");

    QTest::newRow("locked, no profile left") << true << true << 0 << true << 0;
    QTest::newRow("locked, one profile") << true << false << 1 << false << 0;
    QTest::newRow("unlocked, one profile") << false << false << 1 << true << 1;
}

void TestProfileSelectorPage::showsWhatTheLockAllows() {
    QFETCH(bool, locked);
    QFETCH(bool, emptyList);
    QFETCH(int, cards);
    QFETCH(bool, addCard);
    QFETCH(int, badges);

    Graph g;
    QVERIFY(g.settle());
    db::await(g.lock.setLocked(locked));
    if (emptyList) {
        g.removeProfileRows();
        QTRY_COMPARE(g.profiles.count(), 0);
    }

    LoadedPage p;
    QVERIFY(p.load(g));
    QVERIFY(p.item(QStringLiteral("profileGrid"))->isVisible());
    QVERIFY(!p.item(QStringLiteral("loadingIndicator"))->isVisible());
    QVERIFY(!p.item(QStringLiteral("errorText"))->isVisible());

    // Waits because the view may create its cards after load() has returned.
    QTRY_COMPARE(p.items(QStringLiteral("profileCard")).size(), cards);
    QQuickItem* add = p.item(QStringLiteral("addProfileCard"));
    QVERIFY(add);
    QCOMPARE(add->isVisible(), addCard);
    // A badge item can exist while hidden, so only visible ones are counted.
    int shown = 0;
    for (QQuickItem* badge : p.items(QStringLiteral("deleteBadge")))
        shown += badge->isVisible() ? 1 : 0;
    QCOMPARE(shown, badges);

    // Switching the lock elsewhere changes the page at once.
    g.lock.setLocked(!locked);
    // The lock is now the opposite of the row's value, so the add card shows if it was locked
    // before or if there are no profiles. No wait is allowed here.
    QCOMPARE(add->isVisible(), emptyList || locked);
    QVERIFY2(p.warnings.isEmpty(), qPrintable(p.warnings.isEmpty() ? QString() : p.warnings.first().toString()));
}

// Checks the wrap with numbers: three items take 3 × 100 + 2 × 24 = 348 of 350, and a fourth would
// need 472, so it starts row 2.
void TestProfileSelectorPage::wrapCentresEachRow() {
    CenteredWrap wrap;
    wrap.setSpacing(24);
    wrap.setRunSpacing(10);
    wrap.setWidth(350);
    QList<QQuickItem*> children;
    for (int i = 0; i < 5; ++i) {
        auto* child = new QQuickItem(&wrap);
        child->setParentItem(&wrap);
        child->setSize(QSizeF(100, i == 1 ? 60 : 50));
        children << child;
    }
    // Must take no space: if counted, it would fill row 2 to 348 and move that row's start from 63
    // to 1.
    auto* hidden = new QQuickItem(&wrap);
    hidden->setParentItem(&wrap);
    hidden->setSize(QSizeF(100, 50));
    hidden->setVisible(false);
    // The wrap is in no window, so no rendered frame would trigger a layout; it is asked for
    // directly.
    wrap.layoutNow();

    // Row 1: three items (348 of 350), 1 pixel left on each side; row 2: two, centred.
    QCOMPARE(children[0]->position(), QPointF(1, 0));
    QCOMPARE(children[1]->position(), QPointF(125, 0));
    QCOMPARE(children[2]->position(), QPointF(249, 0));
    // Row 2 is 224 wide, so it starts at (350 - 224) / 2 = 63. Its top is 60 + 10 = 70, and with
    // its height of 50 the implicit height becomes 120.
    QCOMPARE(children[3]->position(), QPointF(63, 70)); // below the tallest of row 1
    QCOMPARE(children[4]->position(), QPointF(187, 70));
    QCOMPARE(wrap.implicitHeight(), 120.0);
    QCOMPARE(wrap.implicitWidth(), 348.0);
}

QTEST_MAIN(TestProfileSelectorPage)
#include "tst_profile_selector_page.moc"
