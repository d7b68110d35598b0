// The update dialog's decisions against the fake service: download with
// and without a length, cancel, HTTP errors, the transfer's limits, a left
// file from an earlier run, the verification of the signature (keys made
// with openssl) before ready and again before the start, the countdown,
// the recorded start and the hint when the program is still running.

#include "features/update/update_dialog_controller.h"
#include "player_page/manual_timer_source.h"
#include "support/fake_service_process.h"
#include "update_test_support.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

using namespace tavlo;
using namespace tavlo::update;
using Phase = UpdateDialogController::Phase;
using namespace updtest;

namespace {

// Reads the mode with lstat, so a link reports its own mode and not its target's. The mask 07777
// drops the file type bits: a regular file with st_mode 0100700 gives 0700. A path that cannot be
// read gives -1, which equals no real mode, so a comparison with 0700 fails.
int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

} // namespace

// One fake service, one manual clock and one recording launcher are shared by all tests. A test
// sets up the service, builds a dialog with makeDialog and starts it. The transfer then runs in
// real time and is awaited through waitPhase, while the countdown and the hint move only through
// timers.advance.
class TestUpdateDialog : public QObject {
    Q_OBJECT
    testing::FakeServiceProcess fake;
    // Holds the keys, the signed files and the download folder. Qt deletes it with everything in
    // it when the fixture is destroyed.
    QTemporaryDir dir;
    // 600 * 1024 = 614400 bytes, large enough for a slowed transfer to be caught half-way.
    QByteArray installer = installerBytes(600 * 1024);
    QString installerFile;   // signed by the test key
    QString changedFile;     // one byte changed, the original's signature
    QString otherKeySigFile; // the installer signed by another key
    QByteArray testKey;

    // This clock stands still between calls of advance, so a slow machine cannot run the countdown
    // down early.
    pagetest::ManualTimerSource timers;
    // Owned here and lent to the dialogs as a raw pointer, so no dialog may outlive the fixture.
    std::unique_ptr<SignatureVerifier> verifier;
    RecordingLauncher launcher;
    QString folder;

    // The served file, the address and the cached file all use this name. The version must
    // therefore stay the same as the one makeDialog puts into its UpdateInfo.
    static QString name() { return installerFileName(QStringLiteral("9.9.9")); }
    QString downloadPath() const { return QStringLiteral("/downloads/") + name(); }
    QString cachedPath() const { return QDir(folder).filePath(name()); }

    // Maps the names the service hands out to files on disk. The installer and its signature are
    // chosen separately, so a test can pair a file with a signature that does not belong to it.
    void serve(const QString& installerPath, const QString& sigPath) {
        QJsonObject files{{name(), installerPath}};
        if (!sigPath.isEmpty()) files.insert(name() + QStringLiteral(".sig"), sigPath);
        QVERIFY(fake.setState({{QStringLiteral("update"), QJsonObject{{QStringLiteral("files"), files}}}}));
    }

    // Without a url the dialog gets the installer's address on the fake service. The dependencies
    // are borrowed pointers to members of the fixture; only the dialog itself belongs to the
    // caller.
    std::unique_ptr<UpdateDialogController> makeDialog(InstallerDownload::Limits limits = {}, QString url = {}) {
        UpdateDialogController::Deps d;
        d.verifier = verifier.get();
        d.launcher = &launcher;
        d.timers = &timers;
        d.folder = folder;
        d.currentVersion = QStringLiteral("2.3.5");
        d.limits = limits;
        UpdateInfo info{QStringLiteral("9.9.9"), url.isEmpty() ? fake.url(downloadPath()) : url, QStringLiteral("notes")};
        return std::make_unique<UpdateDialogController>(info, d);
    }

    // Runs the event loop while it waits, which the transfer needs to make any progress. It
    // returns true at once when the phase is already reached and false after ms milliseconds of
    // real time, not of the manual clock.
    static bool waitPhase(UpdateDialogController& c, Phase p, int ms = 20000) {
        return QTest::qWaitFor([&] { return c.phase() == p; }, ms);
    }
    // Counts from the clearRequests in init onwards, over all dialogs of the same test. The cast
    // gives QCOMPARE the same type as the literal it is compared with.
    int installerRequests() { return int(fake.requestsTo(downloadPath()).size()); }
    int signatureRequests() { return int(fake.requestsTo(downloadPath() + QStringLiteral(".sig")).size()); }

