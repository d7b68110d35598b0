// Start-up and sign-in while the desktop's secret service answers only after
// 3 s, in the program's own window against the fake service: the private
// gnome-keyring of the run is stopped (SIGSTOP) before each step and
// continued 3 s later, so every keyring call of the step waits that long.
//
//   1. first start, fresh data folder: the device registers (its token
//      written to the keyring) and the sign-in page shows;
//   2. e-mail registration on the page: the token written, the notice shows;
//   3. the next start with the stored session: the token read, refreshed,
//      written, and the profile page shows.
//
// For each: when the window was revealed (from the start), when the step
// ended, and the UI thread's longest stall (the largest gap between the
// turns of a 1 ms timer). Goal: no stall above 16 ms. The three longest
// stalls of each step are listed with what the UI thread ran in them (the
// events that took longest, by receiver and type) and the steps of the
// start that fell in them (exposures, frames, the reveal, page changes,
// log lines).
//
//   tests/run_isolated.sh xvfb tests/with_keyring.sh build/bin/bench_sign_in_start [slow|quick]
//
// With no argument the keyring's calls alone and both runs; "slow" runs only
// the steps with the slow secret service, "quick" only those with one that
// answers at once.

#include "app/app_plugins.h"
#include "app/app_process.h"
#include "bench_figures.h"

#include "core/theme/theme_setup.h"
#include "fake_service_process.h"
#include "features/auth/token_store.h"
#include "features/player/engine/mpv_engine.h"
#include "program_window.h"

#include <QDir>
#include <QTemporaryDir>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QMutex>
#include <QQuickItem>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

/// One event the UI thread delivered (outermost only), or one step of the
/// start, at a time on the run's clock.
struct Entry {
    qint64 atMs = 0;
    qint64 ms = 0;
    QString what;
};

/// The application that times every event the UI thread delivers and keeps
/// the ones that took a while, beside marks set from any thread.
class TimedApplication : public QGuiApplication {
public:
    TimedApplication(int& argc, char** argv) : QGuiApplication(argc, argv) { clock.start(); }

    qint64 now() const { return clock.elapsed(); }
    void mark(const QString& what) {
        QMutexLocker lock(&mutex_);
        marks_.append({now(), 0, what});
    }
    QList<Entry> deliveries() const { return deliveries_; }
    QList<Entry> marks() const {
        QMutexLocker lock(&mutex_);
        return marks_;
    }

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_ > 0 || QThread::currentThread() != thread()) return QGuiApplication::notify(receiver, event);
        // Taken before the delivery: the receiver may go while its event runs.
        const QEvent::Type type = event->type();
        const char* className = receiver->metaObject()->className();
        const QString objectName = receiver->objectName();
        const qint64 start = now();
        ++depth_;
        const bool result = QGuiApplication::notify(receiver, event);
        --depth_;
        const qint64 ms = now() - start;
        if (type == QEvent::Expose) mark(QStringLiteral("expose delivered in %1 ms").arg(ms));
        if (ms >= 3) {
            const char* typeName = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
            QString what =
                QString::fromLatin1(typeName ? typeName : "event") + QStringLiteral(" to ") + QString::fromLatin1(className);
            if (!objectName.isEmpty()) what += QStringLiteral(" \"%1\"").arg(objectName);
            deliveries_.append({start, ms, what});
        }
        return result;
    }

private:
    QElapsedTimer clock;
    int depth_ = 0;
    QList<Entry> deliveries_;
    mutable QMutex mutex_;
    QList<Entry> marks_;
};

TimedApplication* timedApp() {
    return static_cast<TimedApplication*>(QCoreApplication::instance());
}

void markLogLine(QtMsgType, const QMessageLogContext&, const QString& text) {
    std::fprintf(stderr, "%s\n", qPrintable(text));
    if (timedApp()) timedApp()->mark(QStringLiteral("log: ") + text.left(80));
}

/// Stops the session's secret service and continues it after `ms`.
bool freezeSecretService(int ms) {
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus) return false;
    const auto reply = bus->servicePid(QStringLiteral("org.freedesktop.secrets"));
    if (!reply.isValid() || reply.value() == 0) return false;
    const pid_t pid = pid_t(reply.value());
    if (::kill(pid, SIGSTOP) != 0) return false;
    QTimer::singleShot(ms, qApp, [pid] { ::kill(pid, SIGCONT); });
    return true;
}

/// Spins the event loop until `done` holds or `ms` pass; the longest gaps
/// between the turns of a 1 ms timer meanwhile.
struct Watch {
    qint64 longestStallMs = 0;
    qint64 elapsedMs = 0;
    bool reached = false;
    QList<Entry> stalls; // the longest gaps, longest first, on the run's clock
};
Watch watchUntil(const std::function<bool()>& done, int ms) {
    Watch w;
    QElapsedTimer total;
    total.start();
    qint64 last = timedApp()->now();
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 at = timedApp()->now();
        if (at - last > 8) w.stalls.append({last, at - last, {}});
        w.longestStallMs = qMax(w.longestStallMs, at - last);
        last = at;
    });
    beat.start(1);
    while (!(w.reached = done()) && total.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    w.elapsedMs = total.elapsed();
    std::stable_sort(w.stalls.begin(), w.stalls.end(), [](const Entry& a, const Entry& b) { return a.ms > b.ms; });
    return w;
}

