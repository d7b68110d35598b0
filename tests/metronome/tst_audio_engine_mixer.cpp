// The engine's sound without a device: the five click sounds, where the beat's
// clicks fall (sample-exact, over long runs), tempo changes, single clicks
// beside the beat, and the mixed output sample by sample.

#include "beat_scheduler.h"
#include "mixer.h"
#include "sounds.h"

#include <QTest>

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

using namespace audio_engine;

namespace {

// Click k of a beat at `bpm` and `rate` lies floor(k * rate * 60 / bpm)
// samples after the first. Built here by adding the whole and fractional
// parts of the interval beat by beat, carrying the fraction.
class ExpectedGrid {
public:
    ExpectedGrid(std::int64_t anchor, std::uint32_t rate, std::uint32_t bpm)
        : pos_(anchor), whole_(std::int64_t(rate) * 60 / bpm), fraction_(std::int64_t(rate) * 60 % bpm), bpm_(bpm) {}
    std::int64_t current() const { return pos_; }
    void next() {
        pos_ += whole_;
        carry_ += fraction_;
        if (carry_ >= bpm_) {
            carry_ -= bpm_;
            ++pos_;
        }
    }

private:
    std::int64_t pos_;
    std::int64_t whole_;
    std::int64_t fraction_;
    std::int64_t bpm_;
    std::int64_t carry_ = 0;
};

// Renders `frames` samples in blocks of `block`, appending to `out` (when given).
void renderFor(Mixer& mixer, std::int64_t frames, std::size_t block, std::vector<float>* out,
               std::vector<std::int64_t>* clicks = nullptr) {
    std::vector<float> buffer(block);
    while (frames > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(frames, std::int64_t(block)));
        mixer.render(buffer.data(), n, clicks);
        if (out) out->insert(out->end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(n));
        frames -= std::int64_t(n);
    }
}

void addSound(std::vector<float>& buffer, std::span<const float> sound, std::int64_t start, float gain) {
    for (std::size_t i = 0; i < sound.size() && start + std::int64_t(i) < std::int64_t(buffer.size()); ++i)
        buffer[std::size_t(start) + i] += gain * sound[i];
}

// Largest difference between two buffers of the same length.
float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    if (a.size() != b.size()) return INFINITY;
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i)
        worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

double correlation(std::span<const float> a, std::span<const float> b) {
    const std::size_t n = std::min(a.size(), b.size());
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < n; ++i) {
        ab += double(a[i]) * b[i];
        aa += double(a[i]) * a[i];
        bb += double(b[i]) * b[i];
    }
    return ab / std::sqrt(aa * bb);
}

} // namespace

class TestAudioEngineMixer : public QObject {
    Q_OBJECT

private slots:
    void soundsAreDistinctClicks_data();
    void soundsAreDistinctClicks();
    void beatClicksFallOnExactSamples_data();
    void beatClicksFallOnExactSamples();
    void tempoChangeRetimesFromLastClick_data();
    void tempoChangeRetimesFromLastClick();
    void tempoChangeBeforeFirstClickKeepsStart();
    void runningBeatChanges_data();
    void runningBeatChanges();
    void oneShotMixesBesideBeat_data();
    void oneShotMixesBesideBeat();
};

void TestAudioEngineMixer::soundsAreDistinctClicks_data() {
    QTest::addColumn<quint32>("rate");
    QTest::newRow("44.1 kHz") << 44100u;
    QTest::newRow("48 kHz") << 48000u;
    QTest::newRow("96 kHz") << 96000u;
}

void TestAudioEngineMixer::soundsAreDistinctClicks() {
    QFETCH(quint32, rate);
    const SoundBank bank(rate);
    for (std::uint8_t id = 0; id < kSoundCount; ++id) {
        const auto sound = bank.sound(id);
        QVERIFY2(sound.size() >= rate / 50 && sound.size() <= rate, qPrintable(QString("sound %1").arg(id)));
        QVERIFY2(std::abs(sound.front()) > 1e-3f, "a click starts on its first sample");
        QCOMPARE(sound.back(), 0.0f);
        float peak = 0;
        double energy = 0;
        for (float x : sound.first(rate / 100))
            energy += double(x) * x; // first 10 ms
        for (float x : sound)
            peak = std::max(peak, std::abs(x));
        QVERIFY(std::abs(peak - kSoundPeak) < 1e-4f);
        QVERIFY2(std::sqrt(energy / (rate / 100)) > 0.05, "audible at once");
        QVERIFY(synthesizeSound(Sound(id), rate) == std::vector<float>(sound.begin(), sound.end()));

        // Played as a single click through the mixer, at half volume.
        Mixer mixer(rate);
        mixer.playOneShot(id, 0.5f);
        std::vector<float> out;
        renderFor(mixer, std::int64_t(sound.size()) + 100, 256, &out);
        std::vector<float> expected(out.size(), 0.0f);
        addSound(expected, sound, 0, 0.5f);
        QCOMPARE(maxDifference(out, expected), 0.0f);
        QVERIFY(mixer.silent());

        for (std::uint8_t other = 0; other < id; ++other) {
            const double c = correlation(sound, bank.sound(other));
            QVERIFY2(std::abs(c) < 0.5, qPrintable(QString("sounds %1 and %2 correlate %3").arg(id).arg(other).arg(c)));
        }
    }
}

