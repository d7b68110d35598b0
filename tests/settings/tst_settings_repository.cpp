// SettingsRepository against a real database file: what each getter makes of
// a stored text (or a missing row), and the text each setter stores.

#include "settings_fixture.h"

#include "features/settings/providers/settings_keys.h"
#include "features/settings/providers/settings_repository.h"

#include <QtTest>

#include <functional>

using namespace tavlo;
using namespace tavlo::settings;
using namespace tavlo::settings::test;

namespace {

// Tests SettingsRepository from two tables. getters() maps a getter's name to its row key and a
// call that yields text, and setterCases() lists calls with the text each must store. The getter
// test plants a text or removes the row, then compares the getter's answer. The setter test
// overwrites a planted text, checks the row and reads it back through getters(). Results of every
// type pass through the text() overloads, so one string column can hold all expected values.
const QString kMissing = QStringLiteral("<missing>");
// What text() makes of an optional without a value. kMissing belongs to the input side and asks
// for the row to be removed; both are kept apart from an empty text, which is a case of its own.
const QString kNone = QStringLiteral("<none>");

// The text() overloads turn each result type into the form used in the expected columns. A getter
// with a new result type needs an overload here.
QString text(bool v) {
    return v ? QStringLiteral("true") : QStringLiteral("false");
}
// Without an exact match for int, a call would be ambiguous between the bool, qint64 and double
// overloads.
QString text(int v) {
    return QString::number(v);
}
// Keeps all 64 bits, which the case with 99999999999 relies on.
QString text(qint64 v) {
    return QString::number(v);
}
// Prints up to six significant digits and no trailing zeros: 100.0 becomes "100" and 55.5 stays
// "55.5". An expected value with more digits would be compared after rounding.
QString text(double v) {
    return QString::number(v);
}
QString text(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : kNone;
}
// An optional that holds an empty text gives an empty text, not kNone. That lets the cases with an
// empty row prove that the getter returned no value at all.
QString text(const std::optional<QString>& v) {
    return v ? *v : kNone;
}
// Being no template, this is preferred to the one below when both fit, so locales print through
// their own function.
QString text(SpeechLocale v) {
    return speechLocaleName(v);
}
// Covers the other enumerations by name, for example RubyMode::hiraganaOnly as "hiraganaOnly".
template <class E> QString text(E v) requires std::is_enum_v<E> {
    return enumName(v);
}

using Getter = std::function<QFuture<QString>(const SettingsRepository&)>;

// Wraps a getter without arguments so that it yields text. It must stand below the text()
// overloads: for built-in types such as bool, a template finds only functions declared before it.
template <class T> Getter getter(QFuture<T> (SettingsRepository::*method)() const) {
    // The conversion is attached to the future and runs only if the read succeeds; a failed read
    // stays a failed future and throws when awaited. The repository reference is used only while
    // the getter is being called.
    return [method](const SettingsRepository& r) { return (r.*method)().then([](const T& v) { return text(v); }); };
}

// Pairs a getter with the row it reads, so that a test can plant the text in the right place.
struct GetterDef {
    QString key;
    Getter get;
};

// The table is built on the first call and not at program start, so the key constants it copies
// are initialised by then.
const QHash<QString, GetterDef>& getters() {
    using R = SettingsRepository;
    // The names are looked up by the test data and by readBackGetter, so they must match exactly,
    // and a name entered twice would keep only its later entry. getRecordingOffset takes an
    // argument and does not fit getter(), so it has its own lambda, with 9 used for both the key
    // and the call.
    static const QHash<QString, GetterDef> table{
        {"getRubyMode", {keys::rubyMode, getter(&R::getRubyMode)}},
        {"getAdultMode", {keys::displayMode, getter(&R::getAdultMode)}},
        {"getKioskMode", {keys::kioskMode, getter(&R::getKioskMode)}},
        {"getAnimationsEnabled", {keys::animationsEnabled, getter(&R::getAnimationsEnabled)}},
        {"getMetronomeVisualMode", {keys::metronomeVisualMode, getter(&R::getMetronomeVisualMode)}},
        {"getMetronomeSound", {keys::metronomeSound, getter(&R::getMetronomeSound)}},
        {"getPipLayoutMode", {keys::recordingPipLayout, getter(&R::getPipLayoutMode)}},
        {"getVoiceLocale", {keys::voiceLocale, getter(&R::getVoiceLocale)}},
        {"getVoiceFeedbackOverlayEnabled", {keys::voiceFeedbackOverlayEnabled, getter(&R::getVoiceFeedbackOverlayEnabled)}},
        {"getVoiceCommandTipsEnabled", {keys::voiceCommandTipsEnabled, getter(&R::getVoiceCommandTipsEnabled)}},
        {"getPipPlaybackMirrorEnabled", {keys::pipPlaybackMirrorEnabled, getter(&R::getPipPlaybackMirrorEnabled)}},
        {"getActiveProfileId", {keys::activeProfileId, getter(&R::getActiveProfileId)}},
        {"getProfileAutoSelect", {keys::profileAutoSelect, getter(&R::getProfileAutoSelect)}},
        {"getVoicePauseOnWake", {keys::voicePauseOnWake, getter(&R::getVoicePauseOnWake)}},
        {"getVoiceDuckSeconds", {keys::voiceDuckSeconds, getter(&R::getVoiceDuckSeconds)}},
        {"getVoiceDuckVolumePercent", {keys::voiceDuckVolumePercent, getter(&R::getVoiceDuckVolumePercent)}},
        {"getAutoHideSeconds", {keys::autoHideSeconds, getter(&R::getAutoHideSeconds)}},
        {"getAutoHideMode", {keys::autoHideMode, getter(&R::getAutoHideMode)}},
        {"getVoiceWakeRequired", {keys::voiceWakeRequired, getter(&R::getVoiceWakeRequired)}},
        {"getVoiceEnabled", {keys::voiceEnabled, getter(&R::getVoiceEnabled)}},
        {"getVoiceDeviceId", {keys::voiceDeviceId, getter(&R::getVoiceDeviceId)}},
        {"getVoiceCommunicationsMode", {keys::voiceCommunicationsMode, getter(&R::getVoiceCommunicationsMode)}},
        {"getVoiceAec3Enabled", {keys::voiceAec3Enabled, getter(&R::getVoiceAec3Enabled)}},
        {"getVoiceWakeWord", {keys::voiceWakeWord, getter(&R::getVoiceWakeWord)}},
        {"getResumeEnabled", {keys::resumeEnabled, getter(&R::getResumeEnabled)}},
        {"getCongratsMessage", {keys::congratsMessage, getter(&R::getCongratsMessage)}},
        {"getRecordingCountdownSeconds", {keys::recordingCountdownSeconds, getter(&R::getRecordingCountdownSeconds)}},
        {"getStopwatchPauseMinutes", {keys::stopwatchPauseMinutes, getter(&R::getStopwatchPauseMinutes)}},
        {"getRestSeconds", {keys::restSeconds, getter(&R::getRestSeconds)}},
        {"getDailyGoalSeconds", {keys::dailyGoalSeconds, getter(&R::getDailyGoalSeconds)}},
        {"getVideoFileSyncEnabled", {keys::videoFileSync, getter(&R::getVideoFileSyncEnabled)}},
        {"getLastPlayedVideoId", {keys::lastPlayedVideoId, getter(&R::getLastPlayedVideoId)}},
        {"getLastPlayedPlaylistId", {keys::lastPlayedPlaylistId, getter(&R::getLastPlayedPlaylistId)}},
        {"getVolume", {keys::volume, getter(&R::getVolume)}},
        {"getRecordingOffset(9)",
         {keys::recordingOffset(9), [](const R& r) { return r.getRecordingOffset(9).then([](double v) { return text(v); }); }}},
        {"getSelectedCameraName", {keys::selectedCameraName, getter(&R::getSelectedCameraName)}},
        {"getEditLocked", {keys::editLocked, getter(&R::getEditLocked)}},
    };
    return table;
}

// One setter call with what it must leave in the row and what the matching getter must then
// answer. The two can differ: setAdultMode(true) stores "adult" and reads back "true", and
// setActiveProfileId without a value stores an empty text and reads back as kNone.
struct SetterCase {
    // Names the test row, so it should be unique to tell failures apart.
    const char* row;
    QString key;
    // The exact text of the row, compared without any parsing.
    QString expectedStored;
    std::function<QFuture<void>(const SettingsRepository&)> set;
    const char* readBackGetter; // nullptr: no getter for the key
    // Written in the form text() gives, not in the stored form.
    QString readBack;
};

// A function-local static, so the references and indexes used by the data function and the test
// refer to the same list.
const QList<SetterCase>& setterCases() {
    using R = SettingsRepository;
    // Zero and negative numbers are included to show that setters store them unchanged: -5 seconds
    // becomes "-5", with no clamping. Switches appear mostly with the value that is not their
    // default, so that reading back cannot succeed by falling back.
    static const QList<SetterCase> cases{
        {"ruby mode by name", keys::rubyMode, "hiraganaOnly", [](const R& r) { return r.setRubyMode(RubyMode::hiraganaOnly); },
         "getRubyMode", "hiraganaOnly"},
        {"adult stores adult", keys::displayMode, "adult", [](const R& r) { return r.setAdultMode(true); }, "getAdultMode",
         "true"},
        {"child stores child", keys::displayMode, "child", [](const R& r) { return r.setAdultMode(false); }, "getAdultMode",
         "false"},
        {"kiosk on", keys::kioskMode, "true", [](const R& r) { return r.setKioskMode(true); }, "getKioskMode", "true"},
        {"kiosk off", keys::kioskMode, "false", [](const R& r) { return r.setKioskMode(false); }, "getKioskMode", "false"},
        {"animations off", keys::animationsEnabled, "false", [](const R& r) { return r.setAnimationsEnabled(false); },
         "getAnimationsEnabled", "false"},
        {"metronome visual analog", keys::metronomeVisualMode, "analog",
         [](const R& r) { return r.setMetronomeVisualMode(MetronomeVisualMode::analog); }, "getMetronomeVisualMode", "analog"},
        {"metronome sound kidsBell", keys::metronomeSound, "kidsBell",
         [](const R& r) { return r.setMetronomeSound(MetronomeSound::kidsBell); }, "getMetronomeSound", "kidsBell"},
        {"pip layout overlay", keys::recordingPipLayout, "overlay",
         [](const R& r) { return r.setPipLayoutMode(PipLayoutMode::overlay); }, "getPipLayoutMode", "overlay"},
        {"voice locale ja", keys::voiceLocale, "ja", [](const R& r) { return r.setVoiceLocale(SpeechLocale::ja); },
         "getVoiceLocale", "ja"},
        {"feedback overlay off", keys::voiceFeedbackOverlayEnabled, "false",
         [](const R& r) { return r.setVoiceFeedbackOverlayEnabled(false); }, "getVoiceFeedbackOverlayEnabled", "false"},
        {"command tips off", keys::voiceCommandTipsEnabled, "false",
         [](const R& r) { return r.setVoiceCommandTipsEnabled(false); }, "getVoiceCommandTipsEnabled", "false"},
        {"pip mirror off", keys::pipPlaybackMirrorEnabled, "false",
         [](const R& r) { return r.setPipPlaybackMirrorEnabled(false); }, "getPipPlaybackMirrorEnabled", "false"},
        {"active profile id", keys::activeProfileId, "12", [](const R& r) { return r.setActiveProfileId(12); },
         "getActiveProfileId", "12"},
        {"no active profile stores empty text", keys::activeProfileId, "",
         [](const R& r) { return r.setActiveProfileId(std::nullopt); }, "getActiveProfileId", kNone},
        {"profile auto-select on", keys::profileAutoSelect, "true", [](const R& r) { return r.setProfileAutoSelect(true); },
         "getProfileAutoSelect", "true"},
        {"auto-hide zero seconds", keys::autoHideSeconds, "0", [](const R& r) { return r.setAutoHideSeconds(0); },
         "getAutoHideSeconds", "0"},
        {"auto-hide negative seconds", keys::autoHideSeconds, "-5", [](const R& r) { return r.setAutoHideSeconds(-5); },
         "getAutoHideSeconds", "-5"},
        {"auto-hide mode hide", keys::autoHideMode, "hide", [](const R& r) { return r.setAutoHideMode(AutoHideMode::hide); },
         "getAutoHideMode", "hide"},
        {"auto-hide mode off", keys::autoHideMode, "off", [](const R& r) { return r.setAutoHideMode(AutoHideMode::off); },
         "getAutoHideMode", "off"},
        {"wake word not required", keys::voiceWakeRequired, "false", [](const R& r) { return r.setVoiceWakeRequired(false); },
         "getVoiceWakeRequired", "false"},
        {"voice on", keys::voiceEnabled, "true", [](const R& r) { return r.setVoiceEnabled(true); }, "getVoiceEnabled", "true"},
        {"resume off", keys::resumeEnabled, "false", [](const R& r) { return r.setResumeEnabled(false); }, "getResumeEnabled",
         "false"},
        {"congrats message kept as given", keys::congratsMessage, "よく がんばったね\nまたあした",
         [](const R& r) { return r.setCongratsMessage(QStringLiteral("よく がんばったね\nまたあした")); }, "getCongratsMessage",
         "よく がんばったね\nまたあした"},
        {"empty congrats message stored empty", keys::congratsMessage, "",
         [](const R& r) { return r.setCongratsMessage(QString()); }, "getCongratsMessage", kNone},
        {"countdown negative", keys::recordingCountdownSeconds, "-3",
         [](const R& r) { return r.setRecordingCountdownSeconds(-3); }, "getRecordingCountdownSeconds", "-3"},
        {"stopwatch pause zero", keys::stopwatchPauseMinutes, "0", [](const R& r) { return r.setStopwatchPauseMinutes(0); },
         "getStopwatchPauseMinutes", "0"},
        {"rest seconds", keys::restSeconds, "15", [](const R& r) { return r.setRestSeconds(15); }, "getRestSeconds", "15"},
        {"daily goal", keys::dailyGoalSeconds, "2700", [](const R& r) { return r.setDailyGoalSeconds(2700); },
         "getDailyGoalSeconds", "2700"},
        {"daily goal zero", keys::dailyGoalSeconds, "0", [](const R& r) { return r.setDailyGoalSeconds(0); },
         "getDailyGoalSeconds", "0"},
        {"file sync off", keys::videoFileSync, "false", [](const R& r) { return r.setVideoFileSyncEnabled(false); },
         "getVideoFileSyncEnabled", "false"},
        {"file sync on", keys::videoFileSync, "true", [](const R& r) { return r.setVideoFileSyncEnabled(true); },
         "getVideoFileSyncEnabled", "true"},
    };
    return cases;
}

} // namespace

