// The entry routine: prepares the playback engine and the window, builds the
// program's services once and starts the root component.

#include "app_plugins.h"
#include "app_process.h"
#include "app_services.h"
#include "database_error_report.h"

#include "core/db/app_database.h"
#include "core/platform/single_instance.h"
#include "core/platform/termination_signals.h"
#include "core/theme/theme_setup.h"
#include "features/player/engine/mpv_engine.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QtDebug>

using tavlo::db::AppDatabase;
using tavlo::db::DbError;

namespace {

/// The window options of the start, applied before the window is shown.
void prepareWindow(tavlo::platform::DesktopWindow& w) {
    w.setPreventClose(true);
    if (w.isFullScreen()) w.setFullScreen(false);
    if (w.isMaximized()) w.unmaximize();
    if (w.isMinimized()) w.restore();
    w.setSize(QSize(1280, 800));
    w.setMinimumSize(QSize(800, 600));
    w.setTitle(QStringLiteral("Tavlo"));
    // Bounds from the primary display's visible area; any failure keeps the size.
    const tavlo::platform::DisplayArea area = w.primaryDisplay();
    const QSize size = area.visibleSize.value_or(area.fullSize);
    if (size.isValid() && !size.isEmpty()) w.setBounds(QRect(area.visiblePosition.value_or(QPoint(0, 0)), size));
}

/// Shows why the database cannot be used until the window is closed, by its
/// button, the window manager or a termination signal; the program then
/// ends with 1. A later start brings the window to the front.
int showDatabaseError(QGuiApplication& app, const QString& filePath, const QString& message,
                      tavlo::platform::SingleInstance& instance, tavlo::platform::TerminationSignals& termination) {
    const tavlo::DatabaseErrorReport report = tavlo::describeDatabaseError(filePath, message);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    engine.setInitialProperties({{QStringLiteral("message"), report.technical},
                                 {QStringLiteral("cause"), report.cause},
                                 {QStringLiteral("fileExists"), report.fileExists}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/App/DatabaseErrorWindow.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return 1;
    QObject::connect(window, &QQuickWindow::visibleChanged, &app, [window] {
        if (!window->isVisible()) QCoreApplication::exit(1);
    });
    QObject::connect(&termination, &tavlo::platform::TerminationSignals::terminationRequested, window, &QWindow::close);
    QObject::connect(&instance, &tavlo::platform::SingleInstance::linkReceived, window, [window] {
        window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
        window->raise();
        window->requestActivate();
    });
    app.exec();
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    tavlo::prepareProcess();
    QGuiApplication app(argc, argv);
    tavlo::configureApplication();

    // The program takes no options; a link from the URL scheme is its only argument.
    std::optional<QString> link;
    if (argc > 1) link = QString::fromLocal8Bit(argv[1]);

    // One running program: a later start hands its link over and ends.
    tavlo::platform::SingleInstance instance;
    if (instance.handOver(link.value_or(QString()), 1000)) return 0;
    if (!instance.listen()) qWarning().noquote() << "[DeepLink] init failed: " + instance.errorString();

    // Logout, shutdown and Ctrl-C end the run as a close of the window does.
    tavlo::platform::TerminationSignals termination;

    QString engineError;
    if (!tavlo::player::MpvEngine::loadLibrary(&engineError)) {
        qCritical().noquote() << "[Startup] " + engineError;
        return 1;
    }
    tavlo::theme::applyApplicationTheme();

    AppDatabase database;
    try {
        tavlo::db::await(database.ensureOpen());
    } catch (const DbError& e) {
        // The file is left untouched and named to the user.
        return showDatabaseError(app, database.filePath(), e.message(), instance, termination);
    }

    tavlo::AppServices services(&database);
    QQmlApplicationEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    tavlo::AppServices::provide(&engine, &services);
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/App/Main.qml")));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    if (!window) return 1;

    services.attachWindow(window, link);
    prepareWindow(*services.window());
    QObject::connect(&instance, &tavlo::platform::SingleInstance::linkReceived, services.root(), [&services](const QString& l) {
        if (!l.isEmpty()) services.root()->handleIncomingUri(l);
        services.root()->bringToFront();
    });
    QObject::connect(&termination, &tavlo::platform::TerminationSignals::terminationRequested, services.root(),
                     [&services] { services.root()->onWindowClose(); });
    QObject::connect(services.root(), &tavlo::StelvanApp::exitRequested, &app, [](int code) { QCoreApplication::exit(code); });
    services.root()->start();
    return app.exec();
}
