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
// turns of a 1 ms timer). Goal: no stall above 16 ms.
//
//   tests/run_isolated.sh xvfb tests/with_keyring.sh build/bin/bench_sign_in_start

#include "app/app_plugins.h"
#include "app/app_process.h"

#include "core/theme/theme_setup.h"
#include "fake_service_process.h"
#include "features/auth/token_store.h"
#include "features/player/engine/mpv_engine.h"
#include "program_window.h"

#include <QTemporaryDir>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>

namespace {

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

/// Spins the event loop until `done` holds or `ms` pass; the longest gap
/// between the turns of a 1 ms timer meanwhile.
struct Watch {
    qint64 longestStallMs = 0;
    qint64 elapsedMs = 0;
    bool reached = false;
};
Watch watchUntil(const std::function<bool()>& done, int ms) {
    Watch w;
    QElapsedTimer total;
    total.start();
    QElapsedTimer since;
    since.start();
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] { w.longestStallMs = qMax(w.longestStallMs, since.restart()); });
    beat.start(1);
    while (!(w.reached = done()) && total.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    w.elapsedMs = total.elapsed();
    return w;
}

/// The program in its window, with when it was revealed and whether its cloud start ended.
struct Program : tavlo::testing::ProgramWindow {
    qint64 revealedAtMs = -1;
    bool cloudStarted = false;

    bool start(QElapsedTimer& clock, const QString& databasePath) {
        if (!ProgramWindow::start(databasePath)) return false;
        QObject::connect(services->root(), &tavlo::StelvanApp::revealed, [this, &clock] { revealedAtMs = clock.elapsed(); });
        QObject::connect(services->root(), &tavlo::StelvanApp::bootstrapFinished, [this] { cloudStarted = true; });
        services->root()->start();
        return true;
    }
};

void report(const char* step, qint64 revealedAtMs, const Watch& w) {
    std::printf("%-34s revealed at %6lld ms  ended at %6lld ms%s  longest UI stall %4lld ms\n", step,
                static_cast<long long>(revealedAtMs), static_cast<long long>(w.elapsedMs), w.reached ? "" : " (not reached)",
                static_cast<long long>(w.longestStallMs));
    std::fflush(stdout);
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
    tavlo::auth::KeychainTokenStore store;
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
    QGuiApplication app(argc, argv);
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
    const qint64 alone = keyringCallsAlone();
    qint64 baseline = 0;
    qint64 worst = 0;
    std::printf("-- a secret service that answers at once (for comparison)\n");
    if (!runSteps(false, QStringLiteral("quick@tavlo.test"), baseline)) return 6;
    std::printf("-- a secret service that answers after 3 s\n");
    if (!runSteps(true, QStringLiteral("bench@tavlo.test"), worst)) return 6;
    std::printf("longest UI stall: keyring calls alone %lld ms; start-up and sign-in %lld ms (answering at once: %lld "
                "ms); goal <= 16 ms\n",
                static_cast<long long>(alone), static_cast<long long>(worst), static_cast<long long>(baseline));
    return 0;
}
