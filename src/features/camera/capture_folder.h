#pragma once

// Where the capture layer writes a take while it is recorded, and what a
// run that ended during a take (a crash, a kill) left there.
//
// The folder is `captures` in the application-support folder, readable by
// the user only (0700): a take being recorded is the learner's picture. The
// recorder notes each running take beside its capture file (<file>.take:
// the lesson video, where in it the take began, when); at the next start a
// capture with such a note is stored as a take when its file can be read,
// and removed with its note otherwise.

#include <QString>

#include <optional>

namespace tavlo::camera {

/// <application support>/captures.
QString captureFolder();

/// Creates `path` (and its missing parents) so that only its owner may
/// enter, read or write it, and narrows an existing folder the same way.
/// False when that cannot be done (not a folder of this user, a link, ...).
bool makePrivateFolder(const QString& path);

/// A new file name for a capture's own recording in captureFolder(); empty
/// when the folder cannot be made private.
QString newCaptureFilePath();

/// The playing length of an MP4 file in milliseconds, from its movie header;
/// none when the file is not a complete MP4 (no movie header, as a capture
/// cut off by a crash leaves it).
std::optional<qint64> mp4DurationMs(const QString& path);

/// The note kept beside a running take's capture file.
struct TakeNote {
    qint64 videoId = 0;
    qint64 startMs = 0;
    /// Wall-clock start in milliseconds since the Unix epoch.
    qint64 startedAtMs = 0;
};

QString takeNotePath(const QString& captureFile);
bool writeTakeNote(const QString& captureFile, const TakeNote& note);
std::optional<TakeNote> readTakeNote(const QString& notePath);

} // namespace tavlo::camera
