#pragma once

// The template tool's building blocks, shared by the tool, the tests and the
// benchmark: the phrase table, speech from espeak-ng resampled with sox,
// pink noise, template making with calibration, and the evaluation that runs
// audio through the engine's C interface.

#include "files.h"
#include "settings.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace kws::training {

using Audio = std::vector<std::int16_t>; // 16 kHz mono
inline constexpr int kRate = 16000;

struct PhraseRow {
    int id = -1;
    QString phrase;
    QString reading;
    QStringList where;
};

/// Reads a phrase table; empty with `error` set on a malformed line.
std::vector<PhraseRow> readPhraseTable(const QString& path, QString& error);

/// The distinct (id, reading) pairs of a table, in table order.
std::vector<PhraseRow> distinctReadings(const std::vector<PhraseRow>& rows);

struct Voice {
    QString variant; // an espeak-ng voice variant: m1, f2 ...
    int speed = 160; // words a minute
    int pitch = 50;  // 0 to 99
    QString name() const;
};

/// The voices the templates are made from, and voices of the held-out
/// evaluation set that share no variant, speed or pitch with them.
std::vector<Voice> trainingVoices();
std::vector<Voice> heldOutVoices();

struct SynthJob {
    QString text;
    Voice voice;
};

/// Speaks each text with espeak-ng (Japanese) and resamples it with sox to
/// 16 kHz mono, several at once. A failed job gives empty audio and an entry
/// in `errors`.
std::vector<Audio> synthesize(const std::vector<SynthJob>& jobs, QStringList& errors, int parallel = 4);

/// Pink noise of unit variance from a seeded generator.
class PinkNoise {
public:
    explicit PinkNoise(std::uint32_t seed) : state_(seed ? seed : 1) {}
    float next();

private:
    float white();
    std::uint32_t state_;
    float b_[7] = {};
};

/// The active level of speech: mean power over its 10 ms frames that lie
/// within 30 dB of the loudest. 0 for silence.
double activePower(const Audio& audio);
/// The sample just after the last 10 ms frame within 30 dB of the loudest.
std::size_t speechEnd(const Audio& audio);
/// Adds pink noise so that the speech's active level is `snrDb` above it.
void addNoise(Audio& audio, double speechPower, double snrDb, std::uint32_t seed);

Audio silence(double seconds);
void append(Audio& to, const Audio& from);

/// Makes templates from spoken examples through kws_embed (the engine's
/// library must be initialised with the model) and calibrates each one from
/// its distances to the other examples of its reading and to those of other
/// ids. `examples[i]` belongs to `rows[i]`.
struct Example {
    int id = -1;
    QString phrase; // the reading
    Audio audio;
};
TemplateSet makeTemplates(const ModelSettings& model, const std::vector<Example>& examples, QString& error);

/// One utterance of an evaluation stream and what the engine should do.
struct Expectation {
    std::vector<int> ids;           // ids that must fire, in order (empty: nothing may fire)
    std::size_t begin = 0, end = 0; // the utterance's samples in the stream
    std::size_t wakeEnd = 0;        // where the wake word's speech ends (wake + command)
    std::size_t speechEnd = 0;      // where the utterance's speech ends
    QString label;
};

struct Fire {
    int id = -1;
    std::size_t at = 0; // samples pushed when it fired
};

/// The CPU time of the process so far (all its threads), in seconds.
double cpuSeconds();

/// Pushes a stream through the engine in chunks of `chunk` samples (the
/// capture's 10 ms poll gives 160) after a kws_reset; the fires and the
/// CPU seconds of the process spent inside kws_push (the engine's scoring
/// threads included), which a loaded machine does not inflate.
std::vector<Fire> runStream(const Audio& stream, std::size_t chunk, double* pushSeconds = nullptr);

struct Evaluation {
    int utterances = 0;
    int correct = 0;  // exactly the expected ids, in order
    int missed = 0;   // an expected id did not fire
    int wrong = 0;    // another id fired
    int spurious = 0; // something fired where nothing should
    std::vector<double> wakeLatencyMs;
    std::vector<double> commandLatencyMs;
    QStringList failures;
};
/// Matches fires to the utterances they fall in (a fire counts for the
/// utterance whose span, plus one second, holds it).
Evaluation evaluate(const std::vector<Expectation>& expected, const std::vector<Fire>& fires);

double percentile(std::vector<double> values, double p);

} // namespace kws::training

namespace kws::training {

/// Leading and trailing quiet cut off, keeping 30 ms on each side.
Audio trimmed(const Audio& audio);

/// Words and sentences that hold no keyword, for checking that nothing fires.
QStringList outOfVocabularyWords();

/// Lays utterances one after another with quiet between them and adds pink
/// noise over the whole stream at a speech-to-noise ratio.
class StreamBuilder {
public:
    void add(const Audio& speech, std::vector<int> ids, const QString& label, double gapSeconds = 0.7);
    /// The wake word, then after `pauseSeconds` (0: in one breath) a command.
    void addWakeCommand(const Audio& wake, const Audio& command, int id, double pauseSeconds, const QString& label);
    /// Sound in which nothing may fire (music, talk, clicks), as its own stretch.
    void addBackground(const Audio& sound, const QString& label, double gapSeconds = 0.7);
    /// The stream with noise `snrDb` below the speech's active level (no noise when snrDb is empty).
    Audio finish(std::optional<double> snrDb, std::uint32_t seed);
    /// The stream over a bed of sound (music, room noise) whose mean power
    /// lies `snrDb` below the speech's active level.
    Audio finishOver(const Audio& bed, double snrDb);
    const std::vector<Expectation>& expected() const { return expected_; }

private:
    Audio audio_;
    std::vector<Expectation> expected_;
    double powerSum_ = 0;
    int powerCount_ = 0;
};

/// A WAV file of 16 kHz mono 16-bit samples.
bool writeWav(const QString& path, const Audio& audio, QString& error);
bool readWav(const QString& path, Audio& audio, QString& error);

} // namespace kws::training

namespace kws::training {

/// Notes and drums made with sox, from which lesson music is put together.
struct SoundKit {
    std::vector<Audio> notes; // a scale of plucked and sine notes
    std::vector<Audio> bass;  // plucked notes two octaves below the scale
    std::vector<Audio> chords; // sustained triads on the scale's degrees
    std::vector<Audio> sung;  // a sung vowel with vibrato on every note of the scale
    Audio kick, snare, hat;
};
SoundKit makeSoundKit(QString& error);
/// Lesson-like music: a beat, a bass line, chords and a sung line with a
/// plucked melody, in a random tempo and key.
Audio lessonMusic(const SoundKit& kit, double seconds, std::uint32_t seed);
/// The noise of a practice room: a low rumble, ventilation hiss and now and
/// then a footstep or a knock.
Audio roomNoise(double seconds, std::uint32_t seed);
/// Runs audio through sox with the effects given (pitch, tempo, reverb,
/// sinc ...); the result is 16 kHz mono again. Empty with `error` set on failure.
Audio soxEffect(const Audio& audio, const QStringList& effects, QString& error);
/// Mixes `bed` under `audio` (repeating it when shorter) so that the bed's
/// mean power lies `snrDb` below `speechPower`.
void mixBed(Audio& audio, const Audio& bed, double speechPower, double snrDb);
/// Words that sound close to the wake word or to a command but are neither:
/// none of them may be taught to the engine.
QStringList nearMissWords();
/// Ordinary sentences that hold no keyword.
QStringList ordinarySentences();

} // namespace kws::training
