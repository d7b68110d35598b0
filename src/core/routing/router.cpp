/*
 * Turns a location string into a stack of pages, after rules based on session and profile state
 * have had the chance to send it elsewhere. Navigation resolves the redirect first, then looks up
 * the pages, then updates stack and location together before it signals and calls the observer.
 * The rules see only the path, so a redirect drops the query of the location it replaces.
 */
#include "router.h"

#include <QRegularExpression>
#include <QUrl>

namespace tavlo {

namespace {
QString pathOf(const QString& location) {
    const int q = int(location.indexOf(QLatin1Char('?')));
    return q < 0 ? location : location.left(q);
}
QUrlQuery queryOf(const QString& location) {
    const int q = int(location.indexOf(QLatin1Char('?')));
    return q < 0 ? QUrlQuery() : QUrlQuery(location.mid(q + 1));
}
// The pattern turns away signs and leading spaces, which toLongLong alone would take. Digits
// beyond the qint64 range, such as 9223372036854775808, also give none.
std::optional<qint64> decimal(const QString& text) {
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return v;
}
} // namespace

// The first matching rule wins, so the order matters. Share links come before every account check,
// and the held sign-in page must come before the rule that moves signed-in users to the library.
// An anonymous session counts as not signed in.
std::optional<QString> redirectFor(const QString& path, const RedirectInputs& in) {
    const bool signedIn = in.hasSession && !in.sessionIsAnonymous;
    const QString signIn = QStringLiteral("/sign-in");
    if (path.startsWith(QLatin1String("/share/"))) return std::nullopt;
    if (in.signInHeld && path == signIn) return std::nullopt;
    // A device without an account may join one by a pairing code: the
    // devices page (its scanner) stays reachable, as share links do.
    if (in.authReady && !signedIn)
        return path == signIn || path == QLatin1String("/devices") ? std::nullopt : std::optional<QString>(signIn);
    if (signedIn && path == signIn) return QStringLiteral("/library");
    if (!in.authReady && path == signIn) return std::nullopt;
    // Also reached while authReady is still false: the profile rules then apply to every path but
    // the sign-in page and share links.
    if (!in.hasActiveProfile && path != QLatin1String("/profiles")) return QStringLiteral("/profiles");
    if (in.hasActiveProfile && path == QLatin1String("/profiles")) return QStringLiteral("/library");
    return std::nullopt;
}

QList<RoutePage> pagesFor(const QString& location) {
    const QString path = pathOf(location);
    const QUrlQuery query = queryOf(location);
    const QStringList seg = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    auto page = [&](const char* name, QVariantMap params = {}) {
        return RoutePage{QString::fromLatin1(name), std::move(params), location};
    };
    // Carries its own location, so popping the page above it leads to "/library" and not back to
    // the location that built both pages.
    const RoutePage library{QStringLiteral("LibraryPage"), {}, QStringLiteral("/library")};

    if (seg.size() == 1) {
        const QString& s = seg.first();
        if (s == QLatin1String("profiles")) return {page("ProfileSelectorPage")};
        if (s == QLatin1String("library")) return {page("LibraryPage")};
        if (s == QLatin1String("settings")) return {page("SettingsPage")};
        if (s == QLatin1String("sign-in")) return {page("SignInPage")};
        if (s == QLatin1String("devices")) {
            // "?scan=1": the page opens with its scanner (joining an account).
            if (query.queryItemValue(QStringLiteral("scan")) == QLatin1String("1"))
                return {page("DevicesPage", {{QStringLiteral("scan"), true}})};
            return {page("DevicesPage")};
        }
    }
    if (seg.size() == 2 && seg.first() == QLatin1String("library")) {
        if (seg.at(1) == QLatin1String("favorites")) return {library, page("FavoritesPage")};
        if (auto id = decimal(seg.at(1))) return {library, page("PlaylistDetailPage", {{QStringLiteral("playlistId"), *id}})};
    }
    if (seg.size() == 2 && seg.first() == QLatin1String("share") && seg.at(1) == QLatin1String("receive")) {
        QVariantMap params;
        // The key is present even without a token, then with an invalid QVariant, which keeps a
        // missing token apart from an empty one.
        params.insert(QStringLiteral("token"), query.hasQueryItem(QStringLiteral("token"))
                                                   ? QVariant(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded))
                                                   : QVariant());
        return {page("ShareReceiverPage", params)};
    }
    if (seg.size() == 2 && seg.first() == QLatin1String("player")) {
        if (auto id = decimal(seg.at(1))) {
            QVariantMap params{{QStringLiteral("videoId"), *id}};
            // A missing or non-numeric playlistId does not reject the route; the player opens with
            // an invalid value for it.
            const auto pl = decimal(query.queryItemValue(QStringLiteral("playlistId")));
            params.insert(QStringLiteral("playlistId"), pl ? QVariant(*pl) : QVariant());
            return {page("PlayerPage", params)};
        }
    }
    return {};
}

Router::Router(InputsSource inputs, QObject* parent, const QString& startRoute) : QObject(parent), inputs_(std::move(inputs)) {
    const QString start =
        (startRoute.isEmpty() || startRoute == QLatin1String("/")) ? QString::fromLatin1(initialLocation) : startRoute;
    // Calls inputs_ during construction, so the callback must be usable before the router is
    // built.
    location_ = redirected(start);
    stack_ = pagesFor(location_);
}

QString Router::path() const {
    return pathOf(location_);
}

QVariantList Router::pagesAsVariant() const {
    QVariantList out;
    for (const auto& p : stack_)
        out.append(QVariantMap{{QStringLiteral("page"), p.page}, {QStringLiteral("params"), p.params}});
    return out;
}

QString Router::redirected(const QString& location) const {
    // A target goes through the redirect again; chains end within two steps,
    // the bound only guards against a rule loop.
    QString current = location;
    // For example, a signed-in user without an active profile who opens "/sign-in" goes to
    // "/library", then to "/profiles", where no rule applies.
    for (int step = 0; step < 4; ++step) {
        const auto next = redirectFor(pathOf(current), inputs_());
        if (!next) break;
        current = *next;
    }
    return current;
}

void Router::replace(const QString& target) {
    stack_ = pagesFor(target);
    location_ = target;
    emit locationChanged();
    if (observer_) observer_();
}

void Router::show(const QString& location, bool pushIt) {
    const QString target = redirected(location);
    const QList<RoutePage> pages = pagesFor(target);
    // A push that was redirected or matches no route replaces the whole stack. Pushing "/library"
    // while signed out thus leaves only the sign-in page, with nothing to pop back to.
    if (!pushIt || target != location || pages.isEmpty()) {
        replace(target);
        return;
    }
    // Only the top page is added: "/library/7" maps to the library and a playlist page, but a push
    // adds just the playlist page to what is already there.
    stack_.append(pages.last());
    location_ = target;
    emit locationChanged();
    if (observer_) observer_();
}

void Router::go(const QString& location) {
    show(location, false);
}

void Router::push(const QString& location) {
    show(location, true);
}

void Router::pop() {
    if (stack_.size() <= 1) return;
    stack_.removeLast();
    // Taken from the page now on top; the redirect does not run again here.
    location_ = stack_.last().location;
    emit locationChanged();
    if (observer_) observer_();
}

void Router::refresh() {
    ++refreshCount_;
    emit refreshCountChanged();
    // The stack is rebuilt only if the redirect changes the location; otherwise pushed pages stay
    // as they are.
    const QString target = redirected(location_);
    if (target != location_) replace(target);
}

} // namespace tavlo
