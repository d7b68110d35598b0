// The account badge and its panel: what the badge shows for the session and
// the edit lock, what a tap opens (never the panel while locked), where the
// panel goes (8 from the window's edge at the least) and where its buttons
// lead; the badge itself in a window.

#include "core/db/app_database.h"
#include "core/routing/router.h"
#include "core/widgets/ui_plugins.h"
#include "features/auth/account_badge_controller.h"
#include "features/auth/auth_repository.h"
#include "features/auth/auth_session_notifier.h"
#include "features/settings/providers/edit_lock_notifier.h"
#include "map_token_store.h"
#include "quick_page.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// QML modules linked in statically are registered only if their plugin is imported by name;
// without these lines loading the badge's QML in the window test could not find its types.
Q_IMPORT_QML_PLUGIN(Tavlo_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_AnimatedPlugin)

using namespace tavlo;
using namespace tavlo::auth;
using BadgeDisplay = AccountBadgeController::Display;

namespace {

// T may be void: returning a void expression is allowed there, so the same helper serves futures
// with and without a result.
template <class T> T wait(QFuture<T> f) {
    return db::await(std::move(f));
}

// The parameters are in another order than the fields: AuthSession takes the e-mail before the
// provider. User, device and token are the same in each session made here, so sessions differ only
// in the three arguments.
AuthSession session(const QString& provider, std::optional<QString> email = std::nullopt, bool verified = false) {
    return {QStringLiteral("u-1"), QStringLiteral("d-1"), QStringLiteral("tok"), email, provider, verified};
}

} // namespace

// Each test gets a new database file, repository, notifier, lock and router from init(). The
// folder and the token store live as long as the test object and are carried from one test to the
// next.
class TestAccountBadge : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // The objects below point at each other without owning: the repository and the lock use the
    // database, the notifier uses the repository. They are declared in that order, so even plain
    // destruction goes from user to used.
    std::unique_ptr<db::AppDatabase> db_;
    testing::MapTokenStore tokens_;
    std::unique_ptr<AuthRepository> repo_;
    std::unique_ptr<AuthSessionNotifier> notifier_;
    std::unique_ptr<settings::EditLockNotifier> lock_;
    std::unique_ptr<Router> router_;

    /// Makes `s` the notifier's state (none signs out).
    void use(const std::optional<AuthSession>& s) {
        if (s) {
            wait(repo_->adoptSession(*s));
            wait(notifier_->refreshMe()); // the service is not reachable: the session stays as adopted
        } else {
            wait(notifier_->handleSessionExpired());
        }
        // Compares with the notifier, since that is what the badge is given, although the session
        // was handed to the repository.
        QCOMPARE(notifier_->state(), s);
    }
    void setLocked(bool locked) { wait(lock_->setLocked(locked)); }

