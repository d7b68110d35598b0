// kws_tool: makes the keyword engine's model and templates files and
// evaluates them.
//
//   kws_tool make-model OUT [--subtraction X]
//   kws_tool synth --phrases TABLE --voices training|heldout --out DIR
//   kws_tool make-templates --model MODEL --in DIR --out TEMPLATES [--variants N]
//   kws_tool eval --model MODEL --templates TEMPLATES --in DIR [--snr DB] [--chunk SAMPLES]
//   kws_tool beds --out DIR --seed FIRST --count N [--seconds S]
//
// synth speaks every reading of the table (and, for the held-out voices, the
// out-of-vocabulary words) and writes DIR/index.tsv with one WAV per line.

#include "kws_engine.h"
#include "kws_training.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include <chrono>
#include <cstdio>
#include <map>

using namespace kws::training;

namespace {

// One stdout stream shared by the commands. The messages end in Qt::endl, which flushes, so a
// progress line appears before the slow step that follows it.
QTextStream& out() {
    static QTextStream s(stdout);
    return s;
}

// Exit code 2 marks a malformed command line, against 1 from failWith for a run that failed. Both
// write to stderr and leave stdout to the results.
int usage() {
    std::fputs("usage: kws_tool make-model OUT [--subtraction X]\n"
               "       kws_tool synth --phrases TABLE --voices training|heldout --out DIR\n"
               "       kws_tool make-templates --model MODEL --in DIR --out TEMPLATES [--variants N]\n"
               "       kws_tool eval --model MODEL --templates TEMPLATES --in DIR [--snr DB] [--chunk SAMPLES]\n"
               "       kws_tool beds --out DIR --seed FIRST --count N [--seconds S]\n",
               stderr);
    return 2;
}

int failWith(const QString& text) {
    std::fprintf(stderr, "kws_tool: %s\n", qPrintable(text));
    return 1;
}

// Takes the argument after the first occurrence of `name`, whatever it looks like. An absent name,
// or one that ends the command line, gives `fallback`; for required options that is an empty
// string, which the callers test for.
QString option(const QStringList& args, const QString& name, const QString& fallback = {}) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args[i + 1] : fallback;
}

// One line of index.tsv, in the column order that synth writes: file, id or "none", reading,
// voice.
struct IndexEntry {
    QString file;
    int id = 0;
    // Kept apart from the id because fillers from the phrase table have negative ids too, so `id <
    // 0` alone does not identify these words.
    bool outOfVocabulary = false;
    QString reading;
    // Position in the voice list synth used, counted from 0 in both the training and the held-out
    // list.
    int voice = 0;
};

// Appends to `entries` and makes the file names relative to `dir`, so a clip directory can be
// moved as a whole. An index without a usable line counts as failure.
bool readIndex(const QString& dir, std::vector<IndexEntry>& entries, QString& error) {
    QFile file(QDir(dir).filePath(QStringLiteral("index.tsv")));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        error = QStringLiteral("cannot read %1").arg(file.fileName());
        return false;
    }
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QStringList cells = in.readLine().split(QLatin1Char('\t'));
        // A line without exactly four cells is skipped; an empty line, for instance, splits into
        // one cell.
        if (cells.size() != 4) continue;
        IndexEntry e;
        e.file = QDir(dir).filePath(cells[0]);
        e.outOfVocabulary = cells[1] == QLatin1String("none");
        e.id = e.outOfVocabulary ? -1 : cells[1].toInt();
        e.reading = cells[2];
        e.voice = cells[3].toInt();
        entries.push_back(e);
    }
    return !entries.empty();
}

// Loads the model first, then the templates, then sets the threshold. make-templates passes no
// templates, since it needs the engine just to embed its examples. Callers report a failure
// through kws_last_error.
bool initEngine(const QString& model, const QString& templates) {
    if (kws_init(model.toUtf8().constData()) != 0) return false;
    if (!templates.isEmpty() && kws_load_templates(templates.toUtf8().constData()) != 0) return false;
    // A fixed threshold, so that eval results for different template files can be compared.
    return kws_set_threshold(0.75f) == 0;
}