    // Makes the transfer slow enough to observe: 614400 bytes in pieces of 16384 are 38 pieces,
    // and at 40 ms apart they take about 1.5 s. With times at 1 only the first request is slowed,
    // and a retry gets the file served normally.
    QJsonObject dripFault(int times, bool declareLength) const {
        return {{QStringLiteral("path"), downloadPath()},
                {QStringLiteral("times"), times},
                {QStringLiteral("contentType"), QStringLiteral("application/octet-stream")},
                {QStringLiteral("bodyBase64"), QString::fromLatin1(installer.toBase64())},
                {QStringLiteral("declareLength"), declareLength},
                {QStringLiteral("dripBytes"), 16 * 1024},
                {QStringLiteral("dripIntervalMs"), 40}};
    }

private slots:
    // Runs once, and the order matters: the keys must exist before anything is signed, and the
    // public key must be read before the verifier is built from it.
    void initTestCase() {
        QVERIFY(fake.start());
        // A local run: installers come over plain http from the stand-in.
        qputenv("TAVLO_SERVICE_URL", fake.baseUrl().toUtf8());
        const QString d = dir.path();
        QVERIFY(makeKey(d, QStringLiteral("test")));
        QVERIFY(makeKey(d, QStringLiteral("other")));
        testKey = readFile(dir.filePath(QStringLiteral("test.pub.pem")));
        verifier = std::make_unique<SignatureVerifier>(testKey);
        installerFile = dir.filePath(QStringLiteral("installer.run"));
        QVERIFY(writeFile(installerFile, installer));
        QVERIFY(sign(d, QStringLiteral("test"), QStringLiteral("installer.run")));
        QByteArray changed = installer;
        // Flips a single bit. The length stays the same, so a check of the size alone could not
        // tell this file from the real one.
        changed[12345] = char(changed[12345] ^ 0x01);
        changedFile = dir.filePath(QStringLiteral("changed.run"));
        QVERIFY(writeFile(changedFile, changed));
        // The same bytes under a second name, because the signature is written beside the file it
        // belongs to. Signing installer.run again with the other key would replace the good
        // signature.
        QVERIFY(writeFile(dir.filePath(QStringLiteral("other.run")), installer));
        QVERIFY(sign(d, QStringLiteral("other"), QStringLiteral("other.run")));
        otherKeySigFile = dir.filePath(QStringLiteral("other.run.sig"));
        // Only the path is set here. The folder does not exist yet, so the download itself has to
        // create it, and downloadToLaunch can check the mode it was given.
        folder = dir.filePath(QStringLiteral("cache/tavlo/updates"));
    }
    // Qt Test calls this before each test function and again before each data row. The clock is
    // not set back, so tests may rely only on how far they advance it themselves.
    void init() {
        QVERIFY(fake.clearFaults());
        QVERIFY(fake.clearRequests());
        // Puts the good pair back after a test such as rejected has served another one.
        serve(installerFile, installerFile + QStringLiteral(".sig"));
        // An installer kept from the test before would be accepted without a download and upset
        // the request counts.
        QDir(folder).removeRecursively();
        launcher.calls.clear();
        launcher.failWith.reset();
    }

    // The signature check itself: good, changed byte, wrong key, no
    // signature, a link in the file's place.
    void verification() {
        const QByteArray sig = readFile(installerFile + QStringLiteral(".sig"));
        QVERIFY(sig.size() > 0 && sig.size() <= 4096);
        // The good case comes first: it shows that key, file and signature fit together, so each
        // refusal below comes from the one thing that was changed.
        QVERIFY(verifyFileSignature(installerFile, sig, testKey).ok);
        QVERIFY(!verifyFileSignature(changedFile, sig, testKey).ok);
        QVERIFY(!verifyFileSignature(installerFile, readFile(otherKeySigFile), testKey).ok);
        QVERIFY(!verifyFileSignature(installerFile, {}, testKey).ok);
        QVERIFY(!verifyFileSignature(installerFile, sig, publisherPublicKey()).ok); // the built-in key is not the test key
        const QString link = dir.filePath(QStringLiteral("link.run"));
        // QFile::link fails when the name is already taken, so an old link has to go first.
        QFile::remove(link);
        QVERIFY(QFile::link(installerFile, link));
        // The link leads to the genuine installer and the signature is the right one, so the
        // refusal can only be due to the link.
        QVERIFY(!verifyFileSignature(link, sig, testKey).ok);
        QVERIFY(!verifyFileSignature(dir.path(), sig, testKey).ok);
    }

