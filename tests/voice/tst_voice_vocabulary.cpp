// The voice vocabulary: command order and keyword ids, the locale table,
// parseSpeechLocale and VoiceState.copyWith.

#include "features/voice/speech_locale.h"
#include "features/voice/voice_locale_config.h"
#include "features/voice/voice_state.h"
#include "features/voice/voice_types.h"

#include <QTest>

#include <optional>

using namespace tavlo;
using namespace tavlo::voice;

// Compares the voice functions with tables and values written out in the test itself, so a moved
// command, a changed id or an edited phrase fails here. Qt Test runs the slots in declared order,
// and a slot ending in _data feeds its rows to the slot of the same name through QFETCH. Each slot
// builds its own values and leaves nothing for the next. The metatype declaration lets an optional
// string travel as a column of such a row.
Q_DECLARE_METATYPE(std::optional<QString>)

class TestVoiceVocabulary : public QObject {
    Q_OBJECT
private slots:
    void commandIds_data();
    void commandIds();
    void idsOutsideTheCommands();
    void parseSpeechLocale_data();
    void parseSpeechLocale();
    void japaneseLocaleTable();
    void copyWithKeepsWhatIsNotGiven();
    void copyWithNoneAndClearError();
    void stateSeenFromQml();
};

// A name's place in the list is its expected id: speedReset stands at index 12, so its row is "12
// speedReset".
void TestVoiceVocabulary::commandIds_data() {
    QTest::addColumn<int>("id");
    QTest::addColumn<QString>("name");
    const char* names[] = {"play",       "stop",       "again",      "faster",      "slower",        "fromHere",
                           "toHere",     "clearAb",    "next",       "previous",    "restart",       "mirror",
                           "speedReset", "seekBack10", "seekBack20", "seekBack30",  "seekForward10", "loopNone",
                           "loopOne",    "loopAll",    "cameraOpen", "cameraStart", "cameraStop"};
    // The bound must equal the length of the list: a larger one reads past its end, a smaller one
    // leaves the last names untested.
    for (int id = 0; id < 23; ++id)
        QTest::addRow("%d %s", id, names[id]) << id << QString::fromLatin1(names[id]);
}

// Ties four views of a command together: id to command, command to name, command back to id, and
// its place in allVoiceCommands.
void TestVoiceVocabulary::commandIds() {
    QFETCH(int, id);
    QFETCH(QString, name);
    const auto command = voiceCommandFromId(id);
    // A failed QVERIFY returns from the slot, so the optional is not dereferenced when the id is
    // unknown.
    QVERIFY(command);
    QCOMPARE(voiceCommandName(*command), name);
    QCOMPARE(voiceCommandId(*command), id);
    // Position and id must agree, so index 12 of the array is the command with id 12.
    QCOMPARE(allVoiceCommands[static_cast<std::size_t>(id)], *command);
}

void TestVoiceVocabulary::idsOutsideTheCommands() {
    // Command ids run from 0 to 22, which makes the wake word's 23 the first id after them.
    QCOMPARE(voiceCommandCount, 23);
    QCOMPARE(wakeWordKeywordId, 23);
    QVERIFY(!voiceCommandFromId(23)); // the wake word is no command
    QVERIFY(!voiceCommandFromId(24));
    QVERIFY(!voiceCommandFromId(-1));
}

void TestVoiceVocabulary::parseSpeechLocale_data() {
    QTest::addColumn<std::optional<QString>>("text");
    QTest::newRow("ja") << std::optional<QString>(QStringLiteral("ja"));
    QTest::newRow("no text") << std::optional<QString>();
    // This optional holds a null QString, unlike the row above, which holds no string at all.
    QTest::newRow("empty") << std::optional<QString>(QString());
    QTest::newRow("other case") << std::optional<QString>(QStringLiteral("JA"));
    QTest::newRow("a locale we lack") << std::optional<QString>(QStringLiteral("en"));
}

void TestVoiceVocabulary::parseSpeechLocale() {
    // There is one locale, so every text gives ja; the name round-trips.
    QFETCH(std::optional<QString>, text);
    // The tavlo:: prefix is needed: inside this class the bare name finds the slot itself.
    QCOMPARE(tavlo::parseSpeechLocale(text), SpeechLocale::ja);
    QCOMPARE(speechLocaleName(SpeechLocale::ja), QStringLiteral("ja"));
    QCOMPARE(tavlo::parseSpeechLocale(speechLocaleName(SpeechLocale::ja)), SpeechLocale::ja);
}

