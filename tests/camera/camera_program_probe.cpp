// The program as main() builds it, in a real window, with the test camera:
// it opens the player page on a lesson and takes one camera take, telling
// the window test what happens on its standard output, one line each:
//
//   camera_program_probe take <videoId> <profileId>
//       COUNTDOWN <values shown>, START <lesson ms>, RECORDING; after about
//       3 s it pauses the lesson: STORED <path>, RESUMED <lesson ms>.
//   camera_program_probe close <videoId> <profileId>
//       START, RECORDING, then waits for the window test's close request:
//       OVERLAY <r> <g> <b> (the window's middle while the take is saved).
//
// The process ends when the window is closed, as the program does.

#include "app_plugins.h"
#include "app_process.h"
#include "app_services.h"

#include "core/db/app_database.h"
#include "core/theme/theme_setup.h"
#include "features/player/engine/mpv_engine.h"

#include "signed_in_service.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <functional>

using tavlo::camera::CameraStatus;

namespace {

QElapsedTimer g_clock;

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fprintf(stderr, "[probe %lld ms] %s\n", static_cast<long long>(g_clock.elapsed()), line.toUtf8().constData());
    std::fflush(stdout);
}

/// Calls `then` once `condition` holds, testing every 20 ms.
void when(QObject* context, std::function<bool()> condition, std::function<void()> then) {
    auto* timer = new QTimer(context);
    QObject::connect(timer, &QTimer::timeout, context, [timer, condition, then] {
        if (!condition()) return;
        timer->stop();
        timer->deleteLater();
        then();
    });
    timer->start(20);
}

} // namespace

int main(int argc, char* argv[]) {
    g_clock.start();
    tavlo::prepareProcess();
    QGuiApplication app(argc, argv);
    tavlo::configureApplication();
    if (argc < 4) return 2;
    const QString mode = QString::fromLatin1(argv[1]);
    const qint64 videoId = QByteArray(argv[2]).toLongLong();
    const qint64 profileId = QByteArray(argv[3]).toLongLong();

    QString engineError;
    if (!tavlo::player::MpvEngine::loadLibrary(&engineError)) return 3;
    tavlo::theme::applyApplicationTheme();
    tavlo::db::AppDatabase database;
    tavlo::db::await(database.ensureOpen());
    // Signed in with the fake service, so the cloud start leaves the player page shown.
    tavlo::testing::SignedInService service;
    if (const QString error = service.start(&database); !error.isEmpty()) {
        say(QStringLiteral("ERROR ") + error);
        return 5;
    }

    tavlo::AppServices services(&database);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    tavlo::AppServices::provide(&engine, &services);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/App/Main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return 4;
    services.attachWindow(window, std::nullopt);
    services.window()->setPreventClose(true);
    services.window()->setSize(QSize(1280, 800));
    services.window()->setTitle(QStringLiteral("Tavlo"));
    QObject::connect(services.root(), &tavlo::StelvanApp::exitRequested, &app, [](int code) {
        say(QStringLiteral("EXIT %1").arg(code));
        QCoreApplication::exit(code);
    });
    services.root()->start();
    services.activeProfile()->setId(profileId);
    services.router()->go(QStringLiteral("/player/%1").arg(videoId));

    auto* recorder = services.cameraRecorder();
    auto player = [&services] { return services.players()->current(); };
    QList<int> countdown;
    QObject::connect(recorder, &tavlo::camera::CameraRecorderNotifier::stateChanged, &app, [&] {
        const auto c = recorder->state().countdownRemaining();
        if (c && (countdown.isEmpty() || countdown.last() != *c)) countdown << *c;
        if (!c && !countdown.isEmpty() && countdown.last() != 0) {
            QStringList shown;
            for (int v : countdown)
                shown << QString::number(v);
            say(QStringLiteral("COUNTDOWN ") + shown.join(QLatin1Char(',')));
            countdown << 0;
        }
        if (recorder->state().errorMessage()) say(QStringLiteral("ERROR ") + *recorder->state().errorMessage());
        if (recorder->state().lastRecordingPath()) say(QStringLiteral("SAVED"));
    });

    // The lesson plays on the page; the camera opens; the take starts.
    when(
        &app, [&] { return player() && player()->isPlaying() && player()->position() > 500; },
        [&] {
            recorder->initialize();
            when(
                &app, [&] { return recorder->status() == CameraStatus::ready; },
                [&] {
                    recorder->startRecording();
                    // The lesson stands still at the take's start until capture runs.
                    when(
                        &app, [&] { return recorder->state().isCountdownRunning() || recorder->isRecording(); },
                        [&] {
                            when(
                                &app, [&] { return !recorder->state().isCountdownRunning(); },
                                [&] {
                                    say(QStringLiteral("START %1").arg(player()->position()));
                                    when(
                                        &app, [&] { return recorder->isRecording(); },
                                        [&] {
                                            say(QStringLiteral("RECORDING"));
                                            if (mode != QLatin1String("take")) return;
                                            QTimer::singleShot(3000, &app, [&] {
                                                player()->pause();
                                                when(
                                                    &app, [&] { return recorder->status() == CameraStatus::ready; },
                                                    [&] {
                                                        say(QStringLiteral("STORED ") +
                                                            recorder->state().lastRecordingPath().value_or(QString()));
                                                        when(
                                                            &app, [&] { return player()->isPlaying(); },
                                                            [&] { say(QStringLiteral("RESUMED %1").arg(player()->position())); });
                                                    });
                                            });
                                        });
                                });
                        });
                });
        });

    // While the take is saved on close, the overlay covers the window.
    QObject::connect(services.root(), &tavlo::StelvanApp::isClosingChanged, &app, [&] {
        say(QStringLiteral("CLOSING"));
        if (!services.root()->savingTake()) return;
        QTimer::singleShot(0, &app, [window] {
            const QImage shot = window->grabWindow();
            if (qEnvironmentVariableIsSet("TAVLO_PROBE_SHOT")) shot.save(qEnvironmentVariable("TAVLO_PROBE_SHOT"));
            const QRgb c = shot.pixel(shot.width() / 2, shot.height() / 2 + 80);
            say(QStringLiteral("OVERLAY %1 %2 %3").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)));
        });
    });
    const int code = app.exec();
    say(QStringLiteral("ENDED"));
    return code;
}