    // Download, verify, countdown, one start with the four arguments, then
    // the hint 12 s later.
    void downloadToLaunch() {
        auto c = makeDialog();
        c->startDownload();
        // Checked without running the event loop: startDownload has to change the phase before it
        // returns.
        QCOMPARE(c->phase(), Phase::Downloading);
        QVERIFY(waitPhase(*c, Phase::Ready));
        QCOMPARE(readFile(cachedPath()), installer);
        QCOMPARE(c->installerPath(), cachedPath());
        // Only the owner may enter the folder, and the file below has the same mode, which
        // includes the right to execute it that the start needs.
        QCOMPARE(modeOf(folder), 0700);
        QCOMPARE(modeOf(cachedPath()), 0700);
        QCOMPARE(c->countdown(), 10);
        QCOMPARE(c->progress(), 1.0);
        // Nine of the ten seconds pass, which leaves 1. The launcher must still be untouched at
        // this point.
        timers.advance(9000);
        QCOMPARE(c->countdown(), 1);
        QCOMPARE(launcher.calls.size(), 0);
        // Created before the last second passes, so that the signal cannot be missed.
        QSignalSpy launched(c.get(), &UpdateDialogController::launched);
        timers.advance(1000);
        QCOMPARE(c->countdown(), 0);
        // The countdown at 0 does not yet mean the installer was started. The file is verified
        // again first, and the signal arrives only once the event loop runs, hence a wait in real
        // time.
        QVERIFY(launched.wait(15000));
        QCOMPARE(launcher.calls.size(), 1);
        QCOMPARE(launcher.calls.first().program, cachedPath());
        QCOMPARE(launcher.calls.first().arguments,
                 (QStringList{QStringLiteral("/SILENT"), QStringLiteral("/CLOSEAPPLICATIONS"),
                              QStringLiteral("/RESTARTAPPLICATIONS"), QStringLiteral("/SUPPRESSMSGBOXES")}));
        // 11 s after the start the dialog is still in the ready phase. The next second makes it 12
        // and brings the hint.
        timers.advance(11000);
        QCOMPARE(c->phase(), Phase::Ready);
        timers.advance(1000);
        QCOMPARE(c->phase(), Phase::Error);
        QCOMPARE(c->errorDetail(), UpdateDialogController::elevationHintText());
        // The hint reports on the start already made and must not cause a second one.
        QCOMPARE(launcher.calls.size(), 1);
        QCOMPARE(installerRequests(), 1);
        // One signature for the whole download: after it, before the start.
        QCOMPARE(signatureRequests(), 1);
    }

    // Without a length: no fraction, megabytes on the left, "サイズ不明" on
    // the right; with one: percentage and "x MB / y MB".
    void progressTexts_data() {
        // The flag goes into the fault and is also the value expected from hasTotal.
        QTest::addColumn<bool>("declareLength");
        QTest::newRow("no content length") << false;
        QTest::newRow("content length") << true;
    }
    void progressTexts() {
        QFETCH(bool, declareLength);
        QVERIFY(fake.addFault(dripFault(1, declareLength)));
        auto c = makeDialog();
        c->startDownload();
        // Once the first bytes are in, most of the 1.5 s transfer is still to come, so the checks
        // below see it under way.
        QVERIFY(QTest::qWaitFor([&] { return c->received() > 0; }, 20000));
        QCOMPARE(c->phase(), Phase::Downloading);
        QCOMPARE(c->hasTotal(), declareLength);
        if (declareLength) {
            // Both bounds are strict: the value has to be a real fraction, neither the start value
            // nor the end value.
            QVERIFY(c->progress() > 0 && c->progress() < 1);
            QVERIFY(c->progressLeftText().endsWith(QStringLiteral("%")));
            // The total is 614400 bytes, which rounds to 0.6 with a megabyte of 1000000 bytes
            // (0.61) as well as with one of 1048576 (0.59).
            QVERIFY(c->progressRightText().endsWith(QStringLiteral(" / 0.6 MB")));
        } else {
            // Bytes have arrived, yet the progress stays at 0, because there is no total to divide
            // by.
            QCOMPARE(c->progress(), 0.0);
            QVERIFY(c->progressLeftText().endsWith(QStringLiteral(" MB")));
            QCOMPARE(c->progressRightText(), QStringLiteral("サイズ不明"));
        }
        // A missing length must not keep the download from completing.
        QVERIFY(waitPhase(*c, Phase::Ready));
        QCOMPARE(readFile(cachedPath()), installer);
    }

