// The settings page's decisions without a window: the goal text, what the
// value dialogs accept, what each row reads (defaults for missing and
// unparsable texts), what every handler stores and mirrors, in which order,
// and what a failing step leaves behind.

#include "settings_page_rig.h"

#include "features/settings/providers/settings_keys.h"

#include <QtTest>

using namespace tavlo;
using namespace tavlo::settings;
using namespace tavlo::settings::test;

class TestSettingsPageController : public QObject {
    Q_OBJECT

private slots:
    void formatMinutes_data() {
        QTest::addColumn<qint64>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("half an hour") << qint64(1800) << "30分";
        QTest::newRow("just under an hour") << qint64(3540) << "59分";
        QTest::newRow("one hour") << qint64(3600) << "1時間";
        QTest::newRow("an hour and a half") << qint64(5400) << "1時間30分";
        // Zero minutes are written out when there is no hour to show, so the text is never empty
        // here; after a full hour, as with 3600, the minutes part is left out instead.
        QTest::newRow("under a minute") << qint64(59) << "0分";
        // 7259 is 2 × 3600 + 59. The 59 seconds left over make no whole minute, so the text ends
        // after the hours.
        QTest::newRow("seconds beyond whole minutes are dropped") << qint64(7259) << "2時間";
        QTest::newRow("hours and minutes") << qint64(8100) << "2時間15分";
    }
    void formatMinutes() {
        QFETCH(qint64, seconds);
        QFETCH(QString, text);
        QCOMPARE(SettingsPageController::formatMinutes(seconds), text);
    }

    void dialogNumber_data() {
        QTest::addColumn<QString>("text");
        // An invalid QVariant stands for a rejected text, which keeps a refusal apart from an
        // accepted 0.
        QTest::addColumn<QVariant>("number");
        QTest::newRow("a letter") << "1a" << QVariant();
        QTest::newRow("empty") << "" << QVariant();
        QTest::newRow("blank") << "   " << QVariant();
        QTest::newRow("a fraction") << "1.5" << QVariant();
        QTest::newRow("negative with blanks") << " -5 " << QVariant(-5);
        QTest::newRow("zero") << "0" << QVariant(0);
        QTest::newRow("plus sign") << "+7" << QVariant(7);
        // Both limits are inclusive: 1000000 and -1000000 pass, while the rows one step beyond
        // them are refused.
        QTest::newRow("the largest held") << "1000000" << QVariant(1000000);
        QTest::newRow("the smallest held") << "-1000000" << QVariant(-1000000);
        QTest::newRow("too large") << "1000001" << QVariant();
        QTest::newRow("too small") << "-1000001" << QVariant();
        // This many digits do not fit a 64-bit integer, so the text must be refused and not wrap
        // round to some number inside the limits.
        QTest::newRow("beyond 64 bits") << "99999999999999999999999" << QVariant();
    }
    void dialogNumber() {
        QFETCH(QString, text);
        QFETCH(QVariant, number);
        const QVariant got = SettingsPageController::dialogNumber(text);
        // Validity is compared first because toInt() on an invalid QVariant gives 0, so a refused
        // text would otherwise look the same as an accepted "0".
        QCOMPARE(got.isValid(), number.isValid());
        if (number.isValid()) QCOMPARE(got.toInt(), number.toInt());
    }

