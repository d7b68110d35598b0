/*
 * Makes speech material for a keyword engine and measures the engine on it: phrases from a table
 * are spoken through espeak-ng and sox, examples become calibrated templates, and long test
 * streams are scored. A StreamBuilder joins clips and records their sample offsets as
 * Expectations; runStream() pushes the finished stream through the engine, and evaluate() matches
 * the fires to those offsets. Music, noise and effects come from sox or seeded generators, so they
 * can be repeated. The kws_ calls take no engine handle, so runStream() resets their shared state
 * before and after a stream.
 */
#include "kws_training.h"

#include "detector.h"
#include "kws_engine.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <numeric>
#include <thread>
#include <tuple>

namespace kws::training {

// The last column is a comma-separated list and may be empty. The first malformed line abandons
// the whole table, so a caller gets no partial rows, and an empty result comes with `error` set. A
// # marks a comment only at the very start of a line.
std::vector<PhraseRow> readPhraseTable(const QString& path, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot open %1: %2").arg(path, file.errorString());
        return {};
    }
    std::vector<PhraseRow> rows;
    QTextStream in(&file);
    int lineNumber = 0;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++lineNumber;
        if (line.trimmed().isEmpty() || line.startsWith(QLatin1Char('#'))) continue;
        const QStringList cells = line.split(QLatin1Char('\t'));
        bool ok = false;
        const int id = cells.value(0).toInt(&ok);
        // The size test comes first, so a line with too few cells is rejected before cells[1] and
        // cells[2] are read.
        if (cells.size() != 4 || !ok || id < kFillerId || id >= kKeywordCount || cells[1].isEmpty() || cells[2].isEmpty()) {
            error = QStringLiteral("%1:%2: expected id, phrase, reading and where, tab separated").arg(path).arg(lineNumber);
            return {};
        }
        rows.push_back({id, cells[1], cells[2], cells[3].split(QLatin1Char(','), Qt::SkipEmptyParts)});
    }
    if (rows.empty()) error = QStringLiteral("%1 holds no phrases").arg(path);
    return rows;
}

// Rows are the same when both id and reading match; the first one stays, in table order and with
// its own other columns.
std::vector<PhraseRow> distinctReadings(const std::vector<PhraseRow>& rows) {
    std::vector<PhraseRow> out;
    for (const PhraseRow& row : rows) {
        const bool seen =
            std::any_of(out.begin(), out.end(), [&](const PhraseRow& o) { return o.id == row.id && o.reading == row.reading; });
        if (!seen) out.push_back(row);
    }
    return out;
}

QString Voice::name() const {
    return QStringLiteral("%1-s%2-p%3").arg(variant).arg(speed).arg(pitch);
}

std::vector<Voice> trainingVoices() {
    return {{QStringLiteral("m1"), 150, 45}, {QStringLiteral("m1"), 185, 60}, {QStringLiteral("f2"), 160, 55},
            {QStringLiteral("f2"), 190, 68}, {QStringLiteral("m3"), 140, 38}, {QStringLiteral("m3"), 170, 52},
            {QStringLiteral("f4"), 155, 62}, {QStringLiteral("f4"), 180, 48}};
}

// No variant here occurs in trainingVoices(). Keep the lists apart when adding one, or a test on
// these voices no longer shows how unheard ones do.
std::vector<Voice> heldOutVoices() {
    return {{QStringLiteral("m2"), 145, 42}, {QStringLiteral("f3"), 175, 66}, {QStringLiteral("m5"), 195, 35},
            {QStringLiteral("f1"), 135, 58}, {QStringLiteral("m7"), 165, 72}, {QStringLiteral("f5"), 200, 50}};
}