// Unlike the other test classes here, this one shares a single database among all its tests. That
// works because each data row first puts its own key into the state it needs, so nothing may rely
// on what an earlier row left or on the seeded rows.
class TestSettingsRepository : public QObject {
    Q_OBJECT
    TempDatabase temp_;
    // Declared after temp_, so it is destroyed before the folder is removed.
    std::unique_ptr<db::AppDatabase> db_;

private slots:
    void initTestCase() {
        QVERIFY(temp_.dir.isValid());
        db_ = temp_.open();
        // Waiting here makes a database that cannot be opened fail once, at the start, and not in
        // every data row.
        db::await(db_->ensureOpen());
    }
    void cleanupTestCase() { db_->close(); }

    void getterReadsStoredText_data() {
        QTest::addColumn<QString>("getter");
        QTest::addColumn<QString>("stored"); // kMissing: no row
        QTest::addColumn<QString>("expected");

        // Shortens the table and fixes the column order. The stored and expected texts are
        // converted from UTF-8, so Japanese text can be written directly.
        auto row = [](const char* name, const char* getter, const QString& stored, const QString& expected) {
            QTest::newRow(name) << QString::fromLatin1(getter) << stored << expected;
        };
        // Booleans: only exactly "true" is true; a missing row is the default.
        row("kiosk missing", "getKioskMode", kMissing, "false");
        row("kiosk true", "getKioskMode", "true", "true");
        row("kiosk false", "getKioskMode", "false", "false");
        row("kiosk TRUE", "getKioskMode", "TRUE", "false");
        row("kiosk True", "getKioskMode", "True", "false");
        row("kiosk 1", "getKioskMode", "1", "false");
        row("kiosk empty", "getKioskMode", "", "false");
        // Missing and empty are different inputs. Here a missing row gives the default true, while
        // the empty text two rows below in this group gives false, since it is not "true".
        row("animations missing", "getAnimationsEnabled", kMissing, "true");
        row("animations TRUE", "getAnimationsEnabled", "TRUE", "false");
        row("animations true", "getAnimationsEnabled", "true", "true");
        row("animations empty", "getAnimationsEnabled", "", "false");
        row("feedback overlay missing", "getVoiceFeedbackOverlayEnabled", kMissing, "true");
        row("feedback overlay False", "getVoiceFeedbackOverlayEnabled", "False", "false");
        row("command tips missing", "getVoiceCommandTipsEnabled", kMissing, "true");
        row("command tips yes", "getVoiceCommandTipsEnabled", "yes", "false");
        row("pip mirror missing", "getPipPlaybackMirrorEnabled", kMissing, "true");
        row("pip mirror false", "getPipPlaybackMirrorEnabled", "false", "false");
        row("auto-select missing", "getProfileAutoSelect", kMissing, "false");
        row("auto-select true", "getProfileAutoSelect", "true", "true");
        row("pause on wake missing", "getVoicePauseOnWake", kMissing, "true");
        // Against a default of true, a text such as "0" shows that an unknown text counts as false
        // and does not fall back to the default.
        row("pause on wake 0", "getVoicePauseOnWake", "0", "false");
        row("wake required missing", "getVoiceWakeRequired", kMissing, "true");
        row("wake required TRUE", "getVoiceWakeRequired", "TRUE", "false");
        row("voice missing", "getVoiceEnabled", kMissing, "false");
        row("voice true", "getVoiceEnabled", "true", "true");
        row("communications missing", "getVoiceCommunicationsMode", kMissing, "true");
        row("aec3 missing", "getVoiceAec3Enabled", kMissing, "false");
        row("aec3 true", "getVoiceAec3Enabled", "true", "true");
        row("resume missing", "getResumeEnabled", kMissing, "true");
        row("resume false", "getResumeEnabled", "false", "false");
        row("edit lock missing", "getEditLocked", kMissing, "true");
        row("edit lock false", "getEditLocked", "false", "false");
        row("edit lock no", "getEditLocked", "no", "false");
        // video_file_sync is false only for exactly "false".
        row("file sync missing", "getVideoFileSyncEnabled", kMissing, "true");
        // This and the next two texts would be false for the other switches. Here they leave the
        // sync on.
        row("file sync empty", "getVideoFileSyncEnabled", "", "true");
        row("file sync False", "getVideoFileSyncEnabled", "False", "true");
        row("file sync 0", "getVideoFileSyncEnabled", "0", "true");
        row("file sync false", "getVideoFileSyncEnabled", "false", "false");
        // display_mode is adult only for exactly "adult".
        row("display missing", "getAdultMode", kMissing, "false");
        row("display adult", "getAdultMode", "adult", "true");
        row("display Adult", "getAdultMode", "Adult", "false");
        row("display child", "getAdultMode", "child", "false");
        // Enumerations: the exact name, else the default.
        row("ruby missing", "getRubyMode", kMissing, "kanjiWithRuby");
        row("ruby kanjiOnly", "getRubyMode", "kanjiOnly", "kanjiOnly");
        row("ruby hiraganaOnly", "getRubyMode", "hiraganaOnly", "hiraganaOnly");
        row("ruby english", "getRubyMode", "english", "english");
        // Names are compared with case, and a near miss is treated like a missing row.
        row("ruby kanjionly lower case", "getRubyMode", "kanjionly", "kanjiWithRuby");
        row("ruby empty", "getRubyMode", "", "kanjiWithRuby");
        row("visual missing", "getMetronomeVisualMode", kMissing, "digital");
        // A valid name other than the default is what proves the parsing; the default name would
        // also come out if nothing were recognised.
        row("visual analog", "getMetronomeVisualMode", "analog", "analog");
        row("visual hidden", "getMetronomeVisualMode", "hidden", "hidden");
        row("visual Analog", "getMetronomeVisualMode", "Analog", "digital");
        row("sound missing", "getMetronomeSound", kMissing, "mechanical");
        row("sound woodBlock", "getMetronomeSound", "woodBlock", "woodBlock");
        row("sound WoodBlock", "getMetronomeSound", "WoodBlock", "mechanical");
        row("sound kidsBoing", "getMetronomeSound", "kidsBoing", "kidsBoing");
        row("sound electronic", "getMetronomeSound", "electronic", "electronic");
        row("pip missing", "getPipLayoutMode", kMissing, "sideBySide");
        row("pip overlay", "getPipLayoutMode", "overlay", "overlay");
        row("pip Overlay", "getPipLayoutMode", "Overlay", "sideBySide");
        row("auto-hide mode missing", "getAutoHideMode", kMissing, "minimize");
        row("auto-hide mode off", "getAutoHideMode", "off", "off");
        row("auto-hide mode hide", "getAutoHideMode", "hide", "hide");
        row("auto-hide mode Hide", "getAutoHideMode", "Hide", "minimize");
        row("auto-hide mode empty", "getAutoHideMode", "", "minimize");
        row("locale missing", "getVoiceLocale", kMissing, "ja");
        row("locale ja", "getVoiceLocale", "ja", "ja");
        // Since "ja" is the default as well, this row shows only that an unknown locale falls
        // back, not that it is reported.
        row("locale unknown", "getVoiceLocale", "en", "ja");
        // Integers: decimal text of any sign; anything else is the default.
        row("auto-hide missing", "getAutoHideSeconds", kMissing, "3");
        row("auto-hide abc", "getAutoHideSeconds", "abc", "3");
        row("auto-hide -5", "getAutoHideSeconds", "-5", "-5");
        row("auto-hide 0", "getAutoHideSeconds", "0", "0");
        // A leading blank and a plus sign are accepted, so " 12" gives 12 and "+7" gives 7.
        row("auto-hide leading blank", "getAutoHideSeconds", " 12", "12");
        row("auto-hide plus sign", "getAutoHideSeconds", "+7", "7");
        // The whole text must be an integer. Reading only the leading digits would give 1 for both
        // "1e3" and "1.5"; the expected answer is the default 3.
        row("auto-hide 1e3", "getAutoHideSeconds", "1e3", "3");
        row("auto-hide 1.5", "getAutoHideSeconds", "1.5", "3");
        row("auto-hide empty", "getAutoHideSeconds", "", "3");
        row("auto-hide lone sign", "getAutoHideSeconds", "-", "3");
        // Above 2147483647, so the value survives only if it is handled in 64 bits all the way.
        row("auto-hide beyond 32 bits", "getAutoHideSeconds", "99999999999", "99999999999");
        // This is -2^32, whose low 32 bits are all zero, so cutting it to 32 bits would show up as
        // 0.
        row("goal below -2^31", "getDailyGoalSeconds", "-4294967296", "-4294967296");
        // Twenty digits exceed the 64-bit maximum of 9223372036854775807. The text then counts as
        // unreadable and gives the default 0, not the largest number.
        row("rest beyond 64 bits", "getRestSeconds", "99999999999999999999", "0");
        row("duck seconds missing", "getVoiceDuckSeconds", kMissing, "4");
        row("duck seconds -1", "getVoiceDuckSeconds", "-1", "-1");
        row("duck seconds abc", "getVoiceDuckSeconds", "abc", "4");
        row("duck percent missing", "getVoiceDuckVolumePercent", kMissing, "30");
        // No range is applied when reading, so even a percentage above 100 comes back as stored.
        row("duck percent 150", "getVoiceDuckVolumePercent", "150", "150");
        row("duck percent 1e3", "getVoiceDuckVolumePercent", "1e3", "30");
        row("countdown missing", "getRecordingCountdownSeconds", kMissing, "5");
        row("countdown -5", "getRecordingCountdownSeconds", "-5", "-5");
        row("countdown abc", "getRecordingCountdownSeconds", "abc", "5");
        row("stopwatch missing", "getStopwatchPauseMinutes", kMissing, "5");
        row("stopwatch 10", "getStopwatchPauseMinutes", "10", "10");
        row("stopwatch empty", "getStopwatchPauseMinutes", "", "5");
        // The default here is 0, so only the rows with 15 and -5 can show that a stored number is
        // really read.
        row("rest missing", "getRestSeconds", kMissing, "0");
        row("rest 15", "getRestSeconds", "15", "15");
        row("rest -5", "getRestSeconds", "-5", "-5");
        row("rest abc", "getRestSeconds", "abc", "0");
        row("goal missing", "getDailyGoalSeconds", kMissing, "1800");
        // A stored zero is a value of its own and must not be taken for a missing row, which would
        // give 1800.
        row("goal 0", "getDailyGoalSeconds", "0", "0");
        row("goal -60", "getDailyGoalSeconds", "-60", "-60");
        row("goal 1e3", "getDailyGoalSeconds", "1e3", "1800");
        // Ids: none unless a decimal integer.
        row("profile missing", "getActiveProfileId", kMissing, kNone);
        // Ids have no default number. A text that cannot be read gives no id, where a made-up 0
        // could be mistaken for a real one.
        row("profile empty", "getActiveProfileId", "", kNone);
        row("profile 7", "getActiveProfileId", "7", "7");
        row("profile abc", "getActiveProfileId", "abc", kNone);
        // The same number rules as above apply to ids: a leading blank is fine, while "1e3" in the
        // next row is not an integer.
        row("profile leading blank", "getActiveProfileId", " 12", "12");
        row("profile 1e3", "getActiveProfileId", "1e3", kNone);
        row("last video missing", "getLastPlayedVideoId", kMissing, kNone);
        row("last video 42", "getLastPlayedVideoId", "42", "42");
        row("last video x", "getLastPlayedVideoId", "x", kNone);
        row("last playlist empty", "getLastPlayedPlaylistId", "", kNone);
        row("last playlist 3", "getLastPlayedPlaylistId", "3", "3");
        // Reals.
        row("volume missing", "getVolume", kMissing, "100");
        row("volume 55.5", "getVolume", "55.5", "55.5");
        row("volume abc", "getVolume", "abc", "100");
        // Number parsers commonly accept this word, so the row makes sure that it ends as the
        // default 100 and not as a value that equals nothing.
        row("volume nan", "getVolume", "nan", "100");
        // The number in the name is part of the table entry; it chooses both the row that is
        // planted and the argument of the call.
        row("offset missing", "getRecordingOffset(9)", kMissing, "0");
        row("offset 1.25", "getRecordingOffset(9)", "1.25", "1.25");
        row("offset -0.5", "getRecordingOffset(9)", "-0.5", "-0.5");
        // Texts: none when missing or empty.
        row("congrats missing", "getCongratsMessage", kMissing, kNone);
        // An empty text reads the same as a missing row, so storing an empty message is a way to
        // clear it.
        row("congrats empty", "getCongratsMessage", "", kNone);
        // The line break and the wide characters must come back unchanged.
        row("congrats two lines", "getCongratsMessage", "お疲れさま！\n今日も頑張ってるね！",
            "お疲れさま！\n今日も頑張ってるね！");
        row("device empty", "getVoiceDeviceId", "", kNone);
        row("device named", "getVoiceDeviceId", "hw:1,0", "hw:1,0");
        row("wake word missing", "getVoiceWakeWord", kMissing, kNone);
        row("wake word", "getVoiceWakeWord", "タブロ", "タブロ");
        row("camera missing", "getSelectedCameraName", kMissing, kNone);
        row("camera named", "getSelectedCameraName", "USB Camera", "USB Camera");
    }
    void getterReadsStoredText() {
        QFETCH(QString, getter);
        QFETCH(QString, stored);
        QFETCH(QString, expected);
        const auto it = getters().constFind(getter);
        // Stops at a misspelled getter name and prints it; the lines below would otherwise read
        // through the end iterator.
        QVERIFY2(it != getters().constEnd(), qPrintable(getter));

        // The kMissing marker becomes an optional without a value, which makes putStored delete
        // the row. Skipping the step would leave the seeded text or that of an earlier data row in
        // place.
        putStored(*db_, it->key, stored == kMissing ? std::nullopt : std::optional<QString>(stored));
        const SettingsRepository repository(db_.get());
        // A getter that fails makes await throw, so an error cannot pass for a default.
        QCOMPARE(db::await(it->get(repository)), expected);
    }