    void readsDefaultsForMissingAndUnparsableValues_data() {
        // An empty optional means the key has no value at all, which is a different case from a
        // stored text that cannot be read.
        QTest::addColumn<std::optional<QString>>("value");
        QTest::newRow("missing") << std::optional<QString>();
        QTest::newRow("not a number") << std::optional<QString>(QStringLiteral("abc"));
    }
    void readsDefaultsForMissingAndUnparsableValues() {
        QFETCH(std::optional<QString>, value);
        PageRig rig;
        // One value goes under all eight keys, so the number readers and the boolean readers face
        // the same input in a single pass.
        for (QLatin1String key :
             {keys::dailyGoalSeconds, keys::restSeconds, keys::stopwatchPauseMinutes, keys::recordingCountdownSeconds,
              keys::autoHideSeconds, keys::videoFileSync, keys::resumeEnabled, keys::voiceWakeRequired})
            rig.put(key, value);
        SettingsPageController& c = *rig.controller;
        // The expected numbers do not depend on the row: "abc" falls back to the same default as a
        // missing value. The booleans further down do tell the two apart, since "abc" turns them
        // off and a missing value leaves them on.
        QCOMPARE(c.dailyGoalSeconds(), 1800);
        QCOMPARE(c.dailyGoalText(), QStringLiteral("30分"));
        QCOMPARE(c.restSeconds(), 0);
        QCOMPARE(c.stopwatchPauseMinutes(), 5);
        QCOMPARE(c.recordingCountdownSeconds(), 5);
        QCOMPARE(c.autoHideSeconds(), 3);
        // Booleans read "on" only for "true"; the defaults of these three are on.
        QCOMPARE(c.videoFileSync(), !value.has_value());
        QCOMPARE(c.resumeEnabled(), !value.has_value());
        QCOMPARE(c.voiceWakeRequired(), !value.has_value());
    }

    void readsStoredValues() {
        PageRig rig;
        // 5430 is 3600 + 1800 + 30, so the goal text expected below is one hour and thirty
        // minutes, with the last 30 seconds dropped.
        rig.put(keys::dailyGoalSeconds, QStringLiteral("5430"));
        // A negative rest is read back as stored, neither raised to 0 nor replaced by the default.
        rig.put(keys::restSeconds, QStringLiteral("-3"));
        rig.put(keys::autoHideMode, QStringLiteral("off"));
        // QString() fills the optional with an empty text, so this is "stored but empty" and not
        // "missing"; the built-in message must not step in.
        rig.put(keys::congratsMessage, QString());
        rig.put(keys::voiceEnabled, QStringLiteral("true"));
        rig.put(keys::profileAutoSelect, QStringLiteral("true"));
        SettingsPageController& c = *rig.controller;
        QCOMPARE(c.dailyGoalText(), QStringLiteral("1時間30分"));
        QCOMPARE(c.restSeconds(), -3);
        QCOMPARE(c.autoHideMode(), QStringLiteral("off"));
        QCOMPARE(c.congratsTitle(), QString()); // stored empty: shown empty
        QVERIFY(c.voiceEnabled());
        QVERIFY(c.profileAutoSelect());
    }

    // Two readers share one key. congratsTitle() puts the built-in text in place of a missing
    // value, while congratsStored() gives the bare value, so the built-in text is not mistaken for
    // something the user typed.
    void congratsMissingShowsTheBuiltInTextButEditsEmpty() {
        PageRig rig;
        rig.put(QStringLiteral("congrats_message"), std::nullopt); // the new database holds one
        rig.put(QStringLiteral("auto_hide_mode"), std::nullopt);
        QCOMPARE(rig.controller->congratsTitle(), QStringLiteral("お疲れさま！"));
        QCOMPARE(rig.controller->congratsStored(), QString());
        QCOMPARE(rig.controller->autoHideMode(), QStringLiteral("minimize"));
    }

