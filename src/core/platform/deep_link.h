#pragma once

// Deep links are outside input: anything can start the program with any
// argument, and any process of the user can hand a link to the running one.
// routeDeepLink() decides what a link may lead to before anything acts on it:
//
//   tavlo://auth?token=..&userUid=..&deviceUid=..   a browser sign-in result
//   tavlo://join/<token>                            a teacher's share
//   http(s)://<host>/.../s/<token>[/...]            a teacher's share
//
// A share token in a link is one or more letters, digits, "_" and "-" (the
// link's own bound limits its length), and must fill its path segment. A sign-in link may carry only those three fields, each
// once, within bounds; a missing field is left to the sign-in, which refuses it. Everything else is refused. The reason given for
// a refusal never holds any part of the link, so it can be logged as it is.

#include <QString>

namespace tavlo::platform {

inline constexpr int maxDeepLinkLength = 2048;
inline constexpr int maxSignInTokenLength = 4096;
inline constexpr int maxSignInUidLength = 128;

struct DeepLinkRoute {
    enum class Kind { SignIn, Share, Refused };
    Kind kind = Kind::Refused;
    /// Share: the token, and the location of the share receiver for it.
    QString token;
    QString location;
    /// Refused: why, in words that never quote the link.
    QString reason;
};

DeepLinkRoute routeDeepLink(const QString& link);

/// True for a share token as a link carries it: one or more token characters.
bool isShareToken(const QString& text);

} // namespace tavlo::platform
