// The sign-in page in a window against the fake service: the two layouts
// either side of 900, the form's validation in both modes as the user meets
// it, the reset without and with an "@", the mode switch keeping the typed
// texts, every button doing nothing while a request runs, a provider press
// handing the exact start address to the opener, and a registration showing
// the verification notice before the library.

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "core/widgets/ui_plugins.h"
#include "features/auth/auth_repository.h"
#include "features/auth/auth_session_notifier.h"
#include "features/auth/sign_in_controller.h"
#include "support/map_token_store.h"
#include "quick_page.h"
#include "support/fake_service_process.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Loads the real sign-in page from its QML module into a window and works it as a user would, with
// clicks and text, then checks what is shown and what reached the fake service. The page gets the
// session, a router and an address opener from outside; the last two only record, so no browser
// opens and no other page loads. A case first sets the service address, online or offline, then
// calls load, and only then may touch items or the controller. The plugin imports link in the
// static QML modules, whose types the engine could not find otherwise.
Q_IMPORT_QML_PLUGIN(Tavlo_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_AnimatedPlugin)

using namespace tavlo;
using namespace tavlo::auth;
using tavlo::testing::FakeServiceProcess;

namespace {

// Waits for a session call through the same helper the program's database code offers.
template <class T> T wait(QFuture<T> f) {
    return db::await(std::move(f));
}

/// Records the addresses it is asked to open.
class RecordingOpener : public UrlOpener {
    Q_OBJECT
public:
    QList<QUrl> opened;
    // Reports success each time, so the page takes the browser as opened and shows no error.
    bool open(const QUrl& url) override {
        opened << url;
        return true;
    }
};

/// The router as the page uses it: `go` only.
class RecordingRouter : public QObject {
    Q_OBJECT
public:
    QStringList went;
    // Invokable, so that QML can call it by name on a plain QObject.
    Q_INVOKABLE void go(const QString& location) { went << location; }
};

} // namespace

// Holds the objects under the page in the order they depend on each other. Each case has a new
// set, but the fake service's process and the token store are shared by all cases.
class TestSignInPage : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    QTemporaryDir dir_;
    std::unique_ptr<db::AppDatabase> db_;
    // Not replaced by init, so a case that needs it empty or changed puts it back itself.
    testing::MapTokenStore tokens_;
    std::unique_ptr<AuthRepository> repo_;
    std::unique_ptr<AuthSessionNotifier> session_;
    std::unique_ptr<RecordingOpener> opener_;
    std::unique_ptr<RecordingRouter> router_;
    // Empty until load is called; the helpers below that use it need a loaded page.
    std::unique_ptr<testing::QuickPage> view_;

    // The address is passed through the environment, so it can be changed before or after the page
    // is loaded.
    void online() { qputenv(config::serviceUrlVariable, fake_.baseUrl().toUtf8()); }
    // Port 1 on this machine, where no service is expected, makes requests fail without an answer.
    void offline() { qputenv(config::serviceUrlVariable, "http://127.0.0.1:1"); }

    // The page makes its own controller; it is reached through the page's property to check state
    // that the screen does not show.
    SignInController* controller() const { return view_->page->property("controller").value<SignInController*>(); }
    // Sets the text in one step, without focus or key events. The case about the field names types
    // with real keys instead.
    void type(const QString& field, const QString& text) {
        QQuickItem* it = view_->item(field);
        QVERIFY(it);
        it->setProperty("text", text);
    }
    QString typed(const QString& field) const { return view_->item(field)->property("text").toString(); }
    // Called by each case and not by init, so that the case can choose the size and prepare the
    // session or go offline first. The default width of 1200 gives the wide layout.
    bool load(QSize size = {1200, 900}) {
        view_ = std::make_unique<testing::QuickPage>();
        // The pointers are cast to their base types, so the variants carry the types the page sees
        // and not those of the recorders.
        return view_->load(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Auth/SignInPage.qml")),
                           {{QStringLiteral("session"), QVariant::fromValue(session_.get())},
                            {QStringLiteral("router"), QVariant::fromValue(static_cast<QObject*>(router_.get()))},
                            {QStringLiteral("urlOpener"), QVariant::fromValue(static_cast<UrlOpener*>(opener_.get()))}},
                           size);
    }