// The model file is built from settings alone: the defaults of ModelSettings, with the subtraction
// replaced when the option is given. No audio is involved.
int makeModel(const QString& path, const QStringList& args) {
    kws::ModelSettings settings;
    // --subtraction X: how much of the background floor is taken from every band (0: none).
    const QString subtraction = option(args, QStringLiteral("--subtraction"));
    if (!subtraction.isEmpty()) settings.features.subtraction = subtraction.toFloat();
    const char* why = nullptr;
    // Checked before writeFile, so a rejected value leaves an existing model file as it was.
    if (!kws::validSettings(settings, &why)) return failWith(QString::fromUtf8(why));
    std::string error;
    if (!kws::writeFile(path.toStdString(), kws::writeModel(settings), error))
        return failWith(QString::fromStdString(error));
    out() << "wrote " << path << Qt::endl;
    return 0;
}

int synth(const QStringList& args) {
    const QString tablePath = option(args, QStringLiteral("--phrases"));
    const QString which = option(args, QStringLiteral("--voices"));
    const QString dir = option(args, QStringLiteral("--out"));
    if (tablePath.isEmpty() || dir.isEmpty() || (which != QLatin1String("training") && which != QLatin1String("heldout")))
        return usage();
    QString error;
    // A reading that occurs at several places in the table is spoken once per voice and id. The
    // error is looked at after both calls, as a malformed table yields an empty list.
    const std::vector<PhraseRow> rows = distinctReadings(readPhraseTable(tablePath, error));
    if (!error.isEmpty()) return failWith(error);
    const bool heldOut = which == QLatin1String("heldout");
    const std::vector<Voice> voices = heldOut ? heldOutVoices() : trainingVoices();
    struct Item {
        QString id;
        QString reading;
        int voice;
    };
    // Filled in step with `jobs`: items[i] describes jobs[i] and later audio[i]. A push to one
    // without the other would label the clips wrongly from there on. The id is text because it may
    // be "none".
    std::vector<Item> items;
    std::vector<SynthJob> jobs;
    for (std::size_t v = 0; v < voices.size(); ++v) {
        for (const PhraseRow& row : rows) {
            if (heldOut && row.id < 0) continue; // fillers are taught, not tested
            // Fillers need fewer voices than keywords.
            if (!heldOut && row.id < 0 && v % 2 != 0) continue;
            // In the training set keywords get every voice, while fillers get voices 0, 2, 4 and
            // so on. `v` is stored as the voice number and later selects the noise level in
            // makeTemplates.
            items.push_back({QString::number(row.id), row.reading, int(v)});
            jobs.push_back({row.reading, voices[v]});
        }
        // These words join the held-out set alone, because a clip in the training set would be
        // made into a template.
        if (heldOut)
            for (const QString& word : outOfVocabularyWords()) {
                items.push_back({QStringLiteral("none"), word, int(v)});
                jobs.push_back({word, voices[v]});
            }
    }
    out() << "speaking " << jobs.size() << " clips" << Qt::endl;
    QStringList errors;
    const std::vector<Audio> audio = synthesize(jobs, errors, 3);
    // One failed clip stops the command before the directory or the index is touched, so no empty
    // recording gets into the set.
    if (!errors.isEmpty()) return failWith(errors.join(QLatin1Char('\n')));
    QDir().mkpath(dir);
    QFile index(QDir(dir).filePath(QStringLiteral("index.tsv")));
    if (!index.open(QIODevice::WriteOnly | QIODevice::Text)) return failWith(QStringLiteral("cannot write index"));
    QTextStream indexOut(&index);
    for (std::size_t i = 0; i < items.size(); ++i) {
        // Pads the number to four digits, so item 7 becomes 0007.wav; from 10000 on the name
        // simply grows longer.
        const QString name = QStringLiteral("%1.wav").arg(i, 4, 10, QLatin1Char('0'));
        if (!writeWav(QDir(dir).filePath(name), audio[i], error)) return failWith(error);
        // readIndex splits on these tabs and drops lines that do not have four cells, so a change
        // of columns must be made in both places.
        indexOut << name << '\t' << items[i].id << '\t' << items[i].reading << '\t' << items[i].voice << '\n';
    }
    out() << "wrote " << items.size() << " clips to " << dir << Qt::endl;
    return 0;
}

