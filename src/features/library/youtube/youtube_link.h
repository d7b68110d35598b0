#pragma once

#include <QString>

namespace tavlo::library::youtube {

/// The YouTube video id in a link: the 11 id characters (A-Z a-z 0-9 _ -)
/// right after the first of these that occurs anywhere in the text, tried
/// in this order: "youtube.com/watch?v=", "youtu.be/", "youtube.com/shorts/",
/// "youtube.com/embed/". Case-sensitive; the empty text when none matches.
QString extractYoutubeId(const QString& text);

/// Exactly 11 of A-Z a-z 0-9 _ -.
bool isYoutubeId(const QString& text);

} // namespace tavlo::library::youtube
