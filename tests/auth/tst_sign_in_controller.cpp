// The sign-in page's decisions against the fake service: validation in both
// modes, the password's length in user-perceived characters, the reset and
// browser sign-in flows, and the busy flag.

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "features/auth/sign_in_controller.h"
#include "support/map_token_store.h"
#include "support/fake_service_process.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavlo;
using namespace tavlo::auth;
using tavlo::testing::FakeServiceProcess;
using tavlo::testing::MapTokenStore;

// Drives the sign-in controller without a window, on a real repository and session that talk to a
// fake service in another process. The two callbacks given to the controller record what it wanted
// to open and where it wanted to go, so a case can check decisions by their effects: requests
// sent, addresses opened, locations visited. Each case gets a new database and new objects, while
// the fake service and the token store live through the whole run.
class TestSignInController : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    // Declared before the database, so it is destroyed after it and the folder is not removed
    // under an open file.
    QTemporaryDir dir_;
    std::unique_ptr<db::AppDatabase> db_;
    // Declared before the repository, which keeps a pointer to it. It is not emptied between
    // cases.
    MapTokenStore tokens_;
    std::unique_ptr<AuthRepository> repo_;
    std::unique_ptr<AuthSessionNotifier> session_;
    std::unique_ptr<SignInController> page_;
    // Every address handed to the opener, including those it then reports as failed.
    QList<QUrl> opened_;
    // Read at the moment of the call, so a case can change the opener's answer after the page
    // exists.
    bool openSucceeds_ = true;
    QStringList went_;

