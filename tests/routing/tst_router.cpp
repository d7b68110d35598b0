/*
 * Checks how the router turns a requested location and the account's state into the place where
 * navigation ends and the stack of pages shown there. The router gets its state from a callback,
 * and the tests hand it a lambda over a local RedirectInputs, so changing that local is how they
 * sign in, sign out or lose a profile. The router acts on such a change at its next navigation or
 * refresh, not by itself. Redirect rules and page stacks are tables; the remaining tests follow
 * one router through a sequence of calls, where each step depends on the one before.
 */
#include "core/routing/router.h"

#include <QSignalSpy>
#include <QTest>

using namespace tavlo;

// Lets a whole set of inputs be one column of the redirect table.
Q_DECLARE_METATYPE(tavlo::RedirectInputs)

class TestRouter : public QObject {
    Q_OBJECT
private slots:
    void redirect_data();
    void redirect();
    void pages_data();
    void pages();
    void startsAtProfiles();
    void refreshFollowsAccountState();
    void pushAndPop();
    void observerSeesEveryChange();
};

namespace {
// The order is ready, session, anonymous, profile. signInHeld is not given and keeps its default;
// the rows that need it set it afterwards.
RedirectInputs in(bool ready, bool session, bool anonymous, bool profile) {
    return {ready, session, anonymous, profile};
}
} // namespace

void TestRouter::redirect_data() {
    QTest::addColumn<RedirectInputs>("inputs");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected"); // where navigation ends; equal to path when not redirected

    // not ready: only the profile is enforced, /sign-in left alone
    QTest::newRow("not ready, no profile, library") << in(false, false, false, false) << "/library"
                                                    << "/profiles";
    QTest::newRow("not ready, no profile, profiles") << in(false, false, false, false) << "/profiles"
                                                     << "/profiles";
    QTest::newRow("not ready, sign-in left alone") << in(false, false, false, false) << "/sign-in"
                                                   << "/sign-in";
    // Having a profile already makes the selector pointless, so it gives way to the library even
    // before authentication is ready.
    QTest::newRow("not ready, profile, profiles") << in(false, false, false, true) << "/profiles"
                                                  << "/library";
    QTest::newRow("not ready, profile, player") << in(false, false, false, true) << "/player/3"
                                                << "/player/3";
    // ready without a signed-in account: everything leads to /sign-in
    QTest::newRow("ready, no session, library") << in(true, false, false, true) << "/library"
                                                << "/sign-in";
    // An anonymous session does not count as signed in, even with an active profile.
    QTest::newRow("ready, anonymous, player") << in(true, true, true, true) << "/player/1"
                                              << "/sign-in";
    QTest::newRow("ready, anonymous, sign-in") << in(true, true, true, false) << "/sign-in"
                                               << "/sign-in";
    QTest::newRow("ready, no session, profiles") << in(true, false, false, false) << "/profiles"
                                                 << "/sign-in";
    // the devices page lets a device without an account join one by its code
    QTest::newRow("ready, anonymous, devices") << in(true, true, true, false) << "/devices"
                                               << "/devices";
    QTest::newRow("ready, no session, devices") << in(true, false, false, true) << "/devices"
                                                << "/devices";
    // The exception for devices covers that exact path; anything below it is treated like other
    // pages.
    QTest::newRow("ready, anonymous, devices below") << in(true, true, true, true) << "/devices/x"
                                                     << "/sign-in";
    // Before ready the profile rule applies to the devices page too; its exception only spares it
    // from the sign-in redirect.
    QTest::newRow("not ready, no profile, devices") << in(false, true, true, false) << "/devices"
                                                    << "/profiles";
    // share links are never redirected; "/share" alone is not a share link
    QTest::newRow("share receive, nothing ready") << in(true, false, false, false) << "/share/receive"
                                                  << "/share/receive";
    // Without the part after the slash this is an ordinary path, so it follows the normal rules:
    // sign-in when ready, the profile selector when not.
    QTest::newRow("share without slash") << in(true, false, false, false) << "/share"
                                         << "/sign-in";
    QTest::newRow("share without slash, not ready") << in(false, false, false, false) << "/share"
                                                    << "/profiles";
    // signed in
    QTest::newRow("signed in, sign-in, profile") << in(true, true, false, true) << "/sign-in"
                                                 << "/library";
    // Sign-in leads to the library, and the library without a profile leads to the selector. The
    // expected value is where the chain ends, not its first target.
    QTest::newRow("signed in, sign-in, no profile: two steps") << in(true, true, false, false) << "/sign-in"
                                                               << "/profiles";
    // A signed-in session leaves the sign-in page even before ready; without a session the page is
    // left alone, as in the row above that has no profile.
    QTest::newRow("signed in, not ready, sign-in") << in(false, true, false, true) << "/sign-in"
                                                   << "/library";
    QTest::newRow("signed in, settings, no profile") << in(true, true, false, false) << "/settings"
                                                     << "/profiles";
    QTest::newRow("signed in, devices, profile") << in(true, true, false, true) << "/devices"
                                                 << "/devices";
    // the sign-in page held while its registration notice shows
    RedirectInputs held = in(true, true, false, false);
    // The same inputs without this flag take /sign-in to /profiles, as the two-step row shows. The
    // flag keeps that one page and lifts no other rule.
    held.signInHeld = true;
    QTest::newRow("held: sign-in stays") << held << "/sign-in"
                                         << "/sign-in";
    QTest::newRow("held: other pages as ever") << held << "/library"
                                               << "/profiles";
}