    void setterStoresText_data() {
        // The cases hold functions and are no registered metatype, so the column carries only
        // their position in the list.
        QTest::addColumn<int>("index");
        for (int i = 0; i < setterCases().size(); ++i)
            QTest::newRow(setterCases().at(i).row) << i;
    }
    void setterStoresText() {
        QFETCH(int, index);
        const SetterCase& c = setterCases().at(index);
        // Planting a text that none of the cases expects catches a setter that does nothing, and
        // it makes the setter replace an existing row.
        putStored(*db_, c.key, QStringLiteral("something else"));
        const SettingsRepository repository(db_.get());

        db::await(c.set(repository));
        QCOMPARE(stored(*db_, c.key), std::optional<QString>(c.expectedStored));
        // getSetting answers with one text per key and would not reveal a second row, so the rows
        // are counted directly. The key is copied into the job so that it depends on nothing
        // outside.
        const int rows = db::await(db_->run([key = c.key](db::SqlConnection& conn) {
            return conn.query(QStringLiteral("SELECT COUNT(*) FROM app_settings WHERE \"key\" = ?"), {key}).at(0, 0).toInt();
        }));
        QCOMPARE(rows, 1);
        // Closes the circle for keys that have a getter: what the setter wrote must be understood
        // by it, in the same repository.
        if (c.readBackGetter)
            QCOMPARE(db::await(getters().value(QString::fromLatin1(c.readBackGetter)).get(repository)), c.readBack);
    }

    // The broken file does not stop the database object from being built; the error arrives
    // through the futures of the calls.
    void failingDatabaseFailsTheCall() {
        QTemporaryDir dir;
        db::AppDatabase broken(brokenFile(dir));
        const SettingsRepository repository(&broken);
        // The default for kiosk mode is false, so an error turned into the default would look like
        // a normal answer. Reading and writing are tried separately because each must report the
        // failure itself.
        QVERIFY(failed(repository.getKioskMode()));
        QVERIFY(failed(repository.setKioskMode(true)));
        broken.close();
    }
};

QTEST_GUILESS_MAIN(TestSettingsRepository)
#include "tst_settings_repository.moc"