    // Every handler stores its key; the map shows the new value at once.
    void everyHandlerStoresItsKey_data() {
        // Rows carry only a name because the handlers need the controller, which exists once the
        // test body has built its rig; the name picks the matching lambda there. The key is
        // spelled out and not taken from the keys constants, so a handler that stores under a
        // different text makes its row fail.
        QTest::addColumn<QString>("handler");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("file sync") << "sync"
                                   << "video_file_sync"
                                   << "false";
        QTest::newRow("kiosk") << "kiosk"
                               << "kiosk_mode"
                               << "true";
        QTest::newRow("profile") << "profile"
                                 << "profile_auto_select"
                                 << "true";
        QTest::newRow("animations") << "animations"
                                    << "animations_enabled"
                                    << "false";
        // Settings that are enums travel to the handler as an int but are stored by name, so the
        // stored text does not depend on the order of the enumerators.
        QTest::newRow("metronome look") << "look"
                                        << "metronome_visual_mode"
                                        << "hidden";
        QTest::newRow("metronome sound") << "sound"
                                         << "metronome_sound"
                                         << "woodBlock";
        QTest::newRow("child lock") << "lock"
                                    << "edit_locked"
                                    << "false";
        // The handler takes a bool, yet the stored value is a word: true becomes "adult".
        QTest::newRow("display") << "adult"
                                 << "display_mode"
                                 << "adult";
        QTest::newRow("ruby") << "ruby"
                              << "ruby_mode"
                              << "english";
        // The handler takes minutes and the key holds seconds: 45 × 60 = 2700.
        QTest::newRow("goal") << "goal"
                              << "daily_goal_seconds"
                              << "2700";
        // Negative values are stored unchanged, in line with the reader, which returns them
        // unchanged too.
        QTest::newRow("rest") << "rest"
                              << "rest_seconds"
                              << "-5";
        QTest::newRow("stopwatch") << "stopwatch"
                                   << "stopwatch_pause_minutes"
                                   << "0";
        QTest::newRow("countdown") << "countdown"
                                   << "recording_countdown_seconds"
                                   << "10";
        QTest::newRow("mirror") << "mirror"
                                << "pip_playback_mirror_enabled"
                                << "false";
        // Clearing the message stores an empty text and does not remove the key; a removed key
        // would bring the built-in message back.
        QTest::newRow("message") << "message"
                                 << "congrats_message"
                                 << "";
        QTest::newRow("auto-hide mode") << "autoHide"
                                        << "auto_hide_mode"
                                        << "hide";
        QTest::newRow("auto-hide seconds") << "autoHideSeconds"
                                           << "auto_hide_seconds"
                                           << "7";
        QTest::newRow("resume") << "resume"
                                << "resume_enabled"
                                << "false";
        QTest::newRow("voice") << "voice"
                               << "voice_enabled"
                               << "true";
        QTest::newRow("wake required") << "wake"
                                       << "voice_wake_required"
                                       << "false";
        QTest::newRow("feedback overlay") << "overlay"
                                          << "voice_feedback_overlay_enabled"
                                          << "false";
        QTest::newRow("command tips") << "tips"
                                      << "voice_command_tips_enabled"
                                      << "false";
        QTest::newRow("voice locale") << "locale"
                                      << "voice_locale"
                                      << "ja";
    }
    void everyHandlerStoresItsKey() {
        QFETCH(QString, handler);
        QFETCH(QString, key);
        QFETCH(QString, value);
        PageRig rig;
        SettingsPageController& c = *rig.controller;
        // The lambdas hold c by reference, so the map must not outlive the rig. Building it runs
        // no handler; only the one named by the row is called.
        const QMap<QString, std::function<QFuture<void>()>> run{
            {"sync", [&] { return c.setVideoFileSync(false); }},
            {"kiosk", [&] { return c.setKioskMode(true); }},
            {"profile", [&] { return c.setProfileAutoSelect(true); }},
            {"animations", [&] { return c.setAnimationsEnabled(false); }},
            {"look", [&] { return c.setMetronomeVisualMode(int(MetronomeVisualMode::hidden)); }},
            {"sound", [&] { return c.selectMetronomeSound(int(MetronomeSound::woodBlock)); }},
            {"lock", [&] { return c.setEditLocked(false); }},
            {"adult", [&] { return c.setAdultMode(true); }},
            {"ruby", [&] { return c.setRubyMode(int(RubyMode::english)); }},
            {"goal", [&] { return c.setDailyGoalMinutes(45); }},
            {"rest", [&] { return c.setRestSeconds(-5); }},
            {"stopwatch", [&] { return c.setStopwatchPauseMinutes(0); }},
            {"countdown", [&] { return c.setRecordingCountdownSeconds(10); }},
            {"mirror", [&] { return c.setPipPlaybackMirror(false); }},
            {"message", [&] { return c.setCongratsMessage(QString()); }},
            {"autoHide", [&] { return c.setAutoHideMode(QStringLiteral("hide")); }},
            {"autoHideSeconds", [&] { return c.setAutoHideSeconds(7); }},
            {"resume", [&] { return c.setResumeEnabled(false); }},
            {"voice", [&] { return c.setVoiceEnabled(true); }},
            {"wake", [&] { return c.setVoiceWakeRequired(false); }},
            {"overlay", [&] { return c.setVoiceFeedbackOverlay(false); }},
            {"tips", [&] { return c.setVoiceCommandTips(false); }},
            {"locale", [&] { return c.setVoiceLocale(int(SpeechLocale::ja)); }},
        };
        // For an unknown name, value() would return an empty std::function, and calling that
        // throws. This check stops a mistyped row with a clear failure first.
        QVERIFY(run.contains(handler));
        wait(run.value(handler)());
        QCOMPARE(rig.stored(key), std::optional<QString>(value));
        // The stored text is final once the future is done, but the map may be updated through the
        // event loop, so this comparison polls while events are handled.
        QTRY_COMPARE(rig.all.value(key), std::optional<QString>(value));
    }