void TestAudioEngineMixer::beatClicksFallOnExactSamples_data() {
    QTest::addColumn<quint32>("rate");
    QTest::addColumn<quint32>("bpm");
    QTest::addColumn<int>("block");
    QTest::newRow("48 kHz, 120 bpm: 24000 per beat") << 48000u << 120u << 512;
    QTest::newRow("44.1 kHz, 97 bpm: 27278.35...") << 44100u << 97u << 333;
    QTest::newRow("48 kHz, 111 bpm: 25945.94...") << 48000u << 111u << 480;
    QTest::newRow("44.1 kHz, 240 bpm: 11025") << 44100u << 240u << 441;
    QTest::newRow("96 kHz, 133 bpm: 43308.27...") << 96000u << 133u << 4096;
    QTest::newRow("22.05 kHz, 41 bpm: 32268.29...") << 22050u << 41u << 64;
    QTest::newRow("48 kHz, 1000 bpm: 2880") << 48000u << 1000u << 1;
}

void TestAudioEngineMixer::beatClicksFallOnExactSamples() {
    QFETCH(quint32, rate);
    QFETCH(quint32, bpm);
    QFETCH(int, block);
    constexpr int beats = 3000;
    constexpr std::int64_t lead = 1234; // the beat starts here, not at 0
    const double interval = double(rate) * 60.0 / bpm;

    Mixer mixer(rate);
    const std::uint8_t sound = 2;
    std::vector<float> out;
    renderFor(mixer, lead, std::size_t(block), &out);
    mixer.startMetronome(bpm, sound, 0.8f);

    // The first eight beats sample by sample against the sum of the clicks.
    std::vector<std::int64_t> clicks;
    const auto head = std::int64_t(std::ceil(8 * interval));
    renderFor(mixer, head, std::size_t(block), &out, &clicks);
    std::vector<float> expected(out.size(), 0.0f);
    ExpectedGrid grid(lead, rate, bpm);
    for (; grid.current() < lead + head; grid.next())
        addSound(expected, mixer.sounds().sound(sound), grid.current(), 0.8f);
    QVERIFY(maxDifference(out, expected) < 1e-6f);
    for (std::int64_t i = 0; i < lead; ++i)
        QCOMPARE(out[std::size_t(i)], 0.0f);

    // Then thousands of beats: every click on its sample, no drift.
    renderFor(mixer, std::int64_t(beats * interval) - head, std::size_t(block), nullptr, &clicks);
    QVERIFY(clicks.size() >= beats - 1);
    ExpectedGrid expectedClicks(lead, rate, bpm);
    for (std::size_t k = 0; k < clicks.size(); ++k, expectedClicks.next()) {
        if (clicks[k] != expectedClicks.current())
            QFAIL(qPrintable(QString("click %1 at %2, expected %3").arg(k).arg(clicks[k]).arg(expectedClicks.current())));
        const double exact = lead + k * interval;
        QVERIFY(std::abs(double(clicks[k]) - exact) < 1.0);
    }
}

void TestAudioEngineMixer::tempoChangeRetimesFromLastClick_data() {
    QTest::addColumn<quint32>("fromBpm");
    QTest::addColumn<quint32>("toBpm");
    QTest::addColumn<qint64>("afterLastClick"); // samples from the last click to the change
    QTest::newRow("slower, mid-beat") << 120u << 90u << qint64(10000);
    QTest::newRow("faster, next click still ahead") << 60u << 240u << qint64(5000);
    QTest::newRow("faster, three new intervals already passed") << 60u << 240u << qint64(40000);
    QTest::newRow("on the sample of the next click") << 120u << 100u << qint64(24000);
    QTest::newRow("to a fractional interval") << 120u << 97u << qint64(100);
    QTest::newRow("same tempo") << 120u << 120u << qint64(777);
}

void TestAudioEngineMixer::tempoChangeRetimesFromLastClick() {
    QFETCH(quint32, fromBpm);
    QFETCH(quint32, toBpm);
    QFETCH(qint64, afterLastClick);
    constexpr std::uint32_t rate = 48000;
    Mixer mixer(rate);
    mixer.startMetronome(fromBpm, 0, 1.0f);

    // Play to `afterLastClick` samples past click 3.
    ExpectedGrid old(0, rate, fromBpm);
    for (int k = 0; k < 3; ++k)
        old.next();
    const std::int64_t lastClick = old.current();
    std::vector<std::int64_t> clicks;
    renderFor(mixer, lastClick + afterLastClick, 480, nullptr, &clicks);
    QCOMPARE(clicks.size(), std::size_t(4));
    QCOMPARE(clicks.back(), lastClick);

    const std::int64_t change = mixer.position();
    mixer.setMetronomeBpm(toBpm);
    QVERIFY(mixer.metronomeRunning());
    clicks.clear();
    renderFor(mixer, 40 * std::int64_t(rate), 480, nullptr, &clicks);

    // The new beat counts from the last click; its first click is the first
    // point of the new grid not yet passed at the change.
    ExpectedGrid fresh(lastClick, rate, toBpm);
    fresh.next();
    while (fresh.current() < change)
        fresh.next();
    QVERIFY(clicks.size() > 10);
    for (std::size_t k = 0; k < clicks.size(); ++k, fresh.next())
        QCOMPARE(clicks[k], fresh.current());
}

