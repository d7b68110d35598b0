// The settings page's working cards. Voice: the capture diagnostics from a
// temporary program folder (no module, a file that is no library, the test
// capture modules with an empty and a filled log, a second run replacing the
// first, the real module measuring an idle microphone of a private PulseAudio
// and one whose server stalls), the microphone rows and the choice. Camera: the search, the error
// row with its retry ending the error, the rows and an index outside the
// list. Download: no uncategorized playlist, the outcomes' messages, a run
// that raises, the history's icons and texts, and clearing it.

#include "page_window.h"

#include "download/scripted_youtube_client.h"
#include "features/settings/pages/settings_cards.h"
#include "features/voice/native_kws_backend.h"

#include "features/settings/pages/settings_page_plugins.h"

#include "private_pulse.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavlo;
using namespace tavlo::settings;
using namespace tavlo::settings::test;
using cameratest::cam;
using tavlo::camera::CameraStatus;
using tavlo::camera::LensDirection;

namespace {

/// A program folder holding the given test capture module (or a file that is
/// no library, or nothing).
struct ProgramFolder {
    // Deleted with its contents on destruction. The tests declare the folder before the rig, so
    // the rig is gone before its program folder is.
    QTemporaryDir dir;
    QString modulePath() const { return dir.filePath(voice::captureModuleFileName()); }
    // Copies e.g. the "full" variant under the file name the recogniser code looks for.
    // QFile::copy never overwrites, so this answers false when the folder already has a module.
    // FAKE_MODULES_DIR has to be a string literal for the joining to compile.
    bool putModule(const QString& variant) {
        return QFile::copy(QStringLiteral(FAKE_MODULES_DIR "/") + variant + QLatin1Char('/') + voice::captureModuleFileName(),
                           modulePath());
    }
    bool putRealModule() { return QFile::copy(QStringLiteral(REAL_CAPTURE_MODULE), modulePath()); }
    // The file is closed when `f` leaves scope, so its content is written out before a caller goes
    // on to build the rig.
    bool putGarbage() {
        QFile f(modulePath());
        return f.open(QIODevice::WriteOnly) && f.write("not a library") > 0;
    }
};

// Sets the folder alone; PageRig fills in its own settings, recogniser, session, camera and log
// afterwards and leaves this field as given.
SettingsPageParts inFolder(const QString& folder) {
    SettingsPageParts parts;
    parts.executableFolder = folder;
    return parts;
}

// Waits for the delete, so a run started afterwards cannot still find the playlist.
void removeUncategorized(db::AppDatabase& database) {
    wait(database.run(
        [](db::SqlConnection& c) { c.deleteWhere(db::schema::playlists(), QStringLiteral("is_uncategorized = 1"), {}); }));
}

} // namespace

// Two styles of test: a section controller bound to a bare PageRig with setPage(), its values read
// directly, and the loaded page in a PageWindow, driven by clicks on named items. Results that
// arrive through the event loop are polled with the QTRY macros; a plain check straight after a
// call also states that the result is there at once.
class TestSettingsCards : public QObject {
    Q_OBJECT

private slots:
    // --- voice model section ------------------------------------------------
    void diagnosticWithoutTheModule() {
        // The folder stays empty, so the lookup ends at the missing file. The report is complete
        // when runDiag() returns and names the full path that was tried.
        ProgramFolder folder;
        PageRig rig(inFolder(folder.dir.path()));
        VoiceModelSectionController voice;
        voice.setPage(rig.controller.get());
        QVERIFY(!voice.hasDiagnostic());
        voice.runDiag();
        QCOMPARE(voice.diagnosticText(), QStringLiteral("【DLL未検出】ファイルがありません\nパス: ") + folder.modulePath());
    }

    // The file exists but cannot be loaded, which has a message of its own. Only the start and the
    // path at the end are pinned; the text between them is left open and printed on failure.
    void diagnosticOfAFileThatIsNoLibrary() {
        ProgramFolder folder;
        QVERIFY(folder.putGarbage());
        PageRig rig(inFolder(folder.dir.path()));
        VoiceModelSectionController voice;
        voice.setPage(rig.controller.get());
        voice.runDiag();
        QVERIFY2(voice.diagnosticText().startsWith(QStringLiteral("【DLLロード失敗】")), qPrintable(voice.diagnosticText()));
        QVERIFY(voice.diagnosticText().endsWith(QStringLiteral("\nパス: ") + folder.modulePath()));
    }

