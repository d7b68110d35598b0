#pragma once

// ResumeBanner: the banner above the library grid that resumes the last
// played video. It shows while the last-played record names a video (resume
// on, an integer video id) and that video exists; its title follows the
// video's row. While a new video is looked up, the previous result stays.
// A tap opens the player for the video, with its playlist when one is known.

#include "core/db/live_query.h"
#include "core/db/records.h"
#include "features/library/library_repository.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

namespace tavlo {
class Router;
}

namespace tavlo::library {

class ResumeBanner : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("ResumeBanner belongs to its page")
    Q_PROPERTY(bool shown READ shown NOTIFY changed FINAL)
    Q_PROPERTY(QString title READ title NOTIFY changed FINAL)
    Q_PROPERTY(int videoId READ qmlVideoId NOTIFY changed FINAL)
    /// The playlist id, or null.
    Q_PROPERTY(QVariant playlistId READ playlistIdValue NOTIFY changed FINAL)

public:
    explicit ResumeBanner(QObject* parent = nullptr);
    ~ResumeBanner() override;

    void setRepository(LibraryRepository* repository);
    void setRouter(Router* router) { router_ = router; }

    bool shown() const { return last_.has_value() && found_.has_value(); }
    QString title() const { return shown() ? found_->title : QString(); }
    qint64 videoId() const { return shown() ? last_->videoId : 0; }
    int qmlVideoId() const { return int(videoId()); }
    std::optional<qint64> playlistId() const { return shown() ? last_->playlistId : std::nullopt; }
    QVariant playlistIdValue() const;
    /// The player location a tap opens (empty while hidden).
    QString location() const;

    Q_INVOKABLE void open();

signals:
    void changed();

private:
    void takeLastPlayed();
    void takeLookup();
    void update(std::optional<LastPlayed> last, std::optional<db::Video> found);

    QPointer<LibraryRepository> repository_;
    QPointer<Router> router_;
    QMetaObject::Connection lastConnection_;
    QMetaObject::Connection lastFailConnection_;
    std::unique_ptr<db::LiveQuery<std::optional<db::Video>>> lookup_;
    std::optional<qint64> lookupId_;
    std::optional<LastPlayed> last_;
    std::optional<db::Video> found_;
};

} // namespace tavlo::library
