/*
 * Checks how an incoming link is sorted into share, sign-in or refused, and how a browser sign-in
 * result is then read and accepted. Two tables feed routeDeepLink: one compares kind and location,
 * the other makes sure that the reason given for a refusal does not repeat chosen parts of the
 * link. For sign-in, readOAuthResult extracts the fields, and BrowserSignInGate takes a result
 * only after an attempt was begun. The strictness is split: the router still calls an incomplete
 * sign-in link a sign-in, while the reader and the gate turn it down.
 */
#include "core/platform/deep_link.h"
#include "features/auth/browser_sign_in.h"

#include <QTest>

using tavlo::platform::DeepLinkRoute;
using tavlo::platform::routeDeepLink;

namespace {
// Exactly 40 letters and digits. The rows that use it as it is and with one more character both
// expect the whole token in the location, so nothing may be cut or refused at that length.
const QString tok40 = QString(20, 'a') + QString(20, '9');
}

class TestDeepLink : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this slot first and then runs routes() once per row. Values are streamed in
    // the order of the columns, so a new column needs a value in each row.
    void routes_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("routed"); // "signin", a location, or "" when refused

        // The token carries +, / and = unencoded, and the device id a colon and a dot; the field
        // checks have to let these through.
        QTest::newRow("sign-in result") << "tavlo://auth?token=eyJ.a-b_c~d+e/f=&userUid=u-1&deviceUid=d:2.x"
                                        << "signin";
        QTest::newRow("sign-in, scheme and host in capitals") << "TAVLO://Auth?token=t&userUid=u&deviceUid=d"
                                                              << "signin";
        QTest::newRow("sign-in missing a field (the sign-in refuses it)") << "tavlo://auth?token=t&userUid=u"
                                                                          << "signin";
        QTest::newRow("sign-in without query") << "tavlo://auth"
                                               << "signin";
        QTest::newRow("sign-in with the attempt's state") << "tavlo://auth?token=t&userUid=u&deviceUid=d&state=0a1b2c"
                                                          << "signin";
        // %27 is an encoded single quote, so writing it as an escape must not carry it past the
        // check.
        QTest::newRow("sign-in state with a quote") << "tavlo://auth?token=t&userUid=u&deviceUid=d&state=a%27b"
                                                    << "";
        QTest::newRow("sign-in with unknown field") << "tavlo://auth?token=t&userUid=u&deviceUid=d&next=x"
                                                    << "";
        // With two tokens, t and u, it would be unclear which one counts, so the link is refused
        // instead of one being picked.
        QTest::newRow("sign-in with repeated field") << "tavlo://auth?token=t&token=u&userUid=u&deviceUid=d"
                                                     << "";
        QTest::newRow("sign-in token with quote") << "tavlo://auth?token=a%27b&userUid=u&deviceUid=d"
                                                  << "";
        // The value decodes to ../.. and must not pass as an id.
        QTest::newRow("sign-in uid with slash") << "tavlo://auth?token=t&userUid=..%2F..&deviceUid=d"
                                                << "";
        // This row and the next pin the limit from both sides: 128 characters pass, 129 are
        // refused.
        QTest::newRow("sign-in uid at its bound") << "tavlo://auth?token=t&userUid=" + QString(128, 'u') + "&deviceUid=d"
                                                  << "signin";
        QTest::newRow("sign-in uid overlong") << "tavlo://auth?token=t&userUid=" + QString(129, 'u') + "&deviceUid=d"
                                              << "";
        QTest::newRow("sign-in with a path") << "tavlo://auth/x?token=t&userUid=u&deviceUid=d"
                                             << "";
        QTest::newRow("sign-in with a port") << "tavlo://auth:99?token=t&userUid=u&deviceUid=d"
                                             << "";

        // A share token ends up as the query value of the /share/receive location.
        QTest::newRow("join") << "tavlo://join/Ab_9-x"
                              << "/share/receive?token=Ab_9-x";
        // Blanks and line breaks around the link are dropped, while the same characters inside it
        // refuse it, as the later rows for a blank and a line break show.
        QTest::newRow("join, padded") << "  tavlo://join/tok123\n"
                                      << "/share/receive?token=tok123";
        QTest::newRow("join, closing slash and query") << "tavlo://join/tok123/?x=1"
                                                       << "/share/receive?token=tok123";
        QTest::newRow("join, token of 6") << "tavlo://join/abc123"
                                          << "/share/receive?token=abc123";
        QTest::newRow("join, token of 1") << "tavlo://join/a"
                                          << "/share/receive?token=a";
        QTest::newRow("join, token of 5") << "tavlo://join/abc12"
                                          << "/share/receive?token=abc12";
        QTest::newRow("join, token of 40") << "tavlo://join/" + tok40 << "/share/receive?token=" + tok40;
        QTest::newRow("join, token of 41") << "tavlo://join/" + tok40 + "x"
                                           << "/share/receive?token=" + tok40 + "x";
        // The part before the dollar sign would be a good token by itself; the link must be
        // refused, not shortened to abc123.
        QTest::newRow("join, character outside the alphabet") << "tavlo://join/abc123$x"
                                                              << "";
        QTest::newRow("join, encoded slash") << "tavlo://join/abc123%2F..%2F"
                                             << "";
        // One closing slash is tolerated above, but further path segments are not.
        QTest::newRow("join, further path") << "tavlo://join/abc123/../../etc"
                                            << "";
        QTest::newRow("join, quote for SQL") << "tavlo://join/abc123'--"
                                             << "";
        // Unlike the sign-in link, which is accepted in capitals, the join form is refused in
        // them.
        QTest::newRow("join in capitals") << "TAVLO://JOIN/abc123"
                                          << "";
        QTest::newRow("join without token") << "tavlo://join/"
                                            << "";

        QTest::newRow("web share") << "https://tavlo.app/s/Share-01"
                                   << "/share/receive?token=Share-01";
        // The token is the path segment after /s/, even when other segments come first: app, view,
        // the query and the fragment all fall away and Share-01 remains.
        QTest::newRow("web share, more path and query") << "https://x.test/app/s/Share-01/view?ref=mail#top"
                                                        << "/share/receive?token=Share-01";
        QTest::newRow("web share over http") << "http://x.test/s/abcdef"
                                             << "/share/receive?token=abcdef";
        QTest::newRow("web share, token of 1") << "https://x.test/s/a"
                                               << "/share/receive?token=a";
        QTest::newRow("web share, token of 5") << "https://x.test/s/abcde"
                                               << "/share/receive?token=abcde";
        QTest::newRow("web share, token of 41") << "https://x.test/s/" + tok40 + "x"
                                                << "/share/receive?token=" + tok40 + "x";
        QTest::newRow("web share, encoded character") << "https://x.test/s/abc%20def"
                                                      << "";
        // The share pattern counts only in the path; the same text inside a query value must not
        // route.
        QTest::newRow("web share only in the query") << "https://x.test/login?next=/s/abcdef"
                                                     << "";
        // Without the u:p@ part this would be an ordinary share link, so the user information
        // alone causes the refusal.
        QTest::newRow("web link with user information") << "https://u:p@x.test/s/abcdef"
                                                        << "";
        QTest::newRow("web link without share") << "https://x.test/page"
                                                << "";

        QTest::newRow("other tavlo link") << "tavlo://open/thing"
                                          << "";
        // This row and the next contain /s/abcdef, so only the scheme can keep them from being
        // taken for a web share.
        QTest::newRow("file scheme") << "file:///s/abcdef"
                                     << "";
        QTest::newRow("javascript scheme") << "javascript:alert(1)//s/abcdef"
                                           << "";
        QTest::newRow("bare code is not a link") << "abcdef"
                                                 << "";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank inside") << "tavlo://join/abc 123"
                                      << "";
        QTest::newRow("line break inside") << "tavlo://join/abc123\nrm"
                                           << "";
        QTest::newRow("non-ASCII") << QString::fromUtf8("tavlo://join/abc123\u00e9") << "";
        // The link is 24 + 2100 = 2124 characters long and would otherwise be a good share, so its
        // length is what refuses it.
        QTest::newRow("oversized") << "https://x.test/s/abcdef?" + QString(2100, 'q') << "";
        QTest::newRow("oversized sign-in") << "tavlo://auth?token=" + QString(4097, 't') + "&userUid=u&deviceUid=d"
                                           << "";
    }

    void routes() {
        QFETCH(QString, link);
        QFETCH(QString, routed);
        const DeepLinkRoute r = routeDeepLink(link);
        // An empty expectation stands for a refusal, which must give a reason and leave location
        // and token empty, so that a caller cannot pick up a half-read share.
        if (routed.isEmpty()) {
            QCOMPARE(r.kind, DeepLinkRoute::Kind::Refused);
            QVERIFY(!r.reason.isEmpty());
            QVERIFY(r.location.isEmpty() && r.token.isEmpty());
        } else if (routed == "signin") {
            QCOMPARE(r.kind, DeepLinkRoute::Kind::SignIn);
        } else {
            QCOMPARE(r.kind, DeepLinkRoute::Kind::Share);
            QCOMPARE(r.location, routed);
        }
    }

    // Each link is refused for a different cause, and the secret sits where that cause is found:
    // in a field, a path, a host or the scheme itself.
    void refusalNeverQuotesTheLink_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("secret");
        QTest::newRow("sign-in token") << "tavlo://auth?token=SeCrEt$99&userUid=u&deviceUid=d"
                                       << "SeCrEt";
        QTest::newRow("sign-in extra field") << "tavlo://auth?token=SeCrEt99&x=1"
                                             << "SeCrEt";
        QTest::newRow("share token") << "tavlo://join/SeCrEtToken$99"
                                     << "SeCrEt";
        QTest::newRow("web share") << "https://QzQzQ.test/s/QzQzQ%20"
                                   << "QzQzQ";
        QTest::newRow("other scheme") << "SeCrEt://x"
                                      << "SeCrEt";
    }
    void refusalNeverQuotesTheLink() {
        QFETCH(QString, link);
        QFETCH(QString, secret);
        const DeepLinkRoute r = routeDeepLink(link);
        QCOMPARE(r.kind, DeepLinkRoute::Kind::Refused);
        // The comparison ignores case because URL parsing commonly lowercases scheme and host, and
        // qzqzq.test would give away as much as QzQzQ.test.
        QVERIFY2(!r.reason.contains(secret, Qt::CaseInsensitive), qPrintable(r.reason));
    }

    // Walks one gate through its states: idle, begun, taken, begun again and ended by a bad link.
    // The steps share the gate, so their order matters.
    void signInLinkIsTakenOnlyOncePerPendingSignIn() {
        const QString fields = "tavlo://auth?token=t0k&userUid=u1&deviceUid=d1";
        tavlo::auth::BrowserSignInGate gate;
        // Nothing pending: a well-formed result is refused.
        QVERIFY(!gate.take(fields + "&state=0123"));

        // begin() starts the wait and returns the state that the link has to bring back.
        QString good = fields + "&state=" + gate.begin();
        const auto taken = gate.take(good);
        QVERIFY(taken);
        QCOMPARE(taken->token, QString("t0k"));
        QCOMPARE(taken->userUid, QString("u1"));
        QCOMPARE(taken->deviceUid, QString("d1"));
        QVERIFY(!gate.pending());
        QVERIFY(!gate.take(good)); // a replay of the same link

        // A first link that lacks a field still ends the wait.
        const QString state = gate.begin();
        good = fields + "&state=" + state;
        // The state is the right one and only deviceUid is missing. The attempt is used up all the
        // same, so the complete link with that state is refused afterwards.
        QVERIFY(!gate.take("tavlo://auth?token=t0k&userUid=u1&state=" + state));
        QVERIFY(!gate.pending());
        QVERIFY(!gate.take(good));
    }

    void signInFields_data() {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("usable");
        // Scheme and host are matched without regard to case, and %2B must be decoded, so the
        // token reads a+b.
        QTest::newRow("all three") << "TAVLO://AUTH?token=a%2Bb&userUid=u&deviceUid=d" << true;
        QTest::newRow("no token") << "tavlo://auth?userUid=u&deviceUid=d" << false;
        QTest::newRow("empty device") << "tavlo://auth?token=t&userUid=u&deviceUid=" << false;
        QTest::newRow("other host") << "tavlo://join?token=t&userUid=u&deviceUid=d" << false;
        QTest::newRow("other scheme") << "https://auth?token=t&userUid=u&deviceUid=d" << false;
    }
    void signInFields() {
        QFETCH(QString, link);
        QFETCH(bool, usable);
        const auto r = tavlo::auth::readOAuthResult(link);
        QCOMPARE(bool(r), usable);
        // The expected token is fixed to that of the single usable row; another usable row with a
        // different token would need a column of its own.
        if (r) QCOMPARE(r->token, QString("a+b"));
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestDeepLink)
#include "tst_deep_link.moc"