    // Each row names the module variant to copy and the start log expected from it.
    void diagnosticParts_data() {
        QTest::addColumn<QString>("variant");
        QTest::addColumn<QString>("startLog"); // "" = the part is left out
        QTest::newRow("empty capture log: two parts") << "emptydiag"
                                                      << "";
        QTest::newRow("a capture log: three parts") << "full"
                                                    << "device refused (fake)";
    }
    // Builds the expected report piece by piece: the initialise log, the start log if there is
    // one, then the probe header, under which first the pending text and later the answer stands.
    void diagnosticParts() {
        QFETCH(QString, variant);
        QFETCH(QString, startLog);
        ProgramFolder folder;
        QVERIFY(folder.putModule(variant));
        PageRig rig(inFolder(folder.dir.path()));
        // Chosen before the run because the probe's answer names the device: "probe of mic-2".
        wait(rig.recognizer->selectDevice(QStringLiteral("mic-2")));
        VoiceModelSectionController voice;
        voice.setPage(rig.controller.get());
        voice.runDiag();
        // Uses the recogniser's own log, so this checks where the log is placed and not its
        // wording.
        QString expected = QStringLiteral("--- VoskRealBackend.initialize ---\n") + rig.recognizer->getInitLog();
        if (!startLog.isEmpty()) expected += QStringLiteral("\n--- wasapi_start log ---\n") + startLog;
        expected += QStringLiteral("\n--- wasapi_probe ---\n");
        // the report on the microphone follows when the module has it
        QCOMPARE(voice.diagnosticText(), expected + VoiceModelSectionController::probePendingText());
        // The answer takes the place of the pending text; all that stands before it must stay
        // unchanged.
        QTRY_COMPARE_WITH_TIMEOUT(voice.diagnosticText(), expected + QStringLiteral("probe of mic-2"), 10000);
        // Nothing was started: the diagnostics only ask.
        QVERIFY(!rig.recognizer->state().listening());
    }

    // Both runs use one folder, and the module is copied in between them. The second run finds it,
    // so the outcome of the first lookup must not be kept.
    void secondDiagnosticReplacesTheFirst() {
        ProgramFolder folder;
        PageRig rig(inFolder(folder.dir.path()));
        VoiceModelSectionController voice;
        voice.setPage(rig.controller.get());
        QSignalSpy changed(&voice, &VoiceModelSectionController::diagnosticChanged);
        voice.runDiag();
        QVERIFY(voice.diagnosticText().startsWith(QStringLiteral("【DLL未検出】")));
        QVERIFY(folder.putModule(QStringLiteral("full")));
        voice.runDiag();
        // One change signal per run. Counted straight after the second call, while the report is
        // the one that call left.
        QCOMPARE(changed.size(), 2);
        // The new report starts at the first character, so nothing of the old one is kept in front
        // of it; the next line rules out a remainder further on.
        QVERIFY(voice.diagnosticText().startsWith(QStringLiteral("--- VoskRealBackend.initialize ---\n")));
        QVERIFY(!voice.diagnosticText().contains(QStringLiteral("DLL未検出")));
    }

