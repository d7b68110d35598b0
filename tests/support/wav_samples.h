#pragma once

// 16 kHz 16-bit mono WAV files for the voice tests: their samples, writing
// them, and the levels of speech and of music in them.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QtEndian>

#include <algorithm>
#include <cmath>

namespace tavlo::test {

/// The samples of a 16-bit mono WAV file (its data chunk); empty when unreadable.
inline QList<qint16> wavSamples(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    qsizetype at = 12;
    while (at + 8 <= bytes.size()) {
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + at + 4);
        if (bytes.mid(at, 4) == "data") {
            QList<qint16> samples;
            const qsizetype end = std::min<qsizetype>(bytes.size(), at + 8 + size);
            for (qsizetype i = at + 8; i + 1 < end; i += 2)
                samples << qFromLittleEndian<qint16>(bytes.constData() + i);
            return samples;
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

/// Writes samples as a 16 kHz 16-bit mono WAV file.
inline bool writeWav(const QString& path, const QList<qint16>& samples) {
    QByteArray data(samples.size() * 2, '\0');
    for (qsizetype i = 0; i < samples.size(); ++i)
        qToLittleEndian<qint16>(samples[i], data.data() + 2 * i);
    QByteArray header = "RIFF" + QByteArray(4, '\0') + "WAVEfmt " +
                        QByteArray::fromHex("1000000001000100803e0000007d00000200100064617461") + QByteArray(4, '\0');
    qToLittleEndian<quint32>(quint32(36 + data.size()), header.data() + 4);
    qToLittleEndian<quint32>(quint32(data.size()), header.data() + 40);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(header + data) == header.size() + data.size();
}

/// The level of speech: the RMS over its 20 ms frames that are no more than
/// 20 dB below the loudest one (the pauses around the words left out).
inline double activeRms(const QList<qint16>& samples) {
    constexpr qsizetype frame = 320;
    QList<double> energies;
    for (qsizetype at = 0; at + frame <= samples.size(); at += frame) {
        double sum = 0;
        for (qsizetype i = at; i < at + frame; ++i)
            sum += double(samples[i]) * samples[i];
        energies << sum / frame;
    }
    if (energies.isEmpty()) return 0;
    const double loudest = *std::max_element(energies.begin(), energies.end());
    double sum = 0;
    int count = 0;
    for (const double e : energies)
        if (e >= loudest / 100) {
            sum += e;
            ++count;
        }
    return std::sqrt(sum / count);
}

/// The RMS of all the samples.
inline double wholeRms(const QList<qint16>& samples) {
    double sum = 0;
    for (const qint16 s : samples)
        sum += double(s) * s;
    return samples.isEmpty() ? 0 : std::sqrt(sum / double(samples.size()));
}

} // namespace tavlo::test
