#pragma once

// The fake service's cloud library of one account, as change records build
// it and snapshots hand it out.
//
// Model: libraries -> userUid -> {
//   version        counts every change to the account's data
//   lastModified   HTTP date of the last change (each later than the one before)
//   live           true once change records reached it: the account's
//                  snapshot and version then come from here
//   videos         id -> video record (an array of them is read as well)
//   profiles, playlists, videoNotes             id -> record
//   playlistVideos "<playlist id>:<video id>" -> record
//   videoStates    video id -> record, merged setting by setting and stamped
//                  later than every change it holds
//   videoStateStamps video id -> {setting: time of its last change}
//   profileSettings "<profile id>:<key>" -> record
//   practiceDays   "<profile id>:<date>" -> record
//   deletions      videos, profiles, playlists, videoNotes: id -> true;
//                  playlistVideos: "<playlist id>:<video id>" -> true }
//
// While an account's library is live, its snapshot is the model's shared
// "snapshot" overlaid with the account's own records, and its version the
// model's "syncVersion" plus the account's.

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

namespace tavlo::fake {

/// A library's videos by id, whether stored as a map or as a list.
QJsonObject libraryVideoMap(const QJsonObject& library);

/// Applies change records to `library` in their order; answers how many
/// were applied (unknown types are skipped). Counts one new version.
/// `wholeSecondDates`: see bumpLibraryVersion.
int applyChanges(QJsonObject& library, const QJsonArray& changes, bool wholeSecondDates = false);

/// The records the service cannot read at all (not an object, no text
/// `type` or `id`), each as an object of its type and id; such a request is
/// refused whole with a 422 that names them under "malformed".
QJsonArray malformedChanges(const QJsonArray& changes);

/// The snapshot of a live library over the shared one.
QJsonObject librarySnapshot(const QJsonObject& library, const QJsonObject& shared);

/// Marks `library` changed: a new version and a later Last-Modified text;
/// with `wholeSecondDates` the time of this change in whole seconds, which
/// several changes in one second share.
void bumpLibraryVersion(QJsonObject& library, bool wholeSecondDates = false);

} // namespace tavlo::fake
