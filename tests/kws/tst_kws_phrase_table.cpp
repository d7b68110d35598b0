// Every phrase the program teaches (the recogniser's phrase table, the
// command tips, the help dialog's labels and aliases, the wake word) has a
// reading in the phrase table and templates in the committed templates file,
// under the right keyword id.

#include "files.h"
#include "kws_training.h"

#include "features/voice/tips/voice_tip_phrases.h"
#include "features/voice/voice_locale_config.h"

#include <QTest>

using namespace tavlo::voice;
using kws::training::PhraseRow;

namespace {

// One phrase under one keyword id. The same phrase can come from several places, and each copy
// stays a separate entry, checked and reported on its own.
struct Taught {
    int id;
    QString phrase;
    // Goes only into the failure message and plays no part in the lookup.
    QString where;
};

/// The help dialog's cards: each command's label and aliases.
std::vector<Taught> helpDialogPhrases() {
    // The ids are plain numbers that must match both the command values and the ids of the phrase
    // table. The lookup compares id and phrase together, so a phrase listed here under a wrong id
    // is reported as having no reading.
    const std::vector<std::pair<int, QStringList>> cards = {
        {0, {"かいし", "スタート", "さいせい", "はじめ", "再生"}},
        {1, {"とめて", "ストップ", "ていし", "やめて", "停止"}},
        {2, {"もういちど", "もう一度"}},
        {10, {"さいしょから", "はじめから"}},
        {8, {"つぎ"}},
        {9, {"まえ"}},
        {3, {"はやく", "はやめ"}},
        {4, {"ゆっくり", "おそく", "おそめ"}},
        {12, {"ふつうのはやさ", "もとのはやさ", "はやさもどす"}},
        {13, {"10びょうもどす", "じゅうびょうもどる"}},
        {14, {"20びょうもどす", "にじゅうびょうもどる"}},
        {15, {"30びょうもどす", "さんじゅうびょうもどる"}},
        {16, {"10びょうすすむ", "じゅうびょうすすめ"}},
        {17, {"くりかえしなし"}},
        {18, {"くりかえし"}},
        {19, {"ぜんぶくりかえし"}},
        {7, {"クリア", "リピート解除"}},
        {5, {"ここから"}},
        {6, {"ここまで"}},
        {11, {"みぎひだり", "左右"}},
        {20, {"カメラオン", "カメラ起動", "カメラだして"}},
        {21, {"録画スタート", "録画はじめて", "録画オン"}},
        {22, {"録画おわり", "録画おしまい", "録画やめて", "録画ストップ"}},
    };
    std::vector<Taught> out;
    for (const auto& [id, phrases] : cards)
        for (const QString& p : phrases)
            out.push_back({id, p, QStringLiteral("help dialog")});
    return out;
}

// Gathers the phrases of all four sources into one list without removing duplicates, so a message
// can name each place that teaches a missing phrase.
std::vector<Taught> taughtPhrases() {
    std::vector<Taught> out;
    const VoiceLocaleConfig* config = voiceLocaleConfig(tavlo::SpeechLocale::ja);
    for (VoiceCommand c : allVoiceCommands) {
        for (const QString& p : config->phrasesFor(c))
            out.push_back({int(c), p, QStringLiteral("recogniser")});
        // The tip is added even when the recogniser already lists the same phrase; it then appears
        // twice.
        out.push_back({int(c), tipPhrase(c), QStringLiteral("tips")});
    }
    for (const Taught& t : helpDialogPhrases())
        out.push_back(t);
    // The wake word is a field of the locale config and not a command's phrase, so it is added by
    // hand under its own id.
    out.push_back({kws::kWakeId, config->wakeWord, QStringLiteral("wake word")});
    return out;
}

/// The taught phrases that lack a reading or templates, as messages.
QStringList untaught(const std::vector<Taught>& taught, const std::vector<PhraseRow>& table, const kws::TemplateSet& templates) {
    QStringList missing;
    for (const Taught& t : taught) {
        // Id and phrase must both match exactly. A row that exists but has an empty reading counts
        // as missing too.
        const auto row =
            std::find_if(table.begin(), table.end(), [&](const PhraseRow& r) { return r.id == t.id && r.phrase == t.phrase; });
        if (row == table.end() || row->reading.isEmpty()) {
            missing << QStringLiteral("%1 (%2, id %3): no reading").arg(t.phrase, t.where).arg(t.id);
            // The count below reads the row, which may be the end iterator here.
            continue;
        }
        // Templates are stored under the reading, not the written phrase, so the row found above
        // is the link between the two. Spellings with the same id and reading share their
        // templates.
        const auto count = std::count_if(templates.templates.begin(), templates.templates.end(), [&](const kws::Template& x) {
            return x.id == t.id && QString::fromStdString(x.phrase) == row->reading;
        });
        // Four templates are the minimum, as in everyReadingOfTheTableHasTemplates: with three the
        // phrase is reported, with four it passes.
        if (count < 4) missing << QStringLiteral("%1 (%2, id %3): %4 templates").arg(t.phrase, t.where).arg(t.id).arg(count);
    }
    return missing;
}

// Failure is only logged here; the caller notices it by the set being empty.
kws::TemplateSet committedTemplates() {
    std::vector<std::uint8_t> model, bytes;
    std::string error;
    kws::ModelSettings settings;
    kws::TemplateSet set;
    // The order matters: the hash and dimension passed to readTemplates come from the settings
    // that readModel fills in. The chain stops at the first failing step, so the error printed is
    // that step's.
    if (!kws::readFile(KWS_ASSETS_DIR "/kws_ja.onnx", model, error) || !kws::readModel(model, settings, error) ||
        !kws::readFile(KWS_ASSETS_DIR "/templates_ja.bin", bytes, error) ||
        !kws::readTemplates(
            bytes, {kws::featureSettingsHash(settings.features, settings.segmenter), settings.features.dimension()}, set, error))
        qWarning("%s", error.c_str());
    return set;
}

} // namespace

