#pragma once

// Addresses of the service's API. Every address is the service's base
// address followed by a path. An argument goes into a path only when it is
// a plain token (ASCII letters, digits, "-" and "_"); for anything else a
// builder gives no address, and the caller sends nothing.

#include <QString>
#include <QUrl>

#include <optional>

namespace tavlo::network {

/// True for a non-empty text of ASCII letters, digits, "-" and "_" only.
bool isPlainToken(const QString& text);

/// The service's base address as text, without a trailing "/".
QString serviceBase();
/// `serviceBase()` followed by `path` (a fixed path of a call site).
QString serviceUrl(const QString& path);

/// The platform name the service knows this program by.
inline constexpr const char* platformName = "windows";

struct TavloApi {
    static std::optional<QString> videoThumb(const QString& id);
    static std::optional<QString> videoUrl(const QString& id);
    static std::optional<QString> uploadComplete(const QString& videoId);
    static std::optional<QString> deviceRevoke(const QString& deviceUid);
    /// The browser sign-in start page, with the query "platform", then
    /// "anonymousUid", "deviceUid" and "state" when given, form-encoded.
    /// Opened in the system browser, never sent by the client.
    static std::optional<QString> oauthStart(const QString& provider, const std::optional<QString>& anonymousUid,
                                             const std::optional<QString>& deviceUid,
                                             const std::optional<QString>& state = std::nullopt);
};

struct ApiConfig {
    static std::optional<QString> shareInfo(const QString& token);
    static std::optional<QString> shareManifest(const QString& token);
};

/// `value` encoded as a form query component: a space becomes "+", every
/// other character outside the unreserved set is percent-encoded.
QString formEncode(const QString& value);

} // namespace tavlo::network
