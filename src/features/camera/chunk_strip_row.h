#pragma once

// ChunkStripRow: the take strips of one lesson video above the seek bar.
// Given the video's takes, the lesson's duration and the row's inner width,
// it lays out one strip per take (in list order, so later takes lie over
// earlier ones); a tap on a strip seeks the lesson to the take's start and
// plays it. An empty list or a duration under 1 ms gives no row.

#include "camera_pip_rules.h"
#include "recording_chunks.h"

#include "features/player/controller/player_controller.h"

#include <QObject>
#include <QPointer>
#include <QVariant>

#include <QtQml/qqmlregistration.h>
#include <cmath>

namespace tavlo::camera {

class ChunkStripRow : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavlo::camera::RecordingChunksNotifier* takes READ takes WRITE setTakes NOTIFY takesChanged FINAL)
    /// The lesson's duration in ms (whole ms count; a double for QML).
    Q_PROPERTY(double durationMs READ durationMsValue WRITE setDurationMsValue NOTIFY inputsChanged FINAL)
    Q_PROPERTY(double rowWidth READ rowWidth WRITE setRowWidth NOTIFY inputsChanged FINAL)
    Q_PROPERTY(tavlo::player::PlayerController* player READ player WRITE setPlayer NOTIFY playerChanged FINAL)
    /// The row shows (takes listed and a known duration).
    Q_PROPERTY(bool shown READ shown NOTIFY stripsChanged FINAL)
    /// Maps of left, width, videoStartMs, durationMs, filePath, id.
    Q_PROPERTY(QVariantList strips READ strips NOTIFY stripsChanged FINAL)

public:
    explicit ChunkStripRow(QObject* parent = nullptr);

    RecordingChunksNotifier* takes() const { return takes_; }
    void setTakes(RecordingChunksNotifier* takes);
    qint64 durationMs() const { return durationMs_; }
    void setDurationMs(qint64 ms);
    double durationMsValue() const { return double(durationMs_); }
    void setDurationMsValue(double ms) { setDurationMs(std::isfinite(ms) ? qint64(ms) : 0); }
    double rowWidth() const { return rowWidth_; }
    void setRowWidth(double width);
    player::PlayerController* player() const { return player_; }
    void setPlayer(player::PlayerController* player);
    bool shown() const { return !strips_.isEmpty(); }
    QVariantList strips() const { return strips_; }

    /// What a strip of this width shows: its thumbnail, or its camera icon.
    Q_INVOKABLE bool showsThumbnail(double stripWidth, bool hasThumbnail) const {
        return stripContent(stripWidth, hasThumbnail) == StripContent::thumbnail;
    }
    Q_INVOKABLE bool showsIcon(double stripWidth, bool hasThumbnail) const {
        return stripContent(stripWidth, hasThumbnail) == StripContent::icon;
    }
    /// A tap on the strip at `index`: the lesson goes to its take's start and plays.
    Q_INVOKABLE void tap(int index);

signals:
    void takesChanged();
    void inputsChanged();
    void playerChanged();
    void stripsChanged();

private:
    void relayout();

    QPointer<RecordingChunksNotifier> takes_;
    QMetaObject::Connection takesConnection_;
    qint64 durationMs_ = 0;
    double rowWidth_ = 0;
    QPointer<player::PlayerController> player_;
    QVariantList strips_;
};

} // namespace tavlo::camera