void TestRouter::redirect() {
    QFETCH(RedirectInputs, inputs);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // The location is given to the constructor, so this also shows that the starting location is
    // redirected like any other.
    Router router([&] { return inputs; }, nullptr, path);
    QCOMPARE(router.path(), expected);
}

void TestRouter::pages_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QStringList>("pages");
    QTest::addColumn<QVariantMap>("topParams");
    // An invalid QVariant stands for a parameter that is present without a usable value. The map
    // comparison tells this from a missing key.
    const QVariant none;
    QTest::newRow("profiles") << "/profiles" << QStringList{"ProfileSelectorPage"} << QVariantMap{};
    QTest::newRow("library") << "/library" << QStringList{"LibraryPage"} << QVariantMap{};
    // The word must be matched before the segment is taken as a playlist id, or the detail page
    // would open in place of the favorites.
    QTest::newRow("favorites, never a playlist")
        << "/library/favorites" << QStringList{"LibraryPage", "FavoritesPage"} << QVariantMap{};
    QTest::newRow("playlist 7") << "/library/7" << QStringList{"LibraryPage", "PlaylistDetailPage"}
                                << QVariantMap{{"playlistId", qint64(7)}};
    QTest::newRow("player with playlist") << "/player/12?playlistId=3" << QStringList{"PlayerPage"}
                                          << QVariantMap{{"videoId", qint64(12)}, {"playlistId", qint64(3)}};
    // A bad playlist id only loses the playlist and the player still opens. A bad video id, in the
    // last row, gives no page at all.
    QTest::newRow("player, playlist not a number")
        << "/player/12?playlistId=abc" << QStringList{"PlayerPage"} << QVariantMap{{"videoId", qint64(12)}, {"playlistId", none}};
    QTest::newRow("player without playlist")
        << "/player/12" << QStringList{"PlayerPage"} << QVariantMap{{"videoId", qint64(12)}, {"playlistId", none}};
    QTest::newRow("share with token") << "/share/receive?token=ab_c-1" << QStringList{"ShareReceiverPage"}
                                      << QVariantMap{{"token", QString("ab_c-1")}};
    QTest::newRow("share without token") << "/share/receive" << QStringList{"ShareReceiverPage"} << QVariantMap{{"token", none}};
    QTest::newRow("settings") << "/settings" << QStringList{"SettingsPage"} << QVariantMap{};
    QTest::newRow("sign-in") << "/sign-in" << QStringList{"SignInPage"} << QVariantMap{};
    QTest::newRow("devices") << "/devices" << QStringList{"DevicesPage"} << QVariantMap{};
    QTest::newRow("devices, scanning") << "/devices?scan=1" << QStringList{"DevicesPage"} << QVariantMap{{"scan", true}};
    // Only the value 1 asks for scanning. Otherwise the key is left out rather than set to false.
    QTest::newRow("devices, scan not 1") << "/devices?scan=yes" << QStringList{"DevicesPage"} << QVariantMap{};
    QTest::newRow("unknown") << "/nowhere" << QStringList{} << QVariantMap{};
    QTest::newRow("player id not a number") << "/player/x1" << QStringList{} << QVariantMap{};
}

