/*
 * Sorts paths into audio and video by extension and builds file dialog filters from the same
 * lists. The combined and picker lists derive from the video and audio lists, so a new extension
 * is added in one of those two only. The path tests rely on entries being lower case with their
 * dot, because extOf() returns that form and the comparison is exact.
 */
#include "core/media/media_kinds.h"

#include <algorithm>

namespace tavlo::media {

const QStringList& kVideoExtensions() {
    static const QStringList list{QStringLiteral(".mp4"),  QStringLiteral(".mov"), QStringLiteral(".mkv"),
                                  QStringLiteral(".webm"), QStringLiteral(".avi"), QStringLiteral(".m4v"),
                                  QStringLiteral(".flv"),  QStringLiteral(".wmv"), QStringLiteral(".mpg"),
                                  QStringLiteral(".mpeg"), QStringLiteral(".ts"),  QStringLiteral(".3gp")};
    return list;
}

const QStringList& kAudioExtensions() {
    static const QStringList list{
        QStringLiteral(".mp3"), QStringLiteral(".m4a"), QStringLiteral(".aac"),  QStringLiteral(".wav"), QStringLiteral(".flac"),
        QStringLiteral(".ogg"), QStringLiteral(".oga"), QStringLiteral(".opus"), QStringLiteral(".wma"), QStringLiteral(".aiff"),
        QStringLiteral(".aif"), QStringLiteral(".mka"), QStringLiteral(".weba")};
    return list;
}

const QStringList& kMediaExtensions() {
    // Built on the first call, which builds the two source lists first; a namespace-level list
    // would depend on initialization order across files.
    static const QStringList list = kVideoExtensions() + kAudioExtensions();
    return list;
}

const QStringList& kMediaPickerExtensions() {
    static const QStringList list = [] {
        QStringList out;
        out.reserve(kMediaExtensions().size());
        for (const QString& ext : kMediaExtensions())
            out.append(ext.mid(1));
        return out;
    }();
    return list;
}

QString extOf(const QString& path) {
    // Accepts both kinds of separator. With neither, both searches give -1 and the name starts at
    // 0, the whole path. Cutting the folders off first keeps a dot in a folder name from counting:
    // "a.b/clip" has no extension.
    const qsizetype lastSeparator = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QStringView name = QStringView(path).mid(lastSeparator + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // Covers -1 (no dot) and 0 (a leading dot only). For "clip.old.MP4" the last dot is at 8 and
    // the result is ".mp4".
    if (dot <= 0) return {};
    return name.mid(dot).toString().toLower();
}

bool isMediaPath(const QString& path) {
    const QString ext = extOf(path);
    return !ext.isEmpty() && kMediaExtensions().contains(ext);
}

bool isAudioPath(const QString& path) {
    const QString ext = extOf(path);
    return !ext.isEmpty() && kAudioExtensions().contains(ext);
}

bool isVideoPath(const QString& path) {
    const QString ext = extOf(path);
    return !ext.isEmpty() && kVideoExtensions().contains(ext);
}

QString caseInsensitiveGlob(const QString& extensionWithoutDot) {
    QString glob = QStringLiteral("*.");
    for (const QChar c : extensionWithoutDot) {
        const QChar lower = c.toLower();
        const QChar upper = c.toUpper();
        // Digits have no case and stay bare: "3gp" becomes "*.3[gG][pP]".
        if (lower == upper) {
            glob.append(c);
        } else {
            glob.append(QLatin1Char('[')).append(lower).append(upper).append(QLatin1Char(']'));
        }
    }
    return glob;
}

QStringList mediaPickerGlobs() {
    QStringList globs;
    globs.reserve(kMediaPickerExtensions().size());
    for (const QString& ext : kMediaPickerExtensions())
        globs.append(caseInsensitiveGlob(ext));
    return globs;
}

QString nameFilter(const QString& description, const QStringList& extensionsWithoutDot) {
    QStringList globs;
    globs.reserve(extensionsWithoutDot.size());
    for (const QString& ext : extensionsWithoutDot)
        globs.append(caseInsensitiveGlob(ext));
    // For "Video" and the extensions mp4 and ts this gives "Video（mp4 ts） (*.[mM][pP]4
    // *.[tT][sS])".
    return description + QStringLiteral("（") + extensionsWithoutDot.join(QLatin1Char(' ')) + QStringLiteral("） (") +
           globs.join(QLatin1Char(' ')) + QLatin1Char(')');
}

QString mediaPickerNameFilter(const QString& description) {
    return nameFilter(description, kMediaPickerExtensions());
}

} // namespace tavlo::media