    // The table test above looks at stored texts; this one looks at the in-memory state of the
    // same handlers. Each future is awaited before its mirror is read, because some rows set the
    // mirror only after the store has finished.
    void mirroredHandlersSetTheirMirror() {
        PageRig rig;
        SettingsPageController& c = *rig.controller;
        wait(c.setAnimationsEnabled(false));
        QCOMPARE(rig.ui.animationsEnabled(), false);
        wait(c.setMetronomeVisualMode(int(MetronomeVisualMode::analog)));
        QCOMPARE(rig.ui.metronomeVisualMode(), MetronomeVisualMode::analog);
        QCOMPARE(c.metronomeVisualModeValue(), int(MetronomeVisualMode::analog));
        wait(c.setAdultMode(true));
        QVERIFY(rig.ui.isAdultMode());
        wait(c.setRubyMode(int(RubyMode::hiraganaOnly)));
        QCOMPARE(rig.ui.rubyMode(), RubyMode::hiraganaOnly);
        wait(c.setPipPlaybackMirror(false));
        QCOMPARE(rig.ui.pipPlaybackMirror(), false);
        wait(c.setVoiceFeedbackOverlay(false));
        QCOMPARE(rig.ui.voiceFeedbackOverlayEnabled(), false);
        wait(c.setVoiceCommandTips(false));
        QCOMPARE(rig.ui.voiceCommandTipsEnabled(), false);
        wait(c.setEditLocked(false));
        QCOMPARE(rig.editLock.locked(), false);
    }

    void kioskSwitchesTheWindowAfterStoring() {
        PageRig rig;
        wait(rig.controller->setKioskMode(true));
        QVERIFY(rig.ui.kioskMode());
        wait(rig.controller->setKioskMode(false));
        // Comparing the whole list proves one window call per switch and their order; a repeated
        // call would add a third entry.
        QCOMPARE(rig.window.calls, (QList<bool>{true, false}));
        QCOMPARE(rig.stored(QStringLiteral("kiosk_mode")), std::optional<QString>(QStringLiteral("false")));
    }

    void soundSelectionPlaysOnceAndPreviewOnlyPlays() {
        PageRig rig;
        wait(rig.controller->selectMetronomeSound(int(MetronomeSound::kidsBell)));
        // The exact list fixes the order, the new sound set before it is played, and shows that a
        // selection plays it just once.
        QCOMPARE(rig.metronome.calls, (QStringList{"set kidsBell", "preview kidsBell"}));
        QCOMPARE(rig.ui.metronomeSound(), MetronomeSound::kidsBell);
        rig.metronome.calls.clear();
        wait(rig.controller->previewMetronomeSound(int(MetronomeSound::electronic)));
        QCOMPARE(rig.metronome.calls, (QStringList{"preview electronic"}));
        // The electronic bell was played, yet both the mirror and the stored text still name
        // kidsBell: a preview changes no setting.
        QCOMPARE(rig.ui.metronomeSound(), MetronomeSound::kidsBell);
        QCOMPARE(rig.stored(QStringLiteral("metronome_sound")), std::optional<QString>(QStringLiteral("kidsBell")));
        // A value that names no sound does nothing.
        rig.metronome.calls.clear();
        wait(rig.controller->selectMetronomeSound(9));
        QVERIFY(rig.metronome.calls.isEmpty());
    }

