#include "app_process.h"

#include "qt_translations.h"

#include "core/db/app_database.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>

namespace tavlo {

void prepareProcess() {
    db::pinLocalTimeZone();
    // On Mesa's software rasteriser the vertex stage of every new vertex
    // layout is compiled with LLVM on the render thread, and the scene graph
    // meets many of them in its first frames (each one a frame that keeps
    // the UI thread waiting at an exposure or a sync); the interpreter runs
    // the scene graph's few vertices quicker than that compile. Drivers that
    // process vertices in hardware never use that stage. Read once, when the
    // first context is made, so it is set before the application object.
    if (!qEnvironmentVariableIsSet("DRAW_USE_LLVM")) qputenv("DRAW_USE_LLVM", "0");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
}

void configureApplication() {
    QGuiApplication::setApplicationName(QStringLiteral("tavlo"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavlo"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    std::setlocale(LC_NUMERIC, "C");
    if (auto* app = QCoreApplication::instance()) installQtTranslations(*app);
}

} // namespace tavlo