void TestAudioEngineMixer::tempoChangeBeforeFirstClickKeepsStart() {
    // Start and tempo change reach the mixer together (one batch of
    // commands): the beat starts where it was started, at the new tempo.
    Mixer mixer(44100);
    std::vector<std::int64_t> clicks;
    renderFor(mixer, 1000, 100, nullptr);
    mixer.startMetronome(120, 0, 1.0f);
    mixer.setMetronomeBpm(97);
    renderFor(mixer, 10 * 44100, 100, nullptr, &clicks);
    ExpectedGrid grid(1000, 44100, 97);
    QVERIFY(clicks.size() > 10);
    for (std::size_t k = 0; k < clicks.size(); ++k, grid.next())
        QCOMPARE(clicks[k], grid.current());
}

void TestAudioEngineMixer::runningBeatChanges_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("sound") << "sound";
    QTest::newRow("volume") << "volume";
    QTest::newRow("stop") << "stop";
}

void TestAudioEngineMixer::runningBeatChanges() {
    // A bell beat (its clicks ring 0.9 s, longer than one interval) is
    // changed 0.3 s after its third click: clicks that sound go on; the
    // change applies from the next click.
    QFETCH(QString, change);
    constexpr std::uint32_t rate = 48000;
    constexpr std::uint32_t bpm = 100; // 28800 samples per beat
    Mixer mixer(rate);
    std::vector<float> out;
    mixer.startMetronome(bpm, 3, 0.6f);
    const std::int64_t at = 2 * 28800 + 14400;
    renderFor(mixer, at, 480, &out);
    if (change == "sound") mixer.setMetronomeSound(4);
    if (change == "volume") mixer.setMetronomeVolume(0.25f);
    if (change == "stop") mixer.stopMetronome();
    renderFor(mixer, 6 * 28800, 480, &out);

    std::vector<float> expected(out.size(), 0.0f);
    for (std::int64_t start = 0; start < std::int64_t(out.size()); start += 28800) {
        const bool after = start >= at;
        if (after && change == "stop") break;
        const std::uint8_t sound = after && change == "sound" ? 4 : 3;
        const float volume = after && change == "volume" ? 0.25f : 0.6f;
        addSound(expected, mixer.sounds().sound(sound), start, volume);
    }
    QVERIFY(maxDifference(out, expected) < 1e-6f);
    QCOMPARE(mixer.metronomeRunning(), change != "stop");
    if (change == "stop") QVERIFY(mixer.silent());
}

void TestAudioEngineMixer::oneShotMixesBesideBeat_data() {
    QTest::addColumn<bool>("beat");
    QTest::newRow("beside a running beat") << true;
    QTest::newRow("with no beat") << false;
}

void TestAudioEngineMixer::oneShotMixesBesideBeat() {
    QFETCH(bool, beat);
    constexpr std::uint32_t rate = 48000;
    Mixer mixer(rate);
    if (beat) mixer.startMetronome(137, 0, 0.5f); // 21021.89... per beat
    std::vector<float> out;
    std::vector<std::int64_t> clicks;
    const std::int64_t shot = 30000; // between clicks 1 and 2
    renderFor(mixer, shot, 480, &out, &clicks);
    mixer.playOneShot(4, 1.0f);
    mixer.playOneShot(1, 0.3f); // two at once also mix
    renderFor(mixer, 5 * std::int64_t(rate), 480, &out, &clicks);

    std::vector<float> expected(out.size(), 0.0f);
    addSound(expected, mixer.sounds().sound(4), shot, 1.0f);
    addSound(expected, mixer.sounds().sound(1), shot, 0.3f);
    ExpectedGrid grid(0, rate, 137);
    for (std::size_t k = 0; beat && grid.current() < std::int64_t(out.size()); ++k, grid.next()) {
        addSound(expected, mixer.sounds().sound(0), grid.current(), 0.5f);
        QCOMPARE(clicks[k], grid.current()); // the beat keeps its time
    }
    QVERIFY(maxDifference(out, expected) < 1e-6f);
    QCOMPARE(clicks.empty(), !beat);
    QCOMPARE(mixer.silent(), !beat);
}

QTEST_GUILESS_MAIN(TestAudioEngineMixer)
#include "tst_audio_engine_mixer.moc"
