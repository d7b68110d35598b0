#pragma once

// The reading of YouTube's oEmbed answer; the requests are plain GETs
// (core/network/plain_http.h).

#include "core/network/plain_http.h"

#include <QString>
#include <optional>

namespace tavlo::library::youtube {

using network::httpGet;
using network::HttpReply;

/// What YouTube's oEmbed endpoint said of a video.
struct OembedCheck {
    enum class Outcome { Confirmed, NotEmbeddable, NotFound, OtherStatus, Unreachable };
    Outcome outcome = Outcome::Unreachable;
    int status = 0;
    /// Present when the confirmed reply carried a text `title` (possibly empty).
    std::optional<QString> title;
};

/// 200 with a JSON object whose `title` is text or missing: confirmed;
/// 401/403: not embeddable; 404: not found; another status: other status;
/// no answer, or a 200 whose body is not such an object: unreachable.
OembedCheck interpretOembed(const HttpReply& reply);

/// The dialog's text for a check that did not confirm the video (empty for a confirmed one).
QString oembedFailureMessage(const OembedCheck& check);

} // namespace tavlo::library::youtube