    // Cancelled at 40 %: back to the offer, the part stays; the next start
    // finds it, rejects it and downloads afresh.
    void cancelAt40Percent() {
        // Only the first request is slowed; the second start gets the file at full speed.
        QVERIFY(fake.addFault(dripFault(1, true)));
        auto c = makeDialog();
        c->startDownload();
        // 40 % of 614400 bytes is 245760, or 15 pieces of 16 KiB, reached after roughly 0.6 s with
        // more than half still to come.
        QVERIFY(QTest::qWaitFor([&] { return c->progress() >= 0.4; }, 30000));
        c->cancel();
        QCOMPARE(c->phase(), Phase::Initial);
        // Gives events of the cancelled transfer time to arrive. None of them may move the dialog
        // out of the initial phase.
        QTest::qWait(200);
        QCOMPARE(c->phase(), Phase::Initial);
        const qint64 partial = QFileInfo(cachedPath()).size();
        // Shows that a part really was left behind; otherwise the second start would not be tested
        // against one.
        QVERIFY(partial > 0 && partial < installer.size());
        c->startDownload();
        QVERIFY(waitPhase(*c, Phase::Ready));
        QCOMPARE(readFile(cachedPath()), installer);
        // The second request proves that the part was not taken for a complete installer.
        QCOMPARE(installerRequests(), 2);
    }

    // A 0 in one of the three limit columns keeps the default of that limit. An empty detail means
    // that the message only has to be there, whatever its wording.
    void httpErrorsAndLimits_data() {
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<int>("maxBytes");
        QTest::addColumn<int>("deadlineMs");
        QTest::addColumn<int>("stallMs");
        QTest::addColumn<QString>("detail");
        QTest::newRow("404") << QJsonObject{{QStringLiteral("status"), 404}, {QStringLiteral("body"), QStringLiteral("{}")}} << 0
                             << 0 << 0 << "HTTP 404";
        QTest::newRow("500") << QJsonObject{{QStringLiteral("status"), 500}, {QStringLiteral("body"), QStringLiteral("{}")}} << 0
                             << 0 << 0 << "HTTP 500";
        // The cap is 102400 bytes and the installer has 614400. The empty fault leaves the service
        // to answer normally, so the size alone ends the transfer.
        QTest::newRow("over the cap") << QJsonObject() << 100 * 1024 << 0 << 0 << "インストーラが大きすぎます";
        // At 1024 bytes every 100 ms the 600 pieces would need about 60 s. The deadline of 1500 ms
        // passes after some 15 of them, although data keeps coming.
        QTest::newRow("over the deadline") << QJsonObject{{QStringLiteral("dripBytes"), 1024},
                                                          {QStringLiteral("dripIntervalMs"), 100}}
                                           << 0 << 1500 << 0 << "ダウンロードが時間内に終わりませんでした";
        // The body is held back for 8000 ms while only 1000 ms of silence are allowed, so the
        // dialog has to give up long before the first byte.
        QTest::newRow("stalled") << QJsonObject{{QStringLiteral("bodyDelayMs"), 8000}} << 0 << 0 << 1000 << "";
        QTest::newRow("connection dropped") << QJsonObject{{QStringLiteral("truncate"), true}} << 0 << 0 << 0 << "";
    }
    // Each ends in the error phase with its detail, nothing is started, and
    // "もう一度" then downloads the installer.
    void httpErrorsAndLimits() {
        QFETCH(QJsonObject, fault);
        QFETCH(int, maxBytes);
        QFETCH(int, deadlineMs);
        QFETCH(int, stallMs);
        QFETCH(QString, detail);
        if (!fault.isEmpty()) {
            fault.insert(QStringLiteral("path"), downloadPath());
            // The fault applies to one request only, which is what lets the retry at the end
            // succeed.
            fault.insert(QStringLiteral("times"), 1);
            // Rows without a status of their own send the real installer, so they fail through the
            // timing or the cut and not through wrong content.
            if (!fault.contains(QStringLiteral("status"))) {
                fault.insert(QStringLiteral("bodyBase64"), QString::fromLatin1(installer.toBase64()));
                fault.insert(QStringLiteral("contentType"), QStringLiteral("application/octet-stream"));
            }
            QVERIFY(fake.addFault(fault));
        }
        InstallerDownload::Limits limits;
        // Only values other than 0 replace a default, so each row tests one limit alone.
        if (maxBytes) limits.maxBytes = maxBytes;
        if (deadlineMs) limits.deadlineMs = deadlineMs;
        if (stallMs) limits.stallMs = stallMs;
        auto c = makeDialog(limits);
        c->startDownload();
        QVERIFY(waitPhase(*c, Phase::Error, 30000));
        if (!detail.isEmpty())
            QVERIFY2(c->errorDetail().contains(detail), qPrintable(c->errorDetail()));
        else
            QVERIFY(!c->errorDetail().isEmpty());
        // Six times the length of the countdown: if one were running in the error phase, it would
        // start the installer here.
        timers.advance(60000);
        QCOMPARE(launcher.calls.size(), 0);
        if (maxBytes) return; // the cap holds for the retry too
        c->startDownload();
        QVERIFY(waitPhase(*c, Phase::Ready));
        QCOMPARE(readFile(cachedPath()), installer);
    }

