// A future that work on another thread answers is finished on the thread
// that asked, so that a continuation attached there can never meet the
// finishing step half-way (which runs it twice and crashes).

#include "core/async/settle_on_thread.h"
#include "core/db/app_database.h"

#include <QAtomicInt>
#include <QException>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <stdexcept>

using namespace tavlo;

namespace {

// Qt copies a QException with clone() and throws it again with raise(), so both are overridden
// here. With the inherited versions a plain QException would come out of the future and the catch
// for ToolError would miss it.
class ToolError : public QException {
public:
    explicit ToolError(int code) : code(code) {}
    void raise() const override { throw *this; }
    ToolError* clone() const override { return new ToolError(*this); }
    int code;
};

// QTRY_VERIFY processes events while it polls, which lets a finishing step queued to this thread
// run. The 20 seconds count for each future on its own, not for the whole list.
template <class T> void awaitAll(const QList<QFuture<T>>& futures) {
    for (const auto& f : futures) QTRY_VERIFY_WITH_TIMEOUT(f.isFinished(), 20000);
}

/// The answer to `ask()`, asked and waited for on a thread of its own that
/// runs no event loop (so the answer cannot wait for one); -1 if none came.
template <class Ask> int askedOnAThreadOfItsOwn(Ask ask) {
    // Written on the asking thread and read on the calling one, hence atomic. It keeps -1 until a
    // result has been taken out of the future.
    std::atomic<int> got{-1};
    std::unique_ptr<QThread> asker(QThread::create([&] {
        QFuture<int> f = ask();
        f.waitForFinished();
        got = f.result();
    }));
    asker->start();
    return asker->wait(20000) ? got.load() : -1;
}

} // namespace

class TestSettleOnThread : public QObject {
    Q_OBJECT
private slots:
    void databaseAnswersFinishOnTheAskingThread();
    void continuationsAttachedWhileTheWorkerAnswersRunOnce();
    void aDatabaseAskedFromAnotherThreadStillAnswers();
    void poolWorkFinishesOnTheAskingThread();
    void poolWorkErrorsKeepTheirType();
    void poolWorkAskedFromAnotherThreadStillAnswers();
    void anAnswerWhoseHomeWentIsFinishedNotCancelled();
};

void TestSettleOnThread::databaseAnswersFinishOnTheAskingThread() {
    QTemporaryDir dir;
    db::AppDatabase database(dir.filePath(QStringLiteral("t.sqlite")));
    db::await(database.ensureOpen());

    QThread* const main = QThread::currentThread();
    // The continuations hold copies of the shared pointer and may run on any thread, so the
    // counter is atomic and does not depend on this function's stack.
    auto ranElsewhere = std::make_shared<std::atomic<int>>(0);
    QList<QFuture<int>> answers;
    for (int i = 0; i < 50; ++i) {
        QFuture<int> read = database.run([i](db::SqlConnection&) { return i; });
        // A continuation without a context runs where the future finishes.
        answers << read.then([main, ranElsewhere](int v) {
            if (QThread::currentThread() != main) ++*ranElsewhere;
            return v;
        });
    }
    awaitAll(answers);
    QCOMPARE(ranElsewhere->load(), 0);
    // The answers keep the order of asking: answer 7 must be 7, whichever read was finished first.
    for (int i = 0; i < answers.size(); ++i) QCOMPARE(answers[i].result(), i);

    // an error still fails the future, on the asking thread
    QFuture<void> failing = database.run([](db::SqlConnection&) { throw db::DbError(QStringLiteral("boom")); });
    // The continuation takes the future itself instead of a value, so it runs after a failure too.
    // waitForFinished() then throws the stored error inside it, and only that path can return
    // true.
    QFuture<bool> seen = failing.then([main](QFuture<void> f) {
        try {
            f.waitForFinished();
        } catch (const db::DbError&) {
            return QThread::currentThread() == main;
        }
        return false;
    });
    QTRY_VERIFY(seen.isFinished());
    QVERIFY(seen.result());
}

void TestSettleOnThread::continuationsAttachedWhileTheWorkerAnswersRunOnce() {
    // Each read is answered while its continuation is being attached; the
    // continuation must run exactly once for each.
    QTemporaryDir dir;
    db::AppDatabase database(dir.filePath(QStringLiteral("t.sqlite")));
    db::await(database.ensureOpen());
    // A continuation that runs twice lifts the total above 3000 and a lost one leaves it below, so
    // one equality at the end covers both.
    auto runs = std::make_shared<QAtomicInt>(0);
    constexpr int reads = 3000;
    QList<QFuture<void>> chained;
    chained.reserve(reads);
    for (int i = 0; i < reads; ++i) {
        QFuture<int> read = database.run([i](db::SqlConnection&) { return i; });
        // Giving up the time slice on every third read (1000 of the 3000) varies the timing, so
        // that some answers may come before then() is called and others during or after it.
        if (i % 3 == 0) QThread::yieldCurrentThread();
        chained << read.then([runs](int) { runs->ref(); });
    }
    awaitAll(chained);
    QCOMPARE(runs->loadRelaxed(), reads);
}