void TestRouter::pages() {
    QFETCH(QString, location);
    QFETCH(QStringList, pages);
    QFETCH(QVariantMap, topParams);
    const QList<RoutePage> got = pagesFor(location);
    QStringList names;
    for (const auto& p : got)
        names << p.page;
    QCOMPARE(names, pages);
    // Only the top page's parameters are compared. The check for an empty stack is needed because
    // last() requires an element, and the unknown locations give none.
    if (!got.isEmpty()) QCOMPARE(got.last().params, topParams);
}

void TestRouter::startsAtProfiles() {
    RedirectInputs inputs;
    Router router([&] { return inputs; });
    QCOMPARE(router.location(), QString("/profiles"));
    // The bare root is not a page of its own; it ends at the same place as giving no location.
    Router fromRoot([&] { return inputs; }, nullptr, "/");
    QCOMPARE(fromRoot.location(), QString("/profiles"));
}

void TestRouter::refreshFollowsAccountState() {
    RedirectInputs inputs = in(false, false, false, true);
    Router router([&] { return inputs; });
    router.go("/player/4?playlistId=1");
    // location keeps the query, while path, used in the checks below, leaves it out.
    QCOMPARE(router.location(), QString("/player/4?playlistId=1"));

    // A change of the active profile alone does not redirect.
    inputs.hasActiveProfile = false;
    QSignalSpy moved(&router, &Router::locationChanged);
    // Session expires while on the player, once authentication is ready.
    inputs = in(true, false, false, true);
    // The new inputs take effect here: the router reads them through its callback when asked to
    // look again.
    router.refresh();
    QCOMPARE(router.refreshCount(), 1);
    QCOMPARE(router.path(), QString("/sign-in"));
    // The spy was made after the move to the player, so this one change is the redirect to
    // sign-in.
    QCOMPARE(moved.count(), 1);

    // Signing in with a profile leads to the library; without one to profiles.
    inputs = in(true, true, false, true);
    router.refresh();
    QCOMPARE(router.path(), QString("/library"));
    // Signed in with a profile, this ends at the library again. The refresh after the profile is
    // gone then moves from there to the selector.
    router.go("/sign-in");
    inputs = in(true, true, false, false);
    router.refresh();
    QCOMPARE(router.path(), QString("/profiles"));
    // Counts the three refresh calls; the go calls in between are not included.
    QCOMPARE(router.refreshCount(), 3);
}

void TestRouter::pushAndPop() {
    RedirectInputs inputs = in(false, false, false, true);
    Router router([&] { return inputs; });
    router.go("/library/7");
    // One location can stand for several pages: here the library with the playlist's page on top.
    QCOMPARE(router.pages().size(), 2);
    router.push("/player/9?playlistId=7");
    // A push adds to the stack that is there, 2 + 1, where go would have replaced it.
    QCOMPARE(router.pages().size(), 3);
    QCOMPARE(router.pages().last().page, QString("PlayerPage"));
    router.pop();
    QCOMPARE(router.location(), QString("/library/7"));
    // The detail page came from go, not from a push, yet it can be popped; the location then
    // becomes that of the library page left below.
    router.pop();
    QCOMPARE(router.location(), QString("/library"));
    QVERIFY(!router.canPop());
    // Popping the last page does nothing, so the stack does not become empty this way.
    router.pop();
    QCOMPARE(router.location(), QString("/library"));
    // A pushed location that redirects replaces the stack.
    inputs.hasActiveProfile = false;
    router.push("/library/2");
    QCOMPARE(router.location(), QString("/profiles"));
    // Only the selector is left: had the redirect been put on top, the library would still be
    // below it and the size would be 2.
    QCOMPARE(router.pages().size(), 1);
}

void TestRouter::observerSeesEveryChange() {
    RedirectInputs inputs = in(false, false, false, true);
    Router router([&] { return inputs; });
    int calls = 0;
    // Set after construction, so the router's first move, from the selector to the library, is not
    // counted.
    router.setNavigationObserver([&] { ++calls; });
    // The router is at the library already, and the total of 3 shows that going to the same
    // location still calls the observer.
    router.go("/library");
    router.push("/library/3");
    router.pop();
    QCOMPARE(calls, 3);
    router.refresh(); // nothing to redirect: no navigation
    QCOMPARE(calls, 3);
}

QTEST_GUILESS_MAIN(TestRouter)
#include "tst_router.moc"