class TestKwsPhraseTable : public QObject {
    Q_OBJECT

    std::vector<PhraseRow> table;
    // Loaded once and shared by the tests, which alter copies only.
    kws::TemplateSet templates;

private slots:
    void initTestCase() {
        QString error;
        table = kws::training::readPhraseTable(QStringLiteral(KWS_ASSETS_DIR "/phrases_ja.tsv"), error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        templates = committedTemplates();
        // Stops the run when loading failed, before every phrase is reported as lacking templates.
        QVERIFY(!templates.templates.empty());
    }

    void everyTaughtPhraseHasAReadingAndTemplates() {
        const QStringList missing = untaught(taughtPhrases(), table, templates);
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }

    // Tests the check itself, so that the test above cannot pass merely because untaught finds
    // nothing.
    void aPhraseWithoutReadingOrTemplatesIsFound() {
        // The same check over a table that lost a row, and over templates that lost a reading.
        std::vector<PhraseRow> lacking;
        for (const PhraseRow& r : table)
            if (r.phrase != QStringLiteral("みぎひだり")) lacking.push_back(r);
        // Both copies of the phrase are looked up separately, hence two messages for one lost row.
        QCOMPARE(untaught(taughtPhrases(), lacking, templates).size(), 2); // from the tips and the help dialog
        kws::TemplateSet fewer = templates;
        std::erase_if(fewer.templates, [](const kws::Template& t) { return t.phrase == "にじゅうびょうもどす"; });
        const QStringList missing = untaught(taughtPhrases(), table, fewer);
        // Without this the loop below would pass on an empty list.
        QVERIFY(!missing.isEmpty());
        // Losing one reading must not be blamed on phrases of other commands.
        for (const QString& m : missing)
            QVERIFY2(m.contains(QStringLiteral("id 14")), qPrintable(m));
    }

    void everyReadingOfTheTableHasTemplates() {
        // Goes from the table to the templates, so it also covers rows that no tip, dialog or
        // recogniser phrase uses.
        for (const PhraseRow& r : kws::training::distinctReadings(table)) {
            const auto count = std::count_if(templates.templates.begin(), templates.templates.end(), [&](const kws::Template& t) {
                return t.id == r.id && QString::fromStdString(t.phrase) == r.reading;
            });
            QVERIFY2(count >= 4, qPrintable(QStringLiteral("%1 (id %2): %3 templates").arg(r.reading).arg(r.id).arg(count)));
        }
    }
};

QTEST_GUILESS_MAIN(TestKwsPhraseTable)
#include "tst_kws_phrase_table.moc"