private slots:
    void init() {
        // The name comes from the clock in milliseconds, so that a test does not open the file of
        // an earlier one in the shared folder.
        db_ = std::make_unique<db::AppDatabase>(dir_.filePath(QString::number(QDateTime::currentMSecsSinceEpoch()) + ".sqlite"));
        wait(db_->ensureOpen());
        repo_ = std::make_unique<AuthRepository>(db_.get(), &tokens_, [] {});
        notifier_ = std::make_unique<AuthSessionNotifier>(repo_.get());
        lock_ = std::make_unique<settings::EditLockNotifier>(db_.get());
        // The redirect inputs are constants and take nothing from the notifier or the lock, so the
        // routes seen in a test come from the buttons alone. The stack starts with the library as
        // its only page.
        router_ = std::make_unique<Router>(
            [] {
                return RedirectInputs{true, true, false, true};
            },
            nullptr, QStringLiteral("/library"));
    }
    // Takes the objects down in the reverse order of init(), as each may still use the one it
    // points at. The database is closed only when none of its users is left.
    void cleanup() {
        router_.reset();
        lock_.reset();
        notifier_.reset();
        repo_.reset();
        db_->close();
        db_.reset();
    }

    // Without a session the badge is hidden whatever the lock says; with one, the lock alone
    // decides between Locked and Open. The unverified row is independent of the lock: it is true
    // for the e-mail provider with an unconfirmed address and false for anonymous and Google
    // sessions, which are also not verified.
    void displayAndTap_data() {
        QTest::addColumn<bool>("hasSession");
        QTest::addColumn<QString>("provider");
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("display");
        QTest::addColumn<bool>("unverifiedRow");
        QTest::newRow("signed out, unlocked") << false << ""
                                              << "" << false << false << int(BadgeDisplay::Hidden) << false;
        QTest::newRow("signed out, locked") << false << ""
                                            << "" << false << true << int(BadgeDisplay::Hidden) << false;
        QTest::newRow("anonymous, locked") << true << "anonymous"
                                           << "" << false << true << int(BadgeDisplay::Locked) << false;
        QTest::newRow("anonymous, unlocked") << true << "anonymous"
                                             << "" << false << false << int(BadgeDisplay::Open) << false;
        QTest::newRow("address not verified, locked") << true << "email"
                                                      << "a@b.jp" << false << true << int(BadgeDisplay::Locked) << true;
        QTest::newRow("address not verified") << true << "email"
                                              << "a@b.jp" << false << false << int(BadgeDisplay::Open) << true;
        QTest::newRow("address verified") << true << "email"
                                          << "a@b.jp" << true << false << int(BadgeDisplay::Open) << false;
        QTest::newRow("google, no address") << true << "google"
                                            << "" << false << false << int(BadgeDisplay::Open) << false;
    }
    void displayAndTap() {
        QFETCH(bool, hasSession);
        QFETCH(QString, provider);
        QFETCH(QString, email);
        QFETCH(bool, verified);
        QFETCH(bool, locked);
        QFETCH(int, display);
        QFETCH(bool, unverifiedRow);
        AccountBadgeController badge;
        // The controller is connected before session and lock get their values, so it has to
        // follow the changes and cannot just read them once at the start.
        badge.setSession(notifier_.get());
        badge.setEditLock(lock_.get());
        // An empty address in the table stands for no address at all and is turned into nullopt.
        use(hasSession ? std::optional(session(provider, email.isEmpty() ? std::nullopt : std::optional(email), verified))
                       : std::nullopt);
        setLocked(locked);
        QCOMPARE(int(badge.display()), display);
        QCOMPARE(badge.addressUnverified(), unverifiedRow);
        // The spies start after the setup, so they count only what the tap causes. For a hidden
        // badge both counts must stay 0.
        QSignalSpy lockedInfo(&badge, &AccountBadgeController::lockedInfoRequested);
        QSignalSpy panel(&badge, &AccountBadgeController::panelRequested);
        badge.tap();
        QCOMPARE(lockedInfo.count(), display == int(BadgeDisplay::Locked) ? 1 : 0);
        QCOMPARE(panel.count(), display == int(BadgeDisplay::Open) ? 1 : 0);
    }

    void followsTheSessionAndTheLock() {
        AccountBadgeController badge;
        badge.setSession(notifier_.get());
        badge.setEditLock(lock_.get());
        QSignalSpy changed(&badge, &AccountBadgeController::displayChanged);
        use(session(QStringLiteral("google")));
        // At least one and not exactly one: adopting the session and refreshing it may each be
        // announced.
        QVERIFY(changed.count() >= 1);
        QCOMPARE(badge.label(), QStringLiteral("Google アカウント"));
        const int before = changed.count();
        setLocked(false);
        QVERIFY(changed.count() > before);
        QCOMPARE(badge.display(), BadgeDisplay::Open);
    }

    // The inset is the overlay's width minus the badge's right edge, held between 8 and 10000. So
    // 1280 - 1000 gives 280, 1280 - 1277 gives 3 and is raised to 8, 1280 - 1300 gives -20 and
    // also becomes 8, and 1280 + 20000 gives 21280 and is cut to 10000.
    void panelPlacement_data() {
        QTest::addColumn<qreal>("overlayWidth");
        QTest::addColumn<qreal>("badgeRight");
        QTest::addColumn<qreal>("inset");
        QTest::newRow("right-aligned with the badge") << 1280.0 << 1000.0 << 280.0;
        QTest::newRow("8 from the edge exactly") << 1280.0 << 1272.0 << 8.0;
        QTest::newRow("badge within 8 of the edge") << 1280.0 << 1277.0 << 8.0;
        QTest::newRow("badge past the edge") << 1280.0 << 1300.0 << 8.0;
        QTest::newRow("far off to the left") << 1280.0 << -20000.0 << 10000.0;
    }
    void panelPlacement() {
        QFETCH(qreal, overlayWidth);
        QFETCH(qreal, badgeRight);
        QFETCH(qreal, inset);
        QCOMPARE(AccountBadgeController::panelRightInset(overlayWidth, badgeRight), inset);
        // The panel starts 6 below a badge 40 high.
        QCOMPARE(AccountBadgeController::panelTop(40), 46.0);
    }

    void buttonsPushDevicesAndReplaceWithSettings() {
        AccountBadgeController badge;
        badge.setRouter(router_.get());
        badge.openDevices();
        QCOMPARE(router_->location(), QStringLiteral("/devices"));
        QCOMPARE(router_->pages().size(), 2); // back returns to the library
        router_->pop();
        QCOMPARE(router_->location(), QStringLiteral("/library"));
        badge.openSettings();
        QCOMPARE(router_->location(), QStringLiteral("/settings"));
        // One page and not two: the settings took the place of the library, so there is nothing to
        // go back to.
        QCOMPARE(router_->pages().size(), 1);
    }

    // The badge in a window, its right edge 2 from the window's.
    void inAWindow() {
        testing::QuickPage view;
        use(session(QStringLiteral("email"), QStringLiteral("mika@example.jp"), false));
        setLocked(true);
        // The router is passed as a plain QObject pointer, because the variant keeps the static
        // type it is made from.
        QVERIFY(view.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Auth/AccountBadge.qml")),
                          {{QStringLiteral("session"), QVariant::fromValue(notifier_.get())},
                           {QStringLiteral("editLock"), QVariant::fromValue(lock_.get())},
                           {QStringLiteral("router"), QVariant::fromValue(static_cast<QObject*>(router_.get()))}},
                          QSize(900, 500)));
        QQuickItem* badge = view.page.get();
        // The badge's implicit width depends on whether it shows the avatar or the label box. The
        // placing is therefore repeated after unlocking, to keep the right edge 2 from the
        // window's.
        auto place = [&] {
            badge->setSize(QSizeF(badge->implicitWidth(), badge->implicitHeight()));
            badge->setPosition(QPointF(view.window.width() - badge->width() - 2, 12));
        };
        place();

        // Locked: the avatar; a tap explains the lock and never opens the panel.
        QVERIFY(view.shown(QStringLiteral("accountBadgeLocked")));
        QVERIFY(!view.shown(QStringLiteral("accountBadgeOpen")));
        view.click(QStringLiteral("accountBadgeLocked"));
        QTRY_VERIFY(badge->property("lockedInfoOpen").toBool());
        QVERIFY(!badge->property("panelOpen").toBool());
        view.click(QStringLiteral("accountLockedInfoClose"));
        QTRY_VERIFY(!badge->property("lockedInfoOpen").toBool());
        QVERIFY(!badge->property("panelOpen").toBool());

        // Unlocked: the label box; a tap opens the panel below it, 8 from the edge.
        setLocked(false);
        place();
        QTRY_VERIFY(view.shown(QStringLiteral("accountBadgeOpen")));
        QCOMPARE(view.text(QStringLiteral("accountBadgeLabel")), QStringLiteral("mika@example.jp"));
        QVERIFY(badge->width() <= 210);
        view.click(QStringLiteral("accountBadgeOpen"));
        QTRY_VERIFY(badge->property("panelOpen").toBool());
        QQuickItem* panel = nullptr;
        // The panel is looked up again on each try, as it may not exist right after the click. It
        // counts as ready only once it is visible and has a width, since the measurements below
        // would otherwise read an unfinished layout.
        QTRY_VERIFY((panel = view.item(QStringLiteral("_AccountPanel"))) && panel->isVisible() && panel->width() > 0);
        const QRectF onScreen = panel->mapRectToScene(QRectF(0, 0, panel->width(), panel->height()));
        QCOMPARE(onScreen.width(), 330.0);
        // The badge ends 2 from the edge, so the panel cannot line up with it and is held at 8: in
        // a window 900 wide its right edge is at 892, not at 898.
        QCOMPARE(onScreen.right(), qreal(view.window.width() - 8));
        QCOMPARE(onScreen.top(), badge->mapToScene(QPointF(0, badge->height())).y() + 6);
        QVERIFY(view.shown(QStringLiteral("accountPanelUnverified")));
        QCOMPARE(view.text(QStringLiteral("accountPanelLabel")), QStringLiteral("mika@example.jp"));

        // "端末の管理" closes the panel and pushes the devices page.
        view.click(QStringLiteral("accountPanelDevices"));
        QTRY_VERIFY(!badge->property("panelOpen").toBool());
        QCOMPARE(router_->location(), QStringLiteral("/devices"));

        // Signed out: nothing shows and the badge takes no space.
        use(std::nullopt);
        QTRY_VERIFY(!badge->isVisible());
        QCOMPARE(badge->implicitWidth(), 0.0);
        // Checked last, so that it covers warnings from every state the badge went through.
        QVERIFY(view.warnings.isEmpty());
    }
};

// The window test needs a GUI application, not just an event loop.
QTEST_MAIN(TestAccountBadge)
#include "tst_account_badge.moc"