/// The three longest stalls with what ran in them: the longest events the UI
/// thread delivered in each and the marks that fell in it.
void reportStalls(const Watch& w) {
    const QList<Entry> deliveries = timedApp()->deliveries();
    const QList<Entry> marks = timedApp()->marks();
    for (qsizetype i = 0; i < qMin<qsizetype>(3, w.stalls.size()); ++i) {
        const Entry& gap = w.stalls[i];
        const qint64 end = gap.atMs + gap.ms;
        std::printf("    stall %4lld ms at %6lld ms:", static_cast<long long>(gap.ms), static_cast<long long>(gap.atMs));
        QList<Entry> in;
        for (const Entry& d : deliveries)
            if (d.atMs < end && d.atMs + d.ms > gap.atMs) in.append(d);
        std::stable_sort(in.begin(), in.end(), [](const Entry& a, const Entry& b) { return a.ms > b.ms; });
        for (qsizetype k = 0; k < qMin<qsizetype>(3, in.size()); ++k)
            std::printf("%s %lld ms %s", k ? "," : "", static_cast<long long>(in[k].ms), qPrintable(in[k].what));
        std::printf("\n");
        for (const Entry& m : marks)
            if (m.atMs >= gap.atMs - 60 && m.atMs <= end)
                std::printf("      %6lld ms  %s\n", static_cast<long long>(m.atMs), qPrintable(m.what));
    }
    std::fflush(stdout);
}

/// The program in its window, with when it was revealed and whether its cloud start ended.
struct Program : tavlo::testing::ProgramWindow {
    qint64 revealedAtMs = -1;
    bool cloudStarted = false;

    bool start(QElapsedTimer& clock, const QString& databasePath) {
        TimedApplication* app = timedApp();
        app->mark(QStringLiteral("window and services building"));
        QElapsedTimer built;
        built.start();
        if (!ProgramWindow::start(databasePath)) return false;
        app->mark(QStringLiteral("window and services built in %1 ms").arg(built.elapsed()));
        QObject::connect(services->root(), &tavlo::StelvanApp::revealed, [this, &clock, app] {
            revealedAtMs = clock.elapsed();
            app->mark(QStringLiteral("revealed"));
        });
        QObject::connect(services->root(), &tavlo::StelvanApp::bootstrapFinished, [this, app] {
            cloudStarted = true;
            app->mark(QStringLiteral("cloud start ended"));
        });
        QObject::connect(services->router(), &tavlo::Router::locationChanged,
                         [this, app] { app->mark(QStringLiteral("route ") + services->router()->path()); });
        // The render thread's steps of the first frames: when it synchronised
        // with the UI thread (which waits meanwhile) and when each frame was out.
        auto frames = std::make_shared<std::atomic<int>>(0);
        const auto onRenderThread = [this, frames, app](auto signal, const char* what) {
            QObject::connect(
                window, signal, window,
                [frames, app, what] {
                    if (*frames < 60) app->mark(QStringLiteral("frame %1 %2").arg(int(*frames) + 1).arg(QLatin1String(what)));
                },
                Qt::DirectConnection);
        };
        onRenderThread(&QQuickWindow::beforeSynchronizing, "sync begins");
        onRenderThread(&QQuickWindow::afterSynchronizing, "sync ends");
        onRenderThread(&QQuickWindow::frameSwapped, "swapped");
        onRenderThread(&QQuickWindow::beforeRendering, "drawing begins");
        // On the UI thread: its items polished, the scene about to be handed over.
        onRenderThread(&QQuickWindow::afterAnimating, "polished (UI thread)");
        QObject::connect(
            window, &QQuickWindow::frameSwapped, window, [frames] { ++*frames; }, Qt::DirectConnection);
        services->root()->start();
        return true;
    }
};

void report(const char* step, qint64 revealedAtMs, const Watch& w) {
    std::printf("%-34s revealed at %6lld ms  ended at %6lld ms%s  longest UI stall %4lld ms\n", step,
                static_cast<long long>(revealedAtMs), static_cast<long long>(w.elapsedMs), w.reached ? "" : " (not reached)",
                static_cast<long long>(w.longestStallMs));
    reportStalls(w);
}

constexpr int keyringDelayMs = 3000;

