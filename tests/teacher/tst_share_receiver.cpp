// The share receiver page's decisions, against the fake service.

#include "core/config/service_config.h"
#include "core/db/app_database.h"
#include "core/qr/qr_code.h"
#include "core/routing/router.h"
#include "features/teacher/share_receiver_controller.h"
#include "support/fake_service_process.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using tavlo::Router;
using tavlo::ShareIntakeRepository;
using tavlo::ShareReceiverController;
using tavlo::testing::FakeServiceProcess;
namespace db = tavlo::db;

// Each test runs on a fresh database, repository and router built in init(), while one fake
// service process lives through the whole class. A test makes its page with open() and drives it
// as the user interface would. It then reads three traces: the service's request log, activated_
// and pending_.
class TestShareReceiver : public QObject {
    Q_OBJECT

    FakeServiceProcess fake_;
    // Declaration order matters: members are destroyed in reverse, so the page goes before the
    // router and repository it points to, the repository before its database, and the directory
    // with the database file last.
    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<db::AppDatabase> db_;
    std::unique_ptr<ShareIntakeRepository> repo_;
    std::unique_ptr<Router> router_;
    std::unique_ptr<ShareReceiverController> page_;
    // Ids handed to the page's activation callback. Its size tells how many imports ran to the end
    // while the page still wanted the result.
    QList<qint64> activated_;
    // The page's delayed steps, run by hand.
    QList<std::pair<int, std::function<void()>>> pending_;

    // Replaces any earlier page, so a test may call it twice for two independent pages. Callbacks
    // capture this and write to the lists above, which therefore have to outlive the page.
    void open(const QString& token = {}) {
        page_ = std::make_unique<ShareReceiverController>(
            repo_.get(), router_.get(), [this](qint64 id) { activated_.append(id); }, token, nullptr,
            [this](int ms, QObject*, std::function<void()> step) {
                // The step is stored with its delay instead of being timed, so a test can check
                // the milliseconds and choose when the step runs.
                pending_.append({ms, std::move(step)});
            });
    }
    // Spins the event loop while waiting, which the page needs to receive its replies. Call it
    // after start(): on a page that is not busy it returns at once.
    void waitIdle() { QTRY_VERIFY_WITH_TIMEOUT(!page_->busy(), 20000); }

private slots:
    void initTestCase() {
        QVERIFY(fake_.start());
        const QJsonObject manifest{{"profileName", "K"}};
        // Two shares cover both paths: abc123 opens without a passphrase, AbC_12-x wants "pw". An
        // unlisted token such as zzzzzz is answered as not found.
        QVERIFY(
            fake_.setState({{"shares", QJsonObject{{"abc123", QJsonObject{{"manifest", manifest}}},
                                                   {"AbC_12-x", QJsonObject{{"manifest", manifest}, {"passphrase", "pw"}}}}}}));
    }
    void init() {
        // The address comes from the running process, so it can be set no earlier than
        // initTestCase(). It has to be in place before a page sends its first request.
        qputenv(tavlo::config::serviceUrlVariable, fake_.baseUrl().toUtf8());
        dir_ = std::make_unique<QTemporaryDir>();
        db_ = std::make_unique<db::AppDatabase>(dir_->filePath("stelvan.sqlite"));
        db::await(db_->ensureOpen());
        repo_ = std::make_unique<ShareIntakeRepository>(db_.get());
        router_ = std::make_unique<Router>(
            [] {
                return tavlo::RedirectInputs{true, true, false, true, false};
            },
            nullptr, QStringLiteral("/share/receive"));
        // The test object is reused for all slots, so ids, steps and requests left by one test
        // would spoil the counts of the next.
        activated_.clear();
        pending_.clear();
        QVERIFY(fake_.clearRequests());
    }
    void cleanup() {
        // The page holds a raw pointer to the repository and the repository one to the database,
        // so they are released in that order before the database is closed.
        page_.reset();
        repo_.reset();
        db_->close();
    }

    void aLinkTokenOnlyFillsTheField() {
        open("AbC_12-x");
        QCOMPARE(page_->input(), QString("AbC_12-x"));
        // Gives a start that was merely queued by the constructor the chance to run, so that the
        // two checks below would notice it.
        QCoreApplication::processEvents();
        QVERIFY(!page_->busy());
        QVERIFY(fake_.requests().isEmpty());
    }

    void emptyInputAsks() {
        open("   ");
        page_->start();
        QCOMPARE(page_->message(), QString("コードか URL を入力してください"));
        QVERIFY(!page_->busy());
    }

