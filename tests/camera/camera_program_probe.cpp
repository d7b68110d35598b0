// The program as main() builds it, in a real window, with the test camera:
// it opens the player page on a lesson and takes one camera take, telling
// the window test what happens on its standard output, one line each:
//
//   camera_program_probe take <videoId> <profileId>
//       COUNTDOWN <values shown>, START <lesson ms>, RECORDING; after about
//       3 s it pauses the lesson: STORED <path>, RESUMED <lesson ms>.
//   camera_program_probe pip <videoId> <profileId>
//       as take (the take about 6 s long); then, paused, the camera panel
//       opens and, the lesson at half speed, the take's strip is tapped
//       (PANEL <ms the opening took>, STRIP <its rect>):
//       PIP <view> <take playing> <mirrored> <playback steps, waited for
//       up to 3 (10 s at most)>,
//       THUMB <path> once the take's thumbnail exists; BOXES <overlay x,y,w,h>
//       <side x,y,w,h> after a tap on the layout toggle (and back). With
//       TAVLO_PROBE_SHOT set, the window in both layouts is saved beside it
//       (-overlay.png, -side.png). Then, paused over the take, the delete
//       question (DIALOG <its first line>) is answered "やめる", dismissed
//       and answered "けす": DELETE <take after each: kept|gone>
//       <thumb|nothumb>.
//   camera_program_probe close <videoId> <profileId>
//       START, RECORDING, then waits for the window test's close request:
//       OVERLAY <r> <g> <b> (the window's middle while the take is saved).
//   camera_program_probe leave <videoId> <profileId>
//       START, RECORDING; about 2 s later the player page is left for the
//       library: LEFT <ms since the take was asked for>; once the take is
//       stored, SPAN <ms from RECORDING to then>, STORED <path> and
//       RECORDING_AFTER <0|1>.
//   camera_program_probe leavecountdown <videoId> <profileId>
//       the countdown runs (COUNTING <remaining>), the page is left: LEFT
//       <countdown remaining or none>; the page opens again and plays for
//       longer than the countdown: NEXTPAGE <recording 0|1> <takes listed>.
//   camera_program_probe idle <videoId> <profileId>
//       the program started over the data folder: TAKES <count> once the
//       lesson's takes are listed (or after 15 s).
//   camera_program_probe practice <videoId> <profileId> [library]
//       the lesson plays until the practice timer counts 3 s: PRACTICE
//       <today's seconds>; with "library" the page is left for the library
//       first: LIBRARY <today's seconds>. Then it waits for the close (the
//       window's, or SIGTERM).
//
// The process ends when the window is closed, as the program does.

#include "app_plugins.h"
#include "app_process.h"
#include "app_services.h"

#include "core/db/app_database.h"
#include "core/platform/termination_signals.h"
#include "core/theme/theme_setup.h"
#include "features/camera/camera_pip_controller.h"
#include "features/player/engine/mpv_engine.h"
#include "features/player/page/player_page_controller.h"

#include <QDir>
#include <QFileInfo>
#include <QQuickItem>
#include <QTest>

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
qint64 g_startedAt = -1;  // g_clock when the take is asked for
qint64 g_standingMs = -1; // the lesson's position when it last stood still

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fprintf(stderr, "[probe %lld ms] %s\n", static_cast<long long>(g_clock.elapsed()), line.toUtf8().constData());
    std::fflush(stdout);
}

/// The item of the window named `name` (delegates included), or none.
QQuickItem* findItem(QQuickWindow* window, const QString& name) {
    QList<QQuickItem*> todo{window->contentItem()};
    while (!todo.isEmpty()) {
        QQuickItem* item = todo.takeLast();
        if (item->objectName() == name) return item;
        todo << item->childItems();
    }
    return nullptr;
}

/// Clicks the middle of a visible item of the window.
void tap(QQuickWindow* window, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, centre.toPoint());
}