namespace {

// Speaks into a WAV file and has sox convert it to raw 16-bit mono at kRate. The temporary folder
// is private to the job, so parallel calls do not overwrite each other's file, and it goes away on
// return. A failure sets `error` and yields an empty clip.
Audio synthesizeOne(const SynthJob& job, QString& error) {
    QTemporaryDir dir;
    if (!dir.isValid()) {
        error = QStringLiteral("no temporary folder");
        return {};
    }
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    QProcess espeak;
    // The -- keeps a text that begins with a dash from being read as an option.
    espeak.start(QStringLiteral("espeak-ng"),
                 {QStringLiteral("-v"), QStringLiteral("ja+") + job.voice.variant, QStringLiteral("-s"),
                  QString::number(job.voice.speed), QStringLiteral("-p"), QString::number(job.voice.pitch), QStringLiteral("-w"),
                  wav, QStringLiteral("--"), job.text});
    if (!espeak.waitForFinished(60000) || espeak.exitStatus() != QProcess::NormalExit || espeak.exitCode() != 0) {
        error =
            QStringLiteral("espeak-ng failed for %1: %2").arg(job.text, QString::fromLocal8Bit(espeak.readAllStandardError()));
        return {};
    }
    QProcess sox;
    sox.start(QStringLiteral("sox"),
              {QStringLiteral("-R"), wav, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QString::number(kRate),
               QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-b"), QStringLiteral("16"),
               QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-L"), QStringLiteral("-")});
    if (!sox.waitForFinished(60000) || sox.exitStatus() != QProcess::NormalExit || sox.exitCode() != 0) {
        error = QStringLiteral("sox failed for %1: %2").arg(job.text, QString::fromLocal8Bit(sox.readAllStandardError()));
        return {};
    }
    const QByteArray raw = sox.readAllStandardOutput();
    Audio audio(std::size_t(raw.size() / 2));
    std::memcpy(audio.data(), raw.constData(), audio.size() * 2);
    if (audio.empty()) error = QStringLiteral("no audio for %1").arg(job.text);
    return audio;
}

} // namespace

// Workers draw job indices from an atomic counter, so each job is done once. `out` is sized
// beforehand and a worker writes only the elements it drew, so just the shared error list needs
// the mutex. Results keep the job order, errors come in the order they happen, and a failed job
// leaves an empty clip.
std::vector<Audio> synthesize(const std::vector<SynthJob>& jobs, QStringList& errors, int parallel) {
    std::vector<Audio> out(jobs.size());
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    auto work = [&] {
        for (std::size_t i = next++; i < jobs.size(); i = next++) {
            QString error;
            out[i] = synthesizeOne(jobs[i], error);
            if (!error.isEmpty()) {
                const std::lock_guard lock(mutex);
                errors << error;
            }
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < std::max(1, parallel); ++t)
        threads.emplace_back(work);
    for (std::thread& t : threads)
        t.join();
    return out;
}

// The state must not be zero, or the shifts would keep it there and the output would stay at -1.
// The 32-bit value is scaled to about -1 to 1.
float PinkNoise::white() {
    state_ ^= state_ << 13; // xorshift32
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return float(state_) / 4294967296.0f * 2.0f - 1.0f;
}

float PinkNoise::next() {
    // Paul Kellet's refined filter; the factor brings the output to unit variance.
    const float w = white();
    b_[0] = 0.99886f * b_[0] + w * 0.0555179f;
    b_[1] = 0.99332f * b_[1] + w * 0.0750759f;
    b_[2] = 0.96900f * b_[2] + w * 0.1538520f;
    b_[3] = 0.86650f * b_[3] + w * 0.3104856f;
    b_[4] = 0.55000f * b_[4] + w * 0.5329522f;
    b_[5] = -0.7616f * b_[5] - w * 0.0168980f;
    const float pink = b_[0] + b_[1] + b_[2] + b_[3] + b_[4] + b_[5] + b_[6] + w * 0.5362f;
    // Set after the sum, so the next call adds this white value one sample late.
    b_[6] = w * 0.115926f;
    return pink * 0.2f;
}

namespace {

// Mean square of each whole block of 160 samples, 10 ms at 16 kHz. A shorter rest is dropped: 400
// samples give two powers, fewer than 160 none.
std::vector<double> framePowers(const Audio& audio) {
    std::vector<double> powers;
    for (std::size_t i = 0; i + 160 <= audio.size(); i += 160) {
        double sum = 0;
        for (std::size_t k = 0; k < 160; ++k)
            sum += double(audio[i + k]) * audio[i + k];
        powers.push_back(sum / 160.0);
    }
    return powers;
}

} // namespace

// Averages only the blocks within 30 dB of the loudest, so pauses do not pull the speech level
// down. Powers 1000, 500 and 0.5 give a limit of 1 and a result of 750. In an all-zero clip the
// limit is 0 as well, and the p > 0 test makes the result 0.
double activePower(const Audio& audio) {
    const std::vector<double> powers = framePowers(audio);
    if (powers.empty()) return 0.0;
    const double limit = *std::max_element(powers.begin(), powers.end()) * 1e-3;
    double sum = 0;
    int n = 0;
    for (double p : powers)
        if (p >= limit && p > 0) sum += p, ++n;
    return n ? sum / n : 0.0;
}

// Sample offset just past the last block within 30 dB of the loudest: if that is block 9, the
// result is 1600. A silent clip gives 0.
std::size_t speechEnd(const Audio& audio) {
    const std::vector<double> powers = framePowers(audio);
    if (powers.empty()) return 0;
    const double limit = *std::max_element(powers.begin(), powers.end()) * 1e-3;
    for (std::size_t i = powers.size(); i-- > 0;)
        if (powers[i] >= limit && powers[i] > 0) return (i + 1) * 160;
    return 0;
}

// The noise gets the speech power divided by 10^(snrDb / 10): a power of 1000000 at 20 dB needs a
// gain of sqrt(10000) = 100. Sums are clamped, as a wrapped sample would be a loud click.
void addNoise(Audio& audio, double speechPower, double snrDb, std::uint32_t seed) {
    PinkNoise noise(seed);
    // Unit-variance pink noise measured over a long run is close to 1 but not exactly.
    const float gain = float(std::sqrt(speechPower / std::pow(10.0, snrDb / 10.0)));
    for (std::int16_t& s : audio) {
        const float v = float(s) + gain * noise.next();
        s = std::int16_t(std::clamp(std::lround(v), -32768L, 32767L));
    }
}

Audio silence(double seconds) {
    return Audio(std::size_t(seconds * kRate), 0);
}

void append(Audio& to, const Audio& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Works in two passes: the first embeds each example through the engine, the second calibrates
// each template by its distances to others and so needs the full set. A failing example ends the
// work with an empty set and `error` set. The values come from kws_embed() while dimension and
// hash come from `model`, so the engine must already hold the same settings.
TemplateSet makeTemplates(const ModelSettings& model, const std::vector<Example>& examples, QString& error) {
    // A share of 0 puts the calibration at the mean own distance, 1 at the distance of the others.
    // A KWS_CAL_SHARE that is not a number reads as 0.
    const float calibrationShare =
        qEnvironmentVariableIsSet("KWS_CAL_SHARE") ? qEnvironmentVariable("KWS_CAL_SHARE").toFloat() : 0.5f;
    TemplateSet set;
    set.dimension = model.features.dimension();
    set.settingsHash = featureSettingsHash(model.features, model.segmenter);
    const int dim = set.dimension;
    for (const Example& e : examples) {
        // The first call has no buffer and only yields the frame count, from which `values` is
        // sized for the second.
        const int frames = kws_embed(e.audio.data(), std::int32_t(e.audio.size()), nullptr, 0);
        if (frames <= 0) {
            error = QStringLiteral("no speech found in an example of %1 (%2)")
                        .arg(e.phrase, QString::fromUtf8(kws_last_error() ? kws_last_error() : "no error"));
            return {};
        }
        if (std::size_t(frames) > kMaxTemplateFrames) {
            error = QStringLiteral("an example of %1 is too long").arg(e.phrase);
            return {};
        }
        Template t;
        t.id = e.id;
        t.phrase = e.phrase.toStdString();
        t.frames = frames;
        t.values.resize(std::size_t(frames) * std::size_t(dim));
        kws_embed(e.audio.data(), std::int32_t(e.audio.size()), t.values.data(), std::int32_t(t.values.size()));
        set.templates.push_back(std::move(t));
    }
    // A template's calibration is the distance that scores 0.75: between the
    // mean distance to the other examples of its own reading and the distance
    // of the nearest tenth of the examples of other ids.
    for (std::size_t i = 0; i < set.templates.size(); ++i) {
        Template& t = set.templates[i];
        std::vector<float> own, others;
        for (std::size_t j = 0; j < set.templates.size(); ++j) {
            const Template& o = set.templates[j];
            if (j == i) continue;
            // An example with the same id but another phrase goes into neither group. Of other
            // ids, j is kept when i and j leave the same remainder by 4, so template 5 is measured
            // against 1, 9, 13 and so on.
            const bool same = o.id == t.id && o.phrase == t.phrase;
            // Every example of its own reading; a spread sample of the rest.
            if (!same && (o.id == t.id || (j * 7 + i) % 4 != 0)) continue;
            const float d = dtwDistance(t.values.data(), t.frames, o.values.data(), o.frames, dim, model.scoring.maxLengthRatio);
            if (d >= 0) (same ? own : others).push_back(d);
        }
        if (own.empty() || others.empty()) {
            error = QStringLiteral("%1 has a single example; calibration needs several").arg(QString::fromStdString(t.phrase));
            return {};
        }
        const float in = std::accumulate(own.begin(), own.end(), 0.0f) / float(own.size());
        std::sort(others.begin(), others.end());
        // Of 25 sorted distances this takes the third smallest, of fewer than 10 the smallest.
        const float out = others[others.size() / 10];
        // With in = 2, out = 4 and a share of 0.5 the calibration is 3. When the others lie nearer
        // than the own examples, it stays at `in`.
        t.calibration = in + calibrationShare * std::max(0.0f, out - in);
    }
    return set;
}

// Covers all threads of the process and leaves out time spent waiting.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Feeds pieces of `chunk` samples, which must be above 0 or the loop would not advance. A fire is
// dated at the end of the piece that caused it: with 1600 samples, an id returned by the third
// push is dated 4800. The time reported covers the stream's pushes but not those of the quiet
// tail.
std::vector<Fire> runStream(const Audio& stream, std::size_t chunk, double* pushSeconds) {
    std::vector<Fire> fires;
    kws_reset();
    double spent = 0;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::size_t n = std::min(chunk, stream.size() - at);
        const double start = cpuSeconds();
        const int id = kws_push(stream.data() + at, std::int32_t(n));
        spent += cpuSeconds() - start;
        if (id >= 0) fires.push_back({id, at + n});
    }
    // Quiet after the stream lets a last utterance close.
    const Audio tail = silence(1.0);
    for (std::size_t at = 0; at < tail.size(); at += chunk) {
        const int id = kws_push(tail.data() + at, std::int32_t(std::min(chunk, tail.size() - at)));
        if (id >= 0) fires.push_back({id, stream.size() + at + chunk});
    }
    kws_reset();
    if (pushSeconds) *pushSeconds = spent;
    return fires;
}

// Gives each fire to the last utterance that begins at or before it, so `expected` must be ordered
// by begin, and a late fire in a gap still counts for the utterance before the gap. An utterance
// is correct only if its ids came in the expected order and number.
Evaluation evaluate(const std::vector<Expectation>& expected, const std::vector<Fire>& fires) {
    Evaluation ev;
    std::vector<std::vector<Fire>> byUtterance(expected.size());
    for (const Fire& f : fires) {
        std::size_t owner = expected.size();
        for (std::size_t k = 0; k < expected.size(); ++k)
            if (expected[k].begin <= f.at) owner = k;
        if (owner == expected.size()) {
            ++ev.spurious;
            ev.failures << QStringLiteral("fire %1 before any utterance").arg(f.id);
            continue;
        }
        byUtterance[owner].push_back(f);
    }
    for (std::size_t k = 0; k < expected.size(); ++k) {
        const Expectation& e = expected[k];
        const std::vector<Fire>& got = byUtterance[k];
        ++ev.utterances;
        QStringList ids;
        for (const Fire& f : got)
            ids << QString::number(f.id);
        std::vector<int> gotIds;
        for (const Fire& f : got)
            gotIds.push_back(f.id);
        if (gotIds == e.ids) {
            ++ev.correct;
            for (const Fire& f : got) {
                // In a wake and command pair speechEnd belongs to the command, so the wake word is
                // timed from wakeEnd. A fire at 17600 for speech ending at 16000 is 100 ms late;
                // one before the end of speech gives a negative latency.
                if (f.id == kWakeId && e.ids.size() > 1)
                    ev.wakeLatencyMs.push_back((double(f.at) - double(e.wakeEnd)) * 1000.0 / kRate);
                else if (f.id == kWakeId)
                    ev.wakeLatencyMs.push_back((double(f.at) - double(e.speechEnd)) * 1000.0 / kRate);
                else
                    ev.commandLatencyMs.push_back((double(f.at) - double(e.speechEnd)) * 1000.0 / kRate);
            }
            continue;
        }
        // Where no ids are expected, fires are spurious, counted once per utterance. If [3, 5] was
        // expected, [3] or nothing at all is missed, as no unwanted id came, while [3, 7] is
        // wrong.
        if (e.ids.empty())
            ++ev.spurious;
        else if (std::all_of(gotIds.begin(), gotIds.end(),
                             [&](int id) { return std::find(e.ids.begin(), e.ids.end(), id) != e.ids.end(); }))
            ++ev.missed;
        else
            ++ev.wrong;
        QStringList want;
        for (int id : e.ids)
            want << QString::number(id);
        ev.failures << QStringLiteral("%1: expected [%2], got [%3]")
                           .arg(e.label, want.join(QLatin1Char(',')), ids.join(QLatin1Char(',')));
    }
    return ev;
}

// Interpolates between the two nearest ranks: for 10, 20, 30, 40 and p = 95 the rank is 2.85, so
// the result is 30 + 10 * 0.85 = 38.5.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const double rank = p / 100.0 * double(values.size() - 1);
    const std::size_t lo = std::size_t(std::floor(rank)), hi = std::size_t(std::ceil(rank));
    return values[lo] + (values[hi] - values[lo]) * (rank - double(lo));
}

} // namespace kws::training

namespace kws::training {

// Cuts the quiet ends but leaves up to three blocks of margin on each side: with loud blocks 10 to
// 49, samples 1120 to 8480 remain. A silent clip has a limit of 0 and is kept whole.
Audio trimmed(const Audio& audio) {
    const std::vector<double> powers = framePowers(audio);
    if (powers.empty()) return audio;
    const double limit = *std::max_element(powers.begin(), powers.end()) * 1e-3;
    std::size_t first = 0, last = powers.size();
    while (first < powers.size() && powers[first] < limit)
        ++first;
    while (last > first && powers[last - 1] < limit)
        --last;
    const std::size_t begin = first >= 3 ? (first - 3) * 160 : 0;
    const std::size_t end = std::min(audio.size(), (last + 3) * 160);
    return Audio(audio.begin() + std::ptrdiff_t(begin), audio.begin() + std::ptrdiff_t(end));
}

// Written in kana throughout, so that no reading of a kanji has to be guessed; keep new entries
// that way.
QStringList outOfVocabularyWords() {
    return {QStringLiteral("たぶん"),
            QStringLiteral("とまと"),
            QStringLiteral("こんにちは"),
            QStringLiteral("ありがとう"),
            QStringLiteral("おはよう"),
            QStringLiteral("さかな"),
            QStringLiteral("でんしゃ"),
            QStringLiteral("ともだち"),
            QStringLiteral("はなび"),
            QStringLiteral("すいか"),
            QStringLiteral("たまご"),
            QStringLiteral("ぼうし"),
            QStringLiteral("りんご"),
            QStringLiteral("あそぼう"),
            QStringLiteral("たのしい"),
            QStringLiteral("おやすみ"),
            QStringLiteral("きょうは いい てんき ですね"),
            QStringLiteral("ダンスの れんしゅう を しよう"),
            QStringLiteral("おなか すいた")};
}

// The offsets count from the start of the stream, so the order of appends and size() reads is what
// makes them right. speechEnd is measured on the trimmed clip, the one appended, and not on
// `speech`. The clip's power enters the mean against which noise is later set.
void StreamBuilder::add(const Audio& speech, std::vector<int> ids, const QString& label, double gapSeconds) {
    append(audio_, silence(gapSeconds));
    const Audio clip = trimmed(speech);
    Expectation e;
    e.ids = std::move(ids);
    e.label = label;
    e.begin = audio_.size();
    e.speechEnd = e.begin + speechEnd(clip);
    append(audio_, clip);
    e.end = audio_.size();
    powerSum_ += activePower(clip);
    ++powerCount_;
    expected_.push_back(e);
}

// Both clips form one utterance with two ids, so evaluate() wants the wake word first and the
// command after it. Each clip counts once in the mean power.
void StreamBuilder::addWakeCommand(const Audio& wake, const Audio& command, int id, double pauseSeconds, const QString& label) {
    append(audio_, silence(0.7));
    const Audio w = trimmed(wake), c = trimmed(command);
    Expectation e;
    e.ids = {kWakeId, id};
    e.label = label;
    e.begin = audio_.size();
    e.wakeEnd = e.begin + speechEnd(w);
    append(audio_, w);
    append(audio_, silence(pauseSeconds));
    // Taken once the wake word and the pause are in, so audio_.size() is where the command starts.
    e.speechEnd = audio_.size() + speechEnd(c);
    append(audio_, c);
    e.end = audio_.size();
    powerSum_ += activePower(w) + activePower(c);
    powerCount_ += 2;
    expected_.push_back(e);
}

// With no ids set, a fire over this sound is spurious. Its power stays out of the mean, so the SNR
// of the finished stream refers to speech alone.
void StreamBuilder::addBackground(const Audio& sound, const QString& label, double gapSeconds) {
    append(audio_, silence(gapSeconds));
    Expectation e;
    e.label = label;
    e.begin = audio_.size();
    append(audio_, sound);
    e.end = e.speechEnd = audio_.size();
    expected_.push_back(e);
}

// The bed goes into a copy, so audio_ stays clean and can be finished again at another SNR; the
// closing silence is added to audio_ itself but moves no recorded offset. Without speech there is
// no level to set the bed against, and it is left out.
Audio StreamBuilder::finishOver(const Audio& bed, double snrDb) {
    append(audio_, silence(0.7));
    Audio out = audio_;
    if (powerCount_ > 0) mixBed(out, bed, powerSum_ / powerCount_, snrDb);
    return out;
}

Audio StreamBuilder::finish(std::optional<double> snrDb, std::uint32_t seed) {
    append(audio_, silence(0.7));
    Audio out = audio_;
    if (snrDb && powerCount_ > 0) addNoise(out, powerSum_ / powerCount_, *snrDb, seed);
    return out;
}

// Header fields and samples go out in the host's byte order, which must be little-endian for WAV.
// One second at 16 kHz makes 32000 data bytes and a RIFF size of 32036, the file without its first
// 8 bytes.
bool writeWav(const QString& path, const Audio& audio, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    const std::uint32_t dataBytes = std::uint32_t(audio.size() * 2);
    QByteArray header;
    auto u32 = [&](std::uint32_t v) { header.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&](std::uint16_t v) { header.append(reinterpret_cast<const char*>(&v), 2); };
    header.append("RIFF", 4);
    u32(36 + dataBytes);
    header.append("WAVEfmt ", 8);
    u32(16), u16(1), u16(1), u32(kRate), u32(kRate * 2), u16(2), u16(16);
    header.append("data", 4);
    u32(dataBytes);
    file.write(header);
    file.write(reinterpret_cast<const char*>(audio.data()), qint64(dataBytes));
    if (!file.flush()) {
        error = QStringLiteral("cannot write %1").arg(path);
        return false;
    }
    return true;
}

// Reads at the fixed offsets of writeWav()'s header, so a WAV file with further chunks before its
// data is refused. `audio` is changed only on success.
bool readWav(const QString& path, Audio& audio, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    const QByteArray bytes = file.readAll();
    std::uint16_t channels = 0, bits = 0;
    std::uint32_t rate = 0;
    // For a shorter file the fields stay 0 and the check below turns it down.
    if (bytes.size() >= 44) {
        std::memcpy(&channels, bytes.constData() + 22, 2);
        std::memcpy(&rate, bytes.constData() + 24, 4);
        std::memcpy(&bits, bytes.constData() + 34, 2);
    }
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt " || bytes.mid(36, 4) != "data" ||
        channels != 1 || rate != kRate || bits != 16) {
        error = QStringLiteral("%1 is not a 16 kHz mono 16-bit WAV file of this tool").arg(path);
        return false;
    }
    audio.resize(std::size_t(bytes.size() - 44) / 2);
    std::memcpy(audio.data(), bytes.constData() + 44, audio.size() * 2);
    return true;
}

} // namespace kws::training