// Shares its name with the library's makeTemplates; the argument types decide which is called.
// This one prepares the examples from a clip directory, the other turns them into calibrated
// templates.
int makeTemplates(const QStringList& args) {
    const QString model = option(args, QStringLiteral("--model"));
    const QString dir = option(args, QStringLiteral("--in"));
    const QString target = option(args, QStringLiteral("--out"));
    if (model.isEmpty() || dir.isEmpty() || target.isEmpty()) return usage();
    // Must come before the library's makeTemplates, which embeds through the initialised engine.
    // Doing it first also reports a bad model before the audio work starts.
    if (!initEngine(model, {})) return failWith(QString::fromUtf8(kws_last_error()));
    std::vector<IndexEntry> entries;
    QString error;
    if (!readIndex(dir, entries, error)) return failWith(error);
    // Some examples carry noise, so that templates also stand for noisy rooms.
    const std::optional<double> snrByVoice[] = {std::nullopt, 20.0, 14.0, std::nullopt, 11.0, 24.0, std::nullopt, 17.0};
    // Every example is also taught in two of these conditions, in turn: a
    // child's range (the voice and its formants shifted up), a telephone-band
    // or reverberant microphone, and lesson music or room noise under it.
    // The music and the noise are made from seeds of their own, apart from
    // the evaluation's.
    struct Variant {
        // Empty means the padded clip is used unchanged, without a call to sox.
        QStringList effects;
        int bed; // 0 none, 1 music, 2 room noise
        // Read just where `bed` is not 0; the zeros in the other rows have no effect.
        double snrDb;
    };
    // The order matters, as `turn` walks this list cyclically. At two per example, four keyword
    // examples use up the eight rows. At least one row must keep bed 0, or the search for a
    // filler's variant below would not end.
    const std::vector<Variant> variants = {
        {{QStringLiteral("pitch"), QStringLiteral("300")}, 0, 0},
        {{QStringLiteral("sinc"), QStringLiteral("300-3400"), QStringLiteral("rate"), QStringLiteral("8000")}, 0, 0},
        {{}, 1, 12},
        {{QStringLiteral("pitch"), QStringLiteral("500")}, 0, 0},
        {{QStringLiteral("reverb"), QStringLiteral("40"), QStringLiteral("50"), QStringLiteral("60")}, 0, 0},
        {{QStringLiteral("pitch"), QStringLiteral("400")}, 1, 15},
        {{}, 2, 12},
        {{QStringLiteral("pitch"), QStringLiteral("200")}, 0, 0},
    };
    // 0 keeps just the plain examples and skips making the sound kit and the beds.
    const int perExample = option(args, QStringLiteral("--variants"), QStringLiteral("2")).toInt();
    SoundKit kit;
    Audio music, room;
    if (perExample > 0) {
        kit = makeSoundKit(error);
        if (!error.isEmpty()) return failWith(error);
        // Made once and shared by the examples; each mix starts at a different place in it.
        music = lessonMusic(kit, 60.0, 3u);
        room = roomNoise(30.0, 9u);
    }
    std::vector<Example> examples;
    // Runs on across examples instead of restarting, so the conditions spread over the readings
    // and voices.
    std::size_t turn = 0;
    for (const IndexEntry& e : entries) {
        Example x;
        x.id = e.id;
        x.phrase = e.reading;
        Audio clip;
        if (!readWav(e.file, clip, error)) return failWith(error);
        // Cuts the quiet that the synthesiser left, so that the 0.4 s (6400 samples) added on each
        // side is nearly the whole margin, alike for each clip.
        const Audio spoken = trimmed(clip);
        x.audio = silence(0.4);
        append(x.audio, spoken);
        append(x.audio, silence(0.4));
        // The voice number picks the level: voice 1 gets 20 dB, voice 4 gets 11 dB, voice 0 none,
        // and voice 8 wraps round to none. The seed grows with the example count, so the noise
        // differs from example to example.
        const std::optional<double> snr = snrByVoice[std::size_t(e.voice) % std::size(snrByVoice)];
        if (snr) addNoise(x.audio, activePower(spoken), *snr, 1000u + std::uint32_t(examples.size()));
        examples.push_back(std::move(x));
        for (int k = 0; k < perExample; ++k) {
            // Fillers are not taught over music or noise: a filler made of
            // music would outscore every keyword said over music.
            const Variant* pick = &variants[turn++ % variants.size()];
            // Skipping moves the shared turn on. A filler that starts at turn 2 passes over row 2
            // (music), takes row 3 and then row 4; the next keyword continues with row 5.
            while (e.id < 0 && pick->bed != 0)
                pick = &variants[turn++ % variants.size()];
            const Variant& v = *pick;
            Example y;
            y.id = e.id;
            y.phrase = e.reading;
            Audio padded = silence(0.4);
            append(padded, spoken);
            append(padded, silence(0.4));
            // The effects run on the padded clip, so a reverb tail can ring out into the closing
            // silence.
            y.audio = v.effects.isEmpty() ? padded : soxEffect(padded, v.effects, error);
            if (!error.isEmpty()) return failWith(error);
            // Measured again after the effects, which may change the level; the bed and noise
            // ratios below refer to this processed speech.
            const double power = activePower(trimmed(y.audio));
            if (v.bed != 0) {
                // The bed lies under the speech only, so that the example's
                // utterance begins and ends with the words.
                const Audio& bed = v.bed == 1 ? music : room;
                // `from` skips the leading 6400 samples of silence. For 1 s of speech the padded
                // clip has 28800 samples, 22400 remain after `from`, and `length` is 16000. The
                // minimum guards against an effect that shortened the clip.
                const std::size_t from = std::size_t(0.4 * kRate), length = std::min(spoken.size(), y.audio.size() - from);
                Audio under(y.audio.begin() + std::ptrdiff_t(from), y.audio.begin() + std::ptrdiff_t(from + length));
                // The modulus leaves more than `length` samples after the starting point, so the
                // bed need not repeat. With turn at 3 and 16000 samples of speech, the 60 s of
                // music start 23757 samples in, about 1.5 s.
                mixBed(under, Audio(bed.begin() + std::ptrdiff_t((turn * 7919) % (bed.size() - length)), bed.end()), power,
                       v.snrDb);
                std::copy(under.begin(), under.end(), y.audio.begin() + std::ptrdiff_t(from));
            }
            // Added last and over the padding as well, so the quiet ends hold faint noise instead
            // of exact zeros.
            addNoise(y.audio, power, 30.0, 5000u + std::uint32_t(examples.size()));
            examples.push_back(std::move(y));
        }
    }
    // Read from the same file the engine was initialised with, so the settings handed on match the
    // embeddings.
    kws::ModelSettings settings;
    std::vector<std::uint8_t> bytes;
    std::string readError;
    if (!kws::readFile(model.toUtf8().constData(), bytes, readError) || !kws::readModel(bytes, settings, readError))
        return failWith(QString::fromStdString(readError));
    const kws::TemplateSet set = makeTemplates(settings, examples, error);
    if (!error.isEmpty()) return failWith(error);
    if (!kws::writeFile(target.toStdString(), kws::writeTemplates(set), readError))
        return failWith(QString::fromStdString(readError));
    out() << "wrote " << set.templates.size() << " templates to " << target << Qt::endl;
    return 0;
}

