// The request coordinator with a clock and timers of the test's own: which
// requests are sent, when, in what order, and who receives which answer.

#include "core/network/request_coordinator.h"

#include <QPointer>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>

using namespace tavlo::network;

namespace {

/// Time moves only when the test says so; timers fire only on `advance`.
struct ManualClock {
    // One pending timer. The due time is absolute, in microseconds of the manual clock, and the
    // QPointer turns null by itself when the context object is destroyed.
    struct Task {
        qint64 due;
        QPointer<QObject> context;
        std::function<void()> run;
    };
    // Microseconds, like the delays. Where the clock starts does not matter: the tests work with
    // differences, or with a copy of this value taken at their start.
    qint64 now = 50'000'000;
    std::vector<Task> tasks;
    // Each delay ever asked for, in the order of asking. Entries stay after their timer has fired,
    // so a test can read the last computed spacing or prove that no timer was used.
    std::vector<qint64> delays;

    // Both functions hold `this`, so the clock has to stay in place and outlive the coordinator.
    // The tests declare it first, which makes it the last to be destroyed.
    CoordinatorClock clock() {
        return {[this] { return now; },
                [this](QObject* context, qint64 delayUs, std::function<void()> task) {
                    delays.push_back(delayUs);
                    // A zero delay gets a due time equal to the present, yet it too runs only
                    // within `advance`, never inside the call that sets it.
                    tasks.push_back({now + delayUs, context, std::move(task)});
                }};
    }
    /// Moves time on and runs every timer that is due by then, in due order.
    void advance(qint64 us = 0) {
        // The time jumps to its end before any task runs. With a timer due in 1 s and a step of 5
        // s, the task reads a clock that is already 5 s on.
        now += us;
        for (;;) {
            // Searched afresh on each round, because a task may set further timers, and those
            // already due run in this same call. Among equal due times the earliest set is taken,
            // since `min_element` returns the first.
            auto due = std::min_element(tasks.begin(), tasks.end(), [](const Task& a, const Task& b) { return a.due < b.due; });
            // The end check has to come first: with no tasks left there is nothing to read a due
            // time from.
            if (due == tasks.end() || due->due > now) return;
            // Taken out of the list before it runs. The task may set a new timer, and that
            // `push_back` would make the iterator invalid.
            Task task = std::move(*due);
            tasks.erase(due);
            // A timer whose context object is gone is dropped without running, as Qt does with a
            // timer bound to a context.
            if (task.context) task.run();
        }
    }
};

/// A send whose answers the test gives, one request at a time.
struct ScriptedSend {
    // The promise is kept so that the test can answer later. Letting go of an unfinished QPromise
    // would cancel its future, which the coordinator would see as an end without a result.
    struct Sent {
        QString method;
        QString url;
        Headers headers;
        std::shared_ptr<QPromise<int>> promise;
    };
    std::vector<Sent> sent;

    // The function records into `sent` through `this`, so this object must outlive the
    // coordinator. The body is not recorded: no test here asks for it.
    RequestCoordinator<int>::SendFunction function() {
        return [this](const QString& method, const QString& url, const std::optional<QJsonObject>&, const Headers& headers) {
            auto promise = std::make_shared<QPromise<int>>();
            // Started before its future is handed out, so the coordinator receives one that is
            // running and not yet finished.
            promise->start();
            sent.push_back({method, url, headers, promise});
            return promise->future();
        };
    }
    // The index is the position in the order of sending, from 0; one that has not been sent yet
    // throws from `at`. A request is answered once, because `finish` closes its promise.
    void answer(std::size_t index, int value) {
        sent.at(index).promise->addResult(value);
        sent.at(index).promise->finish();
        // Completion reaches the coordinator through a watcher: let it run.
        QCoreApplication::processEvents();
        // A second round, for events that handlers of the first may have posted.
        QCoreApplication::processEvents();
    }
};

// Gives -1 for a future that is still open, or that ended without a value or with an exception.
// Asking an open future for its result would block this thread, which is also the one that has to
// deliver the answer.
int resultOf(const QFuture<int>& f) {
    return f.isFinished() && f.resultCount() > 0 ? f.result() : -1;
}

} // namespace

