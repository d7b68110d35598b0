// bench_kws [--minutes N] [--voices N] [--model FILE] [--templates FILE] [--only TEXT] [--failures]
// The keyword engine in the conditions users meet, on voices that no
// template was made from: the wake word followed by a command over lesson
// music at several levels, pink and room noise, in a reverberant room,
// through a telephone-band microphone, with the voice shifted up towards a
// child's and spoken faster and slower; near-miss words; false wakes an hour
// over class talk and over music alone; the wake word's latency over music
// and the engine's CPU share. Every figure is printed with its goal.
// Runs on one core (the process pins itself after the speech is made).

#include "kws_engine.h"
#include "kws_training.h"
#include "sounds.h"

#include <QCoreApplication>
#include <QTextStream>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <sched.h>
#include <thread>

using namespace kws::training;

namespace {

// Process id 0 means the calling thread. Threads started afterwards inherit the single core, while
// those already running keep their own set, so this has to come after the parallel work and before
// the timed work. The current core is chosen because the thread is certainly allowed to run there.
void pinToOneCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(sched_getcpu(), &set);
    sched_setaffinity(0, sizeof(set), &set);
}

// Clicks start every 60 / bpm seconds, so 120 bpm puts them half a second apart. The tempo must be
// positive and low enough that a beat is at least one sample, or the loop would not advance. A
// click longer than a beat is overwritten by the next one, not added to it, and the scaled samples
// must fit 16 bits because nothing is clamped here.
Audio metronomeTrack(const audio_engine::SoundBank& bank, std::size_t samples, double bpm, std::uint8_t sound, float gain) {
    Audio out(samples, 0);
    const std::size_t beat = std::size_t(60.0 / bpm * kRate);
    const auto click = bank.sound(sound);
    for (std::size_t at = 0; at < samples; at += beat)
        for (std::size_t i = 0; i < click.size() && at + i < samples; ++i)
            out[at + i] = std::int16_t(click[i] * gain);
    return out;
}

// Adds in place and clamps to 16 bits, so loud sums flatten instead of wrapping round. The target
// keeps its length: a shorter second track leaves the rest untouched and a longer one is cut.
void mix(Audio& into, const Audio& other, float gain) {
    for (std::size_t i = 0; i < into.size() && i < other.size(); ++i)
        into[i] = std::int16_t(std::clamp(std::lround(into[i] + gain * other[i]), -32768L, 32767L));
}

enum class Bed { none, pink, music, room };

struct Condition {
    const char* name;
    QStringList effects; // sox effects on the speech
    Bed bed;
    // Not used with Bed::none.
    double snrDb;
    double goalPercent; // 0: no goal, printed for the picture
};

// The position in this list matters, as main() keeps the transformed clips in a second list with
// the same indexes. The names are also what --only matches. sox takes pitch in hundredths of a
// semitone, so 300 is +3 semitones, and tempo changes the speed without the pitch.
const std::vector<Condition>& conditions() {
    static const std::vector<Condition> all = {
        {"clean", {}, Bed::none, 0, 0},
        {"pink noise 10 dB", {}, Bed::pink, 10, 97},
        {"lesson music 20 dB", {}, Bed::music, 20, 0},
        {"lesson music 10 dB", {}, Bed::music, 10, 90},
        {"lesson music 5 dB", {}, Bed::music, 5, 0},
        {"lesson music 0 dB", {}, Bed::music, 0, 75},
        {"room noise 10 dB", {}, Bed::room, 10, 0},
        {"reverberant room, pink 20 dB", {QStringLiteral("reverb"), QStringLiteral("60"), QStringLiteral("50"),
                                          QStringLiteral("80")},
         Bed::pink, 20, 0},
        {"telephone band, pink 20 dB", {QStringLiteral("sinc"), QStringLiteral("300-3400"), QStringLiteral("rate"),
                                        QStringLiteral("8000")},
         Bed::pink, 20, 85},
        {"voice +2 semitones, pink 20 dB", {QStringLiteral("pitch"), QStringLiteral("200")}, Bed::pink, 20, 0},
        {"voice +3 semitones, pink 20 dB", {QStringLiteral("pitch"), QStringLiteral("300")}, Bed::pink, 20, 90},
        {"voice +4 semitones, pink 20 dB", {QStringLiteral("pitch"), QStringLiteral("400")}, Bed::pink, 20, 0},
        {"voice +5 semitones, pink 20 dB", {QStringLiteral("pitch"), QStringLiteral("500")}, Bed::pink, 20, 80},
        {"slower speech (x0.8), pink 20 dB", {QStringLiteral("tempo"), QStringLiteral("-s"), QStringLiteral("0.8")}, Bed::pink, 20, 0},
        {"faster speech (x1.25), pink 20 dB", {QStringLiteral("tempo"), QStringLiteral("-s"), QStringLiteral("1.25")}, Bed::pink, 20, 0},
        {"voice +3 semitones over lesson music 10 dB", {QStringLiteral("pitch"), QStringLiteral("300")}, Bed::music, 10, 0},
    };
    return all;
}