    void passphraseAskedThenImportedAndTheLibraryOpensAfterTheDelay() {
        open("tavlo://join/AbC_12-x");
        page_->start();
        QVERIFY(page_->busy());
        QCOMPARE(page_->message(), QString("取り込み中…"));
        page_->start(); // ignored while busy
        waitIdle();
        QVERIFY(page_->passphraseAsked());
        QCOMPARE(page_->message(), QString("合言葉を入力してください"));
        // The share's passphrase is "pw". The import succeeds with blanks around it, so they are
        // dropped before it is used.
        page_->setPassphrase("  pw  ");
        page_->start();
        waitIdle();
        QCOMPARE(page_->message(), QString("取り込み完了！ライブラリへ移動します"));
        QCOMPARE(activated_.size(), 1);
        QCOMPARE(fake_.requestsTo("/api/shares/AbC_12-x").size(), 2); // the second start while busy sent nothing
        // The move to the library is a delayed step of 800 ms. Until it is run by hand the
        // location has to stay, which leaves the completion message on screen.
        QCOMPARE(pending_.size(), 1);
        QCOMPARE(pending_.first().first, 800);
        QCOMPARE(router_->location(), QString("/share/receive"));
        pending_.first().second();
        QCOMPARE(router_->location(), QString("/library"));
    }

    void aFailureKeepsTheInputAndAHiddenPageDropsTheResult() {
        open("zzzzzz");
        page_->start();
        waitIdle();
        QCOMPARE(page_->message(), QString("共有が見つかりません（停止された可能性）"));
        QCOMPARE(page_->input(), QString("zzzzzz"));

        open("abc123");
        page_->start();
        // Hidden while the request is still out: the import goes on, but its result must not
        // activate a profile or move a page the user has left.
        page_->setShown(false);
        // Waiting for the manifest request proves that the import got past the lookup. Without it,
        // the empty lists below could also mean that nothing had happened yet.
        QTRY_VERIFY_WITH_TIMEOUT(!fake_.requestsTo("/api/shares/abc123/manifest").isEmpty(), 20000);
        waitIdle();
        QVERIFY(activated_.isEmpty());
        QVERIFY(pending_.isEmpty());
    }

    void scannedTexts() {
        open();
        page_->scanned("abc123"); // the scanner is not open
        QVERIFY(page_->input().isEmpty());
        page_->openScanner();
        // A web address without an /s/ part holds no token. The scanner stays open, so the user
        // can point it at another code.
        page_->scanned("https://example.test/page");
        QCOMPARE(page_->message(), QString("QR の内容が共有コードではないようです"));
        QVERIFY(page_->scanning());
        // An accepted text closes the scanner and starts the import in the same call. The field
        // keeps the whole text, and the token abc123 is taken from it for the request.
        page_->scanned("https://x.test/s/abc123?ref=qr");
        QVERIFY(!page_->scanning());
        QCOMPARE(page_->input(), QString("https://x.test/s/abc123?ref=qr"));
        QVERIFY(page_->busy());
        waitIdle();
        QCOMPARE(activated_.size(), 1);
    }

    void aCodeInTheCamerasPictureStartsTheImport() {
        open();
        // A QPointer turns null when its object is destroyed, so it shows both that the scan
        // created a source and that the source went away afterwards.
        QPointer<tavlo::qr::StillFrameSource> camera;
        // Has to be set before openScanner(), which asks the factory for a source.
        page_->setFrameSources([&camera](QObject* parent) { return camera = new tavlo::qr::StillFrameSource(parent); });
        page_->openScanner();
        QVERIFY(page_->scanner()->active());
        QVERIFY(camera);
        camera->push(tavlo::qr::renderQrCode("tavlo://join/abc123"));
        // Polled, because the picture is decoded after push() has returned.
        QTRY_VERIFY_WITH_TIMEOUT(!page_->scanning(), 20000);
        QVERIFY(!page_->scanner()->active());
        QCOMPARE(page_->input(), QString("tavlo://join/abc123"));
        waitIdle();
        QCOMPARE(activated_.size(), 1);
        QTRY_VERIFY(!camera); // the scan's source goes with it
    }

    void pasteTrimsAndStartsNothing() {
        open("old");
        // Blanks alone count as no paste and leave the old text. Other text replaces the field
        // after trimming, but unlike a scan it does not start the import.
        page_->paste("   ");
        QCOMPARE(page_->input(), QString("old"));
        page_->paste("  abc123\n");
        QCOMPARE(page_->input(), QString("abc123"));
        QVERIFY(!page_->busy());
    }
};

QTEST_GUILESS_MAIN(TestShareReceiver)
#include "tst_share_receiver.moc"
