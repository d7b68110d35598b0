#include "file_probe.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

namespace tavlo::sync {

namespace {

const char* const kMissing = "ファイルが見つかりません";
const char* const kEmpty = "ファイルが空です（0 バイト）";
const char* const kNotMedia = "動画や音声のファイルではありません";
const char* const kTruncated = "ファイルが途中で切れています";

quint32 be32(const QByteArray& b, qsizetype at) {
    return (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) | (quint32(quint8(b[at + 2])) << 8) |
           quint32(quint8(b[at + 3]));
}

/// The MP4 family (ISO base media): every top-level box lies within the
/// file and the movie box ("moov") is among them.
const char* checkIsoBoxes(QFile& file, qint64 size) {
    qint64 at = 0;
    bool movie = false;
    while (at < size) {
        if (!file.seek(at)) return kTruncated;
        const QByteArray head = file.read(16);
        if (head.size() < 8) return kTruncated;
        qint64 boxSize = be32(head, 0);
        const QByteArray type = head.mid(4, 4);
        if (boxSize == 1) {
            if (head.size() < 16) return kTruncated;
            boxSize = (qint64(be32(head, 8)) << 32) | be32(head, 12);
            if (boxSize < 16) return kNotMedia;
        } else if (boxSize == 0) {
            boxSize = size - at; // to the end of the file
        } else if (boxSize < 8) {
            return kNotMedia;
        }
        if (at + boxSize > size) return kTruncated;
        if (type == "moov") movie = true;
        at += boxSize;
    }
    return movie ? nullptr : kTruncated;
}

/// An EBML variable-length number at `at` of `b`: its value (or -1 when
/// all its bits are set: "unknown") and its length; none when it cannot be read.
bool readVint(const QByteArray& b, qsizetype at, bool keepMarker, qint64* value, int* length) {
    if (at >= b.size()) return false;
    const quint8 first = quint8(b[at]);
    int len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1))))
        ++len;
    if (len > 8 || at + len > b.size()) return false;
    quint64 v = keepMarker ? first : (first & (0xFF >> len));
    bool allOnes = (first & (0xFF >> len)) == (0xFF >> len);
    for (int i = 1; i < len; ++i) {
        v = (v << 8) | quint8(b[at + i]);
        allOnes = allOnes && quint8(b[at + i]) == 0xFF;
    }
    *value = (!keepMarker && allOnes) ? -1 : qint64(v);
    *length = len;
    return true;
}

/// Matroska and WebM: the segment after the EBML header is not announced
/// longer than the file.
const char* checkMatroska(const QByteArray& head, qint64 size) {
    qint64 id = 0, length = 0;
    int idLen = 0, sizeLen = 0;
    if (!readVint(head, 0, true, &id, &idLen) || !readVint(head, idLen, false, &length, &sizeLen) || length < 0)
        return kNotMedia;
    const qint64 segmentAt = idLen + sizeLen + length;
    if (segmentAt >= size) return kTruncated;
    if (segmentAt >= head.size()) return nullptr; // an EBML header this long: not looked into
    if (!readVint(head, segmentAt, true, &id, &idLen) || !readVint(head, segmentAt + idLen, false, &length, &sizeLen))
        return kTruncated;
    if (id != 0x18538067) return kNotMedia;
    if (length >= 0 && segmentAt + idLen + sizeLen + length > size) return kTruncated;
    return nullptr;
}

bool startsWith(const QByteArray& b, const QByteArray& magic) {
    return b.startsWith(magic);
}

} // namespace

QString unplayableReason(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile()) return QString::fromUtf8(kMissing);
    const qint64 size = info.size();
    if (size == 0) return QString::fromUtf8(kEmpty);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QString::fromUtf8(kMissing);
    const QByteArray head = file.read(4096);
    const char* problem = kNotMedia;
    // The MP4 family; older QuickTime files begin with another box than "ftyp".
    static const QList<QByteArray> firstBoxes{"ftyp", "moov", "mdat", "wide", "free", "skip", "pnot"};
    if (head.size() >= 8 && firstBoxes.contains(head.mid(4, 4))) {
        problem = checkIsoBoxes(file, size);
    } else if (startsWith(head, "\x1A\x45\xDF\xA3")) {
        problem = checkMatroska(head, size);
    } else if (startsWith(head, "RIFF") || startsWith(head, "FORM") || startsWith(head, "OggS") || startsWith(head, "fLaC") ||
               startsWith(head, "ID3") || startsWith(head, "FLV") || startsWith(head, "caff") || startsWith(head, "#!AMR") ||
               startsWith(head, "\x30\x26\xB2\x75\x8E\x66\xCF\x11") || startsWith(head, QByteArray("\x00\x00\x01\xBA", 4)) ||
               startsWith(head, QByteArray("\x00\x00\x01\xB3", 4))) {
        problem = head.size() >= 12 ? nullptr : kTruncated;
    } else if (head.size() >= 2 && quint8(head[0]) == 0xFF && (quint8(head[1]) & 0xE0) == 0xE0) {
        problem = nullptr; // an MPEG audio or ADTS frame
    } else if (head.size() > 188 && head[0] == 0x47 && head[188] == 0x47) {
        problem = nullptr; // an MPEG transport stream
    } else if (head.size() > 196 && head[4] == 0x47 && head[196] == 0x47) {
        problem = nullptr; // one with a time stamp before each packet (.m2ts, .mts)
    }
    return problem ? QString::fromUtf8(problem) : QString();
}

} // namespace tavlo::sync
