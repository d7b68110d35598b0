// The settings page in an offscreen window: every setting changed once
// through its row and read back from app_settings; the goal and number
// dialogs (what OK accepts, cancel and dismissal); the message row; the
// auto-hide seconds row; the ruby section following the display mode; the
// metronome's sound rows; kiosk mode and the window; the wake-word switch;
// no language section; the account card's three forms; the app bar's way back;
// the sections below the view built without scrolling.

#include "page_window.h"

#include "features/settings/pages/settings_page_plugins.h"

#include <QtTest>

using namespace tavlo;
using namespace tavlo::settings;
using namespace tavlo::settings::test;

// Drives the settings page as a user would and checks what comes of it. Each test builds its own
// PageWindow, puts any starting values into its rig before load(), then clicks or types through
// items found by object name. Results are read from the rig (stored values, router, metronome and
// window calls) or from the text on the page. Clicks take effect later through the event loop, so
// results are mostly polled with the QTRY macros instead of being compared at once. The class has
// no fields, so the tests hand nothing to each other through it.
class TestSettingsPage : public QObject {
    Q_OBJECT

    /// Opens the row's number dialog, types `text` and presses OK.
    static void confirmNumber(PageWindow& w, const QString& section, const QString& row, const QString& text) {
        // A failed check returns from this helper only, not from the test that called it; the
        // caller goes on to its own comparison. The helper also returns without waiting for the
        // dialog to close or the value to be stored, so the caller has to poll.
        QVERIFY(w.clickIn(section, row));
        QTRY_VERIFY(w.opened(QStringLiteral("numberDialog")));
        w.typeInto(QStringLiteral("numberDialogField"), text);
        w.page.click(w.shownItem(QStringLiteral("numberDialogOk")));
    }

private slots:
    // Every setting of the page, changed once through its own control.
    void everySettingThroughThePage_data() {
        // Each row names the section to bring into view, the control in it, what to enter, and the
        // key and text expected in storage afterwards. The value must differ from the one the rig
        // starts with, because the test checks that before it clicks.
        QTest::addColumn<QString>("section");
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("input"); // "" = a click; "#n" = the number dialog; "=t" = the text dialog
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::newRow("file sync") << "sync"
                                   << "syncSwitch"
                                   << ""
                                   << "video_file_sync"
                                   << "false";
        QTest::newRow("kiosk") << "kiosk"
                               << "kioskSwitch"
                               << ""
                               << "kiosk_mode"
                               << "true";
        QTest::newRow("start-up profile") << "profile"
                                          << "profileSwitch"
                                          << ""
                                          << "profile_auto_select"
                                          << "true";
        QTest::newRow("animations") << "animations"
                                    << "animationsSwitch"
                                    << ""
                                    << "animations_enabled"
                                    << "false";
        QTest::newRow("metronome look") << "metronomeLook"
                                        << "metronomeLook0"
                                        << ""
                                        << "metronome_visual_mode"
                                        << "analog";
        // The number in the control's name picks the sound: 2 stores woodBlock here, while
        // soundRowsPlay finds electronic at 1 and kidsBell at 3.
        QTest::newRow("metronome sound") << "metronomeSound"
                                         << "metronomeSound2"
                                         << ""
                                         << "metronome_sound"
                                         << "woodBlock";
        QTest::newRow("child lock") << "childLock"
                                    << "childLockSwitch"
                                    << ""
                                    << "edit_locked"
                                    << "false";
        QTest::newRow("display") << "display"
                                 << "displayAdult"
                                 << ""
                                 << "display_mode"
                                 << "adult";
        // The ruby section is hidden in adult display mode, so this row needs a starting mode
        // other than adult. The display row above relies on the same thing, as it expects a change
        // to adult.
        QTest::newRow("ruby") << "ruby"
                              << "ruby_english"
                              << ""
                              << "ruby_mode"
                              << "english";
        // The dialog takes minutes but the key holds seconds: 45 typed becomes 45 × 60 = 2700. The
        // other number rows store the number as it was typed.
        QTest::newRow("daily goal") << "goal"
                                    << "goalRow"
                                    << "#45"
                                    << "daily_goal_seconds"
                                    << "2700";
        QTest::newRow("rest") << "rest"
                              << "restRow"
                              << "#12"
                              << "rest_seconds"
                              << "12";
        QTest::newRow("stopwatch") << "stopwatch"
                                   << "stopwatchRow"
                                   << "#9"
                                   << "stopwatch_pause_minutes"
                                   << "9";
        // Zero has to be accepted as a real value and stored as "0", not treated as missing input.
        QTest::newRow("countdown") << "countdown"
                                   << "countdownRow"
                                   << "#0"
                                   << "recording_countdown_seconds"
                                   << "0";
        QTest::newRow("mirror") << "mirror"
                                << "mirrorSwitch"
                                << ""
                                << "pip_playback_mirror_enabled"
                                << "false";
        QTest::newRow("message") << "message"
                                 << "messageRow"
                                 << "=がんばったね"
                                 << "congrats_message"
                                 << "がんばったね";
        QTest::newRow("auto-hide mode") << "autoHide"
                                        << "autoHide_hide"
                                        << ""
                                        << "auto_hide_mode"
                                        << "hide";
        // The seconds row is only there while the mode shows it (it goes away under "off"), so
        // this row depends on the rig starting in a mode that has it.
        QTest::newRow("auto-hide seconds") << "autoHide"
                                           << "autoHideSecondsRow"
                                           << "#8"
                                           << "auto_hide_seconds"
                                           << "8";
        QTest::newRow("resume") << "resume"
                                << "resumeSwitch"
                                << ""
                                << "resume_enabled"
                                << "false";
        QTest::newRow("voice") << "voice"
                               << "voiceSwitch"
                               << ""
                               << "voice_enabled"
                               << "true";
        // This row and the two after it click their switch without turning voiceSwitch on first,
        // so these switches must be usable from the rig's starting state.
        QTest::newRow("wake required") << "voice"
                                       << "wakeRequiredSwitch"
                                       << ""
                                       << "voice_wake_required"
                                       << "false";
        QTest::newRow("feedback overlay") << "voice"
                                          << "feedbackOverlaySwitch"
                                          << ""
                                          << "voice_feedback_overlay_enabled"
                                          << "false";
        QTest::newRow("command tips") << "voice"
                                      << "commandTipsSwitch"
                                      << ""
                                      << "voice_command_tips_enabled"
                                      << "false";
    }
    // Runs once per data row with a fresh window, so a setting changed by one row cannot affect
    // the next.
    void everySettingThroughThePage() {
        QFETCH(QString, section);
        QFETCH(QString, control);
        QFETCH(QString, input);
        QFETCH(QString, key);
        QFETCH(QString, value);
        PageWindow w;
        QVERIFY(w.load());
        // Without this check a row whose value was already stored would pass even if its control
        // did nothing. A key with no stored value counts as different too, since an empty optional
        // never equals a filled one.
        QVERIFY(w.rig.stored(key) != std::optional<QString>(value));
        // The first character chooses the dialog and mid(1) drops it: "#45" types 45 into the
        // number dialog, "=がんばったね" types the message into the text dialog. Anything else, here the
        // empty string, is a plain click on the control.
        if (input.startsWith(QLatin1Char('#'))) {
            confirmNumber(w, section, control, input.mid(1));
        } else if (input.startsWith(QLatin1Char('='))) {
            QVERIFY(w.clickIn(section, control));
            QTRY_VERIFY(w.opened(QStringLiteral("textDialog")));
            w.typeInto(QStringLiteral("textDialogField"), input.mid(1));
            w.page.click(w.shownItem(QStringLiteral("textDialogOk")));
        } else {
            QVERIFY(w.clickIn(section, control));
        }
        QTRY_COMPARE(w.rig.stored(key), std::optional<QString>(value));
    }