    // A verified installer left from an earlier run goes straight to ready;
    // one that fails is replaced by a fresh download.
    void leftoverFromEarlierRun() {
        // init has removed the folder, so it has to be created before a file can be placed in it.
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(installerFile, cachedPath()));
        auto c = makeDialog();
        c->startDownload();
        QVERIFY(waitPhase(*c, Phase::Ready));
        // No request for the installer shows that the file on disk was used.
        QCOMPARE(installerRequests(), 0);
        QCOMPARE(c->countdown(), 10);

        // QFile::copy does not overwrite an existing file, so the good one must be removed first.
        QVERIFY(QFile::remove(cachedPath()));
        QVERIFY(QFile::copy(changedFile, cachedPath()));
        // The first dialog still exists, with its countdown at 10. The clock is not advanced in
        // this test, so it cannot start anything meanwhile.
        auto again = makeDialog();
        again->startDownload();
        QVERIFY(waitPhase(*again, Phase::Ready));
        // The count covers both dialogs. The first made no request, so this one belongs to the
        // second.
        QCOMPARE(installerRequests(), 1);
        QCOMPARE(readFile(cachedPath()), installer);
    }

    // A link left in the installer's place is removed (its target stays),
    // never followed.
    void leftoverLinkIsRemoved() {
        QVERIFY(QDir().mkpath(folder));
        const QString elsewhere = dir.filePath(QStringLiteral("elsewhere.run"));
        QVERIFY(writeFile(elsewhere, "not an installer"));
        QVERIFY(QFile::link(elsewhere, cachedPath()));
        auto c = makeDialog();
        c->startDownload();
        QVERIFY(waitPhase(*c, Phase::Ready));
        QVERIFY(!QFileInfo(cachedPath()).isSymLink());
        // Had the download written through the link, the installer's bytes would be in this file
        // now.
        QCOMPARE(readFile(elsewhere), QByteArray("not an installer"));
        QCOMPARE(readFile(cachedPath()), installer);
    }

    // The release host redirects: each hop keeps the scheme and leads to a
    // usable address, and only the final answer counts.
    void redirects_data() {
        QTest::addColumn<QStringList>("hops");   // the path first asked, then where each redirect leads
        QTest::addColumn<QList<int>>("statuses"); // the status of each redirect
        QTest::addColumn<QString>("detail");      // empty: the installer is ready
        const QString file = downloadPath();
        QTest::newRow("302") << QStringList{QStringLiteral("/releases/latest/") + name(), file} << QList<int>{302} << "";
        QTest::newRow("301 then 307") << QStringList{QStringLiteral("/r/a/") + name(), QStringLiteral("/r/b/") + name(), file}
                                      << QList<int>{301, 307} << "";
        // The redirect itself works. The error must name the 404 of the last address and not the
        // 302 before it.
        QTest::newRow("302 to a missing file")
            << QStringList{QStringLiteral("/releases/latest/") + name(), QStringLiteral("/downloads/none.run")} << QList<int>{302}
            << "HTTP 404";
        // The first address is plain http, so this hop changes the scheme and is refused, even
        // though it leads to https.
        QTest::newRow("302 to https") << QStringList{QStringLiteral("/releases/latest/") + name(),
                                                     QStringLiteral("https://127.0.0.1:1/") + name()}
                                      << QList<int>{302} << "転送先のアドレスが使えません";
        // The scheme stays the same here, but the host is not a loopback one, so plain http is not
        // accepted.
        QTest::newRow("302 to a plain remote host")
            << QStringList{QStringLiteral("/releases/latest/") + name(), QStringLiteral("http://downloads.example/") + name()}
            << QList<int>{302} << "転送先のアドレスが使えません";
    }
    void redirects() {
        QFETCH(QStringList, hops);
        QFETCH(QList<int>, statuses);
        QFETCH(QString, detail);
        // The installer's hops, and the same hops for its signature beside it.
        for (const QString& suffix : {QString(), QStringLiteral(".sig")}) {
            // Each entry but the last gets a redirect to the one after it. Three hops give two
            // faults: the first answers with statuses[0] and leads to hops[1], the second with
            // statuses[1] and leads to hops[2].
            for (int i = 0; i + 1 < hops.size(); ++i) {
                // A bare path is completed with the address of the fake service; a full address is
                // used as it stands.
                const QString to = hops[i + 1].startsWith(QLatin1Char('/')) ? fake.url(hops[i + 1] + suffix) : hops[i + 1] + suffix;
                QVERIFY(fake.addFault({{QStringLiteral("path"), hops[i] + suffix},
                                       {QStringLiteral("redirect"), to},
                                       {QStringLiteral("status"), statuses[i]},
                                       {QStringLiteral("body"), QStringLiteral("moved")},
                                       {QStringLiteral("contentType"), QStringLiteral("text/plain")}}));
            }
        }
        auto c = makeDialog({}, fake.url(hops.first()));
        c->startDownload();
        if (detail.isEmpty()) {
            QVERIFY2(waitPhase(*c, Phase::Ready), qPrintable(c->errorDetail()));
            QCOMPARE(readFile(cachedPath()), installer);
            // Counts only the final path, so the redirects before it are not included.
            QCOMPARE(installerRequests(), 1);
            // Goes on to the start, so the second verification is covered for a redirected
            // download too.
            c->restartNow();
            QTRY_COMPARE_WITH_TIMEOUT(launcher.calls.size(), 1, 15000);
            return;
        }
        QVERIFY(waitPhase(*c, Phase::Error));
        QVERIFY2(c->errorDetail().contains(detail), qPrintable(c->errorDetail()));
        // The status of a redirect, such as 302, must not be shown as the error.
        QVERIFY(!c->errorDetail().contains(QStringLiteral("HTTP 30")));
        // In the failing rows no hop leads to the real installer, so it must never have been asked
        // for.
        QCOMPARE(installerRequests(), 0);
        timers.advance(30000);
        QCOMPARE(launcher.calls.size(), 0);
    }

    // A signature that cannot be fetched leaves the installer unchecked: it
    // is kept, the user is told, nothing starts; the next try fetches the
    // signature again and takes the kept file without downloading it again.
    void signatureNotFetched_data() {
        // Each fault hits the signature once and the installer never. They differ in how the
        // answer fails: by status, by a cut, by having no content or by having no end.
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("503 once") << QJsonObject{{QStringLiteral("status"), 503}, {QStringLiteral("body"), QStringLiteral("{}")}};
        QTest::newRow("404 once") << QJsonObject{{QStringLiteral("status"), 404}, {QStringLiteral("body"), QStringLiteral("{}")}};
        QTest::newRow("cut short once") << QJsonObject{{QStringLiteral("truncate"), true},
                                                       {QStringLiteral("body"), QStringLiteral("abc")},
                                                       {QStringLiteral("contentType"), QStringLiteral("application/octet-stream")}};
        // The status says success but there are no bytes. This has to count as not fetched,
        // because a failed verification would delete the installer.
        QTest::newRow("empty once") << QJsonObject{{QStringLiteral("status"), 200}, {QStringLiteral("body"), QString()}};
        // The body never ends, so the dialog must give up by itself within the 30 s the test
        // waits.
        QTest::newRow("endless once") << QJsonObject{{QStringLiteral("endless"), true},
                                                     {QStringLiteral("contentType"), QStringLiteral("application/octet-stream")}};
    }
    void signatureNotFetched() {
        QFETCH(QJsonObject, fault);
        fault.insert(QStringLiteral("path"), downloadPath() + QStringLiteral(".sig"));
        fault.insert(QStringLiteral("times"), 1);
        QVERIFY(fake.addFault(fault));
        auto c = makeDialog();
        c->startDownload();
        QVERIFY(waitPhase(*c, Phase::Error, 30000));
        QCOMPARE(c->errorDetail(), UpdateDialogController::signatureUncheckedText());
        // The two texts must differ: here the installer could not be checked, which is not the
        // same as a check that failed.
        QVERIFY(c->errorDetail() != UpdateDialogController::signatureFailedText());
        QCOMPARE(readFile(cachedPath()), installer);
        // One request only: the dialog does not ask again by itself but leaves that to the user.
        QCOMPARE(signatureRequests(), 1);
        // Asking for a restart outside the ready phase must have no effect, neither now nor after
        // the time of a countdown.
        c->restartNow();
        timers.advance(30000);
        QCOMPARE(launcher.calls.size(), 0);

        c->startDownload(); // もう一度
        QVERIFY(waitPhase(*c, Phase::Ready));
        // Still the one request from the first try, so the kept file was used.
        QCOMPARE(installerRequests(), 1);
        QCOMPARE(signatureRequests(), 2);
        c->restartNow();
        QTRY_COMPARE_WITH_TIMEOUT(launcher.calls.size(), 1, 15000);
        // The verification before the start uses the signature already fetched and does not ask
        // for it again.
        QCOMPARE(signatureRequests(), 2);
    }

    // Pressed again while the start is being checked, after the start, and
    // at the end of the countdown: one start, and nothing more is checked.
    void restartPressedAgain() {
        // Counts the calls before passing them on to the real verifier. It is declared before the
        // dialog, so it is destroyed after it, and the dialog's pointer to it stays valid.
        CountingVerifier counting(verifier.get());
        UpdateDialogController::Deps d;
        d.verifier = &counting;
        d.launcher = &launcher;
        d.timers = &timers;
        d.folder = folder;
        d.currentVersion = QStringLiteral("2.3.5");
        UpdateDialogController c(UpdateInfo{QStringLiteral("9.9.9"), fake.url(downloadPath()), std::nullopt}, d);
        c.startDownload();
        QVERIFY(waitPhase(c, Phase::Ready));
        QVERIFY(c.canRestart());
        QSignalSpy launched(&c, &UpdateDialogController::launched);
        c.restartNow();
        // Taken after the first press, so it includes the check that press has begun. Any later
        // increase would be a check too many.
        const int checks = counting.calls;
        QVERIFY(!c.canRestart());
        c.restartNow();
        QCOMPARE(counting.calls, checks);
        QVERIFY(launched.wait(15000));
        QVERIFY(!c.canRestart());
        c.restartNow();
        // 11 s is past the 10 s countdown but short of the 12 s hint, so the phase is still ready
        // and a start at the end of the countdown would show.
        timers.advance(11000);
        QCOMPARE(counting.calls, checks);
        QCOMPARE(c.phase(), Phase::Ready);
        QCOMPARE(launcher.calls.size(), 1);
        QCOMPARE(launched.size(), 1);
    }

    // One row breaks the file and keeps the right signature, the other keeps the file and uses the
    // signature of another key.
    void rejected_data() {
        QTest::addColumn<QString>("served");
        QTest::addColumn<QString>("signature");
        QTest::newRow("changed byte") << "changed"
                                      << "test";
        QTest::newRow("wrong key") << "installer"
                                   << "other";
    }
    // Fails verification: deleted, the error phase, never started.
    void rejected() {
        QFETCH(QString, served);
        QFETCH(QString, signature);
        const QString sig = signature == QLatin1String("test")    ? installerFile + QStringLiteral(".sig")
                            : signature == QLatin1String("other") ? otherKeySigFile
                                                                  : QString();
        serve(served == QLatin1String("changed") ? changedFile : installerFile, sig);
        auto c = makeDialog();
        c->startDownload();
        QVERIFY(waitPhase(*c, Phase::Error));
        QCOMPARE(c->errorDetail(), UpdateDialogController::signatureFailedText());
        // Unlike an installer whose signature could not be fetched, one that failed the check must
        // not stay on disk.
        QVERIFY(!QFileInfo::exists(cachedPath()));
        QVERIFY(c->installerPath().isEmpty());
        c->restartNow();
        timers.advance(30000);
        // A start would come through the event loop, so the loop gets some real time before the
        // launcher is checked.
        QTest::qWait(200);
        QCOMPARE(launcher.calls.size(), 0);
    }

    void changedBeforeStart_data() {
        QTest::addColumn<bool>("link");
        QTest::newRow("a byte changed") << false;
        QTest::newRow("replaced by a link") << true;
    }
    // Verified again just before the start: a file changed after ready is
    // deleted and never started.
    void changedBeforeStart() {
        QFETCH(bool, link);
        auto c = makeDialog();
        c->startDownload();
        QVERIFY(waitPhase(*c, Phase::Ready));
        // Neither QFile::link nor QFile::copy replaces an existing file, so the verified one has
        // to go first.
        QVERIFY(QFile::remove(cachedPath()));
        // The target is the genuine installer, so its content would pass; the file must be refused
        // because it is a link.
        if (link)
            QVERIFY(QFile::link(installerFile, cachedPath()));
        else
            QVERIFY(QFile::copy(changedFile, cachedPath()));
        c->restartNow();
        QVERIFY(waitPhase(*c, Phase::Error));
        QCOMPARE(c->errorDetail(), UpdateDialogController::signatureFailedText());
        // exists() follows links and is also false for a broken one, so the link itself is checked
        // separately.
        QVERIFY(!QFileInfo::exists(cachedPath()) && !QFileInfo(cachedPath()).isSymLink());
        // Deleting the rejected file must remove the link only and not what it leads to.
        QVERIFY(QFileInfo::exists(installerFile));
        QCOMPARE(launcher.calls.size(), 0);
    }

    // A start that fails says so.
    void launchFails() {
        // Makes the launcher report this failure; the text has to reach the user unchanged behind
        // the dialog's own prefix. init resets it for the next test.
        launcher.failWith = QStringLiteral("Permission denied");
        auto c = makeDialog();
        c->startDownload();
        QVERIFY(waitPhase(*c, Phase::Ready));
        c->restartNow();
        QVERIFY(waitPhase(*c, Phase::Error));
        QCOMPARE(c->errorDetail(), QStringLiteral("インストーラ起動失敗: Permission denied"));
    }

    // Only https addresses are fetched; plain http to a loopback host only
    // while the service itself is such a local stand-in.
    void insecureAddressRefused() {
        const QByteArray service = qgetenv("TAVLO_SERVICE_URL");
        auto remote = makeDialog({}, QStringLiteral("http://downloads.example/TavloSetup-9.9.9.run"));
        remote->startDownload();
        // No waiting: the address is refused inside startDownload, before any request is made.
        QCOMPARE(remote->phase(), Phase::Error);
        QVERIFY(!remote->errorDetail().isEmpty());
        // The dialog gets the same loopback address as in the other tests. Only the service is now
        // an https one, and that alone makes the address unacceptable.
        qputenv("TAVLO_SERVICE_URL", "https://tavlo.app");
        auto loopback = makeDialog();
        loopback->startDownload();
        QCOMPARE(loopback->phase(), Phase::Error);
        qputenv("TAVLO_SERVICE_URL", fake.baseUrl().toUtf8());
        auto local = makeDialog();
        local->startDownload();
        QVERIFY(waitPhase(*local, Phase::Ready));
        qputenv("TAVLO_SERVICE_URL", service);
        // Of the three dialogs only the last may have reached the service.
        QCOMPARE(installerRequests(), 1);
    }

    // Closed while downloading: nothing changes afterwards.
    void dismissedWhileDownloading() {
        QVERIFY(fake.addFault(dripFault(1, true)));
        auto c = makeDialog();
        c->startDownload();
        QVERIFY(QTest::qWaitFor([&] { return c->received() > 0; }, 20000));
        // Created after the first bytes have arrived, so it counts only what is emitted from here
        // on.
        QSignalSpy changed(c.get(), &UpdateDialogController::changed);
        c->dismiss();
        // In 500 ms about 12 more pieces would arrive at 40 ms each, and each could have caused a
        // change had the transfer gone on.
        QTest::qWait(500);
        timers.advance(20000);
        QCOMPARE(changed.size(), 0);
        // Dismissing leaves the phase as it was, whereas cancel goes back to the initial one.
        QCOMPARE(c->phase(), Phase::Downloading);
        QCOMPARE(launcher.calls.size(), 0);
    }
};

// Creates only a QCoreApplication, so this test runs without a display.
QTEST_GUILESS_MAIN(TestUpdateDialog)
#include "tst_update_dialog.moc"