void TestSettleOnThread::aDatabaseAskedFromAnotherThreadStillAnswers() {
    QTemporaryDir dir;
    db::AppDatabase database(dir.filePath(QStringLiteral("t.sqlite")));
    QCOMPARE(askedOnAThreadOfItsOwn([&] { return database.run([](db::SqlConnection&) { return 7; }); }), 7);
}

void TestSettleOnThread::poolWorkFinishesOnTheAskingThread() {
    QThread* const main = QThread::currentThread();
    auto ranElsewhere = std::make_shared<std::atomic<int>>(0);
    // Counts work that ran on the asking thread itself. It must stay 0, otherwise the check on
    // where the continuations run would prove nothing about crossing threads.
    auto workedOnMain = std::make_shared<std::atomic<int>>(0);
    QList<QFuture<int>> answers;
    for (int i = 0; i < 500; ++i) {
        QFuture<int> sum = async::runInPool(
            [main, workedOnMain](int a, int b) {
                if (QThread::currentThread() == main) ++*workedOnMain;
                return a + b;
            },
            i, 1);
        answers << sum.then([main, ranElsewhere](int v) {
            if (QThread::currentThread() != main) ++*ranElsewhere;
            return v;
        });
    }
    awaitAll(answers);
    QCOMPARE(workedOnMain->load(), 0);
    QCOMPARE(ranElsewhere->load(), 0);
    // The pool got i and 1 as arguments, so answer 0 is 1 and answer 499 is 500.
    for (int i = 0; i < answers.size(); ++i) QCOMPARE(answers[i].result(), i + 1);

    auto touched = std::make_shared<std::atomic<bool>>(false);
    // Work that returns nothing has no result to look at, so a flag shows that it ran. The future
    // must also end as finished, not as cancelled.
    QFuture<void> plain = async::runInPool([touched] { *touched = true; });
    QTRY_VERIFY(plain.isFinished());
    QVERIFY(touched->load());
    QVERIFY(!plain.isCanceled());
}

void TestSettleOnThread::poolWorkErrorsKeepTheirType() {
    QFuture<int> tool = async::runInPool([]() -> int { throw ToolError(42); });
    QTRY_VERIFY(tool.isFinished());
    try {
        tool.waitForFinished();
        QFAIL("the error was lost");
    } catch (const ToolError& e) {
        QCOMPARE(e.code, 42);
    }
    // The error need not derive from QException: a standard exception must come out of the future
    // with its own type as well.
    QFuture<void> plain = async::runInPool([] { throw std::runtime_error("not a QException"); });
    QTRY_VERIFY(plain.isFinished());
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, plain.waitForFinished());
}

void TestSettleOnThread::poolWorkAskedFromAnotherThreadStillAnswers() {
    QCOMPARE(askedOnAThreadOfItsOwn([] { return async::runInPool([] { return 9; }); }), 9);
}

void TestSettleOnThread::anAnswerWhoseHomeWentIsFinishedNotCancelled() {
    // The promise is shared because the worker hands it on to finishOn() while the test keeps a
    // share of its own, which it drops later.
    auto promise = std::make_shared<QPromise<int>>();
    promise->start();
    QFuture<int> f = promise->future();
    auto home = std::make_unique<QObject>();
    // The worker's function captures by reference and so adds no share of the promise. The home
    // object was created on the test's thread, which makes that thread the one to finish on.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        promise->addResult(5);
        async::finishOn(home.get(), promise);
    }));
    worker->start();
    QVERIFY(worker->wait(20000));
    // Nothing between the worker's end and this line processes events, so the finishing step must
    // still be pending.
    QVERIFY(!f.isFinished()); // waits for the home's thread
    home.reset();             // the queued delivery is dropped with it
    // The test's own share has to go before the check. A QPromise destroyed unfinished cancels its
    // future, so finished, not cancelled and still holding 5 shows that the answer was completed
    // before that.
    promise.reset();
    QVERIFY(f.isFinished());
    QVERIFY(!f.isCanceled());
    QCOMPARE(f.result(), 5);
}

// Queued finishing steps need an application object with an event loop, but no window.
QTEST_GUILESS_MAIN(TestSettleOnThread)
#include "tst_settle_on_thread.moc"