    void goalDialogOpensWithWholeMinutes() {
        PageWindow w;
        // 5430 seconds is 90 minutes and 30 seconds. The half minute is dropped in both places:
        // the row reads 1 hour 30 minutes and the dialog opens with 90.
        w.rig.put(QStringLiteral("daily_goal_seconds"), QStringLiteral("5430"));
        QVERIFY(w.load());
        QVERIFY(w.showSection(QStringLiteral("goal")));
        QCOMPARE(w.page.text(QStringLiteral("goalRowTitle")), QStringLiteral("1時間30分"));
        QVERIFY(w.clickIn(QStringLiteral("goal"), QStringLiteral("goalRow")));
        QTRY_VERIFY(w.opened(QStringLiteral("numberDialog")));
        QCOMPARE(w.popup(QStringLiteral("numberDialog"))->property("title").toString(), QStringLiteral("1日の目標時間（分）"));
        QCOMPARE(w.shownItem(QStringLiteral("numberDialogField"))->property("text").toString(), QStringLiteral("90"));
        // The typed 45 has to replace the 90 already in the field, otherwise the stored value
        // could not be 45 × 60 = 2700.
        w.typeInto(QStringLiteral("numberDialogField"), QStringLiteral("45"));
        w.page.click(w.shownItem(QStringLiteral("numberDialogOk")));
        QTRY_COMPARE(w.rig.stored(QStringLiteral("daily_goal_seconds")), std::optional<QString>(QStringLiteral("2700")));
        // Below one hour the title has no hours part, so it reads 45分 and not 0時間45分. It is polled
        // separately from storage because the page may catch up later than the write.
        QTRY_COMPARE(w.page.text(QStringLiteral("goalRowTitle")), QStringLiteral("45分"));
    }

