#pragma once

// The addresses the program talks to. Each is built in; one environment
// variable per address may replace it (tests and local checks):
//   TAVLO_SERVICE_URL              the service's base address (API and web pages)
//   TAVLO_YOUTUBE_OEMBED_URL       YouTube's oEmbed endpoint (full address, path included)
//   TAVLO_YOUTUBE_THUMBNAIL_URL    YouTube's thumbnail image host (base address)
// An override is taken only when it is an absolute https address, or plain
// http to a loopback host (127.0.0.1, ::1, localhost); anything else is
// ignored with a log line and the built-in address stays.

#include <QString>
#include <QUrl>

namespace tavlo::config {

inline constexpr const char* serviceUrlVariable = "TAVLO_SERVICE_URL";
inline constexpr const char* youtubeOembedUrlVariable = "TAVLO_YOUTUBE_OEMBED_URL";
inline constexpr const char* youtubeThumbnailUrlVariable = "TAVLO_YOUTUBE_THUMBNAIL_URL";

/// Built-in addresses.
QUrl builtInServiceBaseUrl();
QUrl builtInYoutubeOembedUrl();
QUrl builtInYoutubeThumbnailBaseUrl();

/// True for an absolute https address, or an http one whose host is loopback.
bool isAcceptableAddress(const QUrl& url);

/// `text` as an address when acceptable, else `fallback`.
QUrl addressOrDefault(const QString& text, const QUrl& fallback);

/// The effective addresses (environment read at each call).
QUrl serviceBaseUrl();
QUrl youtubeOembedUrl();
QUrl youtubeThumbnailBaseUrl();

/// `<service>/yt_player.html?v=<id>`, the id percent-encoded as a query value.
QUrl youtubePlayerPageUrl(const QUrl& serviceBase, const QString& youtubeId);
/// `<thumbnail host>/vi/<id>/hqdefault.jpg`.
QUrl youtubeThumbnailUrl(const QUrl& thumbnailBase, const QString& youtubeId);
/// `<oembed endpoint>?url=<watch address>&format=json`.
QUrl youtubeOembedRequestUrl(const QUrl& oembedEndpoint, const QString& youtubeId);

} // namespace tavlo::config