/// Lesson music and room noise from seeds of the caller's choice, as WAV
/// files DIR/music_SEED.wav and DIR/room_SEED.wav, for training over them
/// (the evaluation's seeds are its own).
int beds(const QStringList& args) {
    const QString dir = option(args, QStringLiteral("--out"));
    bool seedOk = false, countOk = false;
    const int first = option(args, QStringLiteral("--seed")).toInt(&seedOk);
    const int count = option(args, QStringLiteral("--count")).toInt(&countOk);
    const double seconds = option(args, QStringLiteral("--seconds"), QStringLiteral("12")).toDouble();
    if (dir.isEmpty() || !seedOk || !countOk || count < 1 || first < 0 || !(seconds > 0 && seconds <= 600)) return usage();
    QString error;
    const SoundKit kit = makeSoundKit(error);
    if (!error.isEmpty()) return failWith(error);
    QDir().mkpath(dir);
    // Music and noise of a pair share their seed: --seed 40 --count 3 gives music_40 and room_40
    // up to music_42 and room_42. The sound kit is made once for the lot.
    for (int seed = first; seed < first + count; ++seed) {
        if (!writeWav(QDir(dir).filePath(QStringLiteral("music_%1.wav").arg(seed)), lessonMusic(kit, seconds, std::uint32_t(seed)),
                      error) ||
            !writeWav(QDir(dir).filePath(QStringLiteral("room_%1.wav").arg(seed)), roomNoise(seconds, std::uint32_t(seed)), error))
            return failWith(error);
    }
    out() << "wrote " << count << " pieces of music and room noise to " << dir << Qt::endl;
    return 0;
}

