// Recognition with the committed model and templates: held-out synthetic
// speech (a voice, speed and pitch that no template was made from) mixed
// with pink noise at 10 dB SNR, the wake word followed by a command with and
// without a pause, words outside the vocabulary, and long stretches of music,
// talk, metronome clicks and noise in which nothing may fire; the wake word
// and commands over lesson music and in a voice shifted up towards a
// child's. The full held-out set and an hour of background are the
// benchmark's.

#include "files.h"
#include "kws_engine.h"
#include "kws_training.h"
#include "sounds.h"

#include <QTest>

#include <algorithm>
#include <cmath>
#include <map>

using namespace kws::training;

namespace {

constexpr int kWake = 23;
// Nested phrases: the shorter one sits inside the longer.
const std::vector<std::vector<int>> nestedGroups = {{0, 10}, {17, 18, 19}, {13, 14, 15}, {0, 21}};

QString describe(const Evaluation& ev) {
    return QStringLiteral("%1/%2 right, missed %3, wrong %4, spurious %5\n%6")
        .arg(ev.correct)
        .arg(ev.utterances)
        .arg(ev.missed)
        .arg(ev.wrong)
        .arg(ev.spurious)
        .arg(ev.failures.join(QLatin1Char('\n')));
}

} // namespace

class TestKwsRecognition : public QObject {
    Q_OBJECT

    std::vector<PhraseRow> readings; // keywords and the wake word, one per id and reading
    std::vector<Audio> spoken;       // readings[i] in the held-out voice
    std::vector<Audio> outside;      // out-of-vocabulary words
    std::vector<Audio> sentences;    // ordinary talk
    Audio wake;

private slots:
    void initTestCase() {
        QCOMPARE(kws_init(KWS_ASSETS_DIR "/kws_ja.onnx"), 0);
        QCOMPARE(kws_load_templates(KWS_ASSETS_DIR "/templates_ja.bin"), 0);
        QCOMPARE(kws_set_threshold(0.75f), 0);

        QString error;
        for (const PhraseRow& row : distinctReadings(readPhraseTable(QStringLiteral(KWS_ASSETS_DIR "/phrases_ja.tsv"), error)))
            if (row.id >= 0) readings.push_back(row);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const Voice voice = heldOutVoices()[1];
        const Voice other = heldOutVoices()[3];
        std::vector<SynthJob> jobs;
        for (const PhraseRow& row : readings)
            jobs.push_back({row.reading, voice});
        const QStringList words = outOfVocabularyWords();
        for (const QString& w : words)
            jobs.push_back({w, voice});
        for (const QString& w : words)
            jobs.push_back({w, other});
        const QStringList talk = ordinarySentences().mid(0, 4);
        for (const QString& s : talk)
            jobs.push_back({s, other});
        QStringList errors;
        std::vector<Audio> audio = synthesize(jobs, errors);
        QVERIFY2(errors.isEmpty(), qPrintable(errors.join(QLatin1Char('\n'))));
        auto it = audio.begin();
        spoken.assign(it, it + std::ptrdiff_t(readings.size()));
        it += std::ptrdiff_t(readings.size());
        outside.assign(it, it + 2 * words.size());
        it += 2 * words.size();
        sentences.assign(it, audio.end());
        for (std::size_t i = 0; i < readings.size(); ++i)
            if (readings[i].id == kWake) wake = spoken[i];
        QVERIFY(!wake.empty());
    }

    void heldOutSpeechInPinkNoise() {
        StreamBuilder b;
        for (std::size_t i = 0; i < readings.size(); ++i)
            b.add(spoken[i], {readings[i].id}, readings[i].reading);
        const std::vector<Fire> fires = runStream(b.finish(10.0, 11u), 160);
        const Evaluation ev = evaluate(b.expected(), fires);
        // No phrase fires another id: nested phrases included.
        QVERIFY2(ev.wrong == 0 && ev.spurious == 0, qPrintable(describe(ev)));
        QVERIFY2(ev.correct >= int(0.9 * ev.utterances), qPrintable(describe(ev)));
        // Every id is recognised from at least one of its phrases.
        std::map<int, int> recognised;
        for (std::size_t k = 0; k < b.expected().size(); ++k) {
            const Expectation& e = b.expected()[k];
            for (const Fire& f : fires)
                if (f.at > e.begin && f.at <= e.end + 16000 && f.id == e.ids[0]) ++recognised[f.id];
        }
        for (int id = 0; id <= kWake; ++id)
            QVERIFY2(recognised[id] > 0, qPrintable(QStringLiteral("id %1 never recognised\n%2").arg(id).arg(describe(ev))));
    }

