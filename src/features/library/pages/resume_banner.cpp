/*
 * Joins two live queries into one banner state: the last-played record, and the row of the video
 * it names. takeLastPlayed follows the first and starts a lookup when the video id changes;
 * takeLookup follows the second. Both end in update, the one place that sets last_ and found_ and
 * decides whether to emit changed.
 */
#include "resume_banner.h"

#include "features/library/widgets/video_row_rules.h"

#include "core/routing/router.h"

namespace tavlo::library {

ResumeBanner::ResumeBanner(QObject* parent) : QObject(parent) {}

ResumeBanner::~ResumeBanner() = default;

void ResumeBanner::setRepository(LibraryRepository* repository) {
    if (repository_ == repository) return;
    disconnect(lastConnection_);
    disconnect(lastFailConnection_);
    repository_ = repository;
    lookup_.reset();
    // Forgetting the id forces a new lookup, even if the new repository names the same id: its
    // database may hold another row for it.
    lookupId_.reset();
    if (repository_) {
        auto* query = repository_->lastPlayedProvider();
        lastConnection_ = connect(query, &db::LiveQueryBase::updated, this, &ResumeBanner::takeLastPlayed);
        lastFailConnection_ = connect(query, &db::LiveQueryBase::failed, this, &ResumeBanner::takeLastPlayed);
    }
    takeLastPlayed();
}

void ResumeBanner::takeLastPlayed() {
    std::optional<LastPlayed> last;
    if (repository_) {
        auto* query = repository_->lastPlayedProvider();
        if (query->error().isEmpty() && query->value()) last = *query->value();
    }
    if (!last) {
        // Only the record is cleared. found_ and the lookup stay, so if video 7 goes away and
        // comes back, the banner returns without a new lookup.
        update(std::nullopt, found_);
        return;
    }
    if (lookupId_ != last->videoId) {
        lookupId_ = last->videoId;
        const qint64 id = last->videoId;
        // Replaced, not edited: the previous lookup's result stays until this one answers.
        if (lookup_) lookup_.release()->deleteLater();
        lookup_ = std::make_unique<db::LiveQuery<std::optional<db::Video>>>(
            repository_->database(), QSet<QString>{QStringLiteral("videos")},
            [id](db::SqlConnection& c) { return c.selectOne<db::Video>(QStringLiteral("WHERE id = ?"), {id}); });
        // A late signal from a replaced lookup does no harm, as takeLookup reads the current
        // lookup_ and not the sender.
        connect(lookup_.get(), &db::LiveQueryBase::updated, this, &ResumeBanner::takeLookup);
        connect(lookup_.get(), &db::LiveQueryBase::failed, this, &ResumeBanner::takeLookup);
    }
    update(last, found_);
}

void ResumeBanner::takeLookup() {
    if (!lookup_ || !lookup_->value()) return; // a failed lookup keeps the previous result
    // The value is an optional within an optional: the outer one says the query has answered, the
    // inner one whether the row exists. A deleted video gives an empty inner one, which hides the
    // banner.
    update(last_, *lookup_->value());
}

// Takes the visible properties before and after the assignment and compares them, so a change
// nobody can see, such as a record whose video is not found, emits nothing.
void ResumeBanner::update(std::optional<LastPlayed> last, std::optional<db::Video> found) {
    const bool wasShown = shown();
    const QString oldTitle = title();
    const qint64 oldVideo = videoId();
    const auto oldPlaylist = playlistId();
    last_ = last;
    found_ = found;
    if (wasShown != shown() || oldTitle != title() || oldVideo != videoId() || oldPlaylist != playlistId()) emit changed();
}

QVariant ResumeBanner::playlistIdValue() const {
    const auto id = playlistId();
    return id ? QVariant(*id) : QVariant();
}

QString ResumeBanner::location() const {
    if (!shown()) return {};
    return playerLocation(last_->videoId, last_->playlistId);
}

void ResumeBanner::open() {
    if (shown() && router_) router_->push(location());
}

} // namespace tavlo::library
