#pragma once

// A quick look at a local media file before it is sent: whether it can play
// at all. It reads the file's head (and, for the MP4 family and Matroska,
// the sizes of its top-level parts) and answers why the file cannot play,
// or nothing when it looks whole. It decodes nothing: a file that passes may
// still fail in the player, one that fails never plays.
//
// Blocking file reads: run it off the UI thread.

#include <QString>

namespace tavlo::sync {

/// Why the file at `path` cannot play (a Japanese text for the user), empty
/// when it looks like a whole media file.
QString unplayableReason(const QString& path);

} // namespace tavlo::sync
