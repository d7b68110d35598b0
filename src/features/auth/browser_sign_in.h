#pragma once

// The pending mark of a browser sign-in. A `tavlo://auth` link is a sign-in
// result only while a sign-in that this program started in the system
// browser is waiting for it, and only when it belongs to that sign-in: it
// brings back the random `state` that the start address carried, and names
// the device that the start address named. The first link that arrives ends
// the wait, whatever it holds, so a second link (a replay, or one sent by
// another program) can never be adopted as well.

#include <QRandomGenerator>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

#include <optional>

namespace tavlo::auth {

/// The fields of a browser sign-in result. The token is a secret.
struct OAuthResult {
    QString token;
    QString userUid;
    QString deviceUid;
    /// The attempt's mark the service brought back; empty when it brought none.
    QString state;
};

/// The three fields of a `tavlo://auth` link (and its state, when it has
/// one); none when any of the three is missing or empty.
inline std::optional<OAuthResult> readOAuthResult(const QString& link) {
    const QUrl url(link.trimmed(), QUrl::StrictMode);
    if (url.scheme().compare(QLatin1String("tavlo"), Qt::CaseInsensitive) != 0 ||
        url.host().compare(QLatin1String("auth"), Qt::CaseInsensitive) != 0)
        return std::nullopt;
    const QUrlQuery query(url);
    OAuthResult r{query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded),
                  query.queryItemValue(QStringLiteral("userUid"), QUrl::FullyDecoded),
                  query.queryItemValue(QStringLiteral("deviceUid"), QUrl::FullyDecoded),
                  query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded)};
    if (r.token.isEmpty() || r.userUid.isEmpty() || r.deviceUid.isEmpty()) return std::nullopt;
    return r;
}

/// Why a link was not taken as the pending sign-in's result.
enum class OAuthRefusal {
    None,
    /// No browser sign-in is waiting.
    NotPending,
    /// Not a sign-in result: a field is missing or empty.
    Unreadable,
    /// The link does not bring back this attempt's state.
    OtherAttempt,
    /// The link names another device than the one that started the sign-in.
    OtherDevice,
};

/// The log text of a refusal (never the link, which may hold a token).
inline QString refusalText(OAuthRefusal why) {
    switch (why) {
    case OAuthRefusal::None:
        return {};
    case OAuthRefusal::NotPending:
        return QStringLiteral("no browser sign-in was started");
    case OAuthRefusal::Unreadable:
        return QStringLiteral("the link lacks token, userUid or deviceUid");
    case OAuthRefusal::OtherAttempt:
        return QStringLiteral("the link does not bring back the state of this sign-in");
    case OAuthRefusal::OtherDevice:
        return QStringLiteral("the link names another device");
    }
    return {};
}

class BrowserSignInGate {
public:
    /// A sign-in has been opened in the system browser for the device
    /// `deviceUid` (none when the device has no id yet). It replaces any
    /// earlier one, whose result is then refused. Gives the attempt's
    /// random state, which the start address carries.
    QString begin(std::optional<QString> deviceUid = std::nullopt) {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        state_.clear();
        for (quint32 w : words)
            state_ += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
        deviceUid_ = std::move(deviceUid);
        pending_ = true;
        return state_;
    }
    /// The sign-in is given up: its result, if it ever comes, is refused.
    void cancel() {
        pending_ = false;
        state_.clear();
        deviceUid_.reset();
    }
    bool pending() const { return pending_; }
    /// The result a link carries, only while a sign-in is pending and only
    /// when the link belongs to it. The mark is cleared by this call whether
    /// or not the link is usable; `why` tells why a link was refused.
    std::optional<OAuthResult> take(const QString& link, OAuthRefusal* why = nullptr) {
        OAuthRefusal refusal = OAuthRefusal::None;
        std::optional<OAuthResult> r;
        if (!pending_) {
            refusal = OAuthRefusal::NotPending;
        } else if (!(r = readOAuthResult(link))) {
            refusal = OAuthRefusal::Unreadable;
        } else if (r->state.isEmpty() || r->state != state_) {
            refusal = OAuthRefusal::OtherAttempt;
        } else if (deviceUid_ && r->deviceUid != *deviceUid_) {
            refusal = OAuthRefusal::OtherDevice;
        }
        if (pending_) cancel();
        if (why) *why = refusal;
        if (refusal != OAuthRefusal::None) return std::nullopt;
        return r;
    }

private:
    bool pending_ = false;
    QString state_;
    std::optional<QString> deviceUid_;
};

} // namespace tavlo::auth