private slots:
    void initTestCase() { QVERIFY(fake_.start()); }
    void init() {
        // Set anew for each case, because the reset case leaves the variable pointing at a dead
        // port.
        qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8());
        // Cases count requests by path, so the log has to start empty.
        QVERIFY(fake_.clearRequests());
        QVERIFY(fake_.clearFaults());
        // A name from the clock gives the case a new file in the shared folder.
        db_ = std::make_unique<db::AppDatabase>(dir_.filePath(QString::number(QDateTime::currentMSecsSinceEpoch()) + ".sqlite"));
        repo_ = std::make_unique<AuthRepository>(db_.get(), &tokens_, [] {});
        session_ = std::make_unique<AuthSessionNotifier>(repo_.get());
        opened_.clear();
        went_.clear();
        openSucceeds_ = true;
        page_ = std::make_unique<SignInController>(
            session_.get(),
            [this](const QUrl& url) {
                opened_ << url;
                return openSucceeds_;
            },
            [this](const QString& location) { went_ << location; });
    }
    // Takes the objects down in the reverse order of init, since each was built on a pointer to
    // the one before. The page may be gone already when a case has left it; resetting an empty
    // pointer does nothing.
    void cleanup() {
        page_.reset();
        session_.reset();
        repo_.reset();
        db_->close();
        db_.reset();
    }

    void emailValidation_data() {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("message");
        // Blanks alone count as empty, so this gives the "enter an address" message and not the
        // one about the format.
        QTest::newRow("empty") << "   "
                               << "メールアドレスを入力してください";
        QTest::newRow("no at") << "yuki.example.jp"
                               << "メールアドレスの形式が正しくありません";
        QTest::newRow("no dot after at") << "yuki@example"
                                         << "メールアドレスの形式が正しくありません";
        QTest::newRow("blank inside") << "yu ki@example.jp"
                                      << "メールアドレスの形式が正しくありません";
        // An empty message means valid: blanks around the address are dropped before the format is
        // checked, while one inside is an error.
        QTest::newRow("blanks around") << "  yuki@example.jp "
                                       << "";
    }
    void emailValidation() {
        QFETCH(QString, email);
        QFETCH(QString, message);
        QCOMPARE(validateEmail(email), message);
    }

    void passwordValidation_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("message");
        QTest::newRow("register empty") << "" << true << "パスワードを入力してください";
        QTest::newRow("register seven") << "abc1234" << true << "8文字以上にしてください";
        QTest::newRow("register eight digits") << "12345678" << true << "英字と数字を組み合わせてください";
        QTest::newRow("register eight letters") << "abcdEFGH" << true << "英字と数字を組み合わせてください";
        QTest::newRow("register mixed") << "abcd1234" << true << "";
        // Passes without a digit. What is refused is eight letters alone or eight digits alone,
        // not the lack of either kind.
        QTest::newRow("register letters and a symbol") << "abcdefg!" << true << "";
        // Seven spaces and a digit make eight characters. Trimmed it would be one character and
        // too short, so the password is measured as typed.
        QTest::newRow("register spaces kept") << "       1" << true << "";
        // Length and mix are asked for only when registering; a login needs just a password that
        // is not empty.
        QTest::newRow("login one character") << "x" << false << "";
        QTest::newRow("login empty") << "" << false << "パスワードを入力してください";
    }
    void passwordValidation() {
        QFETCH(QString, password);
        QFETCH(bool, registering);
        QFETCH(QString, message);
        QCOMPARE(validatePassword(password, registering), message);
    }

    void passwordLengthInGraphemes() {
        QCOMPARE(clipToGraphemes(QString(129, 'a')), QString(128, 'a'));
        // A family emoji is one character of several code points.
        const QString family = QStringLiteral("👨‍👩‍👧");
        QString many;
        for (int i = 0; i < 129; ++i)
            many += family;
        // The emoji is three pictures and two joiners, 8 UTF-16 units, so 128 of them are 1024
        // units. A cut at 128 units would keep only 16.
        QCOMPARE(clipToGraphemes(many), many.left(family.size() * 128));
        QCOMPARE(clipToGraphemes(QStringLiteral("abc")), QStringLiteral("abc"));
    }

    void registrationShowsTheNoticeThenTheLibrary() {
        QSignalSpy notice(page_.get(), &SignInController::verifyNoticeRequested);
        page_->submit(QStringLiteral("  hana@example.jp "), QStringLiteral("password1"));
        // Busy is set inside submit itself, before any event runs, which is what makes the second
        // press below do nothing.
        QVERIFY(page_->busy());
        page_->submit(QStringLiteral("hana@example.jp"), QStringLiteral("password1")); // busy: nothing
        QTRY_COMPARE(notice.count(), 1);
        // The notice gets the address without the blanks typed around it.
        QCOMPARE(notice[0][0].toString(), QStringLiteral("hana@example.jp"));
        QVERIFY(!page_->busy());
        QVERIFY(went_.isEmpty());
        // Signed in already, the page is held (the router leaves it shown) until the notice closes.
        QVERIFY(session_->signedIn());
        QVERIFY(session_->signInHeld());
        // Closing the notice first releases the hold and is also what sends the page to the
        // library.
        page_->verifyNoticeClosed();
        QVERIFY(!session_->signInHeld());
        QCOMPARE(went_, QStringList{"/library"});
        // Exactly one request, so the press made while busy was dropped and not queued.
        QCOMPARE(fake_.requestsTo("/api/auth/email/register").size(), 1);
    }

    void loginGoesStraightToTheLibraryAndFailuresShowTheirText() {
        // The page starts in registering mode; one switch makes it the login.
        page_->switchMode();
        QVERIFY(!page_->registering());
        // A one-character password passes the login's rules, so this request really goes out and
        // comes back refused.
        page_->submit(QStringLiteral("nobody@example.jp"), QStringLiteral("x"));
        QTRY_VERIFY(!page_->busy());
        QCOMPARE(page_->errorText(), QStringLiteral("メールアドレスまたはパスワードが違います"));
        page_->switchMode();
        QCOMPARE(page_->errorText(), QString());
        // An invalid form sends nothing.
        page_->submit(QStringLiteral("bad"), QStringLiteral("abc"));
        // One press reports both fields, not just the first that is wrong.
        QCOMPARE(page_->emailError(), QStringLiteral("メールアドレスの形式が正しくありません"));
        QCOMPARE(page_->passwordError(), QStringLiteral("8文字以上にしてください"));
        QCOMPARE(fake_.requestsTo("/api/auth/email/register").size(), 0);
        // A registration that fails holds no page.
        QVERIFY(fake_.addFault({{"path", "/api/auth/email/register"}, {"status", 500}, {"body", "<html></html>"}, {"times", 1}}));
        page_->submit(QStringLiteral("ok@example.jp"), QStringLiteral("password1"));
        // The hold is taken when the registration is sent, before its result is known, so that
        // signing in cannot move the page away before the notice. A failure has to release it
        // again.
        QVERIFY(session_->signInHeld());
        QTRY_VERIFY(!page_->busy());
        // The faked body is not JSON and carries no error text, so the message falls back to the
        // status code.
        QCOMPARE(page_->errorText(), QStringLiteral("通信に失敗しました (500)"));
        QVERIFY(!session_->signInHeld());

        // Makes the account at the service directly, past the page, so the login below has one to
        // use.
        QVERIFY(fake_.call("POST", "/api/auth/email/register", {{"email", "ren@example.jp"}, {"password", "password1"}}).first ==
                200);
        page_->switchMode();
        page_->submit(QStringLiteral("ren@example.jp"), QStringLiteral("password1"));
        QTRY_COMPARE(went_, QStringList{"/library"});
    }

    void passwordReset() {
        QSignalSpy sent(page_.get(), &SignInController::resetSentRequested);
        page_->forgotPassword(QStringLiteral("  "));
        QCOMPARE(page_->errorText(), QStringLiteral("メールアドレスを入力してから押してください"));
        page_->forgotPassword(QStringLiteral("no-at-sign"));
        // Neither the blanks nor the text without an "@" may reach the service.
        QCOMPARE(fake_.requestsTo("/api/auth/email/request-reset").size(), 0);
        QCOMPARE(sent.count(), 0);
        page_->forgotPassword(QStringLiteral("x@y")); // the form's format rule does not apply
        QTRY_COMPARE(sent.count(), 1);
        QCOMPARE(fake_.requestsTo("/api/auth/email/request-reset").size(), 1);
        // Offline the dialog still shows.
        qputenv(config::serviceUrlVariable, "http://127.0.0.1:1");
        page_->forgotPassword(QStringLiteral("x@y.jp"));
        // Nothing is expected to listen on port 1, so the request fails, yet the signal comes a
        // second time.
        QTRY_COMPARE(sent.count(), 2);
    }

    void providersAndBrowserSignIn() {
        // Gives the anonymous session whose user and device ids go into the start address below.
        wait(session_->bootstrap());
        page_->loadProviders();
        QTRY_COMPARE(page_->providers().size(), 2);
        page_->startOAuth(QStringLiteral("google"));
        QCOMPARE(opened_.size(), 1);
        const AuthSession s = *session_->state();
        // The attempt's random state comes last.
        const QString opened = opened_[0].toString(QUrl::FullyEncoded);
        // The pattern is anchored at the end: 32 lower-case hex digits and nothing after them.
        static const QRegularExpression state(QStringLiteral("&state=[0-9a-f]{32}$"));
        QVERIFY2(state.match(opened).hasMatch(), qPrintable(opened));
        // With the random part cut off, the rest can be compared exactly.
        QCOMPARE(opened.left(opened.lastIndexOf(QStringLiteral("&state="))),
                 fake_.baseUrl() + "/api/auth/oauth/google/start?platform=windows&anonymousUid=" + s.userUid +
                     "&deviceUid=" + s.deviceUid);
        // Handing over to the browser does not keep the page busy, so the user can start again.
        QVERIFY(!page_->busy());
        QCOMPARE(page_->errorText(), QString());
        openSucceeds_ = false;
        page_->startOAuth(QStringLiteral("google"));
        QCOMPARE(page_->errorText(), QStringLiteral("ブラウザを開けませんでした: Exception: 起動失敗"));
    }

    /// How a browser sign-in is left before the service's link comes back.
    void pendingSignInEnds_data() {
        QTest::addColumn<int>("how");
        QTest::addColumn<bool>("adopted");
        // The only row whose link is adopted; each other way of leaving the attempt makes its link
        // worthless.
        QTest::newRow("still waiting") << int(StillWaiting) << true;
        QTest::newRow("the browser did not open") << int(BrowserFailed) << false;
        QTest::newRow("the page was left") << int(PageLeft) << false;
        QTest::newRow("another sign-in was started") << int(AnotherStarted) << false;
    }
    void pendingSignInEnds() {
        QFETCH(int, how);
        QFETCH(bool, adopted);
        wait(session_->bootstrap());
        QVERIFY(session_->hasSession() && !session_->signedIn());
        // The opener records the address even when it reports failure, so this row still has one
        // to visit.
        openSucceeds_ = how != BrowserFailed;
        page_->startOAuth(QStringLiteral("google"));
        QCOMPARE(opened_.size(), 1);
        // The link the service gives for that start address (as if another
        // browser window had opened it after all).
        const QString link = fake_.browserSignIn(opened_[0].toString(QUrl::FullyEncoded));
        QVERIFY2(link.startsWith(QStringLiteral("tavlo://auth?")), qPrintable(link));
        // Destroying the controller is how the page is left. The session lives on and must refuse
        // the link by itself.
        if (how == PageLeft) page_.reset();
        // The link in hand belongs to the first attempt, and the second one has taken its place.
        if (how == AnotherStarted) {
            page_->startOAuth(QStringLiteral("google"));
            QCOMPARE(opened_.size(), 2);
        }
        QCOMPARE(wait(session_->adoptOAuthResult(link)), adopted);
        // A refused link leaves the session anonymous.
        QCOMPARE(session_->signedIn(), adopted);
    }

private:
    enum How { StillWaiting, BrowserFailed, PageLeft, AnotherStarted };
    template <class T> static T wait(QFuture<T> f) { return db::await(std::move(f)); }
};

QTEST_GUILESS_MAIN(TestSignInController)
#include "tst_sign_in_controller.moc"
