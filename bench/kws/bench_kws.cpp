// bench_kws [--minutes N] [--snr DB]
// Runs on one core (the process pins itself after the speech is made).

#include "kws_engine.h"
#include "kws_training.h"
#include "sounds.h"

#include <QCoreApplication>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <sched.h>

using namespace kws::training;

namespace {

void pinToOneCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof(set), &set);
}

Audio metronomeTrack(const audio_engine::SoundBank& bank, std::size_t samples, double bpm, std::uint8_t sound, float gain) {
    Audio out(samples, 0);
    const std::size_t beat = std::size_t(60.0 / bpm * kRate);
    const auto click = bank.sound(sound);
    for (std::size_t at = 0; at < samples; at += beat)
        for (std::size_t i = 0; i < click.size() && at + i < samples; ++i)
            out[at + i] = std::int16_t(click[i] * gain);
    return out;
}

void mix(Audio& into, const Audio& other, float gain) {
    for (std::size_t i = 0; i < into.size() && i < other.size(); ++i)
        into[i] = std::int16_t(std::clamp(std::lround(into[i] + gain * other[i]), -32768L, 32767L));
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto option = [&](const char* name, double fallback) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i > 0 && i + 1 < args.size() ? args[i + 1].toDouble() : fallback;
    };
    const double minutes = option("--minutes", 60);
    const double snr = option("--snr", 10);
    QTextStream out(stdout);

    if (kws_init(KWS_ASSETS_DIR "/kws_ja.onnx") != 0 || kws_load_templates(KWS_ASSETS_DIR "/templates_ja.bin") != 0 ||
        kws_set_threshold(0.75f) != 0) {
        std::fprintf(stderr, "engine: %s\n", kws_last_error());
        return 1;
    }

    // Held-out speech: every reading in every held-out voice, and talk.
    QString error;
    std::vector<PhraseRow> readings;
    for (const PhraseRow& r : distinctReadings(readPhraseTable(QStringLiteral(KWS_ASSETS_DIR "/phrases_ja.tsv"), error)))
        if (r.id >= 0) readings.push_back(r);
    std::vector<SynthJob> jobs;
    const std::vector<Voice> voices = heldOutVoices();
    for (const Voice& v : voices)
        for (const PhraseRow& r : readings)
            jobs.push_back({r.reading, v});
    const QStringList talk = ordinarySentences();
    for (const Voice& v : voices)
        for (const QString& s : talk)
            jobs.push_back({s, v});
    for (const Voice& v : trainingVoices())
        for (const QString& s : talk)
            jobs.push_back({s, v});
    QStringList errors;
    const std::vector<Audio> audio = synthesize(jobs, errors);
    if (!errors.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(errors.join(QLatin1Char('\n'))));
        return 1;
    }
    const SoundKit kit = makeSoundKit(error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    pinToOneCore();

    // Detection and latencies.
    StreamBuilder singles, combos;
    const std::size_t n = readings.size();
    for (std::size_t v = 0; v < voices.size(); ++v) {
        const Audio* wake = nullptr;
        for (std::size_t i = 0; i < n; ++i)
            if (readings[i].id == 23) wake = &audio[v * n + i];
        for (std::size_t i = 0; i < n; ++i) {
            const QString label = QStringLiteral("%1 (%2)").arg(readings[i].reading, voices[v].name());
            singles.add(audio[v * n + i], {readings[i].id}, label);
            if (readings[i].id != 23) combos.addWakeCommand(*wake, audio[v * n + i], readings[i].id, (i % 2) ? 0.6 : 0.0, label);
        }
    }
    double pushSeconds = 0, audioSeconds = 0;
    std::vector<double> wakeLatency, commandLatency;
    int utterances = 0, correct = 0, wrong = 0;
    for (StreamBuilder* b : {&singles, &combos}) {
        const Audio stream = b->finish(snr, 21u);
        double spent = 0;
        const Evaluation ev = evaluate(b->expected(), runStream(stream, 160, &spent));
        pushSeconds += spent;
        audioSeconds += double(stream.size()) / kRate;
        utterances += ev.utterances;
        correct += ev.correct;
        wrong += ev.wrong + ev.spurious;
        wakeLatency.insert(wakeLatency.end(), ev.wakeLatencyMs.begin(), ev.wakeLatencyMs.end());
        commandLatency.insert(commandLatency.end(), ev.commandLatencyMs.begin(), ev.commandLatencyMs.end());
        for (const QString& f : ev.failures)
            out << "  " << f << Qt::endl;
    }
    out << "held-out set (" << voices.size() << " voices, pink noise at " << snr << " dB SNR): " << correct << "/" << utterances
        << " utterances right = " << 100.0 * correct / utterances << " %, wrong or extra fires " << wrong << Qt::endl;
    out << "latency from the end of the wake word: p50 " << percentile(wakeLatency, 50) << " ms, p95 "
        << percentile(wakeLatency, 95) << " ms" << Qt::endl;
    out << "latency from the end of a command: p50 " << percentile(commandLatency, 50) << " ms, p95 "
        << percentile(commandLatency, 95) << " ms" << Qt::endl;

    // The program's own output: music, talk, clicks, alone and together.
    const audio_engine::SoundBank bank(16000);
    const std::size_t talkFirst = voices.size() * n;
    std::uint32_t seed = 1;
    int wakes = 0, others = 0;
    double backgroundSeconds = 0, backgroundPush = 0;
    kws_reset();
    auto push = [&](const Audio& block) {
        PinkNoise room(seed * 7919u);
        Audio noisy = block;
        for (std::int16_t& s : noisy)
            s = std::int16_t(std::clamp(std::lround(s + 60.0f * room.next()), -32768L, 32767L));
        for (std::size_t at = 0; at < noisy.size(); at += 160) {
            const auto start = std::chrono::steady_clock::now();
            const int id = kws_push(noisy.data() + at, std::int32_t(std::min<std::size_t>(160, noisy.size() - at)));
            backgroundPush += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (id == 23)
                ++wakes;
            else if (id >= 0)
                ++others;
        }
        backgroundSeconds += double(noisy.size()) / kRate;
    };
    auto talkFor = [&](double seconds) {
        Audio t;
        while (double(t.size()) < seconds * kRate) {
            seed = seed * 1664525u + 1013904223u;
            append(t, trimmed(audio[talkFirst + (seed >> 8) % (audio.size() - talkFirst)]));
            append(t, silence(0.3 + 0.1 * ((seed >> 4) % 5)));
        }
        t.resize(std::size_t(seconds * kRate));
        return t;
    };
    for (int minute = 0; minute < int(minutes); ++minute, ++seed) {
        const double bpm = 80 + (minute * 13) % 80;
        Audio music = lessonMusic(kit, 25.0, seed);
        mix(music, metronomeTrack(bank, music.size(), bpm, std::uint8_t(minute % audio_engine::kSoundCount), 16000), 1.0f);
        push(music);
        Audio talkOverMusic = talkFor(15.0);
        if (minute % 2) mix(talkOverMusic, lessonMusic(kit, 15.0, seed + 100), 0.5f);
        push(talkOverMusic);
        push(metronomeTrack(bank, std::size_t(10 * kRate), bpm, std::uint8_t((minute + 2) % audio_engine::kSoundCount), 20000));
        push(talkFor(10.0));
    }
    pushSeconds += backgroundPush;
    audioSeconds += backgroundSeconds;
    out << "program output (" << backgroundSeconds / 60 << " min of lesson music with clicks, talk, clicks alone): " << wakes
        << " false wakes = " << wakes / (backgroundSeconds / 3600) << " an hour; other fires " << others << " = "
        << others / (backgroundSeconds / 3600) << " an hour" << Qt::endl;
    out << "real-time factor of kws_push on one core: " << pushSeconds / audioSeconds << " (" << audioSeconds << " s of audio)"
        << Qt::endl;
    kws_shutdown();
    return 0;
}