namespace kws::training {

namespace {

// sox applies format options to the file named after them, so this list has to stand before each -
// that means raw samples.
const QStringList& rawFormat() {
    static const QStringList raw = {QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-r"), QString::number(kRate),
                                    QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-b"),
                                    QStringLiteral("16"), QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-L")};
    return raw;
}

/// Runs sox with `input` (or none) on its standard input and reads 16 kHz
/// mono samples from its standard output.
Audio runSox(const QStringList& args, const Audio* input, const QStringList& effects, QString& error) {
    QProcess sox;
    // Repeatable: sox seeds its noise and dither alike in every run.
    sox.start(QStringLiteral("sox"), QStringList{QStringLiteral("-R")} + args);
    if (!sox.waitForStarted(30000)) {
        error = QStringLiteral("sox did not start");
        return {};
    }
    if (input) sox.write(reinterpret_cast<const char*>(input->data()), qint64(input->size() * 2));
    // Lets sox see the end of its input once the written samples are through; a sox that reads
    // standard input would otherwise wait for more until the timeout.
    sox.closeWriteChannel();
    if (!sox.waitForFinished(60000) || sox.exitStatus() != QProcess::NormalExit || sox.exitCode() != 0) {
        error = QStringLiteral("sox %1 failed: %2")
                    .arg(effects.join(QLatin1Char(' ')), QString::fromLocal8Bit(sox.readAllStandardError()));
        return {};
    }
    const QByteArray bytes = sox.readAllStandardOutput();
    Audio out(std::size_t(bytes.size() / 2));
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

Audio soxSynth(const QStringList& effect, QString& error) {
    return runSox(QStringList{QStringLiteral("-n")} + rawFormat() + QStringList{QStringLiteral("-")} + effect, nullptr, effect,
                  error);
}

// Adds in place and stops at the end of `to`, which it never lengthens, so callers size the target
// first.
void mixInto(Audio& to, std::size_t at, const Audio& sound, float gain) {
    for (std::size_t i = 0; i < sound.size() && at + i < to.size(); ++i)
        to[at + i] = std::int16_t(std::clamp(std::lround(to[at + i] + gain * float(sound[i])), -32768L, 32767L));
}

} // namespace

// Work goes on after a failed sox run, leaving an empty sound in the kit and the last message in
// `error`, so a caller has to look at `error`. `notes` gets two entries per pitch, a pluck and a
// sine; `bass` and `sung` get one, so their index is the scale degree.
SoundKit makeSoundKit(QString& error) {
    SoundKit kit;
    const double scale[] = {261.63, 293.66, 329.63, 349.23, 392.0, 440.0, 493.88, 523.25, 587.33, 659.25};
    auto tone = [&](const char* shape, double seconds, double hz, double fadeOut, double volume) {
        return soxSynth({QStringLiteral("synth"), QString::number(seconds), QLatin1String(shape), QString::number(hz),
                         QStringLiteral("fade"), QStringLiteral("0.01"), QString::number(seconds), QString::number(fadeOut),
                         QStringLiteral("vol"), QString::number(volume)},
                        error);
    };
    for (const double f : scale) {
        kit.notes.push_back(soxSynth({QStringLiteral("synth"), QStringLiteral("0.5"), QStringLiteral("pluck"), QString::number(f),
                                      QStringLiteral("vol"), QStringLiteral("0.6")},
                                     error));
        kit.notes.push_back(tone("sine", 0.5, f, 0.3, 0.4));
        kit.bass.push_back(soxSynth({QStringLiteral("synth"), QStringLiteral("0.45"), QStringLiteral("pluck"),
                                     QString::number(f / 4), QStringLiteral("lowpass"), QStringLiteral("400"),
                                     QStringLiteral("vol"), QStringLiteral("0.9")},
                                    error));
        // A sung "a": a sawtooth through three formant bands, with a slow tremolo.
        const Audio source = soxSynth({QStringLiteral("synth"), QStringLiteral("0.6"), QStringLiteral("sawtooth"),
                                       QString::number(f), QStringLiteral("tremolo"), QStringLiteral("5.5"),
                                       QStringLiteral("25"), QStringLiteral("fade"), QStringLiteral("0.05"),
                                       QStringLiteral("0.6"), QStringLiteral("0.15"), QStringLiteral("vol"), QStringLiteral("0.5")},
                                      error);
        Audio vowel(source.size(), 0);
        for (const auto& [hz, width, gain] : {std::tuple{750, 150, 1.0f}, std::tuple{1200, 180, 0.7f}, std::tuple{2600, 250, 0.4f}})
            mixInto(vowel, 0,
                    soxEffect(source, {QStringLiteral("bandpass"), QString::number(hz), QStringLiteral("%1h").arg(width)}, error),
                    2.5f * gain);
        kit.sung.push_back(std::move(vowel));
    }
    // Triads on the first six degrees, two seconds each.
    for (std::size_t degree = 0; degree + 4 < std::size(scale); ++degree) {
        Audio chord;
        // Steps 0, 2 and 4 are root, third and fifth. The scale has ten notes, so degree + 4 < 10
        // lets degree run from 0 to 5.
        for (const std::size_t step : {std::size_t(0), std::size_t(2), std::size_t(4)}) {
            const Audio note = tone("triangle", 2.0, scale[degree + step] / 2, 0.8, 0.25);
            if (chord.size() < note.size()) chord.resize(note.size(), 0);
            mixInto(chord, 0, note, 1.0f);
        }
        kit.chords.push_back(std::move(chord));
    }
    kit.kick = soxSynth({QStringLiteral("synth"), QStringLiteral("0.15"), QStringLiteral("sine"), QStringLiteral("90-40"),
                         QStringLiteral("fade"), QStringLiteral("0"), QStringLiteral("0.15"), QStringLiteral("0.12")},
                        error);
    kit.snare = soxSynth({QStringLiteral("synth"), QStringLiteral("0.12"), QStringLiteral("noise"), QStringLiteral("fade"),
                          QStringLiteral("0"), QStringLiteral("0.12"), QStringLiteral("0.1"), QStringLiteral("vol"),
                          QStringLiteral("0.5")},
                         error);
    kit.hat = soxSynth({QStringLiteral("synth"), QStringLiteral("0.04"), QStringLiteral("noise"), QStringLiteral("highpass"),
                        QStringLiteral("6000"), QStringLiteral("fade"), QStringLiteral("0"), QStringLiteral("0.04"),
                        QStringLiteral("0.03"), QStringLiteral("vol"), QStringLiteral("0.3")},
                       error);
    return kit;
}

// Moves through the piece in half beats: kick and snare on alternate beats, the hat on each half
// beat, a new chord every four beats. One seeded generator makes all choices, so adding or moving
// a random() call changes the music a seed gives. A kit without notes gives silence.
Audio lessonMusic(const SoundKit& kit, double seconds, std::uint32_t seed) {
    Audio out(std::size_t(seconds * kRate), 0);
    if (kit.notes.empty()) return out;
    std::uint32_t state = seed ? seed : 1;
    auto random = [&](std::uint32_t n) {
        // The low bits of such a generator repeat after few steps, so the lowest eight are
        // dropped.
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    };
    // The tempo is 90 to 149 beats a minute; at 120 a beat is 8000 samples and a half beat 4000.
    const double bpm = 90 + random(60);
    const std::size_t beat = std::size_t(60.0 / bpm * kRate);
    const std::size_t half = beat / 2;
    std::size_t note = random(std::uint32_t(kit.notes.size()));
    std::size_t root = 0;
    for (std::size_t at = 0, step = 0; at < out.size(); at += half, ++step) {
        if (step % 2 == 0) mixInto(out, at, (step / 2) % 2 ? kit.snare : kit.kick, 0.8f);
        mixInto(out, at, kit.hat, 0.6f);
        if (step % 8 == 0 && !kit.chords.empty()) {
            root = random(std::uint32_t(kit.chords.size()));
            mixInto(out, at, kit.chords[root], 0.6f);
        }
        // The bass plays the chord's root on one beat and the fifth, four degrees up, on the next.
        // The modulo keeps the index valid for a shorter list.
        if (step % 2 == 0 && !kit.bass.empty())
            mixInto(out, at, kit.bass[(root + (step % 4 == 2 ? 4 : 0)) % kit.bass.size()], 0.7f);
        if (random(4) != 0) {
            // Moves by -2 to 2 entries; as makeSoundKit() stores two sounds per pitch, that is at
            // most one scale step. The clamp holds the melody inside the list.
            note = std::size_t(std::clamp<long>(long(note) + long(random(5)) - 2, 0, long(kit.notes.size()) - 1));
            mixInto(out, at, kit.notes[note], 0.5f);
        }
        // The sung line moves over the chord's tones, a note on most beats.
        if (step % 2 == 0 && !kit.sung.empty() && random(5) != 0)
            mixInto(out, at, kit.sung[(root + 2 * random(3)) % kit.sung.size()], 0.8f);
    }
    return out;
}

// Layers a low rumble, a pink hiss and thumps. A zero seed becomes 1 for `state`, since xorshift
// would never leave zero.
Audio roomNoise(double seconds, std::uint32_t seed) {
    Audio out(std::size_t(seconds * kRate), 0);
    PinkNoise hiss(seed * 2654435761u + 1);
    std::uint32_t state = seed ? seed : 1;
    auto white = [&] {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return float(state) / 4294967296.0f * 2.0f - 1.0f;
    };
    float rumble = 0.0f;
    std::size_t nextStep = std::size_t(0.3 * kRate);
    for (std::size_t i = 0; i < out.size(); ++i) {
        rumble = 0.995f * rumble + 0.05f * white();
        float v = 2500.0f * rumble + 300.0f * hiss.next();
        // The thump is written ahead, up to 1600 samples, and rumble and hiss join it as the loop
        // gets there. The loop's last line must therefore add to out[i] and not replace it.
        if (i >= nextStep) {
            // A footstep or a knock: a short low thump.
            const std::size_t length = std::min<std::size_t>(out.size() - i, 1600);
            const float gain = 1500.0f + 2500.0f * (white() + 1.0f);
            for (std::size_t k = 0; k < length; ++k)
                out[i + k] = std::int16_t(std::clamp(
                    std::lround(out[i + k] + gain * std::exp(-float(k) / 300.0f) * std::sin(float(k) * 0.04f)), -32768L, 32767L));
            // white() + 1 lies between 0 and 2, so the next thump starts 0.4 to 2.8 s later, when
            // this one's 0.1 s is over.
            nextStep = i + std::size_t((0.4 + 1.2 * (white() + 1.0f)) * kRate);
        }
        out[i] = std::int16_t(std::clamp(std::lround(out[i] + v), -32768L, 32767L));
    }
    return out;
}

// The first - is standard input and the second standard output, each with its own format options.
// An effect may change the length, so the result need not be as long as `audio`.
Audio soxEffect(const Audio& audio, const QStringList& effects, QString& error) {
    return runSox(QStringList{QStringLiteral("-q")} + rawFormat() + QStringList{QStringLiteral("-")} + rawFormat() +
                      QStringList{QStringLiteral("-")} + effects,
                  &audio, effects, error);
}

// Scales the bed to the speech power divided by 10^(snrDb / 10): speech at 1000000, 10 dB and a
// bed at 1000 give a gain of sqrt(100) = 10. A short bed is repeated from its start. An empty or
// all-zero bed leaves the audio as it is, which also avoids a division by zero.
void mixBed(Audio& audio, const Audio& bed, double speechPower, double snrDb) {
    if (bed.empty()) return;
    double bedPower = 0;
    for (const std::int16_t s : bed)
        bedPower += double(s) * s;
    bedPower /= double(bed.size());
    if (!(bedPower > 0)) return;
    const double gain = std::sqrt(speechPower / std::pow(10.0, snrDb / 10.0) / bedPower);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = std::int16_t(std::clamp(std::lround(audio[i] + gain * bed[i % bed.size()]), -32768L, 32767L));
}

QStringList nearMissWords() {
    return {QStringLiteral("ダブル"),     QStringLiteral("タブレット"), QStringLiteral("タブー"),   QStringLiteral("テーブル"),
            QStringLiteral("タクロー"),   QStringLiteral("ドブロク"),   QStringLiteral("タブラ"),   QStringLiteral("かいしゃ"),
            QStringLiteral("ためて"),     QStringLiteral("おそい"),     QStringLiteral("クリーム"), QStringLiteral("さよう"),
            QStringLiteral("くりかえす"), QStringLiteral("カメラ"),     QStringLiteral("ろくおん"), QStringLiteral("つぎき"),
            QStringLiteral("もどって"),   QStringLiteral("はやくち")};
}

// Whole sentences in kana, with spaces between the phrases.
QStringList ordinarySentences() {
    return {QStringLiteral("きょうは あさから あめが ふっています"),   QStringLiteral("しゅくだいは もう おわったの"),
            QStringLiteral("あしを もっと たかく あげて みよう"),      QStringLiteral("おひるごはんは カレーライスに しましょう"),
            QStringLiteral("せんせいの うごきを よく みてね"),         QStringLiteral("このきょくは テンポが はやいですね"),
            QStringLiteral("みずを のんで すこし やすもう"),           QStringLiteral("うでを おおきく まわして ください"),
            QStringLiteral("あしたは はっぴょうかいの ひです"),        QStringLiteral("いっしょに れんしゅう すると たのしいね"),
            QStringLiteral("こんどの にちようびは こうえんに いこう"), QStringLiteral("おねえちゃんは ピアノを ならっています")};
}

} // namespace kws::training