    void nestedPhrasesNeverFireTheShorterCommand() {
        // Each longer phrase of a group, said alone and in noise: only its own id fires.
        StreamBuilder b;
        int count = 0;
        for (std::size_t i = 0; i < readings.size(); ++i)
            for (const auto& group : nestedGroups)
                if (std::find(group.begin(), group.end(), readings[i].id) != group.end()) {
                    b.add(spoken[i], {readings[i].id}, readings[i].reading);
                    ++count;
                    break;
                }
        QVERIFY(count >= 10);
        const std::vector<Fire> fires = runStream(b.finish(10.0, 12u), 160);
        for (std::size_t k = 0; k < b.expected().size(); ++k) {
            const Expectation& e = b.expected()[k];
            const std::size_t until = k + 1 < b.expected().size() ? b.expected()[k + 1].begin : SIZE_MAX;
            for (const Fire& f : fires)
                if (f.at > e.begin && f.at <= until)
                    QVERIFY2(f.id == e.ids[0], qPrintable(QStringLiteral("%1 fired %2").arg(e.label).arg(f.id)));
        }
    }

    void wakeWordThenCommand_data() {
        QTest::addColumn<double>("pause");
        QTest::newRow("in one breath") << 0.0;
        QTest::newRow("after a pause") << 0.6;
    }

    void wakeWordThenCommand() {
        QFETCH(double, pause);
        StreamBuilder b;
        for (std::size_t i = 0; i < readings.size(); ++i)
            if (readings[i].id != kWake) b.addWakeCommand(wake, spoken[i], readings[i].id, pause, readings[i].reading);
        const std::vector<Fire> fires = runStream(b.finish(10.0, 13u), 160);
        const Evaluation ev = evaluate(b.expected(), fires);
        QVERIFY2(ev.wrong == 0 && ev.spurious == 0, qPrintable(describe(ev)));
        QVERIFY2(ev.correct >= int(0.9 * ev.utterances), qPrintable(describe(ev)));
        // The wake word fires when it ends, before the command is even said.
        for (const Expectation& e : b.expected())
            for (const Fire& f : fires)
                if (f.id == kWake && f.at > e.begin && f.at <= e.end) QVERIFY2(f.at < e.speechEnd, qPrintable(e.label));
        QVERIFY(!ev.wakeLatencyMs.empty());
        QVERIFY2(percentile(ev.wakeLatencyMs, 95) <= 300, qPrintable(QString::number(percentile(ev.wakeLatencyMs, 95))));
        QVERIFY2(percentile(ev.commandLatencyMs, 95) <= 400, qPrintable(QString::number(percentile(ev.commandLatencyMs, 95))));
    }

    void wakeWordThenCommandInConditions_data() {
        QTest::addColumn<QStringList>("effects"); // sox effects on the voice
        QTest::addColumn<bool>("overMusic");      // lesson music under it, else pink noise
        QTest::addColumn<double>("snrDb");
        QTest::addColumn<double>("share");      // of the tries that must give exactly the wake word and the command
        QTest::addColumn<double>("wrongShare"); // of the tries that may fire another command
        QTest::newRow("over lesson music at 10 dB") << QStringList{} << true << 10.0 << 0.6 << 0.0;
        QTest::newRow("voice 3 semitones up") << QStringList{QStringLiteral("pitch"), QStringLiteral("300")} << false << 20.0
                                              << 0.75 << 0.0;
        // Five semitones up lies beyond the range the templates were made
        // for; a command may be taken for a neighbour now and then.
        QTest::newRow("voice 5 semitones up") << QStringList{QStringLiteral("pitch"), QStringLiteral("500")} << false << 20.0
                                              << 0.6 << 0.25;
    }