    void diagnosticMeasuresTheMicrophone() {
        // Declared before the rig, so the server outlives the recogniser that talks to it.
        tavlo::test::PrivatePulse pulse;
        // The answer is empty on success, otherwise the reason, which the check prints.
        const QString why = pulse.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        ProgramFolder folder;
        QVERIFY(folder.putRealModule());
        PageRig rig(inFolder(folder.dir.path()));
        // Picks the private server's source by name; the report has to show that choice again as
        // its chosen source.
        wait(rig.recognizer->selectDevice(QString::fromLatin1(tavlo::test::PrivatePulse::sourceName)));
        VoiceModelSectionController voice;
        voice.setPage(rig.controller.get());
        QVERIFY(!rig.recognizer->state().listening()); // nothing captures

        // Times the call alone and not the measurement that follows. The 50 ms bound therefore
        // says that runDiag() returns without waiting for the microphone.
        const auto runMs = [&voice] {
            QElapsedTimer clock;
            clock.start();
            voice.runDiag();
            return clock.elapsed();
        };
        // an idle microphone is opened and measured
        qint64 took = runMs();
        QVERIFY2(took < 50, qPrintable(QString::number(took)));
        QVERIFY(voice.diagnosticText().endsWith(VoiceModelSectionController::probePendingText()));
        // The level line shows that the measurement has arrived, so the two checks after it read
        // the finished report and not the pending one.
        QTRY_VERIFY_WITH_TIMEOUT(voice.diagnosticText().contains(QStringLiteral("level: rms")), 10000);
        QVERIFY2(voice.diagnosticText().contains(QStringLiteral("chosen source: vmic")), qPrintable(voice.diagnosticText()));
        QVERIFY2(!voice.diagnosticText().contains(QStringLiteral("no answer")), qPrintable(voice.diagnosticText()));

        // a stalled server holds up nothing and is reported
        QVERIFY(pulse.pause());
        // Runs on every way out, also when a failing check returns early. Being declared last, it
        // resumes the server before the rig and the server object are destroyed.
        const auto resume = qScopeGuard([&pulse] { pulse.resume(); });
        took = runMs();
        // The stalled probe gives up after 2000 ms, so a call that waited for it would miss this
        // bound by far.
        QVERIFY2(took < 50, qPrintable(QString::number(took)));
        // The 10 s allowance leaves ample room over the probe's own 2000 ms limit.
        QTRY_VERIFY_WITH_TIMEOUT(voice.diagnosticText().contains(QStringLiteral("error: no answer within 2000 ms")), 10000);
        // The error must replace the pending text, or the page would go on showing a measurement
        // that has already ended.
        QVERIFY(!voice.diagnosticText().contains(VoiceModelSectionController::probePendingText()));
    }

    // The missing-module report again, this time through the page: clickIn() scrolls to the
    // section and clicks the button, and the text item appears once there is a report.
    void diagnosticOnThePage() {
        ProgramFolder folder;
        PageWindow w(inFolder(folder.dir.path()));
        QVERIFY(w.load());
        QVERIFY(w.clickIn(QStringLiteral("voiceModel"), QStringLiteral("voiceDiagButton")));
        QTRY_VERIFY(w.shownItem(QStringLiteral("voiceDiagText")));
        QVERIFY(w.page.text(QStringLiteral("voiceDiagText")).startsWith(QStringLiteral("【DLL未検出】ファイルがありません")));
        QCOMPARE(w.page.text(QStringLiteral("voiceStatusText")), QStringLiteral("音声認識：利用不可"));
    }

