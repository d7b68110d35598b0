// Which platform theme the program asks for, so that its file dialogs are
// the desktop's own: over plugin folders made for the test, with and
// without the gtk3 theme, and with a theme the user chose.

#include "core/platform/desktop_dialogs.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using tavlo::platform::desktopDialogTheme;

class TestDesktopDialogs : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    // Both folders lie under root_, whose destructor removes them.
    QString withGtk_, withoutGtk_;

private slots:
    // Runs once before the table is built, since the rows use these paths.
    void initTestCase() {
        QVERIFY(root_.isValid());
        withGtk_ = root_.filePath(QStringLiteral("with"));
        withoutGtk_ = root_.filePath(QStringLiteral("without"));
        QVERIFY(QDir().mkpath(withGtk_ + QStringLiteral("/platformthemes")));
        QVERIFY(QDir().mkpath(withoutGtk_ + QStringLiteral("/platformthemes")));
        // Opening for writing creates an empty file, so the theme has to be recognised by its file
        // name, without loading a plugin.
        QFile plugin(withGtk_ + QStringLiteral("/platformthemes/libqgtk3.so"));
        QVERIFY(plugin.open(QIODevice::WriteOnly));
        QFile other(withoutGtk_ + QStringLiteral("/platformthemes/libqxdgdesktopportal.so"));
        QVERIFY(other.open(QIODevice::WriteOnly));
    }

    void theme_data() {
        QTest::addColumn<QByteArray>("chosen");
        QTest::addColumn<QStringList>("dirs");
        QTest::addColumn<QByteArray>("expected"); // empty: none asked for
        // The folder without gtk3 comes first, so the search must go on past it.
        const QStringList both{withoutGtk_, withGtk_};
        QTest::newRow("none chosen, gtk3 installed") << QByteArray() << both << QByteArray("gtk3");
        // A value of blanks counts as no choice.
        QTest::newRow("blank, gtk3 installed") << QByteArray("  ") << QStringList{withGtk_} << QByteArray("gtk3");
        QTest::newRow("none chosen, no gtk3") << QByteArray() << QStringList{withoutGtk_} << QByteArray();
        // An empty path and a folder that does not exist must both be passed over quietly.
        QTest::newRow("no plugin folders") << QByteArray() << QStringList{QString(), root_.filePath("gone")} << QByteArray();
        QTest::newRow("the user's theme stands") << QByteArray("qt6ct") << both << QByteArray();
        // Even when the user's choice is gtk3 itself, nothing is asked for.
        QTest::newRow("the user's gtk3 stands") << QByteArray("gtk3") << both << QByteArray();
    }
    void theme() {
        QFETCH(QByteArray, chosen);
        QFETCH(QStringList, dirs);
        QFETCH(QByteArray, expected);
        // value_or turns "no theme" into an empty array, which matches the empty expectation.
        QCOMPARE(desktopDialogTheme(chosen, dirs).value_or(QByteArray()), expected);
    }
};

QTEST_GUILESS_MAIN(TestDesktopDialogs)
#include "tst_desktop_dialogs.moc"