    void wakeWordThenCommandInConditions() {
        // The wake word and every third command, said as a user would over
        // the lesson or in a child's range, through the engine as it runs.
        QFETCH(QStringList, effects);
        QFETCH(bool, overMusic);
        QFETCH(double, snrDb);
        QFETCH(double, share);
        QFETCH(double, wrongShare);
        QString error;
        auto voiced = [&](const Audio& clip) {
            if (effects.isEmpty()) return clip;
            Audio padded = silence(0.1);
            append(padded, clip);
            append(padded, silence(0.4));
            return soxEffect(padded, effects, error);
        };
        const Audio shiftedWake = voiced(wake);
        StreamBuilder b;
        for (std::size_t i = 0; i < readings.size(); i += 3)
            if (readings[i].id != kWake)
                b.addWakeCommand(shiftedWake, voiced(spoken[i]), readings[i].id, (i / 3) % 2 ? 0.6 : 0.0, readings[i].reading);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        Audio stream;
        if (overMusic) {
            const SoundKit kit = makeSoundKit(error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            stream = b.finishOver(lessonMusic(kit, 30.0, 31u), snrDb);
        } else {
            stream = b.finish(snrDb, 15u);
        }
        const Evaluation ev = evaluate(b.expected(), runStream(stream, 160));
        // A command heard as another one is worse than one not heard.
        QVERIFY2(ev.wrong <= int(wrongShare * ev.utterances) && ev.spurious == 0, qPrintable(describe(ev)));
        QVERIFY2(ev.correct >= int(std::ceil(share * ev.utterances)), qPrintable(describe(ev)));
    }

    void wakeWordFiresBeforeTheQuietAfterItEnds() {
        // A microphone that hears nothing but the word: the wake word fires
        // once its end has settled, well before the quiet after it would
        // close the utterance.
        std::vector<std::uint8_t> bytes;
        std::string error;
        kws::ModelSettings model;
        QVERIFY(kws::readFile(KWS_ASSETS_DIR "/kws_ja.onnx", bytes, error) && kws::readModel(bytes, model, error));
        Audio stream = silence(0.6);
        const std::size_t spokenFrom = stream.size();
        append(stream, trimmed(wake));
        const std::size_t end = spokenFrom + speechEnd(trimmed(wake));
        append(stream, silence(1.0));
        const std::vector<Fire> fires = runStream(stream, 160);
        QCOMPARE(fires.size(), std::size_t(1));
        QCOMPARE(fires[0].id, kWake);
        const std::size_t closesAt = end + std::size_t(model.segmenter.endFrames * model.features.frameShift);
        QVERIFY2(fires[0].at > end && fires[0].at < closesAt,
                 qPrintable(QStringLiteral("fired %1 ms after the speech ended; the quiet closes it after %2 ms")
                                .arg((double(fires[0].at) - double(end)) / 16.0)
                                .arg((double(closesAt) - double(end)) / 16.0)));
    }

    void nothingFiresOutsideTheVocabulary() {
        QString error;
        const SoundKit kit = makeSoundKit(error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const audio_engine::SoundBank clicks(16000);
        StreamBuilder b;
        for (std::size_t i = 0; i < outside.size(); ++i)
            b.add(outside[i], {}, QStringLiteral("word %1").arg(i));
        for (const Audio& s : sentences)
            b.add(s, {}, QStringLiteral("sentence"));
        b.addBackground(lessonMusic(kit, 40.0, 5u), QStringLiteral("music"));
        // Clicks at 120 beats a minute, every sound of the metronome in turn.
        Audio metronome(std::size_t(16000 * 20), 0);
        for (std::size_t at = 0, beat = 0; at < metronome.size(); at += 8000, ++beat) {
            const auto sound = clicks.sound(std::uint8_t(beat / 8 % audio_engine::kSoundCount));
            for (std::size_t i = 0; i < sound.size() && at + i < metronome.size(); ++i)
                metronome[at + i] = std::int16_t(sound[i] * 20000);
        }
        b.addBackground(metronome, QStringLiteral("metronome"));
        b.addBackground(Audio(16000 * 20, 0), QStringLiteral("noise alone"));
        const Evaluation ev = evaluate(b.expected(), runStream(b.finish(10.0, 14u), 160));
        QVERIFY2(ev.spurious == 0, qPrintable(describe(ev)));
    }

    void resetForgetsAHalfHeardPhrase() {
        std::size_t i = 0;
        while (readings[i].reading != QStringLiteral("ここから"))
            ++i;
        const Audio phrase = trimmed(spoken[i]);
        Audio lead = silence(0.6);
        append(lead, phrase); // the phrase is heard but its utterance has not ended
        const Audio after = silence(1.0);
        auto fired = [&](bool reset) {
            kws_reset();
            std::vector<int> ids;
            for (std::size_t at = 0; at < lead.size(); at += 160)
                if (int id = kws_push(lead.data() + at, std::int32_t(std::min<std::size_t>(160, lead.size() - at))); id >= 0)
                    ids.push_back(id);
            if (reset) kws_reset();
            for (std::size_t at = 0; at < after.size(); at += 160)
                if (int id = kws_push(after.data() + at, 160); id >= 0) ids.push_back(id);
            return ids;
        };
        QCOMPARE(fired(false), std::vector<int>{5});
        QCOMPARE(fired(true), std::vector<int>{});
    }

    void cleanupTestCase() { kws_shutdown(); }
};

QTEST_GUILESS_MAIN(TestKwsRecognition)
#include "tst_kws_recognition.moc"