// Most tests put a coordinator over a scripted send and a manual clock, then step through time and
// answers by hand. The order of `advance` and `answer` calls is therefore the scenario itself, and
// moving one changes what is tested.
class TestRequestCoordinator : public QObject {
    Q_OBJECT

private slots:
    // The rows fix which path segments count as an id: all decimal digits, a UUID, or 16 and more
    // hex digits in either case. Other segments stay as they are, and query, fragment and host do
    // not enter the key.
    void familyKeys_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("key");
        QTest::newRow("decimal id") << "https://svc.example/api/videos/42/url"
                                    << "GET /api/videos/:id/url";
        QTest::newRow("uuid") << "https://svc.example/api/videos/0f8fad5b-d9cb-469f-a165-70867728950e/url"
                              << "GET /api/videos/:id/url";
        // One digit below the bound; the next row has the 16 that are needed.
        QTest::newRow("15 hex stay") << "https://svc.example/api/videos/abcdef012345678/url"
                                     << "GET /api/videos/abcdef012345678/url";
        QTest::newRow("16 hex replaced") << "https://svc.example/api/videos/abcdef0123456789/url"
                                         << "GET /api/videos/:id/url";
        QTest::newRow("upper-case hex") << "https://svc.example/api/videos/ABCDEF0123456789/thumb"
                                        << "GET /api/videos/:id/thumb";
        // Long enough, but the final `g` is no hex digit, so length alone does not make an id.
        QTest::newRow("16 with a non-hex letter") << "https://svc.example/api/videos/abcdef012345678g/url"
                                                  << "GET /api/videos/abcdef012345678g/url";
        // Neither all decimal nor long enough for the hex rule.
        QTest::newRow("mixed digits and letters short") << "https://svc.example/api/videos/12a/url"
                                                        << "GET /api/videos/12a/url";
        QTest::newRow("query ignored") << "https://svc.example/api/sync/snapshot?since=12&x=y"
                                       << "GET /api/sync/snapshot";
        QTest::newRow("other host same key") << "http://127.0.0.1:9/api/videos/7/url"
                                             << "GET /api/videos/:id/url";
        // The double slash and the trailing slash both survive, so only the `7` between them is
        // replaced.
        QTest::newRow("empty segments kept") << "https://svc.example/api//videos/7/"
                                             << "GET /api//videos/:id/";
        QTest::newRow("fragment ignored") << "https://svc.example/api/auth/me#x"
                                          << "GET /api/auth/me";
    }
    void familyKeys() {
        QFETCH(QString, url);
        QFETCH(QString, key);
        QCOMPARE(familyKey(url), key);
    }

    // Two addresses of one family asked for before the timer fires become one request. It carries
    // the address and headers of the later caller, and both callers receive its answer.
    void getsOfOneTurnShareTheNewestRequest() {
        ManualClock clock;
        ScriptedSend send;
        RequestCoordinator<int> coordinator(send.function(), clock.clock());
        const QFuture<int> first = coordinator.get(QStringLiteral("https://s/api/videos/1/url"), {{"x-a", "1"}});
        const QFuture<int> second = coordinator.get(QStringLiteral("https://s/api/videos/2/url"), {{"x-a", "2"}});
        QVERIFY(send.sent.empty()); // even a zero delay waits for a later turn
        // No time passes, but the timer with zero delay is due now and fires.
        clock.advance();
        QCOMPARE(send.sent.size(), std::size_t(1));
        QCOMPARE(send.sent[0].url, QStringLiteral("https://s/api/videos/2/url"));
        QCOMPARE(send.sent[0].headers.value("x-a"), QStringLiteral("2"));
        send.answer(0, 7);
        QCOMPARE(resultOf(first), 7);
        QCOMPARE(resultOf(second), 7);
        QCOMPARE(coordinator.inFlightCount(), 0);
        QCOMPARE(coordinator.pendingCount(), 0);
        QCOMPARE(coordinator.queuedCount(), 0);
    }

    void sendLearnsWhenEachRequestWasAsked() {
        // A write queued behind a GET, then a GET of the same family that
        // waits for the spacing and then behind the write: each send is told
        // when its caller asked, not when it left the queue.
        ManualClock clock;
        std::vector<std::pair<QString, qint64>> asked;
        std::vector<std::shared_ptr<QPromise<int>>> promises;
        // The type is named so that the coordinator takes the form of send that is also told the
        // time of asking.
        RequestCoordinator<int> coordinator(
            RequestCoordinator<int>::TimedSendFunction([&](const QString& method, const QString& url,
                                                           const std::optional<QJsonObject>&, const Headers&, qint64 askedAtUs) {
                asked.emplace_back(method + QLatin1Char(' ') + QUrl(url).path(), askedAtUs);
                promises.push_back(std::make_shared<QPromise<int>>());
                promises.back()->start();
                return promises.back()->future();
            }),
            clock.clock());
        auto answer = [&](std::size_t i) {
            promises.at(i)->addResult(1);
            promises.at(i)->finish();
            QCoreApplication::processEvents();
            QCoreApplication::processEvents();
        };
        // Seconds from here: GET asked and sent at 0, write asked at 1 and sent at 2, second GET
        // asked at 2. Its spacing ends at 3 and it leaves at 4, when the write is answered, yet it
        // must report 2.
        const qint64 start = clock.now;
        coordinator.get(QStringLiteral("https://s/api/sync/version"), {});
        clock.advance(); // sent at once
        clock.advance(1'000'000);
        coordinator.write(QStringLiteral("https://s/api/sync/changes"), QJsonObject{});
        clock.advance(1'000'000);
        answer(0);                                                         // the write goes out now, 1 s after it was asked for
        coordinator.get(QStringLiteral("https://s/api/sync/version"), {}); // 2 s after the last: spaced by 1 s
        clock.advance(1'000'000);                                          // its timer fires: queued behind the write
        // One more second, so that the time of leaving differs from both the time of asking and
        // the time the timer fired.
        clock.advance(1'000'000);
        QCOMPARE(asked.size(), std::size_t(2));
        answer(1);
        clock.advance();
        QCOMPARE(asked.size(), std::size_t(3));
        QCOMPARE(asked[0], std::make_pair(QStringLiteral("GET /api/sync/version"), start));
        QCOMPARE(asked[1], std::make_pair(QStringLiteral("POST /api/sync/changes"), start + 1'000'000));
        QCOMPARE(asked[2], std::make_pair(QStringLiteral("GET /api/sync/version"), start + 2'000'000));
    }

    // The later caller asks for video 9 and receives the answer for video 1, because the id is no
    // part of the family. The wait of 5 s is longer than the 3 s spacing, so it is the open
    // request that holds a second one back.
    void getDuringFlightJoinsIt() {
        ManualClock clock;
        ScriptedSend send;
        RequestCoordinator<int> coordinator(send.function(), clock.clock());
        const QFuture<int> first = coordinator.get(QStringLiteral("https://s/api/videos/1/url"), {});
        clock.advance();
        QCOMPARE(send.sent.size(), std::size_t(1));
        const QFuture<int> joined = coordinator.get(QStringLiteral("https://s/api/videos/9/url"), {});
        clock.advance(5'000'000);
        QCOMPARE(send.sent.size(), std::size_t(1));
        send.answer(0, 3);
        QCOMPARE(resultOf(first), 3);
        QCOMPARE(resultOf(joined), 3);
        // Joining must not leave a delayed request behind that would go out after the answer.
        clock.advance(5'000'000);
        QCOMPARE(send.sent.size(), std::size_t(1));
    }

    // The expected delay is 3 s less the time since the last start, and never below zero: 2.5 s
    // after it leaves 500,000 µs, and exactly 3 s after it leaves none.
    void spacingCountsFromTheStartOfASend_data() {
        QTest::addColumn<qint64>("sinceStartUs");
        QTest::addColumn<qint64>("expectedDelayUs");
        QTest::newRow("1 s after") << qint64(1'000'000) << qint64(2'000'000);
        QTest::newRow("2.5 s after") << qint64(2'500'000) << qint64(500'000);
        QTest::newRow("3 s after") << qint64(3'000'000) << qint64(0);
        QTest::newRow("10 s after") << qint64(10'000'000) << qint64(0);
    }
    void spacingCountsFromTheStartOfASend() {
        QFETCH(qint64, sinceStartUs);
        QFETCH(qint64, expectedDelayUs);
        ManualClock clock;
        ScriptedSend send;
        RequestCoordinator<int> coordinator(send.function(), clock.clock());
        coordinator.get(QStringLiteral("https://s/api/sync/version"), {});
        clock.advance();
        // The send takes a while; the spacing still counts from its start.
        clock.advance(std::min<qint64>(sinceStartUs, 800'000));
        // Answered at most 0.8 s after the start. In the first row 0.2 s more pass before the next
        // GET, so counting from the answer would give 2.8 s where 2 s are expected.
        send.answer(0, 1);
        clock.advance(sinceStartUs - std::min<qint64>(sinceStartUs, 800'000));
        const QFuture<int> next = coordinator.get(QStringLiteral("https://s/api/sync/version"), {});
        QCOMPARE(clock.delays.back(), expectedDelayUs);
        if (expectedDelayUs > 0) {
            // One microsecond short of the delay nothing may go out; the last one releases the
            // request.
            clock.advance(expectedDelayUs - 1);
            QCOMPARE(send.sent.size(), std::size_t(1));
        }
        clock.advance(expectedDelayUs > 0 ? 1 : 0);
        QCOMPARE(send.sent.size(), std::size_t(2));
        send.answer(1, 2);
        QCOMPARE(resultOf(next), 2);
    }

    // Both timers fire in one step, but a single request may be open at a time across families.
    // The second leaves as soon as the first is answered, without the clock moving again.
    void familiesRunOneAfterAnother() {
        ManualClock clock;
        ScriptedSend send;
        RequestCoordinator<int> coordinator(send.function(), clock.clock());
        const QFuture<int> version = coordinator.get(QStringLiteral("https://s/api/sync/version"), {});
        const QFuture<int> me = coordinator.get(QStringLiteral("https://s/api/auth/me"), {});
        clock.advance();
        QCOMPARE(send.sent.size(), std::size_t(1));
        QCOMPARE(send.sent[0].url, QStringLiteral("https://s/api/sync/version"));
        send.answer(0, 10);
        QCOMPARE(send.sent.size(), std::size_t(2));
        QCOMPARE(send.sent[1].url, QStringLiteral("https://s/api/auth/me"));
        QVERIFY(!me.isFinished());
        send.answer(1, 20);
        QCOMPARE(resultOf(version), 10);
        QCOMPARE(resultOf(me), 20);
    }

    // A write sets no timer and goes out inside its own call, ahead of a GET asked for earlier.
    // The second write waits only for the first, and the GET joins the queue behind it when its
    // timer fires.
    void postOfTheSameTurnGoesFirst() {
        ManualClock clock;
        ScriptedSend send;
        RequestCoordinator<int> coordinator(send.function(), clock.clock());
        const QFuture<int> get = coordinator.get(QStringLiteral("https://s/api/sync/snapshot"), {});
        const QFuture<int> post = coordinator.write(QStringLiteral("https://s/api/sync/changes"), QJsonObject{});
        const QFuture<int> post2 = coordinator.write(QStringLiteral("https://s/api/sync/changes"), QJsonObject{});
        QCOMPARE(send.sent.size(), std::size_t(1));
        QCOMPARE(send.sent[0].method, QStringLiteral("POST"));
        clock.advance();
        QCOMPARE(send.sent.size(), std::size_t(1)); // the GET waits behind both POSTs
        send.answer(0, 1);
        QCOMPARE(send.sent.size(), std::size_t(2));
        QCOMPARE(send.sent[1].method, QStringLiteral("POST"));
        send.answer(1, 2);
        QCOMPARE(send.sent.size(), std::size_t(3));
        QCOMPARE(send.sent[2].method, QStringLiteral("GET"));
        send.answer(2, 3);
        QCOMPARE(resultOf(post), 1);
        QCOMPARE(resultOf(post2), 2);
        QCOMPARE(resultOf(get), 3);
        QCOMPARE(coordinator.queuedCount(), 0);
    }

    // The send has its answer at once and no event loop runs here, so each write has to be sent
    // and completed within its call. The results 1 and 2 show two separate sends.
    void writesAreNeitherSharedNorSpaced() {
        ManualClock clock;
        int sends = 0;
        RequestCoordinator<int> coordinator([&sends](const QString&, const QString&, const std::optional<QJsonObject>&,
                                                     const Headers&) { return QtFuture::makeReadyFuture(++sends); },
                                            clock.clock());
        const QFuture<int> a = coordinator.write(QStringLiteral("https://s/api/uploads/1/complete"), std::nullopt);
        const QFuture<int> b = coordinator.write(QStringLiteral("https://s/api/uploads/2/complete"), std::nullopt);
        QCOMPARE(resultOf(a), 1);
        QCOMPARE(resultOf(b), 2);
        QVERIFY(clock.delays.empty());
    }

    // The send throws instead of returning a future. The exception has to reach both callers that
    // share the GET, and the coordinator has to be free for the next request afterwards.
    void aRaisingSendReachesEveryWaiterAndTheQueueGoesOn() {
        ManualClock clock;
        int calls = 0;
        RequestCoordinator<int> coordinator(
            [&calls](const QString& method, const QString&, const std::optional<QJsonObject>&, const Headers&) {
                ++calls;
                if (method == QStringLiteral("GET")) throw std::runtime_error("unforeseen");
                return QtFuture::makeReadyFuture(5);
            },
            clock.clock());
        const QFuture<int> a = coordinator.get(QStringLiteral("https://s/api/videos/1/url"), {});
        const QFuture<int> b = coordinator.get(QStringLiteral("https://s/api/videos/2/url"), {});
        clock.advance();
        QVERIFY(a.isFinished());
        // `result` throws again what the future holds; `resultOf` would hide it behind -1.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, a.result());
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, b.result());
        QCOMPARE(coordinator.inFlightCount(), 0);
        QCOMPARE(resultOf(coordinator.write(QStringLiteral("https://s/api/sync/changes"), std::nullopt)), 5);
        // One call for the two GETs together and one for the write.
        QCOMPARE(calls, 2);
    }
};

QTEST_GUILESS_MAIN(TestRequestCoordinator)
#include "tst_request_coordinator.moc"
