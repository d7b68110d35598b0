// The binding and the real engine together, end to end: MetronomeAudio loads
// libaudio_engine.so from the program's folder, the engine plays through ALSA,
// and ALSA's own configuration makes the default output a raw file (ALSA's
// "file" device in front of its "null" device) instead of a sound card. The
// file then shows, sample by sample, what reached the output.

#include "features/player/metronome/metronome_audio.h"

#include "alsa_output.h"
#include "sounds.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstring>

using tavlo::MetronomeSound;
using tavlo::player::MetronomeAudio;

namespace {

constexpr std::uint32_t kRate = audio_engine::AlsaOutput::kPreferredRate;

// A sound found in the output: which, where, and whether it lay on the beat's grid.
struct Event {
    std::uint8_t sound;
    std::int64_t start;
    bool onBeat;
};

} // namespace

class TestMetronomePlayback : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void playsBeatSoundChangeAndPreview();

private:
    QTemporaryDir dir_;
    QString output_;
};

void TestMetronomePlayback::initTestCase() {
    QVERIFY(dir_.isValid());
    output_ = dir_.filePath("output.raw");
    QFile config(dir_.filePath("asound.conf"));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("pcm.!default {\n"
                                "  type file\n"
                                "  slave.pcm { type null }\n"
                                "  file \"%1\"\n"
                                "  format \"raw\"\n"
                                "}\n")
                     .arg(output_)
                     .toUtf8());
    config.close();
    // Read by ALSA when the engine first opens a device, in place of the
    // system's configuration.
    qputenv("ALSA_CONFIG_PATH", QFile::encodeName(config.fileName()));
}

void TestMetronomePlayback::playsBeatSoundChangeAndPreview() {
    {
        MetronomeAudio audio;
        audio.initialize();
        QVERIFY(audio.isReady());
        // 120 bpm: a click every 24000 samples. The volume is clamped to 1.0
        // (the engine itself would refuse 1.7 and play nothing).
        audio.startMetronome(120, MetronomeSound::kidsBell, 1.7);
        QTest::qWait(1100);
        // As the settings screen changes the sound: the beat takes it from
        // its next click, and one click of it plays at once at full volume.
        audio.setMetronomeSound(MetronomeSound::woodBlock);
        audio.preview(MetronomeSound::woodBlock);
        QTest::qWait(650);
        audio.stopMetronome();
        QTest::qWait(1200);
        audio.dispose(); // closes the output, which flushes the file
    }

    QFile file(output_);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    QVERIFY(raw.size() % 4 == 0);
    const std::size_t frames = std::size_t(raw.size()) / 4; // 16-bit stereo
    QVERIFY2(frames > 2 * kRate, qPrintable(QString::number(frames)));
    std::vector<std::int16_t> left(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        std::int16_t l, r;
        std::memcpy(&l, raw.constData() + 4 * i, 2);
        std::memcpy(&r, raw.constData() + 4 * i + 2, 2);
        if (l != r) QFAIL(qPrintable(QString("channels differ at frame %1").arg(i)));
        left[i] = l;
    }

    // Explain the output as a sum of the engine's sounds at volume 1.0: walk
    // it, and wherever it departs from the sum so far a new sound must start
    // there; on the beat's grid any sound may be the beat's, elsewhere it is
    // a single click. Every sample must be explained.
    const audio_engine::SoundBank bank(kRate);
    std::vector<float> model(frames, 0.0f);
    std::vector<Event> events;
    auto fits = [&](std::size_t at, std::uint8_t sound) {
        const auto samples = bank.sound(sound);
        for (std::size_t i = 0; i < 64 && at + i < frames; ++i) {
            const int predicted = audio_engine::AlsaOutput::toPcm16(model[at + i] + samples[i]);
            if (std::abs(predicted - left[at + i]) > 1) return false;
        }
        return true;
    };
    for (std::size_t n = 0; n < frames; ++n) {
        if (std::abs(audio_engine::AlsaOutput::toPcm16(model[n]) - left[n]) <= 1) continue;
        const bool onGrid = n % 24000 == 0;
        bool found = false;
        for (std::uint8_t sound = 0; sound < audio_engine::kSoundCount && !found; ++sound) {
            if (!fits(n, sound)) continue;
            const auto samples = bank.sound(sound);
            for (std::size_t i = 0; i < samples.size() && n + i < frames; ++i)
                model[n + i] += samples[i];
            events.push_back({sound, std::int64_t(n), onGrid});
            found = true;
        }
        if (!found) QFAIL(qPrintable(QString("frame %1 (%2) is no sound of the engine").arg(n).arg(left[n])));
        --n; // look at this frame again with the new sound added
    }

    // The beat: from the first frame, on consecutive beats, bells then wood
    // blocks; besides it exactly one wood block off the grid.
    std::vector<Event> beat;
    std::vector<Event> single;
    for (const Event& e : events)
        (e.onBeat ? beat : single).push_back(e);
    QCOMPARE(single.size(), std::size_t(1));
    QCOMPARE(single.front().sound, std::uint8_t(2));
    QVERIFY(beat.size() >= 3 && beat.size() <= 6);
    std::size_t bells = 0;
    for (std::size_t k = 0; k < beat.size(); ++k) {
        QCOMPARE(beat[k].start, std::int64_t(k) * 24000);
        if (beat[k].sound == 3 && bells == k) ++bells;
    }
    QVERIFY(bells >= 1 && bells < beat.size());
    for (std::size_t k = bells; k < beat.size(); ++k)
        QCOMPARE(beat[k].sound, std::uint8_t(2));
    // The single click came with the change, between the last bell and the first wood block of the beat.
    QVERIFY(single.front().start > beat[bells - 1].start);
    QVERIFY(single.front().start <= beat[bells].start);
    qInfo("beat clicks %zu (bells %zu), single click at frame %lld of %zu", beat.size(), bells,
          static_cast<long long>(single.front().start), frames);
}

QTEST_GUILESS_MAIN(TestMetronomePlayback)
#include "tst_metronome_playback.moc"