void TestVoiceVocabulary::japaneseLocaleTable() {
    QCOMPARE(voiceLocaleConfigs().size(), std::size_t(1));
    // The lookup gives a pointer, so it is checked before its fields are read.
    const VoiceLocaleConfig* ja = voiceLocaleConfig(SpeechLocale::ja);
    QVERIFY(ja);
    QCOMPARE(ja->locale, SpeechLocale::ja);
    QCOMPARE(ja->label, QStringLiteral("日本語"));
    QCOMPARE(ja->wakeWord, QStringLiteral("タブロ"));
    // every command has its phrases, and a phrase names one command only
    QCOMPARE(ja->commandPhrases.size(), std::size_t(23));
    // Collects the phrases of all commands in one list, to look for one shared between two of
    // them.
    QStringList all;
    for (VoiceCommand c : allVoiceCommands) {
        QVERIFY2(!ja->phrasesFor(c).isEmpty(), qPrintable(voiceCommandName(c)));
        all += ja->phrasesFor(c);
    }
    QCOMPARE(all.size(), 53);
    // A set drops repeats: if two commands shared one phrase, the set would hold 52 entries
    // against 53 in the list.
    QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), all.size());
    // Lists compare element by element, so the order of the phrases counts too.
    QCOMPARE(ja->phrasesFor(VoiceCommand::play), (QStringList{"かいし", "さいせい", "スタート", "はじめ", "再生"}));
    QCOMPARE(ja->phrasesFor(VoiceCommand::speedReset), (QStringList{"もとのはやさ", "ふつうのはやさ", "はやさもどす"}));
    QCOMPARE(ja->phrasesFor(VoiceCommand::cameraStop),
             (QStringList{"録画おわり", "録画おしまい", "録画やめて", "録画ストップ", "録画オフ"}));
}

void TestVoiceVocabulary::copyWithKeepsWhatIsNotGiven() {
    // Designated initializers must follow the declared order of the fields. receivingAudio is left
    // out, so that the next copy has something to change.
    const VoiceState base = VoiceState().copyWith({.available = true,
                                                   .listening = true,
                                                   .enabled = true,
                                                   .lastError = QStringLiteral("boom"),
                                                   .modelStatus = ModelStatus::ready,
                                                   .soundLevel = 3.5,
                                                   .lastRawText = QStringLiteral("play"),
                                                   .lastMatchedCommand = VoiceCommand::play,
                                                   .inputDevices = QList<AudioDeviceInfo>{{"a", "A"}},
                                                   .selectedDeviceId = QStringLiteral("a")});
    const VoiceState next = base.copyWith({.receivingAudio = true});
    QCOMPARE(next.available(), true);
    QCOMPARE(next.listening(), true);
    QCOMPARE(next.enabled(), true);
    QCOMPARE(next.lastError(), QStringLiteral("boom"));
    QCOMPARE(next.modelStatus(), ModelStatus::ready);
    // A fresh state has level -2.0, so 3.5 here shows the value was carried over.
    QCOMPARE(next.soundLevel(), 3.5);
    QCOMPARE(next.receivingAudio(), true);
    QCOMPARE(next.lastRawText(), QStringLiteral("play"));
    QCOMPARE(next.lastMatchedCommand(), std::optional(VoiceCommand::play));
    QCOMPARE(next.inputDevices().size(), 1);
    QCOMPARE(next.selectedDeviceId(), QStringLiteral("a"));
    QCOMPARE(base.receivingAudio(), false); // the old value is untouched
}

void TestVoiceVocabulary::copyWithNoneAndClearError() {
    const VoiceState base = VoiceState().copyWith({.lastError = QStringLiteral("boom"),
                                                   .lastRawText = QStringLiteral("play"),
                                                   .lastMatchedCommand = VoiceCommand::play,
                                                   .selectedDeviceId = QStringLiteral("a")});
    // An empty optional that is given clears its field, while a field left out keeps its value.
    // lastError is cleared by clearError instead, which wins over a new text in the same call.
    const VoiceState cleared = base.copyWith({.lastError = QStringLiteral("ignored"),
                                              .clearError = true,
                                              .lastRawText = std::optional<QString>(),
                                              .lastMatchedCommand = std::optional<VoiceCommand>(),
                                              .selectedDeviceId = std::optional<QString>()});
    QCOMPARE(cleared.lastError(), std::nullopt);
    QCOMPARE(cleared.lastRawText(), std::nullopt);
    QVERIFY(!cleared.lastMatchedCommand());
    QCOMPARE(cleared.selectedDeviceId(), std::nullopt);
    // Equality with a fresh state shows the clearing left nothing behind.
    QVERIFY(cleared == VoiceState());
}

void TestVoiceVocabulary::stateSeenFromQml() {
    const VoiceState s = VoiceState().copyWith({.listening = true, .lastMatchedCommand = VoiceCommand::mirror});
    const QMetaObject& mo = VoiceState::staticMetaObject;
    // Reads by property name through the meta-object, as QML does. An unknown name gives an
    // invalid variant, whose toBool() is false.
    const auto read = [&](const char* name) { return mo.property(mo.indexOfProperty(name)).readOnGadget(&s); };
    QCOMPARE(read("listening").toBool(), true);
    QCOMPARE(read("wakeWord").toString(), QStringLiteral("タブロ"));
    // An empty optional must reach QML as a null value, not as an empty string.
    QVERIFY(read("lastError").isNull());
    QCOMPARE(read("lastMatchedCommand").value<VoiceCommand>(), VoiceCommand::mirror);
    // The level was not given above, so this is the default.
    QCOMPARE(read("soundLevel").toDouble(), -2.0);
}

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestVoiceVocabulary)
#include "tst_voice_vocabulary.moc"