    void wakeRequiredPassesTheStoredWord_data() {
        QTest::addColumn<std::optional<QString>>("word");
        QTest::addColumn<QString>("passed");
        QTest::newRow("stored") << std::optional<QString>(QStringLiteral("ねえ")) << "ねえ";
        QTest::newRow("missing") << std::optional<QString>() << "タブロ";
    }
    void wakeRequiredPassesTheStoredWord() {
        QFETCH(std::optional<QString>, word);
        QFETCH(QString, passed);
        PageRig rig;
        rig.put(QStringLiteral("voice_wake_word"), word);
        // Only the flag changes here, but the recognizer takes the wake word along with it. The
        // word must therefore be read from the settings, or toggling the switch would lose a word
        // the user has stored.
        wait(rig.controller->setVoiceWakeRequired(false));
        QCOMPARE(rig.recognizer->state().wakeWord(), passed);
        QCOMPARE(rig.recognizer->state().requireWake(), false);
    }

    void voiceSwitchStartsListening() {
        PageRig rig;
        // Checked before the switch is touched, so that listening afterwards can only come from
        // setVoiceEnabled(true).
        QVERIFY(!rig.recognizer->state().listening());
        wait(rig.controller->setVoiceEnabled(true));
        QVERIFY(rig.recognizer->state().enabled());
        QVERIFY(rig.recognizer->state().listening());
        wait(rig.controller->setVoiceEnabled(false));
        QVERIFY(!rig.recognizer->state().listening());
    }

    void oneLanguageOnly() {
        PageRig rig;
        QCOMPARE(rig.controller->locales().size(), 1);
        QCOMPARE(rig.controller->localeWakeWord(), QStringLiteral("タブロ"));
    }

    // A failing store is logged; a row that set its mirror first keeps it.
    void failingStepIsLoggedAndTheMirrorKept() {
        PageRig rig;
        QVERIFY(rig.ui.animationsEnabled());
        // Every store after this point fails while the rig's other parts keep working. All three
        // rows below depend on it, and together they show where each handler places its store.
        QVERIFY(rig.database.close());
        // The expected warning has to be announced before the call that logs it. Qt Test also
        // fails the case if the announced message never arrives, so this line checks the logging
        // too.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Settings\\] animations_enabled failed:")));
        QVERIFY(failed(rig.controller->setAnimationsEnabled(false)));
        QCOMPARE(rig.ui.animationsEnabled(), false);
        // The mirror of a row that stores first stays as it was.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("^\\[Settings\\] pip_playback_mirror_enabled failed:")));
        // The future fails as in the row before, but here the store comes first, so the mirror is
        // never reached and keeps true.
        QVERIFY(failed(rig.controller->setPipPlaybackMirror(false)));
        QCOMPARE(rig.ui.pipPlaybackMirror(), true);
        // The kiosk row: the mirror holds the new value, the window is not asked.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Settings\\] kiosk_mode failed:")));
        // The order for kiosk mode is mirror, store, window. The failure in the middle leaves the
        // first step done and the last one undone, hence true in the mirror and an empty call
        // list.
        QVERIFY(failed(rig.controller->setKioskMode(true)));
        QVERIFY(rig.ui.kioskMode());
        QVERIFY(rig.window.calls.isEmpty());
    }

    void resendReportsTheAnswer() {
        PageRig rig;
        rig.useSession(sessionOf(QStringLiteral("email"), QStringLiteral("mika@example.jp"), false));
        // The spy must be connected before the request starts, or a signal sent early would be
        // missed.
        QSignalSpy finished(rig.controller.get(), &SettingsPageController::resendFinished);
        // The service is not reachable here: the request fails.
        QCOMPARE(wait(rig.controller->resendVerificationEmail()), false);
        // Unlike a failing store, this failure does not travel as an exception: the future yields
        // false, and one signal carries the same answer.
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
    }

private:
    // Waiting on a failed future rethrows its exception here. Any exception type counts, so
    // callers learn that the handler failed but not why; the warning text covers that part.
    template <class T> static bool failed(QFuture<T> f) {
        try {
            db::await(std::move(f));
            return false;
        } catch (...) {
            return true;
        }
    }
};

// The class with Q_OBJECT lives in this .cpp file, so its generated moc code has to be included
// after the class; without that include the program does not link.
QTEST_MAIN(TestSettingsPageController)
#include "tst_settings_page_controller.moc"
