// Which file names the program takes as media, and which of them are audio.
#pragma once

#include <QString>
#include <QStringList>

namespace tavlo::media {

// Extensions with their dot, in lower case, in the order the file dialog lists them.
const QStringList& kVideoExtensions(); // 12 entries
const QStringList& kAudioExtensions(); // 13 entries
const QStringList& kMediaExtensions(); // the video list followed by the audio list

// The media extensions without their dot ("mp4", "mov", ... "weba"), as a file
// dialog's extension filter takes them.
const QStringList& kMediaPickerExtensions();

// The extension of the path's last component, from its last dot to its end,
// dot included, in lower case. Empty when the last component has no dot, or
// when its only dot is its first character (".mp3" is a hidden file, not an
// extension).
QString extOf(const QString& path);

bool isMediaPath(const QString& path);
bool isAudioPath(const QString& path);
// A media file that is not audio.
bool isVideoPath(const QString& path);

// "*.[mM][pP]4" for "mp4": a glob that matches the extension in any case.
// File dialogs on Linux compare filter patterns case-sensitively, so a plain
// "*.mp4" would hide CLIP.MP4.
QString caseInsensitiveGlob(const QString& extensionWithoutDot);

// The globs of every media extension, for a dialog's name-filter list.
QStringList mediaPickerGlobs();

// One name filter in the form file dialogs take, whose shown name lists
// every extension: "<description>（mp4 mov ...） (<glob> <glob> ...)". The
// desktop's dialogs show only the part before the ASCII parenthesis (GTK,
// the portal), Qt Quick's the whole text; the list is in full-width
// parentheses so it stays part of the name everywhere.
QString nameFilter(const QString& description, const QStringList& extensionsWithoutDot);
// nameFilter() of every media extension.
QString mediaPickerNameFilter(const QString& description);

} // namespace tavlo::media