// True when one group holds both ids, in either order. 0 and 10 match, as do 0 and 21, but 10 and
// 21 do not: sharing 0 does not join their groups. Equal ids also match, so the caller rules them
// out first.
bool nestedPair(int a, int b) {
    static const std::vector<std::vector<int>> groups = {{0, 10}, {17, 18, 19}, {13, 14, 15}, {0, 21}};
    for (const auto& g : groups)
        if (std::find(g.begin(), g.end(), a) != g.end() && std::find(g.begin(), g.end(), b) != g.end()) return true;
    return false;
}

int evalCommand(const QStringList& args) {
    const QString model = option(args, QStringLiteral("--model"));
    const QString templates = option(args, QStringLiteral("--templates"));
    const QString dir = option(args, QStringLiteral("--in"));
    const double snr = option(args, QStringLiteral("--snr"), QStringLiteral("10")).toDouble();
    const int chunk = option(args, QStringLiteral("--chunk"), QStringLiteral("160")).toInt();
    if (model.isEmpty() || templates.isEmpty() || dir.isEmpty() || chunk < 1) return usage();
    if (!initEngine(model, templates)) return failWith(QString::fromUtf8(kws_last_error()));
    std::vector<IndexEntry> entries;
    QString error;
    if (!readIndex(dir, entries, error)) return failWith(error);
    std::map<int, Audio> wakeByVoice;
    std::vector<std::pair<IndexEntry, Audio>> clips;
    // -1 keeps all voices; a number from 0 up limits the evaluation to that voice's clips.
    const int onlyVoice = option(args, QStringLiteral("--voice"), QStringLiteral("-1")).toInt();
    for (const IndexEntry& e : entries) {
        if (onlyVoice >= 0 && e.voice != onlyVoice) continue;
        Audio a;
        if (!readWav(e.file, a, error)) return failWith(error);
        // Copied before the clip is moved into `clips` on the next line. The map is complete
        // before any stream is built, so the wake word may stand anywhere in the index; with
        // several for one voice the last is kept.
        if (e.id == kws::kWakeId) wakeByVoice[e.voice] = a;
        clips.emplace_back(e, std::move(a));
    }
    // Three separate streams, so that each kind of utterance gets its own tally.
    StreamBuilder singles, combos, outside;
    int comboCount = 0;
    for (const auto& [e, a] : clips) {
        const QString label = QStringLiteral("%1 (voice %2)").arg(e.reading).arg(e.voice);
        if (e.outOfVocabulary) {
            // With no ids expected, a fire here counts against the engine.
            outside.add(a, {}, label);
            continue;
        }
        singles.add(a, {e.id}, label);
        // A command is paired with the wake word in the same voice. Testing with count first keeps
        // operator[] from inserting an empty clip for a voice that has none.
        if (e.id != kws::kWakeId && wakeByVoice.count(e.voice)) {
            // Alternates between one breath (0.0, the first pair) and a 0.6 s pause (the second).
            // The label shows a paused pair by a comma after the wake word.
            const double pause = (comboCount++ % 2) ? 0.6 : 0.0;
            combos.addWakeCommand(wakeByVoice[e.voice], a, e.id, pause,
                                  QStringLiteral("タブロ%1%2").arg(pause > 0 ? QStringLiteral("、") : QString(), label));
        }
    }
    struct Run {
        const char* name;
        StreamBuilder* builder;
    };
    double pushSeconds = 0, audioSeconds = 0;
    std::vector<double> wake, command;
    int nested = 0;
    for (const Run& run :
         {Run{"single phrases", &singles}, Run{"wake word + command", &combos}, Run{"out of vocabulary", &outside}}) {
        // A fixed noise seed, so repeated runs on the same clips hear the same noise.
        const Audio stream = run.builder->finish(snr, 7u);
        double spent = 0;
        const std::vector<Fire> fires = runStream(stream, std::size_t(chunk), &spent);
        pushSeconds += spent;
        audioSeconds += double(stream.size()) / kRate;
        const Evaluation ev = evaluate(run.builder->expected(), fires);
        wake.insert(wake.end(), ev.wakeLatencyMs.begin(), ev.wakeLatencyMs.end());
        command.insert(command.end(), ev.commandLatencyMs.begin(), ev.commandLatencyMs.end());
        out() << run.name << ": " << ev.correct << "/" << ev.utterances << " right (missed " << ev.missed << ", wrong "
              << ev.wrong << ", spurious " << ev.spurious << ")" << Qt::endl;
        for (const QString& f : ev.failures)
            out() << "  " << f << Qt::endl;
        // Counts fires of a sibling id in place of the expected one, such as 0 where 10 was due,
        // up to one second (kRate samples) after the utterance. Utterances expecting several ids
        // or none are passed over.
        for (const Fire& f : fires)
            for (const Expectation& x : run.builder->expected())
                if (x.begin <= f.at && f.at <= x.end + kRate && x.ids.size() == 1 && x.ids[0] != f.id &&
                    nestedPair(x.ids[0], f.id))
                    ++nested;
    }
    out() << "nested-group confusions: " << nested << Qt::endl;
    // CPU seconds per second of audio over the three streams: 0.5 s spent on 10 s of audio gives
    // 0.05.
    out() << "real-time factor of kws_push: " << pushSeconds / audioSeconds << " (" << audioSeconds << " s of audio)" << Qt::endl;
    out() << "wake latency ms: p50 " << percentile(wake, 50) << ", p95 " << percentile(wake, 95) << Qt::endl;
    out() << "command latency ms: p50 " << percentile(command, 50) << ", p95 " << percentile(command, 95) << Qt::endl;
    // Returned however many utterances were missed; a script that judges quality has to read the
    // printed counts.
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Drops the program name, so args[0] is the command and args[1] the output path of make-model.
    const QStringList args = app.arguments().mid(1);
    if (args.isEmpty()) return usage();
    const QString command = args.first();
    // The output path is positional here; without it the command falls through to usage at the
    // end.
    if (command == QLatin1String("make-model") && args.size() >= 2) return makeModel(args[1], args);
    if (command == QLatin1String("synth")) return synth(args);
    if (command == QLatin1String("make-templates")) return makeTemplates(args);
    if (command == QLatin1String("eval")) return evalCommand(args);
    if (command == QLatin1String("beds")) return beds(args);
    return usage();
}
