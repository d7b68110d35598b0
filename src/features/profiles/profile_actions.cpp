/*
 * Creates and deletes profiles through chains of asynchronous database calls. Creation inserts the
 * profile, reads back its row and its uncategorized playlist, hands them to the push service if
 * there is one, and ends in finishCreation() or failCreation(), which both release creating_.
 * Deletion first parks its question in pending_; answerDeleteConfirmation() takes it out and
 * either runs deleteNow() or just finishes the caller's future.
 */
#include "profile_actions.h"

#include "active_profile.h"

#include "core/db/app_database.h"
#include "features/sync/sync_push_service.h"

#include <QPromise>
#include <QtDebug>

#include <memory>

namespace tavlo::profiles {

namespace {
QString textOf(const std::exception& e) {
    return QString::fromUtf8(e.what());
}
} // namespace

ProfileActions::ProfileActions(db::AppDatabase* database, settings::SettingsRepository settings, ActiveProfile* active,
                               sync::SyncPushService* push, QObject* parent)
    : QObject(parent), db_(database), settings_(settings), active_(active), push_(push) {}

ProfileActions::~ProfileActions() {
    // A confirmation nobody can answer any more counts as no.
    if (pending_) answerDeleteConfirmation(false);
}

void ProfileActions::setCreating(bool on) {
    if (creating_ == on) return;
    creating_ = on;
    emit creatingChanged();
}

bool ProfileActions::createProfile(const QString& name, qint64 color, const QString& emoji) {
    if (creating_) return false;
    // "  Mia " is stored as "Mia", while a name of blanks alone becomes empty and is refused
    // before creating_ is raised.
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return false;
    setCreating(true);

    db_->createProfile(trimmed, color, emoji)
        .then(this,
              [this](qint64 id) {
                  db_->run([id](db::SqlConnection& c) { return c.selectOne<db::Profile>(QStringLiteral("WHERE id = ?"), {id}); })
                      .then(this,
                            [this, id](const std::optional<db::Profile>& profile) {
                                // The insert itself succeeded, so a row that is not found still
                                // ends as a created profile, with nothing pushed.
                                if (!profile) {
                                    finishCreation(id);
                                    return;
                                }
                                if (push_) push_->pushProfileUpsert(*profile);
                                db_->run([id](db::SqlConnection& c) {
                                       return c.selectOne<db::Playlist>(
                                           QStringLiteral("WHERE profile_id = ? AND is_uncategorized = 1"), {id});
                                   })
                                    .then(this,
                                          [this, id](const std::optional<db::Playlist>& playlist) {
                                              if (playlist && push_) push_->pushPlaylistUpsert(*playlist);
                                              finishCreation(id);
                                          })
                                    .onFailed(this, [this](const std::exception& e) {
                                        // This chain is not returned to the enclosing one, so its
                                        // failure would not reach the handlers further down;
                                        // without a handler of its own creating_ would stay true
                                        // and block later creations.
                                        failCreation(QStringLiteral("reading its playlist"), textOf(e));
                                    });
                            })
                      .onFailed(this,
                                [this](const std::exception& e) { failCreation(QStringLiteral("reading it back"), textOf(e)); });
              })
        .onFailed(this, [this](const std::exception& e) { failCreation(QStringLiteral("inserting it"), textOf(e)); });
    return true;
}

void ProfileActions::finishCreation(qint64 profileId) {
    // Released before the signal, so that a slot can start the next creation at once.
    setCreating(false);
    emit profileCreated(profileId);
}

void ProfileActions::failCreation(const QString& step, const QString& error) {
    qWarning().noquote() << "[Profiles] creating a profile failed while" << step + QLatin1Char(':') << error;
    setCreating(false);
    emit creationFailed(error);
}

QFuture<void> ProfileActions::confirmAndDeleteProfile(const db::Profile& profile) {
    // Only one question is open at a time: an older one is answered no, which finishes its
    // caller's future without deleting.
    if (pending_) answerDeleteConfirmation(false);

    // QPromise is move-only, but the callback that holds it is copied into a std::function and
    // several continuations, so they share one promise.
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    QFuture<void> future = promise->future();
    const qint64 id = profile.id;
    auto done = [promise] { promise->finish(); };
    pending_ = Pending{profile, [this, id, done](bool yes) {
                           if (yes)
                               deleteNow(id, done);
                           else
                               done();
                       }};
    confirmationName_ = profile.name;
    emit deleteConfirmationChanged();
    return future;
}

void ProfileActions::answerDeleteConfirmation(bool yes) {
    if (!pending_) return;
    // Taken out before the signal and the callback, so a slot that answers again finds nothing
    // pending, and one that opens a new question does not have it wiped afterwards.
    Pending p = std::move(*pending_);
    pending_.reset();
    emit deleteConfirmationChanged();
    p.answer(yes);
}

void ProfileActions::deleteNow(qint64 profileId, const std::function<void()>& done) {
    // A failure is logged and still finishes the future, or a waiting caller would hang. The
    // future therefore does not tell success from failure; profileDeleted does, and it comes even
    // if clearing the stored id fails later.
    auto fail = [done](const std::exception& e) {
        qWarning().noquote() << "[Profiles] deleting a profile failed:" << textOf(e);
        done();
    };
    db_->deleteProfile(profileId)
        .then(this,
              [this, profileId, done, fail] {
                  if (active_ && active_->id() == profileId) active_->clear();
                  emit profileDeleted(profileId);
                  settings_.getActiveProfileId()
                      .then(this,
                            [this, profileId, done, fail](std::optional<qint64> stored) {
                                // The stored id is kept apart from the one in memory, so it gets
                                // its own check; none or another profile's id is left as it is.
                                if (stored != profileId) {
                                    done();
                                    return;
                                }
                                settings_.setActiveProfileId(std::nullopt).then(this, done).onFailed(this, fail);
                            })
                      .onFailed(this, fail);
              })
        .onFailed(this, fail);
}

} // namespace tavlo::profiles