/// The clips run through sox's effects, a few at once.
std::vector<Audio> transformAll(const std::vector<const Audio*>& clips, const QStringList& effects, QStringList& errors) {
    // Sized before the threads start, so each worker writes to its own element without a lock and
    // the clips keep their order whichever thread finishes first. Only the shared error list needs
    // the mutex.
    std::vector<Audio> out(clips.size());
    // Without effects the clips are plain copies and don't get the extra silence added below.
    if (effects.isEmpty()) {
        for (std::size_t i = 0; i < clips.size(); ++i)
            out[i] = *clips[i];
        return out;
    }
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    auto work = [&] {
        // The atomic counter hands each index to exactly one worker; a worker stops when it draws
        // one past the end.
        for (std::size_t i = next++; i < clips.size(); i = next++) {
            QString error;
            // Quiet around the clip keeps the reverberation's tail and sox's edges.
            Audio padded = silence(0.1);
            append(padded, *clips[i]);
            append(padded, silence(0.4));
            out[i] = soxEffect(padded, effects, error);
            if (!error.isEmpty()) {
                // A failed clip does not stop the others. The errors are gathered, and main()
                // gives up once the whole condition has been through.
                const std::lock_guard lock(mutex);
                errors << error;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back(work);
    // The workers hold references to this function's locals, so they must all end before it
    // returns.
    for (std::thread& t : threads)
        t.join();
    return out;
}

// A negative goal means none and gives an empty text. Zero is a real goal here, used for wakes
// over music, so a caller whose own zero means "no goal" has to pass -1.
QString verdict(double value, double goal, bool atLeast) {
    if (goal < 0) return {};
    return (atLeast ? value >= goal : value <= goal) ? QStringLiteral("  [goal %1%2: met]").arg(atLeast ? "≥ " : "≤ ").arg(goal)
                                                     : QStringLiteral("  [goal %1%2: NOT met]").arg(atLeast ? "≥ " : "≤ ").arg(goal);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // An option at the end of the line without a value falls back to the default, while a value
    // that isn't a number reads as 0.
    const auto option = [&](const char* name, double fallback) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i > 0 && i + 1 < args.size() ? args[i + 1].toDouble() : fallback;
    };
    const double minutes = option("--minutes", 60);
    const bool verbose = args.contains(QLatin1String("--failures"));
    QTextStream out(stdout);

    // Returns the bytes by value. The calls below use constData() within the same expression,
    // which keeps the buffer alive until the engine call is over.
    const auto path = [&](const char* name, const char* fallback) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return (i > 0 && i + 1 < args.size() ? args[i + 1] : QString::fromUtf8(fallback)).toUtf8();
    };
    // The steps run in this order and stop at the first one that fails, so the error printed
    // belongs to that step.
    if (kws_init(path("--model", KWS_ASSETS_DIR "/kws_ja.onnx").constData()) != 0 ||
        kws_load_templates(path("--templates", KWS_ASSETS_DIR "/templates_ja.bin").constData()) != 0 ||
        kws_set_threshold(0.75f) != 0) {
        std::fprintf(stderr, "engine: %s\n", kws_last_error());
        return 1;
    }

    // Held-out speech: every reading in every held-out voice, near-miss words and talk.
    QString error;
    const std::vector<PhraseRow> table = readPhraseTable(QStringLiteral(KWS_ASSETS_DIR "/phrases_ja.tsv"), error);
    // Rows with a negative id are left out. The wake word, id 23, stays in the list beside the
    // commands, which is why the heading further down prints n - 1 commands.
    std::vector<PhraseRow> readings;
    for (const PhraseRow& r : distinctReadings(table))
        if (r.id >= 0) readings.push_back(r);
    QStringList nearMiss;
    for (const QString& w : nearMissWords()) {
        // A word that is in the table as a reading or a phrase may rightly fire, so counting it as
        // a false wake would spoil the figure. The whole table is searched, including the rows
        // left out of the readings.
        bool taught = false;
        for (const PhraseRow& r : table)
            taught = taught || r.reading == w || r.phrase == w;
        if (taught)
            out << "note: near-miss word " << w << " is in the phrase table (taught), left out" << Qt::endl;
        else
            nearMiss << w;
    }
    std::vector<Voice> voices = heldOutVoices();
    // --voices can only lower the number; a larger value keeps all the held-out voices.
    voices.resize(std::min<std::size_t>(voices.size(), std::size_t(option("--voices", double(voices.size())))));
    // The order of these loops is the layout of the audio list: readings by voice, near-miss words
    // by voice, then talk. The offsets further down rest on it, so the loops and the offsets must
    // change together.
    std::vector<SynthJob> jobs;
    for (const Voice& v : voices)
        for (const PhraseRow& r : readings)
            jobs.push_back({r.reading, v});
    for (const Voice& v : voices)
        for (const QString& w : nearMiss)
            jobs.push_back({w, v});
    const QStringList talk = ordinarySentences();
    for (const Voice& v : voices)
        for (const QString& s : talk)
            jobs.push_back({s, v});
    // The training voices speak only the ordinary sentences. They add variety to the class talk
    // and never enter the recognition or near-miss figures.
    for (const Voice& v : trainingVoices())
        for (const QString& s : talk)
            jobs.push_back({s, v});
    QStringList errors;
    const std::vector<Audio> audio = synthesize(jobs, errors, 3);
    if (!errors.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(errors.join(QLatin1Char('\n'))));
        return 1;
    }
    // With 10 voices, 40 readings and 5 near-miss words, the near-miss clips start at 400 and the
    // talk at 450; word 2 of voice 3 is then clip 400 + 3 × 5 + 2 = 417.
    const std::size_t n = readings.size();
    const std::size_t nearFirst = voices.size() * n;
    const std::size_t talkFirst = nearFirst + voices.size() * std::size_t(nearMiss.size());
    const SoundKit kit = makeSoundKit(error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // Both beds are made once from fixed seeds, so the conditions at different levels share the
    // same music and repeated runs can be compared.
    const Audio music = lessonMusic(kit, 120.0, 77u);
    const Audio room = roomNoise(60.0, 5u);

    // Every condition's clips are made before the engine runs, so that the
    // engine alone is timed on its core.
    std::vector<const Audio*> speech;
    // Holds pointers into the audio list, which must not be resized or moved from while they are
    // in use.
    for (std::size_t i = 0; i < nearFirst; ++i)
        speech.push_back(&audio[i]);
    // --only A|B runs the conditions whose name holds one of the texts
    // (so that a few processes can share the conditions out).
    const qsizetype onlyAt = args.indexOf(QLatin1String("--only"));
    // "music 10|telephone" picks three conditions: lesson music at 10 dB, the +3 semitone voice
    // over it, and the telephone band. The match is case-sensitive.
    const QStringList only = onlyAt > 0 && onlyAt + 1 < args.size() ? args[onlyAt + 1].split(QLatin1Char('|')) : QStringList();
    const auto chosen = [&](const Condition& c) {
        return only.isEmpty() || std::any_of(only.begin(), only.end(), [&](const QString& o) { return QString::fromUtf8(c.name).contains(o); });
    };
    std::vector<std::vector<Audio>> transformed;
    // A condition that isn't chosen still gets an empty entry, so that transformed[c] keeps
    // belonging to conditions()[c].
    for (const Condition& c : conditions()) {
        transformed.push_back(chosen(c) ? transformAll(speech, c.effects, errors) : std::vector<Audio>{});
        if (!errors.isEmpty()) {
            std::fprintf(stderr, "%s\n", qPrintable(errors.join(QLatin1Char('\n'))));
            return 1;
        }
    }
    pinToOneCore();

    double pushSeconds = 0, audioSeconds = 0;
    // Scores one finished stream against what its builder expects, and adds its cost and length to
    // the totals behind the CPU figures. The stream must come from the same builder, or the
    // expected positions would not fit it.
    auto run = [&](const StreamBuilder& b, const Audio& stream) {
        double spent = 0;
        const Evaluation ev = evaluate(b.expected(), runStream(stream, 160, &spent));
        pushSeconds += spent;
        audioSeconds += double(stream.size()) / kRate;
        return ev;
    };
    // The seed matters only for the noise made in finish(); music and room beds are ready-made
    // tracks. Clean speech passes no level at all, so its snr is ignored.
    auto withBed = [&](StreamBuilder& b, Bed bed, double snr, std::uint32_t seed) {
        switch (bed) {
        case Bed::none: return b.finish(std::nullopt, seed);
        case Bed::pink: return b.finish(snr, seed);
        case Bed::music: return b.finishOver(music, snr);
        case Bed::room: return b.finishOver(room, snr);
        }
        return Audio{};
    };

    out << "wake word + command, " << voices.size() << " held-out voices x " << (n - 1) << " commands"
        << " (half in one breath, half after 0.6 s):" << Qt::endl;
    std::vector<double> musicWakeLatency;
    std::uint32_t seed = 21;
    for (std::size_t c = 0; c < conditions().size(); ++c) {
        const Condition& cond = conditions()[c];
        if (!chosen(cond)) continue;
        const std::vector<Audio>& clips = transformed[c];
        StreamBuilder combos;
        // Each command is joined to the wake word spoken by the same voice. The wake clip is
        // looked up first because its place among the readings isn't fixed, and the readings must
        // contain id 23, since the pointer is used without a check. Odd positions get the 0.6 s
        // pause and even ones none.
        for (std::size_t v = 0; v < voices.size(); ++v) {
            const Audio* wake = nullptr;
            for (std::size_t i = 0; i < n; ++i)
                if (readings[i].id == 23) wake = &clips[v * n + i];
            for (std::size_t i = 0; i < n; ++i)
                if (readings[i].id != 23)
                    combos.addWakeCommand(*wake, clips[v * n + i], readings[i].id, (i % 2) ? 0.6 : 0.0,
                                          QStringLiteral("%1 (%2)").arg(readings[i].reading, voices[v].name()));
        }
        // The totals run over all conditions, so this condition's CPU share comes from the
        // difference before and after it.
        const double spentBefore = pushSeconds, audioBefore = audioSeconds;
        // The seed advances only for conditions that run. The 10 dB pink noise gets seed 23 in a
        // full run but 22 when chosen alone, so its count may differ slightly between the two.
        const Evaluation ev = run(combos, withBed(combos, cond.bed, cond.snrDb, ++seed));
        const double share = 100.0 * (pushSeconds - spentBefore) / (audioSeconds - audioBefore);
        // The lower bound of 1 prevents a division by zero when nothing was spoken, as with
        // --voices 0.
        const double percent = 100.0 * ev.correct / std::max(1, ev.utterances);
        // The table's 0 for "no goal" becomes the -1 that verdict() expects.
        out << "  " << cond.name << ": " << ev.correct << "/" << ev.utterances << " = " << QString::number(percent, 'f', 1)
            << " % (missed " << ev.missed << ", wrong " << ev.wrong << "); wake p95 "
            << QString::number(percentile(ev.wakeLatencyMs, 95), 'f', 0) << " ms; CPU " << QString::number(share, 'f', 1) << " %"
            << verdict(percent, cond.goalPercent > 0 ? cond.goalPercent : -1, true) << Qt::endl;
        if (verbose)
            for (const QString& f : ev.failures)
                out << "      " << f << Qt::endl;
        // The latency figure at the end draws on unaltered voices over lesson music at all four
        // levels; the raised voice over music is left out.
        if (cond.bed == Bed::music && cond.effects.isEmpty())
            musicWakeLatency.insert(musicWakeLatency.end(), ev.wakeLatencyMs.begin(), ev.wakeLatencyMs.end());
    }

    // Near-miss words, each said alone, clean and over music.
    int nearTries = 0, nearWakes = 0, nearOthers = 0;
    QStringList nearWoke;
    for (const auto& [bed, snr] : {std::pair{Bed::pink, 30.0}, std::pair{Bed::music, 10.0}}) {
        // --minutes 0 skips the near-miss words as well as the long listening part, leaving the
        // conditions above.
        if (minutes <= 0) break;
        StreamBuilder b;
        for (std::size_t v = 0; v < voices.size(); ++v)
            for (qsizetype w = 0; w < nearMiss.size(); ++w)
                b.add(audio[nearFirst + v * std::size_t(nearMiss.size()) + std::size_t(w)], {},
                      QStringLiteral("%1 (%2)").arg(nearMiss[w], voices[v].name()));
        const Audio stream = withBed(b, bed, snr, ++seed);
        double spent = 0;
        // The stream is run directly here, not through run(), because the single fires are needed
        // to see which word caused them. The totals are therefore updated by hand.
        const std::vector<Fire> fires = runStream(stream, 160, &spent);
        pushSeconds += spent;
        audioSeconds += double(stream.size()) / kRate;
        // A word owns the fires after its start up to and including the start of the next word,
        // and the last word owns all that follow. A late fire is thus still charged to the word
        // that caused it.
        for (std::size_t k = 0; k < b.expected().size(); ++k) {
            const Expectation& e = b.expected()[k];
            const std::size_t until = k + 1 < b.expected().size() ? b.expected()[k + 1].begin : SIZE_MAX;
            // Flags, not counts: a word that wakes the engine twice is one failure, and a word may
            // count both as a wake and as a command.
            bool woke = false, other = false;
            for (const Fire& f : fires)
                if (f.at > e.begin && f.at <= until) (f.id == 23 ? woke : other) = true;
            ++nearTries;
            nearWakes += woke;
            nearOthers += other;
            if (woke) nearWoke << e.label;
        }
    }
    const double nearPercent = 100.0 * nearWakes / std::max(1, nearTries);
    out << "near-miss words (" << nearMiss.size() << " words x " << voices.size() << " voices, quiet and over music 10 dB): "
        << nearWakes << "/" << nearTries << " woke = " << QString::number(nearPercent, 'f', 1) << " %"
        << verdict(nearPercent, 5, false) << "; a command fired on " << nearOthers << Qt::endl;
    if (verbose && !nearWoke.isEmpty()) out << "      woke on: " << nearWoke.join(QStringLiteral(", ")) << Qt::endl;

    // Class talk, and music alone (lesson music with metronome clicks, and
    // clicks alone), each over a little room noise.
    const audio_engine::SoundBank bank(16000);
    // State of a simple generator that chooses sentences and pauses. Its fixed start makes the
    // talk the same in each run with the same voices and length.
    std::uint32_t talkSeed = 1;
    int talkWakes = 0, musicWakes = 0, otherFires = 0;
    double talkSeconds = 0, musicSeconds = 0;
    // The blocks that follow are pushed without another reset, like one long listening session, so
    // a fire is charged to the block being pushed when it comes.
    kws_reset();
    // Adds faint noise to a copy of the block and feeds it to the engine in pieces of 160 samples,
    // the last one possibly shorter. The counters come in by reference, so music and talk are kept
    // apart, while commands from both go into otherFires.
    auto push = [&](const Audio& block, int& wakes, double& seconds) {
        PinkNoise hiss(talkSeed * 7919u);
        Audio noisy = block;
        for (std::int16_t& s : noisy)
            s = std::int16_t(std::clamp(std::lround(s + 60.0f * hiss.next()), -32768L, 32767L));
        for (std::size_t at = 0; at < noisy.size(); at += 160) {
            // The clock encloses the engine call alone, so making the noise is not charged to the
            // engine.
            const double start = cpuSeconds();
            const int id = kws_push(noisy.data() + at, std::int32_t(std::min<std::size_t>(160, noisy.size() - at)));
            pushSeconds += cpuSeconds() - start;
            // Id 23 is the wake word, another id from 0 up is a command, and a negative id means
            // that nothing fired.
            if (id == 23)
                ++wakes;
            else if (id >= 0)
                ++otherFires;
        }
        seconds += double(noisy.size()) / kRate;
        audioSeconds += double(noisy.size()) / kRate;
    };
    // Strings sentences together until the length is reached, then cuts to it exactly, so the last
    // sentence may break off.
    auto talkFor = [&](double seconds) {
        Audio t;
        while (double(t.size()) < seconds * kRate) {
            talkSeed = talkSeed * 1664525u + 1013904223u;
            // The clip comes from the state's higher bits, since the lowest bits of such a
            // generator repeat after a few steps. The remainder keeps the index among the talk
            // clips.
            append(t, trimmed(audio[talkFirst + (talkSeed >> 8) % (audio.size() - talkFirst)]));
            // Pauses are 0.3 to 0.7 s, in steps of 0.1.
            append(t, silence(0.3 + 0.1 * ((talkSeed >> 4) % 5)));
        }
        t.resize(std::size_t(seconds * kRate));
        return t;
    };
    // Each turn pushes 25 + 5 s of music and clicks and 15 + 15 s of talk, one minute in all. A
    // fraction is dropped, so --minutes 2.9 gives two turns.
    for (int minute = 0; minute < int(minutes); ++minute) {
        // Tempi run from 80 to 159: minute 7 gives 80 + 91 % 80 = 91. As 13 and 80 share no
        // factor, all 80 tempi come up before one repeats.
        const double bpm = 80 + (minute * 13) % 80;
        Audio piece = lessonMusic(kit, 25.0, 1000u + std::uint32_t(minute));
        mix(piece, metronomeTrack(bank, piece.size(), bpm, std::uint8_t(minute % audio_engine::kSoundCount), 16000), 1.0f);
        push(piece, musicWakes, musicSeconds);
        // The clicks alone keep the tempo but take the sound two places further on, and are louder
        // than those mixed into the music.
        push(metronomeTrack(bank, std::size_t(5 * kRate), bpm, std::uint8_t((minute + 2) % audio_engine::kSoundCount), 20000),
             musicWakes, musicSeconds);
        Audio talkOverMusic = talkFor(15.0);
        if (minute % 2) mix(talkOverMusic, lessonMusic(kit, 15.0, 5000u + std::uint32_t(minute)), 0.3f);
        push(talkOverMusic, talkWakes, talkSeconds);
        push(talkFor(15.0), talkWakes, talkSeconds);
    }
    // Scaled to an hour of each kind. The default 60 minutes hold 30 of talk, so a single wake
    // there already reads as 2.0 an hour and misses the goal of 1.
    const double talkRate = talkWakes / (talkSeconds / 3600), musicRate = musicWakes / (musicSeconds / 3600);
    out << "false wakes over class talk (" << QString::number(talkSeconds / 60, 'f', 0) << " min, half of it over music): "
        << talkWakes << " = " << QString::number(talkRate, 'f', 1) << " an hour" << verdict(talkRate, 1, false) << Qt::endl;
    // With a goal of 0, one wake over music is enough to miss it.
    out << "false wakes over music alone (" << QString::number(musicSeconds / 60, 'f', 0) << " min, with clicks): " << musicWakes
        << " = " << QString::number(musicRate, 'f', 1) << " an hour" << verdict(musicRate, 0, false) << Qt::endl;
    out << "commands fired in that talk and music: " << otherFires << Qt::endl;
    // The wake word's event reaches the player page in the poll that
    // delivers it; one 10 ms capture poll is added to the engine's latency.
    const double p95 = percentile(musicWakeLatency, 95) + 10.0;
    // The median gets the same 10 ms as p95, but only p95 is held to the 300 ms goal.
    out << "wake word over lesson music to the video paused (engine + one 10 ms poll): p50 "
        << QString::number(percentile(musicWakeLatency, 50) + 10.0, 'f', 0) << " ms, p95 " << QString::number(p95, 'f', 0)
        << " ms" << verdict(p95, 300, false) << Qt::endl;
    // Covers the engine time of all the parts above. A figure of 1 % means 0.6 s of CPU for each
    // minute of sound.
    out << "engine CPU on one core: " << QString::number(100.0 * pushSeconds / audioSeconds, 'f', 2)
        << " % (CPU seconds of kws_push per second of audio; "
        << QString::number(audioSeconds / 60, 'f', 0) << " min of audio)" << Qt::endl;
    kws_shutdown();
    return 0;
}