private slots:
    void initTestCase() { QVERIFY(fake_.start()); }
    void init() {
        // Undoes the offline address an earlier case may have left.
        online();
        QVERIFY(fake_.clearRequests());
        QVERIFY(fake_.clearFaults());
        db_ = std::make_unique<db::AppDatabase>(dir_.filePath(QString::number(QDateTime::currentMSecsSinceEpoch()) + ".sqlite"));
        repo_ = std::make_unique<AuthRepository>(db_.get(), &tokens_, [] {});
        session_ = std::make_unique<AuthSessionNotifier>(repo_.get());
        opener_ = std::make_unique<RecordingOpener>();
        router_ = std::make_unique<RecordingRouter>();
    }
    // The view goes first, since the page in it still uses the router, the opener and the session.
    void cleanup() {
        view_.reset();
        router_.reset();
        opener_.reset();
        session_.reset();
        repo_.reset();
        db_->close();
        db_.reset();
    }

    void layoutEitherSideOf900() {
        // Exactly 900 belongs to the wide layout; 899 below is the first width of the compact one.
        QVERIFY(load({900, 800}));
        QVERIFY(view_->page->property("wide").toBool());
        QVERIFY(view_->shown(QStringLiteral("brandPanelWide")));
        QVERIFY(!view_->shown(QStringLiteral("brandPanelCompact")));
        QVERIFY(view_->shown(QStringLiteral("brandBenefits")));
        // The same pointer is used again after the resize, which works only because the layouts
        // share one card.
        QQuickItem* card = view_->item(QStringLiteral("signInCard"));
        QTRY_VERIFY(card->isVisible());
        // Beside the panel: in the right four ninths, at most 440 wide.
        const QRectF wideCard = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        // The right four ninths of 900 begin at 900 × 5 / 9 = 500; one pixel is allowed for
        // rounding.
        QVERIFY2(wideCard.left() >= 500 - 1, qPrintable(QString::number(wideCard.left())));
        QVERIFY(wideCard.width() <= 440);

        // Typed before the resize, so a card built anew for the other layout would come up empty.
        type(QStringLiteral("emailField"), QStringLiteral("keep@example.jp"));
        view_->resize({899, 800});
        // The resize reaches the page through events, so the change is waited for.
        QTRY_VERIFY(!view_->page->property("wide").toBool());
        QTRY_VERIFY(view_->shown(QStringLiteral("brandPanelCompact")));
        QVERIFY(!view_->shown(QStringLiteral("brandPanelWide")));
        QVERIFY(view_->shown(QStringLiteral("brandCompactLine")));
        QVERIFY(card->isVisible());
        const QRectF narrowCard = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
        QVERIFY(narrowCard.width() <= 440);
        // The middle of an 899 wide window is 449.5, so the card's centre may lie from 448.5 to
        // 450.5.
        QVERIFY(qAbs(narrowCard.center().x() - 899 / 2.0) <= 1); // centred
        // One card: the typed text stayed.
        QCOMPARE(typed(QStringLiteral("emailField")), QStringLiteral("keep@example.jp"));
        // The animation plays, or its fallback shows.
        QTRY_VERIFY(view_->shown(QStringLiteral("brandAnimation")) || view_->shown(QStringLiteral("brandFallback")));
    }

    void saysWhyThereIsNoSession() {
        tokens_.available = false; // no secret service at this start
        // Runs before the page is loaded, so the page finds the reason already there and has to
        // show it from the start.
        wait(session_->bootstrap());
        QVERIFY(load());
        QTRY_VERIFY(view_->shown(QStringLiteral("sessionNotice")));
        QCOMPARE(view_->item(QStringLiteral("sessionNotice"))->property("text").toString(),
                 sessionNoticeText(SessionNotice::TokenCannotBeKept));
        // A sign-in on the page ends the notice.
        tokens_.available = true;
        // Goes through the session and not the form, so it is the session's change alone that must
        // take the notice off the screen.
        QCOMPARE(wait(session_->registerWithEmail(QStringLiteral("notice@example.jp"), QStringLiteral("password1"))),
                 std::optional<QString>());
        QTRY_VERIFY(!view_->shown(QStringLiteral("sessionNotice")));
        // Assigned in place, because the repository still points at this object. The token just
        // stored would otherwise stay for the following cases.
        tokens_ = testing::MapTokenStore();
    }

    void validationAsTheUserMeetsIt_data() {
        // An empty error text in a row means that field is accepted; a row with both empty is a
        // form that is sent.
        QTest::addColumn<bool>("registering");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("emailError");
        QTest::addColumn<QString>("passwordError");
        const QString noEmail = QStringLiteral("メールアドレスを入力してください");
        const QString badEmail = QStringLiteral("メールアドレスの形式が正しくありません");
        const QString noPassword = QStringLiteral("パスワードを入力してください");
        const QString tooShort = QStringLiteral("8文字以上にしてください");
        const QString mix = QStringLiteral("英字と数字を組み合わせてください");
        // Both fields are judged on one press, so both messages appear together.
        QTest::newRow("register: both empty") << true << ""
                                              << "" << noEmail << noPassword;
        QTest::newRow("register: blanks only") << true << "   "
                                               << "abcd1234" << noEmail << "";
        QTest::newRow("register: no dot after @") << true << "a@b"
                                                  << "abcd1234" << badEmail << "";
        QTest::newRow("register: seven characters") << true << "a@b.jp"
                                                    << "abc1234"
                                                    << "" << tooShort;
        QTest::newRow("register: eight digits") << true << "a@b.jp"
                                                << "12345678"
                                                << "" << mix;
        QTest::newRow("register: eight letters") << true << "a@b.jp"
                                                 << "abcdEFGH"
                                                 << "" << mix;
        QTest::newRow("register: mixed, blanks around the address") << true << "  a@b.jp  "
                                                                    << "abcd1234"
                                                                    << ""
                                                                    << "";
        // Seven letters and one symbol reach the length of eight, and the symbol breaks up the
        // letters as a digit would.
        QTest::newRow("register: seven letters and a symbol") << true << "a@b.jp"
                                                              << "abcdefg!"
                                                              << ""
                                                              << "";
        // One character is enough here, since length and mix are rules of registering.
        QTest::newRow("login: one character") << false << "a@b.jp"
                                              << "x"
                                              << ""
                                              << "";
        QTest::newRow("login: empty password") << false << "a@b.jp"
                                               << ""
                                               << "" << noPassword;
        // A dot follows the last "@", yet the second "@" makes the format wrong. The format rule
        // holds for the login as well.
        QTest::newRow("login: two @") << false << "a@@b.jp"
                                      << "x" << badEmail << "";
    }
    void validationAsTheUserMeetsIt() {
        QFETCH(bool, registering);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, emailError);
        QFETCH(QString, passwordError);
        offline(); // a form that passes is sent and fails to reach the service
        QVERIFY(load());
        // The page opens in registering mode, so only the login rows press the switch.
        if (!registering) view_->click(QStringLiteral("modeSwitchButton"));
        QCOMPARE(controller()->registering(), registering);
        type(QStringLiteral("emailField"), email);
        type(QStringLiteral("passwordField"), password);
        view_->click(QStringLiteral("submitButton"));
        QTRY_COMPARE(view_->text(QStringLiteral("emailError")), emailError);
        // Needs no waiting of its own, as the same press has set both messages.
        QCOMPARE(view_->text(QStringLiteral("passwordError")), passwordError);
        // An empty message must also take up no place on the page, not just hold no text.
        QCOMPARE(view_->shown(QStringLiteral("emailError")), !emailError.isEmpty());
        if (emailError.isEmpty() && passwordError.isEmpty()) {
            // The 0 stands where a status code would be, as no answer came. Seeing it proves the
            // form passed and the request was tried.
            QTRY_COMPARE(view_->text(QStringLiteral("errorText")), QStringLiteral("通信に失敗しました (0)"));
            QVERIFY(view_->shown(QStringLiteral("errorBox")));
        } else {
            // A refused form sends nothing, so the page is not busy and the box for service errors
            // stays hidden.
            QVERIFY(!controller()->busy());
            QVERIFY(!view_->shown(QStringLiteral("errorBox")));
        }
    }

    void passwordTakesAt128Characters() {
        QVERIFY(load());
        // 129 user-perceived characters, one of them a family emoji of several code points.
        const QString family = QStringLiteral("👨‍👩‍👧");
        // One emoji and 128 letters make 129 characters, one over the limit.
        type(QStringLiteral("passwordField"), family + QString(128, QLatin1Char('a')));
        // The emoji counts as one, so 127 letters remain beside it and only the last letter is
        // cut. Counted in UTF-16 units the emoji alone would take 8.
        QTRY_COMPARE(typed(QStringLiteral("passwordField")), family + QString(127, QLatin1Char('a')));
        type(QStringLiteral("passwordField"), QString(128, QLatin1Char('b')));
        // Exactly 128 characters stay untouched.
        QCOMPARE(typed(QStringLiteral("passwordField")), QString(128, QLatin1Char('b')));
    }

    void resetWithoutAndWithAnAt() {
        QVERIFY(load());
        // The reset button belongs to the login, and the page opens in registering mode.
        view_->click(QStringLiteral("modeSwitchButton"));
        QTRY_VERIFY(view_->shown(QStringLiteral("forgotButton")));
        type(QStringLiteral("emailField"), QStringLiteral("no-at-sign"));
        view_->click(QStringLiteral("forgotButton"));
        QTRY_COMPARE(view_->text(QStringLiteral("errorText")), QStringLiteral("メールアドレスを入力してから押してください"));
        // Without an "@" the page only explains itself; no request goes out and no dialog opens.
        QVERIFY(fake_.requestsTo(QStringLiteral("/api/auth/email/request-reset")).isEmpty());
        QVERIFY(!view_->page->property("resetSentOpen").toBool());

        // Any text with an "@" is sent as it is; the dialog shows even offline.
        offline();
        // This address has no dot after the "@" and the form would refuse it, but the reset asks
        // only for the "@".
        type(QStringLiteral("emailField"), QStringLiteral(" x@y "));
        view_->click(QStringLiteral("forgotButton"));
        // The request cannot succeed here, so the dialog does not depend on the service's answer.
        QTRY_VERIFY(view_->page->property("resetSentOpen").toBool());
        view_->click(QStringLiteral("resetSentOk"));
        QTRY_VERIFY(!view_->page->property("resetSentOpen").toBool());
    }

    void modeSwitchKeepsTheTextsAndClearsTheError() {
        // Makes the valid form below fail, which gives the switch an error to clear.
        offline();
        QVERIFY(load());
        // The state of registering, checked first so that the changes after the switch mean
        // something: no reset button, and the password help shown.
        QCOMPARE(view_->text(QStringLiteral("cardHeading")), QStringLiteral("はじめよう！"));
        QVERIFY(!view_->shown(QStringLiteral("forgotButton")));
        QVERIFY(view_->shown(QStringLiteral("passwordHelp")));
        type(QStringLiteral("emailField"), QStringLiteral("a@b.jp"));
        type(QStringLiteral("passwordField"), QStringLiteral("abcd1234"));
        view_->click(QStringLiteral("submitButton"));
        QTRY_VERIFY(view_->shown(QStringLiteral("errorBox")));
        view_->click(QStringLiteral("modeSwitchButton"));
        QTRY_COMPARE(view_->text(QStringLiteral("cardHeading")), QStringLiteral("おかえりなさい！"));
        QVERIFY(!view_->shown(QStringLiteral("errorBox")));
        QVERIFY(view_->shown(QStringLiteral("forgotButton")));
        QVERIFY(!view_->shown(QStringLiteral("passwordHelp")));
        QCOMPARE(view_->text(QStringLiteral("submitButton")), QStringLiteral("ログイン"));
        // The switch changes only the mode around the fields; what the user typed stays in both.
        QCOMPARE(typed(QStringLiteral("emailField")), QStringLiteral("a@b.jp"));
        QCOMPARE(typed(QStringLiteral("passwordField")), QStringLiteral("abcd1234"));
    }

    /// The fields' names stay on screen, above the fields, while the user
    /// types into them, in both modes.
    void fieldNamesStayWhileTyping_data() {
        QTest::addColumn<bool>("login");
        QTest::newRow("register") << false;
        QTest::newRow("login") << true;
    }
    void fieldNamesStayWhileTyping() {
        QFETCH(bool, login);
        QVERIFY(load({1200, 1400}));
        if (login) view_->click(QStringLiteral("modeSwitchButton"));
        // The mode is waited for before typing, so the labels are checked in the mode the row
        // names.
        QTRY_COMPARE(controller()->registering(), !login);
        const QList<std::pair<QString, QString>> fields{{QStringLiteral("emailField"), QStringLiteral("emailLabel")},
                                                        {QStringLiteral("passwordField"), QStringLiteral("passwordLabel")}};
        const QStringList names{QStringLiteral("メールアドレス"), QStringLiteral("パスワード")};
        for (qsizetype i = 0; i < fields.size(); ++i) {
            const auto& [field, label] = fields[i];
            // A real click and real keys, because a name used as placeholder text would vanish
            // only with focus or typed text.
            view_->click(field);
            QTRY_VERIFY(view_->item(field)->hasActiveFocus());
            // A byte array is walked without its closing zero, which a plain string literal would
            // add as a ninth key.
            for (const char c : QByteArrayLiteral("ab1@c.jp"))
                QTest::keyClick(&view_->window, c);
            QTRY_COMPARE(typed(field), QStringLiteral("ab1@c.jp"));
            // Checked while the field has focus and text, the moment when a name inside the field
            // would be covered.
            QVERIFY2(view_->shown(label), qPrintable(label));
            QCOMPARE(view_->text(label), names[i]);
            // Above the field, not under the typed text.
            QQuickItem* l = view_->item(label);
            QQuickItem* f = view_->item(field);
            // Both rectangles are taken to scene coordinates, since label and field may have
            // different parents and their own positions could not be compared.
            const QRectF lr = l->mapRectToScene(QRectF(0, 0, l->width(), l->height()));
            const QRectF fr = f->mapRectToScene(QRectF(0, 0, f->width(), f->height()));
            // An item without size could pass the position check below and still not be seen.
            QVERIFY(lr.height() > 0 && lr.width() > 0);
            QVERIFY2(lr.bottom() <= fr.top(), qPrintable(label));
        }
    }

    /// The way to join an account by another device's QR code: the devices
    /// page with its scanner.
    void joinByQrOpensTheScanner() {
        QVERIFY(load({1200, 1400}));
        QVERIFY(view_->shown(QStringLiteral("joinByQrButton")));
        QCOMPARE(view_->text(QStringLiteral("joinByQrButton")), QStringLiteral("既存端末の QR を読み取る"));
        view_->click(QStringLiteral("joinByQrButton"));
        // One press gives one location; the query part asks the devices page for its scanner.
        QCOMPARE(router_->went, QStringList{QStringLiteral("/devices?scan=1")});
    }

    void busyDisablesEveryButton() {
        wait(session_->bootstrap());
        QVERIFY(load());
        // The provider buttons come from a list that arrives after loading, so the case waits for
        // one before it relies on them.
        QTRY_VERIFY(view_->item(QStringLiteral("providerButton_google")));
        view_->click(QStringLiteral("modeSwitchButton")); // login: the reset button shows too
        QTRY_VERIFY(view_->shown(QStringLiteral("forgotButton")));
        // The login answer is held back for 3 s.
        QVERIFY(fake_.addFault({{"method", "POST"},
                                {"path", "/api/auth/email/login"},
                                {"status", 401},
                                {"body", R"({"error":"パスワードが違います"})"},
                                {"headDelayMs", 3000}}));
        // The answer is held back, so the checks and presses below fall within the time the
        // request runs.
        type(QStringLiteral("emailField"), QStringLiteral("a@b.jp"));
        type(QStringLiteral("passwordField"), QStringLiteral("x"));
        view_->click(QStringLiteral("submitButton"));
        // Waited for first; a press before the page is busy would be a real one.
        QTRY_VERIFY(controller()->busy());
        const QStringList buttons{QStringLiteral("providerButton_google"), QStringLiteral("providerButton_apple"),
                                  QStringLiteral("submitButton"), QStringLiteral("forgotButton"),
                                  QStringLiteral("modeSwitchButton"), QStringLiteral("joinByQrButton")};
        for (const QString& name : buttons) {
            // Being disabled is checked and the press is made as well, so that the checks after
            // the loop can show that nothing came of it.
            QVERIFY2(!view_->item(name)->isEnabled(), qPrintable(name));
            view_->click(name);
        }
        QVERIFY(view_->shown(QStringLiteral("submitProgress")));
        QVERIFY(!controller()->registering()); // the switch did nothing
        QVERIFY(opener_->opened.isEmpty());    // nor the providers
        QVERIFY(router_->went.isEmpty());      // nor the way to the scanner
        QVERIFY(fake_.requestsTo(QStringLiteral("/api/auth/email/request-reset")).isEmpty());
        // Longer than the usual wait of five seconds, because the held answer takes three of them
        // by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!controller()->busy(), 15000);
        // This body is JSON with an error text, so the service's own words are shown and not the
        // message with the status code.
        QCOMPARE(view_->text(QStringLiteral("errorText")), QStringLiteral("パスワードが違います"));
        // The submit button was pressed again while busy and must not have sent a second login.
        QCOMPARE(fake_.requestsTo(QStringLiteral("/api/auth/email/login")).size(), 1);
        // A failed request must give back each button, or the user could not try again.
        for (const QString& name : buttons)
            QVERIFY2(view_->item(name)->isEnabled(), qPrintable(name));
    }

    void providerPressHandsTheExactAddressToTheOpener() {
        // The service's list: a plain id shown, an id that is no plain token left out.
        QVERIFY(fake_.setState({{"providers", QJsonArray{QJsonObject{{"id", "line"}, {"label", "LINE"}},
                                                         QJsonObject{{"id", "x/../../evil"}, {"label", "Evil"}}}}}));
        wait(session_->bootstrap());
        // Taken after the bootstrap, which makes the session whose ids are expected in the
        // address.
        const AuthSession s = *session_->state();
        QVERIFY(load());
        QTRY_VERIFY(view_->item(QStringLiteral("providerButton_line")));
        QVERIFY(view_->shown(QStringLiteral("providerDivider")));
        // The id with slashes is dropped from the controller's list itself, not merely hidden on
        // the page. Such an id would change the path of the start address it is put into.
        QCOMPARE(controller()->providers().size(), 1);
        view_->click(QStringLiteral("providerButton_line"));
        QCOMPARE(opener_->opened.size(), 1);
        // The address, then the attempt's random state.
        const QString opened = opener_->opened[0].toString(QUrl::FullyEncoded);
        // The random state differs at each press, so only its form and its place at the end can be
        // checked.
        static const QRegularExpression state(QStringLiteral("&state=[0-9a-f]{32}$"));
        QVERIFY2(state.match(opened).hasMatch(), qPrintable(opened));
        // The part before the state is fixed and compared in full; the id "line" from the
        // service's list is the path step before "start".
        QCOMPARE(opened.left(opened.lastIndexOf(QStringLiteral("&state="))),
                 fake_.baseUrl() + "/api/auth/oauth/line/start?platform=windows&anonymousUid=" + s.userUid +
                     "&deviceUid=" + s.deviceUid);
        QVERIFY(!controller()->busy());
        QVERIFY(!view_->shown(QStringLiteral("errorBox")));
        // Takes the list back. The fake's process serves the following cases too, and init clears
        // only its requests and faults.
        QVERIFY(fake_.setState({{"providers", QJsonValue::Null}}));
    }

    void registrationShowsTheNoticeThenGoesToTheLibrary() {
        QVERIFY(load());
        type(QStringLiteral("emailField"), QStringLiteral("  new@family.jp "));
        type(QStringLiteral("passwordField"), QStringLiteral("dance2024"));
        view_->click(QStringLiteral("submitButton"));
        // Registering involves a real request and the storing of the session, so it gets more time
        // than the usual five seconds.
        QTRY_VERIFY_WITH_TIMEOUT(view_->page->property("verifyNoticeOpen").toBool(), 15000);
        // The address in the text is the trimmed one, without the blanks typed around it.
        QVERIFY(view_->text(QStringLiteral("verifyNoticeText"))
                    .startsWith(QStringLiteral("new@family.jp 宛に確認メールを送信しました。")));
        QVERIFY(router_->went.isEmpty()); // not before the notice is closed
        // The account is signed in already while the notice is open, so it is the hold on the page
        // and not a missing session that keeps the library waiting.
        QVERIFY(session_->signedIn());
        view_->click(QStringLiteral("verifyNoticeStart"));
        QTRY_COMPARE(router_->went, QStringList{QStringLiteral("/library")});
        // Checked last, so it covers the loading, the notice and the way out of the page.
        QVERIFY(view_->warnings.isEmpty());
    }
};

// Gives a GUI application, which the window needs; the controller's test does without one.
QTEST_MAIN(TestSignInPage)
#include "tst_sign_in_page.moc"