    void microphoneRows() {
        PageRig rig;
        // The second microphone has an empty label, to reach the fallback title.
        rig.devices = {{QStringLiteral("mic-1"), QStringLiteral("USB Mic")}, {QStringLiteral("mic-2"), QString()}};
        VoiceModelSectionController voice;
        voice.setPage(rig.controller.get());
        // Binding the page lists nothing yet; the rows come with refreshDevices().
        QVERIFY(voice.devices().isEmpty());
        wait(voice.refreshDevices());
        QVERIFY(!voice.refreshing());
        const QVariantList rows = voice.devices();
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).toMap().value("title").toString(), QStringLiteral("USB Mic"));
        QCOMPARE(rows.at(0).toMap().value("subtitle").toString(), QStringLiteral("ID: mic-1"));
        // An empty label shows the id, twice.
        QCOMPARE(rows.at(1).toMap().value("title").toString(), QStringLiteral("mic-2"));
        QCOMPARE(rows.at(1).toMap().value("subtitle").toString(), QStringLiteral("ID: mic-2"));
        // A null QVariant means that no microphone is chosen, which is told apart from a chosen
        // id.
        QVERIFY(voice.selectedDeviceId().isNull());
        wait(voice.selectDevice(QStringLiteral("mic-2")));
        QCOMPARE(voice.selectedDeviceId().toString(), QStringLiteral("mic-2"));
        QCOMPARE(rig.stored(QStringLiteral("voice_device_id")), std::optional<QString>(QStringLiteral("mic-2")));
        // Clearing the choice writes an empty string and keeps the row: the stored value is an
        // optional holding an empty text, not an empty optional.
        wait(voice.selectDevice(QVariant()));
        QVERIFY(voice.selectedDeviceId().isNull());
        QCOMPARE(rig.stored(QStringLiteral("voice_device_id")), std::optional<QString>(QString()));
    }

    void microphoneCardOnThePage() {
        PageWindow w;
        // While the first refresh runs with an empty list, the card shows nothing under its header.
        bool noticeWhileRefreshing = true;
        // Together with the flag above, which starts as true, this tells "the notice was absent"
        // from "the lister never ran".
        bool listed = false;
        // Replaces the rig's lister with one that looks at the page while the refresh is still
        // asking for devices. It has to be set before load(), or the first refresh could pass
        // unobserved.
        w.rig.recognizer->setDeviceLister([&] {
            noticeWhileRefreshing = w.shownItem(QStringLiteral("voiceNoDevices")) != nullptr;
            listed = true;
            return w.rig.devices;
        });
        QVERIFY(w.load());
        QVERIFY(w.showSection(QStringLiteral("voiceModel")));
        QTRY_VERIFY(listed);
        QVERIFY(!noticeWhileRefreshing);
        // With the refresh over and the list still empty, the notice appears and the row for the
        // default device stays away.
        QTRY_VERIFY(w.shownItem(QStringLiteral("voiceNoDevices")));
        QVERIFY(!w.shownItem(QStringLiteral("voiceDefaultDevice")));
        // A refresh that finds microphones: none chosen selects the system default.
        w.rig.devices = {{QStringLiteral("mic-1"), QStringLiteral("USB Mic")}};
        w.page.click(w.shownItem(QStringLiteral("voiceRefreshDevices")));
        QTRY_VERIFY(w.shownItem(QStringLiteral("voiceDefaultDeviceRadio")));
        // Nothing is stored yet, so the default row is the checked one.
        QVERIFY(w.shownItem(QStringLiteral("voiceDefaultDeviceRadio"))->property("checked").toBool());
        QVERIFY(!w.shownItem(QStringLiteral("voiceNoDevices")));
        // There is one microphone, so the first visible item of that name is mic-1.
        w.page.click(w.shownItem(QStringLiteral("voiceDevice")));
        QTRY_COMPARE(w.rig.stored(QStringLiteral("voice_device_id")), std::optional<QString>(QStringLiteral("mic-1")));
        QTRY_VERIFY(w.shownItem(QStringLiteral("voiceDeviceRadio"))->property("checked").toBool());
        // Choosing a device must also uncheck the default row; the radios follow the stored choice
        // together.
        QVERIFY(!w.shownItem(QStringLiteral("voiceDefaultDeviceRadio"))->property("checked").toBool());
    }

    // --- camera card ----------------------------------------------------------
    void cameraSearchingUntilListed() {
        // Nothing has asked for the camera list yet, so the card has to show the search and
        // neither an error nor rows.
        PageRig rig;
        CameraCardController card;
        card.setPage(rig.controller.get());
        QVERIFY(card.searching());
        QVERIFY(!card.showError());
        QVERIFY(card.cameras().isEmpty());
        QVERIFY(card.selectedName().isNull()); // index 0 of an empty list
    }

    // Follows one recorder through its states: no camera and an error, cameras found while the
    // error status stays, then opened with the rows shown, and last a tap that stores another
    // choice.
    void cameraErrorAndRetry() {
        PageWindow w;
        QVERIFY(w.load()); // no camera: the first reload ends in the error
        QVERIFY(w.showSection(QStringLiteral("camera")));
        QTRY_VERIFY(w.shownItem(QStringLiteral("cameraError")));
        QCOMPARE(w.page.text(QStringLiteral("cameraErrorText")), QStringLiteral("カメラが見つかりません"));
        QVERIFY(!w.shownItem(QStringLiteral("cameraSearching")));
        // The capture reads this script on the next listing, so the retry finds two cameras where
        // the first reload found none.
        w.rig.camera.capture.script.cameras = {cam(QStringLiteral("USB Cam")), cam(QStringLiteral("Face"), LensDirection::front)};
        w.page.click(w.shownItem(QStringLiteral("cameraRetry")));
        // Cameras found clear the error's text but not the error: the card
        // keeps its error row, with an empty subtitle.
        QTRY_COMPARE(w.rig.camera.recorder->state().cameras().size(), 2);
        // The status decides whether the error row is shown, so a filled list alone does not bring
        // up the camera rows.
        QCOMPARE(w.rig.camera.recorder->state().status(), CameraStatus::error);
        QCOMPARE(w.rig.camera.recorder->state().errorMessage(), std::optional<QString>());
        // Index 0 is the USB camera and index 1 the front one; with no stored name the front
        // camera wins over the first in the list.
        QCOMPARE(w.rig.camera.recorder->state().selectedCameraIndex(), 1);
        QTRY_COMPARE(w.page.text(QStringLiteral("cameraErrorText")), QString());
        QVERIFY(w.shownItem(QStringLiteral("cameraError")));
        QVERIFY(w.page.items(QStringLiteral("cameraRow")).isEmpty());
        // Until the status changes elsewhere (the camera opened): then the card lists them.
        wait(w.rig.camera.recorder->initialize());
        QTRY_VERIFY(!w.shownItem(QStringLiteral("cameraError")));
        QTRY_COMPARE(w.page.items(QStringLiteral("cameraRow")).size(), 2);
        // The stored choice is empty: the first front camera is chosen.
        QTRY_VERIFY(w.page.items(QStringLiteral("cameraRowRadio")).at(1)->property("checked").toBool());
        QVERIFY(!w.page.items(QStringLiteral("cameraRowRadio")).at(0)->property("checked").toBool());
        // Once the rows are laid out (the card grows under them), a tap on the first chooses it.
        QTRY_VERIFY(w.page.items(QStringLiteral("cameraRow")).at(1)->y() > w.page.items(QStringLiteral("cameraRow")).at(0)->y());
        // The lambda is called anew on each poll. It looks at the stored name first and clicks
        // only if the choice is not there yet, so a click that came to nothing is followed by
        // another. Repeating it does no harm, as it chooses the same camera.
        QTRY_VERIFY([&] {
            const auto rows = w.page.items(QStringLiteral("cameraRow"));
            if (w.rig.stored(QStringLiteral("selected_camera_name")) == std::optional<QString>(QStringLiteral("USB Cam")))
                return true;
            w.page.click(rows.at(0));
            return false;
        }());
        // The stored name alone is not enough: the radio has to follow as well.
        QTRY_VERIFY(w.page.items(QStringLiteral("cameraRowRadio")).at(0)->property("checked").toBool());
    }

    // One camera per kind: front, back, and one without a stated direction, which gets the title
    // for external cameras. The titles come from the direction, while the device name stays
    // available under "name".
    void cameraRows() {
        PageRig rig;
        rig.camera.capture.script.cameras = {cam(QStringLiteral("A"), LensDirection::front),
                                             cam(QStringLiteral("B"), LensDirection::back), cam(QStringLiteral("C"))};
        CameraCardController card;
        card.setPage(rig.controller.get());
        // Goes to the recorder directly; the card reads the recorder's state, so it needs no
        // refresh of its own.
        wait(rig.camera.recorder->loadCameraList());
        const QVariantList rows = card.cameras();
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows.at(0).toMap().value("title").toString(), QStringLiteral("前のカメラ (じぶんを写す)"));
        QCOMPARE(rows.at(1).toMap().value("title").toString(), QStringLiteral("後ろのカメラ (むこうを写す)"));
        QCOMPARE(rows.at(2).toMap().value("title").toString(), QStringLiteral("外付けカメラ"));
        QCOMPARE(rows.at(2).toMap().value("name").toString(), QStringLiteral("C"));
        // Nothing is stored, so the first front camera is selected, here at index 0.
        QCOMPARE(card.selectedName().toString(), QStringLiteral("A"));
    }

    // The list has two names, so 0 and 1 are valid: 1 gives "B", while 2 and -1 give a null value.
    void selectedNameOutsideTheList_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QVariant>("name");
        QTest::newRow("inside") << 1 << QVariant(QStringLiteral("B"));
        QTest::newRow("past the end") << 2 << QVariant();
        QTest::newRow("negative") << -1 << QVariant();
    }
    // Works on a bare state value without rig or card, which allows indices that do not fit the
    // list.
    void selectedNameOutsideTheList() {
        QFETCH(int, index);
        QFETCH(QVariant, name);
        const camera::CameraRecorderState state = camera::CameraRecorderState().copyWith(
            {.cameras = QList<camera::CameraDescription>{cam(QStringLiteral("A")), cam(QStringLiteral("B"))},
             .selectedCameraIndex = index});
        QCOMPARE(CameraCardController::selectedNameOf(state), name);
    }

    // --- download diagnostic ---------------------------------------------------
    void noUncategorizedPlaylistEndsSilently() {
        // Without the playlist the run has no target. It still has to switch running on and off,
        // but shows no message and logs nothing.
        PageRig rig;
        removeUncategorized(rig.database);
        DlDiagnosticSectionController dl;
        dl.setPage(rig.controller.get());
        QSignalSpy running(&dl, &DlDiagnosticSectionController::runningChanged);
        QSignalSpy snackbar(&dl, &DlDiagnosticSectionController::snackbarRequested);
        wait(dl.runTest());
        QCOMPARE(running.size(), 2); // on, then off again
        QVERIFY(!dl.running());
        QVERIFY(snackbar.isEmpty());
        QVERIFY(rig.dlLog.entries().isEmpty());
    }

    // An empty failDetails lets the scripted download succeed. With a text it fails, and the run
    // falls back to registering the URL, which has its own message.
    void outcomeMessages_data() {
        QTest::addColumn<QString>("failDetails");
        QTest::addColumn<QString>("message");
        QTest::newRow("downloaded") << ""
                                    << "DL成功（Me at the zoo）";
        QTest::newRow("registered instead") << "Video unavailable"
                                            << "DLは失敗、URL登録に切替えて成功しました";
    }
    void outcomeMessages() {
        QFETCH(QString, failDetails);
        QFETCH(QString, message);
        // Shared with the client factory below, which keeps its own copy of the pointer and hands
        // it to each client it makes.
        auto script = std::make_shared<dltest::Script>();
        script->failDetails = failDetails;
        // Declared before the rig, so the media folder is removed only after the rig is gone.
        QTemporaryDir media;
        SettingsPageParts parts;
        parts.downloadClient = [script] { return std::make_unique<dltest::ScriptedClient>(script); };
        parts.mediaFolder = media.path();
        PageRig rig(parts);
        // A precondition: without this playlist the run would end silently and the message checks
        // would fail for the wrong reason.
        QVERIFY(wait(rig.database.getUncategorizedPlaylistId()).has_value());
        DlDiagnosticSectionController dl;
        dl.setPage(rig.controller.get());
        QSignalSpy snackbar(&dl, &DlDiagnosticSectionController::snackbarRequested);
        QFuture<void> run = dl.runTest();
        // Running must be set by the time runTest() returns, before its future is finished.
        QVERIFY(dl.running());
        wait(run);
        QVERIFY(!dl.running());
        QCOMPARE(snackbar.size(), 1);
        // The signal's first argument is the message; exactly one is expected for a run.
        QCOMPARE(snackbar.at(0).at(0).toString(), message);
        // Polled, since the history may show the entry later than the run ends.
        QTRY_VERIFY(!dl.entries().isEmpty());
    }

    // A failure inside the run must not leave the card running: the future finishes, running goes
    // off, and one message tells of the failure.
    void aRunThatRaisesStillEnds() {
        PageRig rig;
        DlDiagnosticSectionController dl;
        dl.setPage(rig.controller.get());
        QSignalSpy snackbar(&dl, &DlDiagnosticSectionController::snackbarRequested);
        QVERIFY(rig.database.close()); // the playlist lookup fails
        // Has to be registered before the run. It also demands the warning: QTest fails the test
        // if no matching message comes.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^\\[Download\\] diagnostic failed:")));
        QFuture<void> run = dl.runTest();
        // Polls for the end instead of using wait(), so a run that hangs fails here at the time
        // limit.
        QTRY_VERIFY(run.isFinished());
        QTRY_VERIFY(!dl.running());
        QCOMPARE(snackbar.size(), 1);
        QVERIFY(snackbar.at(0).at(0).toString().startsWith(QStringLiteral("DL失敗: ")));
        // A longer text than the prefix means that a reason follows it, without pinning its
        // wording.
        QVERIFY(snackbar.at(0).at(0).toString().size() > QStringLiteral("DL失敗: ").size());
    }

    // The two flags of an entry pick its icon: false/false is the error, true/false the plain
    // success, true/true the fallback.
    void historyOnThePage() {
        PageWindow w;
        const QDateTime at(QDate(2026, 3, 7), QTime(9, 5));
        w.rig.dlLog.append({at, QStringLiteral("https://youtu.be/a"), false, false, QStringLiteral("boom")});
        w.rig.dlLog.append({at, QStringLiteral("https://youtu.be/b"), true, false, std::nullopt});
        w.rig.dlLog.append({at, QStringLiteral("https://youtu.be/c"), true, true, QStringLiteral("registered")});
        // All three entries have to be in before the page loads, as the rows are then compared by
        // position.
        QTRY_COMPARE(w.rig.dlLog.entries().size(), 3);
        QVERIFY(w.load());
        QVERIFY(w.showSection(QStringLiteral("download")));
        QTRY_COMPARE(w.page.items(QStringLiteral("dlEntry")).size(), 3);
        const auto icons = w.page.items(QStringLiteral("dlEntryIcon"));
        const auto subtitles = w.page.items(QStringLiteral("dlEntrySubtitle"));
        // Newest first: the fallback, the plain success, the failure.
        QCOMPARE(icons.at(0)->property("kind").toString(), QStringLiteral("fallback"));
        QCOMPARE(icons.at(0)->property("color").value<QColor>(), QColor("#FF9800"));
        QCOMPARE(icons.at(1)->property("kind").toString(), QStringLiteral("ok"));
        QCOMPARE(icons.at(2)->property("kind").toString(), QStringLiteral("error"));
        // The subtitle is month/day and time, zero-padded, then two spaces and the entry's text: 7
        // March, 9:05 gives "03/07 09:05  registered".
        QCOMPARE(subtitles.at(0)->property("text").toString(), QStringLiteral("03/07 09:05  registered"));
        // An entry without a text keeps the two spaces at the end.
        QCOMPARE(subtitles.at(1)->property("text").toString(), QStringLiteral("03/07 09:05  "));
        w.page.click(w.shownItem(QStringLiteral("dlClearHistory")));
        QTRY_VERIFY(!w.shownItem(QStringLiteral("dlHistory")));
        // Clearing stores an empty string and does not remove the row.
        QTRY_COMPARE(w.rig.stored(QStringLiteral("dl_log_json")), std::optional<QString>(QString()));
    }

    void testButtonOnThePage() {
        PageWindow w;
        // With the playlist gone, the click goes through the button and the run without starting a
        // download.
        removeUncategorized(w.rig.database);
        QVERIFY(w.load());
        QVERIFY(w.clickIn(QStringLiteral("download"), QStringLiteral("dlTestButton")));
        // The button must be usable again after the run, and as the run ends silently, no snackbar
        // may show.
        QTRY_VERIFY(w.shownItem(QStringLiteral("dlTestButton"))->isEnabled());
        QVERIFY(!w.shownItem(QStringLiteral("snackbar")));
    }
};

// Unlike a plain controller test, the page tests open a Qt Quick window, so this main has to set
// up a GUI application.
QTEST_MAIN(TestSettingsCards)
#include "tst_settings_cards.moc"