QString rectText(const QRectF& r) {
    return QStringLiteral("%1,%2,%3,%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

void shoot(QQuickWindow* window, const QString& suffix) {
    if (!qEnvironmentVariableIsSet("TAVLO_PROBE_SHOT")) return;
    const QString base = qEnvironmentVariable("TAVLO_PROBE_SHOT");
    window->grabWindow().save(base.left(base.lastIndexOf(QLatin1Char('.'))) + suffix);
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

/// Calls `then` once `condition` holds and `look` has stayed the same over
/// ten tests in a row (200 ms and more: a layout that still moves changes
/// between frames).
void whenSteady(QObject* context, std::function<bool()> condition, std::function<QString()> look, std::function<void()> then) {
    auto last = std::make_shared<QString>();
    auto same = std::make_shared<int>(0);
    when(
        context,
        [condition, look, last, same] {
            const QString now = condition() ? look() : QString();
            *same = !now.isEmpty() && now == *last ? *same + 1 : 0;
            *last = now;
            return *same >= 10;
        },
        then);
}

/// The camera box's scene rect and the shown top bar's, as "x,y,w,h x,y,w,h".
QString boxAndBar(QQuickWindow* window) {
    QQuickItem* box = findItem(window, QStringLiteral("cameraSlot"));
    QQuickItem* bar = findItem(window, QStringLiteral("rowTopBar"));
    if (!bar || !bar->isVisible()) bar = findItem(window, QStringLiteral("floatingTopBar"));
    if (!box || !bar || !bar->isVisible()) return QStringLiteral("none");
    return rectText(box->mapRectToScene(box->boundingRect())) + QLatin1Char(' ') +
           rectText(bar->mapRectToScene(bar->boundingRect()));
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
    // Logout, shutdown and Ctrl-C end the run as a close of the window does.
    tavlo::platform::TerminationSignals termination;
    QObject::connect(&termination, &tavlo::platform::TerminationSignals::terminationRequested, services.root(),
                     [&services] { services.root()->onWindowClose(); });
    services.root()->start();
    services.activeProfile()->setId(profileId);
    services.router()->go(QStringLiteral("/player/%1").arg(videoId));
    const QString extra = argc > 4 ? QString::fromLatin1(argv[4]) : QString();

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

    // Once the question has closed (or 5 s have passed with it open).
    auto closedOrLater = [&](QObject* context, std::function<void()> then) {
        QElapsedTimer* since = new QElapsedTimer;
        since->start();
        when(
            context,
            [&, since] {
                auto* yes = findItem(window, QStringLiteral("pipDeleteYes"));
                return !(yes && yes->isVisible()) || since->elapsed() > 5000;
            },
            [then, since] {
                delete since;
                then();
            });
    };
    // Over the paused take, the delete button asks first: "やめる", then
    // closing the question (Escape), keep the take; "けす" deletes it.
    // DELETE <after no> <after dismiss> <after yes>, each "kept" or "gone".
    std::function<void(QString)> askDelete = [&](QString take) {
        auto* box = findItem(window, QStringLiteral("cameraPip"));
        auto* pip = box ? box->property("controller").value<tavlo::camera::CameraPipController*>() : nullptr;
        if (!pip) return say(QStringLiteral("ERROR no camera box"));
        player()->pause();
        const auto rows = services.cameraRecorder()->chunks()->forVideo(videoId)->chunks();
        if (rows.isEmpty()) return say(QStringLiteral("ERROR no take listed"));
        player()->seekTo(rows.first().videoStartMs + 1000);
        auto answers = std::make_shared<QStringList>();
        // The take's file, and "open" while the question still shows.
        auto state = [&, take] {
            auto* yes = findItem(window, QStringLiteral("pipDeleteYes"));
            if (yes && yes->isVisible()) return QStringLiteral("open");
            return QFileInfo::exists(take) ? QStringLiteral("kept") : QStringLiteral("gone");
        };
        auto question = [&, pip](std::function<void()> answer) {
            when(
                &app, [&, pip] { return pip->showDelete() && findItem(window, QStringLiteral("pipDeleteButton")); },
                [&, answer] {
                    say(QStringLiteral("ASK"));
                    tap(window, findItem(window, QStringLiteral("pipDeleteButton")));
                    // Answered once the question is open: its buttons
                    // still move while it comes in.
                    when(
                        &app,
                        [&] {
                            auto* yes = findItem(window, QStringLiteral("pipDeleteYes"));
                            auto* dialog = window->findChild<QObject*>(QStringLiteral("pipDeleteDialog"));
                            return yes && yes->isVisible() && yes->width() > 0 && dialog && dialog->property("opened").toBool();
                        },
                        answer);
                });
        };
        question([&, question, answers, state, take] {
            auto* message = findItem(window, QStringLiteral("pipDeleteMessage"));
            say(QStringLiteral("DIALOG ") +
                (message ? message->property("text").toString().split(QLatin1Char('\n')).value(0) : QString()));
            tap(window, findItem(window, QStringLiteral("pipDeleteNo")));
            closedOrLater(&app, [&, question, answers, state, take] {
                *answers << state();
                question([&, question, answers, state, take] {
                    QTest::keyClick(window, Qt::Key_Escape);
                    closedOrLater(&app, [&, answers, state, take, question] {
                        *answers << state();
                        question([&, answers, state, take] {
                            say(QStringLiteral("ANSWER yes"));
                            tap(window, findItem(window, QStringLiteral("pipDeleteYes")));
                            when(
                                &app, [state] { return state() == QLatin1String("gone"); },
                                [&, answers, state, take] {
                                    *answers << state();
                                    // The thumbnail goes after the take (or is
                                    // still there 10 s on).
                                    auto* since = new QElapsedTimer;
                                    since->start();
                                    const QString thumb = take + QStringLiteral(".jpg");
                                    when(
                                        &app, [thumb, since] { return !QFileInfo::exists(thumb) || since->elapsed() > 10000; },
                                        [answers, thumb, since] {
                                            delete since;
                                            say(QStringLiteral("DELETE ") + answers->join(QLatin1Char(' ')) +
                                                (QFileInfo::exists(thumb) ? QStringLiteral(" thumb")
                                                                          : QStringLiteral(" nothumb")));
                                        });
                                });
                        });
                    });
                });
            });
        });
    };

    // The take stored, the camera panel opens over the paused lesson, away
    // from the take; a tap on the take's strip plays the take in the box.
    // The overlay box's scene rect and the shown top bar's: "<box> <bar>".
    QString overlayTop;
    std::function<void()> showTake = [&] {
        auto* page = window->findChild<tavlo::player::PlayerPageController*>();
        if (!page) return say(QStringLiteral("ERROR no page"));
        const QString take = recorder->state().lastRecordingPath().value_or(QString());
        QElapsedTimer opening;
        opening.start();
        player()->pause();
        player()->seekTo(0);
        // At half speed the take, which follows the lesson, plays for twice
        // its length: a loaded machine that decodes it late has the time to
        // show it moving on (each re-seek to catch up with the lesson is no
        // step of its own).
        player()->setSpeed(0.5);
        page->toggleCameraPanel();
        say(QStringLiteral("PANEL %1 %2 ms").arg(page->showCamera() ? 1 : 0).arg(opening.elapsed()));
        when(
            &app,
            [&] {
                auto* strip = findItem(window, QStringLiteral("chunkStrip0"));
                return strip && strip->isVisible() && strip->width() > 0 && !player()->isPlaying();
            },
            [&, page, take] {
                auto* strip = findItem(window, QStringLiteral("chunkStrip0"));
                say(QStringLiteral("STRIP %1").arg(rectText(strip->mapRectToScene(strip->boundingRect()))));
                tap(window, strip);
                QQuickItem* box = findItem(window, QStringLiteral("cameraPip"));
                auto* pip = box ? box->property("controller").value<tavlo::camera::CameraPipController*>() : nullptr;
                if (!pip) return say(QStringLiteral("ERROR no camera box"));
                when(
                    &app,
                    [&, pip] {
                        return pip->view() == tavlo::camera::PipView::playback && pip->takePlayer() &&
                               pip->takePlayer()->isPlaying() && pip->takePlayer()->position() > 300;
                    },
                    [&, pip, page, take] {
                        auto* view = findItem(window, QStringLiteral("pipTakeView"));
                        const bool mirrored = view && view->isVisible() && view->property("mirrored").toBool();
                        // Playback steps of the take: forward moves no longer than
                        // the time gone by since the report before (a re-seek
                        // jumps further; a loaded machine reports less often).
                        auto steps = std::make_shared<int>(0);
                        auto last = std::make_shared<qint64>(pip->takePlayer()->position());
                        auto lastAt = std::make_shared<QElapsedTimer>();
                        lastAt->start();
                        QObject::connect(pip->takePlayer(), &tavlo::player::PlaybackEngine::positionChanged, &app,
                                         [steps, last, lastAt](qint64 ms) {
                                             if (ms > *last && ms - *last <= lastAt->elapsed() + 100) ++*steps;
                                             *last = ms;
                                             lastAt->restart();
                                         });
                        QElapsedTimer* since = new QElapsedTimer;
                        since->start();
                        when(
                            &app, [steps, since] { return *steps >= 3 || since->elapsed() > 10000; },
                            [&, pip, page, take, mirrored, steps, since] {
                                delete since;
                                say(QStringLiteral("PIP playback %1 %2 %3")
                                        .arg(pip->takePlayer() && pip->takePlayer()->isPlaying() ? 1 : 0)
                                        .arg(mirrored ? 1 : 0)
                                        .arg(*steps));
                                when(
                                    &app, [take] { return QFileInfo::exists(take + QStringLiteral(".jpg")); },
                                    [&, page, take] {
                                        say(QStringLiteral("THUMB ") + take + QStringLiteral(".jpg"));
                                        player()->pause();
                                        // Both layouts, through the toggle, each
                                        // once the page stands still in it.
                                        const bool overlayFirst = page->overlayLayout();
                                        auto layoutLook = [window, page] {
                                            return rectText(page->cameraBox()) + QLatin1Char(' ') + boxAndBar(window);
                                        };
                                        whenSteady(
                                            &app, [&] { return !player()->isPlaying(); }, layoutLook,
                                            [&, page, overlayFirst, take, layoutLook] {
                                                shoot(window, overlayFirst ? QStringLiteral("-overlay.png")
                                                                           : QStringLiteral("-side.png"));
                                                const QRectF first = page->cameraBox();
                                                if (overlayFirst) overlayTop = boxAndBar(window);
                                                tap(window, findItem(window, QStringLiteral("layoutModeToggle")));
                                                whenSteady(
                                                    &app, [page, overlayFirst] { return page->overlayLayout() != overlayFirst; },
                                                    layoutLook,
                                                    [&, page, overlayFirst, first, take] {
                                                        shoot(window, overlayFirst ? QStringLiteral("-side.png")
                                                                                   : QStringLiteral("-overlay.png"));
                                                        const QRectF second = page->cameraBox();
                                                        say(QStringLiteral("BOXES %1 %2")
                                                                .arg(rectText(overlayFirst ? first : second),
                                                                     rectText(overlayFirst ? second : first)));
                                                        say(QStringLiteral("OVERLAYTOP %1").arg(overlayTop));
                                                        askDelete(take);
                                                    });
                                            });
                                    });
                            });
                    });
            });
    };

    if (mode == QLatin1String("idle")) {
        QElapsedTimer* since = new QElapsedTimer;
        since->start();
        when(
            &app, [&, since] { return !recorder->chunks()->forVideo(videoId)->chunks().isEmpty() || since->elapsed() > 15000; },
            [&] { say(QStringLiteral("TAKES %1").arg(recorder->chunks()->forVideo(videoId)->chunks().size())); });
        return app.exec();
    }
    if (mode == QLatin1String("practice")) {
        auto* timer = services.practiceTimer();
        when(
            &app, [&, timer] { return player() && player()->isPlaying() && timer->todaySeconds() >= 3; },
            [&, timer] {
                say(QStringLiteral("PRACTICE %1").arg(timer->todaySeconds()));
                if (extra != QLatin1String("library")) return;
                services.router()->go(QStringLiteral("/library"));
                when(
                    &app, [&, timer] { return !timer->active() && !player(); },
                    [&, timer] { say(QStringLiteral("LIBRARY %1").arg(timer->todaySeconds())); });
            });
        return app.exec();
    }

    // The lesson plays on the page; the camera opens; the take starts.
    when(
        &app, [&] { return player() && player()->isPlaying() && player()->position() > 500; },
        [&] {
            recorder->initialize();
            when(
                &app, [&] { return recorder->status() == CameraStatus::ready; },
                [&] {
                    g_startedAt = g_clock.elapsed();
                    // Where the lesson stands while the take is begun (it
                    // plays on once the take runs).
                    QObject::connect(player(), &tavlo::player::PlayerController::stateChanged, &app, [&] {
                        if (player() && !player()->isPlaying()) g_standingMs = player()->position();
                    });
                    recorder->startRecording();
                    if (mode == QLatin1String("leavecountdown")) {
                        when(
                            &app, [&] { return recorder->state().isCountdownRunning(); },
                            [&] {
                                say(QStringLiteral("COUNTING %1").arg(recorder->state().countdownRemaining().value_or(0)));
                                services.router()->go(QStringLiteral("/library"));
                                // Another page asked for (this one still on screen): the countdown is gone.
                                const auto c = recorder->state().isCountdownRunning() ? recorder->state().countdownRemaining()
                                                                                      : std::nullopt;
                                say(QStringLiteral("LEFT %1").arg(c ? QString::number(*c) : QStringLiteral("none")));
                                when(
                                    &app, [&] { return !player(); },
                                    [&] {
                                        services.router()->go(QStringLiteral("/player/%1").arg(videoId));
                                        QElapsedTimer* since = new QElapsedTimer;
                                        since->start();
                                        // Playing on the next page for longer than the countdown would have run.
                                        when(
                                            &app,
                                            [&, since] { return player() && player()->isPlaying() && since->elapsed() > 5000; },
                                            [&, since] {
                                                delete since;
                                                say(QStringLiteral("NEXTPAGE %1 %2")
                                                        .arg(recorder->isRecording() || recorder->state().isCountdownRunning()
                                                                 ? 1
                                                                 : 0)
                                                        .arg(recorder->chunks()->forVideo(videoId)->chunks().size()));
                                            });
                                    });
                            });
                        return;
                    }
                    // The lesson stands still at the take's start until capture runs.
                    when(
                        &app, [&] { return recorder->state().isCountdownRunning() || recorder->isRecording(); },
                        [&] {
                            when(
                                &app, [&] { return !recorder->state().isCountdownRunning(); },
                                [&] {
                                    say(QStringLiteral("START %1")
                                            .arg(player()->isPlaying() && g_standingMs >= 0 ? g_standingMs
                                                                                            : player()->position()));
                                    when(
                                        &app, [&] { return recorder->isRecording(); },
                                        [&] {
                                            say(QStringLiteral("RECORDING"));
                                            if (mode == QLatin1String("leave")) {
                                                QElapsedTimer* recorded = new QElapsedTimer;
                                                recorded->start();
                                                QTimer::singleShot(2000, &app, [&, recorded] {
                                                    QElapsedTimer* left = recorded;
                                                    say(QStringLiteral("LEFT %1").arg(g_clock.elapsed() - g_startedAt));
                                                    services.router()->go(QStringLiteral("/library"));
                                                    when(
                                                        &app,
                                                        [&] {
                                                            return recorder->status() == CameraStatus::ready &&
                                                                   recorder->state().lastRecordingPath();
                                                        },
                                                        [&, left] {
                                                            say(QStringLiteral("SPAN %1").arg(left->elapsed()));
                                                            say(QStringLiteral("STORED ") +
                                                                recorder->state().lastRecordingPath().value_or(QString()));
                                                            say(QStringLiteral("RECORDING_AFTER %1")
                                                                    .arg(recorder->isRecording() ? 1 : 0));
                                                            delete left;
                                                        });
                                                });
                                                return;
                                            }
                                            if (mode != QLatin1String("take") && mode != QLatin1String("pip")) return;
                                            // Longer for the box, so that its take plays for a while.
                                            QTimer::singleShot(mode == QLatin1String("pip") ? 6000 : 3000, &app, [&] {
                                                player()->pause();
                                                when(
                                                    &app, [&] { return recorder->status() == CameraStatus::ready; },
                                                    [&] {
                                                        say(QStringLiteral("STORED ") +
                                                            recorder->state().lastRecordingPath().value_or(QString()));
                                                        when(
                                                            &app, [&] { return player()->isPlaying(); },
                                                            [&] {
                                                                say(QStringLiteral("RESUMED %1").arg(player()->position()));
                                                                if (mode == QLatin1String("pip")) showTake();
                                                            });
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
