// The app-bar buttons of the edit lock and of kiosk mode, loaded from the
// Tavlo.Settings module: what they show for each state, the colour given to
// them, and that a tap reaches the C++ side.

#include "recording_window_adapter.h"
#include "settings_fixture.h"

#include "features/settings/providers/edit_lock_notifier.h"
#include "features/settings/providers/kiosk_mode_toggle.h"

#include "core/widgets/ui_plugins.h"
#include <QColor>
#include <QQmlComponent>
#include <QQmlEngine>

#include <QtQml/qqmlextensionplugin.h>
#include <QtTest>

// Loads the real QML buttons into an engine, hands each its C++ object as an initial property and
// compares what the button shows before and after a tap. The state flips within the tap, so name,
// glyph, tooltip and colour are compared directly, while stored rows and window calls arrive later
// and are polled for. The import macro is needed because a statically linked plugin is registered
// only when it is named in the program.
Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)

using namespace tavlo;
using namespace tavlo::settings;
using namespace tavlo::settings::test;

class TestSettingsButtons : public QObject {
    Q_OBJECT
    std::unique_ptr<TempDatabase> temp_;
    std::unique_ptr<db::AppDatabase> db_;
    // Declared last, so it is destroyed before the database.
    std::unique_ptr<QQmlEngine> engine_;

    // Sets the properties during creation, so bindings find the C++ object when they are first
    // evaluated. Returns null after logging the QML errors, so callers check the result. The
    // caller owns the button and must drop it before engine_ goes, which a local variable does.
    std::unique_ptr<QObject> load(const QString& file, const QVariantMap& properties) {
        QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Settings/") + file));
        std::unique_ptr<QObject> button(component.createWithInitialProperties(properties));
        if (!button) qWarning().noquote() << component.errorString();
        return button;
    }
    // Emits the button's clicked signal directly, so no window or mouse event is needed.
    static void tap(QObject* button) { QVERIFY(QMetaObject::invokeMethod(button, "clicked")); }
    /// The glyph the icon font draws: empty when the icon name is unknown.
    static QString glyph(QObject* button) {
        auto* icon = button->property("contentItem").value<QObject*>();
        return icon ? icon->property("text").toString() : QString();
    }

private slots:
    void init() {
        temp_ = std::make_unique<TempDatabase>();
        db_ = temp_->open();
        engine_ = std::make_unique<QQmlEngine>();
        // Lets import statements find modules kept in the program's resources.
        engine_->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
    void cleanup() {
        engine_.reset();
        db_->close();
        db_.reset();
        temp_.reset();
    }

    void editLockButton() {
        EditLockNotifier lock(db_.get());
        db::await(lock.loaded());
        auto button =
            load(QStringLiteral("EditLockToggleButton.qml"), {{QStringLiteral("editLock"), QVariant::fromValue(&lock)}});
        QVERIFY(button);

        QCOMPARE(button->property("iconName").toString(), QStringLiteral("lock_rounded"));
        // Checked besides the name, since a name the font does not know would still pass the line
        // above.
        QCOMPARE(glyph(button.get()), QStringLiteral("\ue897"));
        QCOMPARE(button->property("toolTipText").toString(), QStringLiteral("操作ロック中（タップでロック解除）"));
        QCOMPARE(button->property("iconColor").value<QColor>(), QColor(QStringLiteral("#4CAF50")));

        tap(button.get());
        QVERIFY(!lock.locked());
        QCOMPARE(button->property("iconName").toString(), QStringLiteral("lock_open_rounded"));
        QCOMPARE(glyph(button.get()), QStringLiteral("\ue898"));
        QCOMPARE(button->property("toolTipText").toString(), QStringLiteral("ロック解除中（タップでロック）"));
        QCOMPARE(button->property("iconColor").value<QColor>(), QColor(0xF5, 0x7C, 0x00));
        QTRY_COMPARE(stored(*db_, QStringLiteral("edit_locked")), std::optional<QString>(QStringLiteral("false")));

        // A colour given from outside wins over the one for the unlocked state, which was on show
        // until now.
        button->setProperty("color", QColor(Qt::white));
        QCOMPARE(button->property("iconColor").value<QColor>(), QColor(Qt::white));
    }

    void kioskButton() {
        UiSettings ui;
        RecordingWindowAdapter window;
        KioskModeToggle kiosk(&ui, SettingsRepository(db_.get()), &window);
        auto button = load(QStringLiteral("KioskModeToggleButton.qml"), {{QStringLiteral("kiosk"), QVariant::fromValue(&kiosk)}});
        QVERIFY(button);

        QCOMPARE(button->property("iconName").toString(), QStringLiteral("aspect_ratio_rounded"));
        QCOMPARE(glyph(button.get()), QStringLiteral("\ue85b"));
        QCOMPARE(button->property("toolTipText").toString(), QStringLiteral("ふつうの画面（タップでがめんいっぱい固定）"));
        QCOMPARE(button->property("iconColor").value<QColor>(), QColor(0x75, 0x75, 0x75));

        tap(button.get());
        QVERIFY(ui.kioskMode());
        QCOMPARE(button->property("iconName").toString(), QStringLiteral("fit_screen_rounded"));
        QCOMPARE(glyph(button.get()), QStringLiteral("\uea10"));
        QCOMPARE(button->property("toolTipText").toString(), QStringLiteral("がめんいっぱい中（タップでふつうの画面）"));
        QCOMPARE(button->property("iconColor").value<QColor>(), QColor(QStringLiteral("#4CAF50")));
        QTRY_COMPARE(window.calls, QList<bool>{true});
        // Needs no polling: the window is called only after the store is done, and that call has
        // been seen.
        QCOMPARE(stored(*db_, QStringLiteral("kiosk_mode")), std::optional<QString>(QStringLiteral("true")));
    }
};

// Creates a GUI application, which the buttons need, unlike the tests that run without one.
QTEST_MAIN(TestSettingsButtons)
#include "tst_settings_buttons.moc"
