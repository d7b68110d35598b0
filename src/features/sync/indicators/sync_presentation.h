#pragma once

// What the screen shows for one video in one cloud state: icon, colour,
// short title (the labelled sync button), heading and explanation (the
// status dialog) and whether the video can be played on this device.
// The colours carry the meaning: grey waits, orange works, light blue is
// done or arriving, blue grey is metadata only, red is a file that is not
// in the cloud yet.

#include "sync_state.h"

#include "core/db/records.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace tavlo::sync {

class SyncPresentation {
    Q_GADGET
    QML_VALUE_TYPE(syncPresentation)
    QML_UNCREATABLE("Made by SyncPresentation::of.")
    /// A Material icon name.
    Q_PROPERTY(QString icon MEMBER icon CONSTANT FINAL)
    Q_PROPERTY(QColor color MEMBER color CONSTANT FINAL)
    Q_PROPERTY(QString shortTitle MEMBER shortTitle CONSTANT FINAL)
    Q_PROPERTY(QString heading MEMBER heading CONSTANT FINAL)
    Q_PROPERTY(QString explanation MEMBER explanation CONSTANT FINAL)
    Q_PROPERTY(bool playable MEMBER playable CONSTANT FINAL)
public:
    /// Chosen from the video's kind, whether it has a local file here
    /// (`file_path` set and not empty) and the state.
    static SyncPresentation of(const db::Video& video, SyncState state);
    /// A video whose file does not move: the sync engine's `reason` why,
    /// in red; `unplayable` when the file itself cannot play.
    static SyncPresentation stuck(const db::Video& video, SyncState state, const QString& reason, bool unplayable);

    bool operator==(const SyncPresentation&) const = default;

    QString icon;
    QColor color;
    QString shortTitle;
    QString heading;
    QString explanation;
    bool playable = false;
};

} // namespace tavlo::sync