/// The three steps on a fresh data folder; `slow`: the secret service
/// answers each step's calls only after 3 s. The longest stall goes to `worst`.
bool runSteps(bool slow, const QString& email, qint64& worst) {
    QTemporaryDir data;
    const QString databasePath = data.filePath(QStringLiteral("stelvan.sqlite"));
    // 1. First start: registration, token written, sign-in page.
    {
        Program p;
        QElapsedTimer clock;
        if (slow) freezeSecretService(keyringDelayMs);
        clock.start();
        if (!p.start(clock, databasePath)) return false;
        const Watch w = watchUntil(
            [&] { return p.cloudStarted && p.topPage() == QLatin1String("SignInPage") && p.item("emailField"); }, 30000);
        report("first start (device registers)", p.revealedAtMs, w);
        worst = qMax(worst, w.longestStallMs);

        // 2. Registration on the page.
        p.item("emailField")->setProperty("text", email);
        p.item("passwordField")->setProperty("text", QStringLiteral("dance2024"));
        if (slow) freezeSecretService(keyringDelayMs);
        QMetaObject::invokeMethod(p.item("submitButton"), "clicked");
        const Watch s = watchUntil([&] { return p.item("verifyNoticeStart") != nullptr; }, 30000);
        report("e-mail registration (to notice)", -1, s);
        worst = qMax(worst, s.longestStallMs);
        watchUntil([] { return false; }, slow ? keyringDelayMs + 500 : 500); // the token reaches the keyring
        p.stop();
    }
    // 3. The next start: the stored session's token read, refreshed, written.
    {
        Program p;
        QElapsedTimer clock;
        if (slow) freezeSecretService(keyringDelayMs);
        clock.start();
        if (!p.start(clock, databasePath)) return false;
        const Watch w = watchUntil([&] { return p.cloudStarted; }, 30000);
        report("next start (stored session)", p.revealedAtMs, w);
        worst = qMax(worst, w.longestStallMs);
        std::printf("signed in after the next start: %s, top page %s\n", p.services->session()->signedIn() ? "yes" : "no",
                    qPrintable(p.topPage()));
        p.stop();
    }
    return true;
}

/// The secret service's three calls alone, without a window: the longest
/// stall while each waits 3 s.
qint64 keyringCallsAlone() {
    tavlo::auth::KeychainTokenStore store(QDir::tempPath());
    qint64 worst = 0;
    static const char* names[] = {"write", "read", "erase"};
    for (int call = 0; call < 3; ++call) {
        freezeSecretService(keyringDelayMs);
        bool done = false;
        if (call == 0) store.write(QStringLiteral("bench-token")).then(qApp, [&done](bool) { done = true; });
        if (call == 1) store.read().then(qApp, [&done](tavlo::auth::TokenRead) { done = true; });
        if (call == 2) store.erase().then(qApp, [&done](bool) { done = true; });
        const Watch w = watchUntil([&] { return done; }, 10000);
        std::printf("secret service %-6s alone               ended at %6lld ms  longest UI stall %4lld ms\n", names[call],
                    static_cast<long long>(w.elapsedMs), static_cast<long long>(w.longestStallMs));
        worst = qMax(worst, w.longestStallMs);
    }
    return worst;
}

} // namespace

int main(int argc, char** argv) {
    tavlo::prepareProcess();
    TimedApplication app(argc, argv);
    qInstallMessageHandler(markLogLine);
    tavlo::configureApplication();
    QString error;
    if (!tavlo::player::MpvEngine::loadLibrary(&error)) return 3;
    tavlo::theme::applyApplicationTheme();
    tavlo::testing::FakeServiceProcess fake;
    if (!fake.start()) return 4;
    qputenv("TAVLO_SERVICE_URL", fake.baseUrl().toUtf8());
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (!bus || !bus->isServiceRegistered(QStringLiteral("org.freedesktop.secrets"))) {
        std::fprintf(stderr, "no secret service on the session bus (run under tests/with_keyring.sh)\n");
        return 5;
    }
    // No argument: everything; "slow": only the steps with the slow secret
    // service (the goal); "quick": only the steps with one that answers at once.
    const QStringList args = app.arguments().mid(1);
    const QString mode = args.isEmpty() ? QString() : args.first();
    const bool all = mode.isEmpty();
    const qint64 alone = all ? keyringCallsAlone() : -1;
    qint64 baseline = -1;
    qint64 worst = -1;
    if (all || mode == QLatin1String("quick")) {
        baseline = 0;
        std::printf("-- a secret service that answers at once (for comparison)\n");
        if (!runSteps(false, QStringLiteral("quick@tavlo.test"), baseline)) return 6;
    }
    if (all || mode == QLatin1String("slow")) {
        worst = 0;
        std::printf("-- a secret service that answers after 3 s\n");
        if (!runSteps(true, QStringLiteral("bench@tavlo.test"), worst)) return 6;
    }
    std::printf("longest UI stall: keyring calls alone %lld ms; start-up and sign-in %lld ms (answering at once: %lld "
                "ms); goal <= 16 ms (-1: not run)\nload: %s\n",
                static_cast<long long>(alone), static_cast<long long>(worst), static_cast<long long>(baseline),
                tavlo::benchfig::loadAverage().constData());
    return 0;
}