    void numberDialog_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("close"); // "ok", "cancel", "escape", "outside"
        QTest::addColumn<bool>("staysOpen");
        QTest::addColumn<QString>("stored");
        // In the first three rows OK is refused: the dialog stays open and the stored 30 is
        // untouched. Empty input is refused as well, not read as zero.
        QTest::newRow("a letter") << "1a"
                                  << "ok" << true << "30";
        QTest::newRow("empty") << ""
                               << "ok" << true << "30";
        // Shows that there is an upper limit somewhere below 1000001; the row does not pin down
        // its exact place.
        QTest::newRow("too large") << "1000001"
                                   << "ok" << true << "30";
        // Blanks around the number are trimmed, and the dialog itself sets no lower limit at zero:
        // " -5 " is stored as "-5".
        QTest::newRow("negative with blanks") << " -5 "
                                              << "ok" << false << "-5";
        QTest::newRow("zero") << "0"
                              << "ok" << false << "0";
        // The last three rows type 7, which OK would accept, so finding 30 afterwards shows that
        // this way of closing threw the input away.
        QTest::newRow("cancel") << "7"
                                << "cancel" << false << "30";
        QTest::newRow("escape") << "7"
                                << "escape" << false << "30";
        QTest::newRow("a tap outside") << "7"
                                       << "outside" << false << "30";
    }
    void numberDialog() {
        QFETCH(QString, text);
        QFETCH(QString, close);
        QFETCH(bool, staysOpen);
        QFETCH(QString, stored);
        PageWindow w;
        // Seeded before load() so that the row title, the dialog's first text and the value
        // expected after a refusal all start from a known 30.
        w.rig.put(QStringLiteral("rest_seconds"), QStringLiteral("30"));
        QVERIFY(w.load());
        QVERIFY(w.clickIn(QStringLiteral("rest"), QStringLiteral("restRow")));
        QTRY_VERIFY(w.opened(QStringLiteral("numberDialog")));
        QCOMPARE(w.shownItem(QStringLiteral("numberDialogField"))->property("text").toString(), QStringLiteral("30"));
        // The unit sits inside the field, after the number.
        QQuickItem* field = w.shownItem(QStringLiteral("numberDialogField"));
        QQuickItem* unit = w.shownItem(QStringLiteral("numberDialogUnit"));
        QVERIFY(unit && field->isAncestorOf(unit));
        QCOMPARE(unit->property("text").toString(), QStringLiteral("秒"));
        // Each item's position is relative to its own parent, so both rectangles are mapped to
        // scene coordinates before they are compared.
        const QRectF fieldRect = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
        const QRectF unitRect = unit->mapRectToScene(QRectF(0, 0, unit->width(), unit->height()));
        QVERIFY(fieldRect.contains(unitRect));
        // The unit must start at least 20 pixels past the field's left padding, which leaves room
        // for the number. With a field at 100 and a padding of 12, for example, the unit may not
        // start before 132.
        QVERIFY(unitRect.left() >= fieldRect.left() + field->property("leftPadding").toReal() + 20);
        w.typeInto(QStringLiteral("numberDialogField"), text);
        // OK and Cancel are clicked as items, while Escape and the outside tap go to the window,
        // as they belong to no button. The point (4, 4) is close to the window's top left corner,
        // away from the dialog.
        if (close == QLatin1String("ok"))
            w.page.click(w.shownItem(QStringLiteral("numberDialogOk")));
        else if (close == QLatin1String("cancel"))
            w.page.click(w.shownItem(QStringLiteral("numberDialogCancel")));
        else if (close == QLatin1String("escape"))
            QTest::keyClick(&w.page.window, Qt::Key_Escape);
        else
            QTest::mouseClick(&w.page.window, Qt::LeftButton, {}, QPoint(4, 4));
        // A refused entry leaves the dialog open, so it is cancelled here. That way every row
        // reaches the same closing checks, and the refused text is shown not to be stored by the
        // cancel either.
        if (staysOpen) {
            QVERIFY(w.opened(QStringLiteral("numberDialog")));
            w.page.click(w.shownItem(QStringLiteral("numberDialogCancel")));
        }
        QTRY_VERIFY(!w.opened(QStringLiteral("numberDialog")));
        // Writes land in order: once this one has, any the dialog made would have too.
        wait(w.rig.controller->setResumeEnabled(true));
        // Where 30 is expected it is already there, so this poll would succeed on its first try
        // even with a wrong write still on its way. The awaited write above is what gives the
        // comparison its meaning.
        QTRY_COMPARE(w.rig.stored(QStringLiteral("rest_seconds")), std::optional<QString>(stored));
        QTRY_COMPARE(w.page.text(QStringLiteral("restRowTitle")), stored + QStringLiteral(" 秒"));
    }

    // The settings cannot be read (their table has gone from the file): the
    // body says so with the error instead of spinning; once they can be read
    // again the list is back.
    void failedReadShowsTheError() {
        PageWindow w;
        QVERIFY(w.load());
        QTRY_VERIFY(w.list()->isVisible());
        // The table is renamed, not dropped, so its rows survive for the second half of the test.
        // Waiting for the statement makes sure the refresh that follows runs against a database
        // without the table.
        wait(w.rig.database.run(
            [](db::SqlConnection& c) { c.execute(QStringLiteral("ALTER TABLE app_settings RENAME TO app_settings_away")); }));
        w.rig.all.refresh();
        // The error item may not exist yet, so each poll checks the pointer before asking whether
        // it is visible.
        QTRY_VERIFY_WITH_TIMEOUT(w.page.item(QStringLiteral("settingsLoadError")) &&
                                     w.page.item(QStringLiteral("settingsLoadError"))->isVisible(),
                                 10000);
        // The table's name must appear in the message, which shows that the database's own error
        // text reaches the user behind the prefix.
        const QString shown = w.page.text(QStringLiteral("settingsLoadError"));
        QVERIFY2(shown.startsWith(QStringLiteral("エラー: ")) && shown.contains(QStringLiteral("app_settings")), qPrintable(shown));
        QVERIFY(!w.list()->isVisible());
        // The busy item must exist and be hidden; a lookup that finds nothing fails the check
        // instead of passing as "not spinning".
        QVERIFY(w.page.item(QStringLiteral("settingsBusy")) && !w.page.item(QStringLiteral("settingsBusy"))->isVisible());

        wait(w.rig.database.run(
            [](db::SqlConnection& c) { c.execute(QStringLiteral("ALTER TABLE app_settings_away RENAME TO app_settings")); }));
        w.rig.all.refresh();
        QTRY_VERIFY_WITH_TIMEOUT(w.list()->isVisible(), 10000);
        QVERIFY(!w.page.item(QStringLiteral("settingsLoadError"))->isVisible());
    }

    void messageMissingShowsBuiltInTextAndEditsEmpty() {
        PageWindow w;
        // Removes the value altogether, which differs from storing an empty text. Only the missing
        // value brings up the built-in message.
        w.rig.put(QStringLiteral("congrats_message"), std::nullopt);
        QVERIFY(w.load());
        QVERIFY(w.showSection(QStringLiteral("message")));
        QCOMPARE(w.page.text(QStringLiteral("messageRowTitle")), QStringLiteral("お疲れさま！"));
        QVERIFY(w.clickIn(QStringLiteral("message"), QStringLiteral("messageRow")));
        QTRY_VERIFY(w.opened(QStringLiteral("textDialog")));
        // The built-in message is shown in the row but not offered for editing: the field starts
        // empty.
        QCOMPARE(w.shownItem(QStringLiteral("textDialogField"))->property("text").toString(), QString());
        w.page.click(w.shownItem(QStringLiteral("textDialogOk")));
        // OK on the empty field stores an empty string, a filled optional that is not equal to
        // std::nullopt. From then on the row shows an empty title and no longer falls back to the
        // built-in message.
        QTRY_COMPARE(w.rig.stored(QStringLiteral("congrats_message")), std::optional<QString>(QString()));
        QTRY_COMPARE(w.page.text(QStringLiteral("messageRowTitle")), QString());
    }

    void autoHideSecondsRowFollowsTheMode() {
        PageWindow w;
        // With both keys missing the page has to fall back to its defaults: the minimize mode and
        // 3 seconds.
        w.rig.put(QStringLiteral("auto_hide_mode"), std::nullopt);
        w.rig.put(QStringLiteral("auto_hide_seconds"), std::nullopt);
        QVERIFY(w.load());
        QVERIFY(w.showSection(QStringLiteral("autoHide")));
        QVERIFY(w.shownItem(QStringLiteral("autoHide_minimizeRadio"))->property("checked").toBool());
        QVERIFY(!w.shownItem(QStringLiteral("autoHide_offRadio"))->property("checked").toBool());
        QVERIFY(w.shownItem(QStringLiteral("autoHideSecondsRow")));
        QCOMPARE(w.page.text(QStringLiteral("autoHideSecondsRowTrailing")), QStringLiteral("3 秒"));
        QVERIFY(w.clickIn(QStringLiteral("autoHide"), QStringLiteral("autoHide_off")));
        QTRY_COMPARE(w.rig.stored(QStringLiteral("auto_hide_mode")), std::optional<QString>(QStringLiteral("off")));
        // shownItem gives null once the row is no longer shown, so the negation waits for it to
        // disappear.
        QTRY_VERIFY(!w.shownItem(QStringLiteral("autoHideSecondsRow")));
    }

    void rubySectionFollowsTheDisplayMode() {
        PageWindow w;
        QVERIFY(w.load());
        // English is chosen first so that the end of the test can tell a kept choice from a reset
        // one after the section has been hidden and shown again.
        QVERIFY(w.clickIn(QStringLiteral("ruby"), QStringLiteral("ruby_english")));
        QTRY_COMPARE(w.rig.ui.rubyMode(), RubyMode::english);
        QVERIFY(w.clickIn(QStringLiteral("display"), QStringLiteral("displayAdult")));
        // The section item still exists in adult mode and is only invisible, so it is looked up
        // with page.item, while shownItem finds none of its rows.
        QTRY_VERIFY(!w.page.item(QStringLiteral("section_ruby"))->isVisible());
        QVERIFY(!w.shownItem(QStringLiteral("ruby_english")));
        QVERIFY(w.clickIn(QStringLiteral("display"), QStringLiteral("displayChild")));
        QTRY_VERIFY(w.page.item(QStringLiteral("section_ruby"))->isVisible());
        QVERIFY(w.showSection(QStringLiteral("ruby")));
        // Waits for the radio item before its property is read; reading it from a null pointer
        // would crash the test.
        QTRY_VERIFY(w.shownItem(QStringLiteral("ruby_englishRadio")));
        QVERIFY(w.shownItem(QStringLiteral("ruby_englishRadio"))->property("checked").toBool());
    }

    void soundRowsPlay() {
        PageWindow w;
        QVERIFY(w.load());
        QVERIFY(w.clickIn(QStringLiteral("metronomeSound"), QStringLiteral("metronomeSound3")));
        // Choosing a sound sets it first and then plays it, and the list compares that order too.
        // The extra parentheses keep the preprocessor from splitting the macro's argument at the
        // comma inside the braces.
        QTRY_COMPARE(w.rig.metronome.calls, (QStringList{"set kidsBell", "preview kidsBell"}));
        QTRY_VERIFY(w.shownItem(QStringLiteral("metronomeSound3Radio"))->property("checked").toBool());
        // Emptied so that the next comparison covers only what the play button causes.
        w.rig.metronome.calls.clear();
        QVERIFY(w.clickIn(QStringLiteral("metronomeSound"), QStringLiteral("metronomePlay1")));
        // The play button previews its sound without a "set" call, so the choice stays on kidsBell
        // and the radio of row 1 stays unchecked.
        QTRY_COMPARE(w.rig.metronome.calls, (QStringList{"preview electronic"}));
        QCOMPARE(w.rig.ui.metronomeSound(), MetronomeSound::kidsBell);
        QVERIFY(!w.shownItem(QStringLiteral("metronomeSound1Radio"))->property("checked").toBool());
    }

    void kioskSwitchDrivesTheWindow() {
        PageWindow w;
        QVERIFY(w.load());
        QVERIFY(w.clickIn(QStringLiteral("kiosk"), QStringLiteral("kioskSwitch")));
        // The list must hold exactly one entry, so a window call recorded while the page was
        // loading would fail here as well.
        QTRY_COMPARE(w.rig.window.calls, (QList<bool>{true}));
        QTRY_COMPARE(w.page.text(QStringLiteral("kioskSwitchSubtitle")),
                     QStringLiteral("ON: 全画面のまま固定。プレーヤーの「全画面解除」ボタンは UI のみ切替"));
        QVERIFY(w.clickIn(QStringLiteral("kiosk"), QStringLiteral("kioskSwitch")));
        QTRY_COMPARE(w.rig.window.calls, (QList<bool>{true, false}));
        QTRY_COMPARE(w.page.text(QStringLiteral("kioskSwitchSubtitle")), QStringLiteral("OFF: 通常のウィンドウ表示"));
    }

    void wakeSwitchPassesTheStoredWord() {
        PageWindow w;
        w.rig.put(QStringLiteral("voice_wake_word"), QStringLiteral("ねえねえ"));
        QVERIFY(w.load());
        QVERIFY(w.showSection(QStringLiteral("voice")));
        // The hint names タブロ although another word is stored, so its first line does not follow
        // the stored wake word. The recognizer does get the stored one, as checked below.
        QVERIFY(w.page.text(QStringLiteral("wakeWordText")).startsWith(QStringLiteral("タブロ と言ってから命令を続けてね\n")));
        QVERIFY(w.clickIn(QStringLiteral("voice"), QStringLiteral("wakeRequiredSwitch")));
        QTRY_COMPARE(w.rig.recognizer->state().requireWake(), false);
        QCOMPARE(w.rig.recognizer->state().wakeWord(), QStringLiteral("ねえねえ"));
    }

    void noLanguageSection() {
        PageWindow w;
        QVERIFY(w.load());
        // The section is still built and can be found, but it is invisible and has no height, so
        // it leaves no gap in the list.
        QQuickItem* section = w.showSection(QStringLiteral("locale"));
        QVERIFY(section);
        QVERIFY(!section->isVisible());
        QCOMPARE(section->height(), 0.0);
    }

    void accountCard_data() {
        QTest::addColumn<QString>("provider"); // "" = no session
        QTest::addColumn<QString>("email");
        QTest::addColumn<bool>("verified");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("signInButton");
        QTest::addColumn<bool>("notice");
        // An anonymous session has to look just like no session: the same title and a sign-in
        // button. The notice appears only for an email account that is not verified.
        QTest::newRow("no session") << ""
                                    << "" << false << "アカウント未登録" << true << false;
        QTest::newRow("anonymous") << "anonymous"
                                   << "" << false << "アカウント未登録" << true << false;
        QTest::newRow("verified") << "email"
                                  << "mika@example.jp" << true << "mika@example.jp" << false << false;
        QTest::newRow("unverified") << "email"
                                    << "mika@example.jp" << false << "mika@example.jp" << false << true;
    }
    void accountCard() {
        QFETCH(QString, provider);
        QFETCH(QString, email);
        QFETCH(bool, verified);
        QFETCH(QString, title);
        QFETCH(bool, signInButton);
        QFETCH(bool, notice);
        PageWindow w;
        // The session must be in place before load(). An empty email is passed as no email at all,
        // not as an empty string.
        if (!provider.isEmpty())
            w.rig.useSession(sessionOf(provider, email.isEmpty() ? std::nullopt : std::optional(email), verified));
        QVERIFY(w.load());
        QVERIFY(w.showSection(QStringLiteral("account")));
        QCOMPARE(w.page.text(QStringLiteral("accountCardTitle")), title);
        // Comparing the pointer test with the flag checks both directions: the button is there
        // when expected and absent otherwise. The notice is checked in the same way.
        QCOMPARE(w.shownItem(QStringLiteral("accountCardSignIn")) != nullptr, signInButton);
        QCOMPARE(w.shownItem(QStringLiteral("accountCardUnverified")) != nullptr, notice);
        if (signInButton) {
            // Sign-in is pushed on the router, while the app bar's back button, tested at the end,
            // uses "went".
            w.page.click(QStringLiteral("accountCardSignIn"));
            QTRY_COMPARE(w.router.pushed, QStringList{"/sign-in"});
        }
        if (notice) {
            // The service is not reachable: the resend fails, and says so.
            w.page.click(w.shownItem(QStringLiteral("accountCardResend")));
            QTRY_VERIFY(w.shownItem(QStringLiteral("snackbar")));
            QCOMPARE(w.page.text(QStringLiteral("snackbarText")),
                     QStringLiteral("送信に失敗しました。時間をおいてお試しください"));
        }
    }

    // Once shown, the page builds the sections below the view by itself, so
    // that scrolling down meets them ready; the view stays where it is.
    void sectionsBelowTheViewAreBuiltWithoutScrolling() {
        PageWindow w;
        // The window is kept small, 900 by 600, so that part of the list lies below the view.
        QVERIFY(w.load({900, 600}));
        // A view's worth a frame: under load, frames come slowly.
        const int timeoutMs = 20000;
        QTRY_VERIFY_WITH_TIMEOUT(w.page.item(QStringLiteral("section_account")), timeoutMs);
        // The section's key is passed as the failure message, so a timeout names the section that
        // was not built.
        for (const QString& key : sectionKeys)
            QTRY_VERIFY2_WITH_TIMEOUT(w.page.item(QStringLiteral("section_") + key), qPrintable(key), timeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(w.shownItem(QStringLiteral("dlTestButton")), timeoutMs);
        // A list at its very top has a contentY of minus its top margin, not zero: with a margin
        // of 16 it would be -16. Any scrolling during the building would move it away from that.
        QCOMPARE(w.list()->property("contentY").toDouble(), -w.list()->property("topMargin").toDouble());
    }

    void backGoesToTheLibrary() {
        PageWindow w;
        QVERIFY(w.load());
        w.page.click(QStringLiteral("backButton"));
        QTRY_COMPARE(w.router.went, QStringList{"/library"});
    }
};

// Generates the main function that runs the private slots, pairing each test with the slot of the
// same name ending in _data. The moc file has to be included after the class because a Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(TestSettingsPage)
#include "tst_settings_page.moc"
