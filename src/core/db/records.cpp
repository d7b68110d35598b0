#include "records.h"

#include <charconv>

namespace tavlo::db {

QString shortestDouble(double v) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    QString s = QString::fromLatin1(buf, int(res.ptr - buf));
    if (std::isfinite(v) && !s.contains(QLatin1Char('.')) && !s.contains(QLatin1Char('e'))) s += QLatin1String(".0");
    return s;
}

// A NULL read from a non-nullable column fails the read, with one exception:
// files upgraded from old versions may hold NULL in videos.sync_state (the
// upgrade added it without NOT NULL); such a video has simply never synced.
#define TAVLO_NO_FALLBACK(Record) \
    QVariant Record::nullFallback(QLatin1String) { return {}; }
TAVLO_NO_FALLBACK(Profile)
TAVLO_NO_FALLBACK(Playlist)
TAVLO_NO_FALLBACK(PlaylistVideo)
TAVLO_NO_FALLBACK(VideoState)
TAVLO_NO_FALLBACK(Bookmark)
TAVLO_NO_FALLBACK(PracticeDay)
TAVLO_NO_FALLBACK(AppSetting)
TAVLO_NO_FALLBACK(VideoNote)
TAVLO_NO_FALLBACK(ProfileSetting)
TAVLO_NO_FALLBACK(SurveyResponse)
TAVLO_NO_FALLBACK(Share)
#undef TAVLO_NO_FALLBACK

QVariant Video::nullFallback(QLatin1String column) {
    if (column == QLatin1String("sync_state")) return QStringLiteral("pending");
    return {};
}

Video Video::copyWith(bool favorite) const {
    Video v = *this;
    v.isFavorite = favorite;
    return v;
}

} // namespace tavlo::db
