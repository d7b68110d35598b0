/*
 * Applies the process-wide settings in two steps, one that must run before the application object
 * exists and one that needs it, since the translations are installed on the instance.
 */
#include "app_process.h"

#include "qt_translations.h"

#include "core/db/app_database.h"
#include "core/platform/desktop_dialogs.h"
#include "core/platform/frame_pacing.h"
#include "features/player/youtube/web_engine_sandbox.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>

namespace tavlo {

void prepareProcess() {
    db::pinLocalTimeZone();
    platform::prepareFramePacing();
    platform::chooseDesktopDialogs();
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    player::youtube::prepareWebEngineSandbox();
    QtWebEngineQuick::initialize();
}

void configureApplication() {
    QGuiApplication::setApplicationName(QStringLiteral("tavlo"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Tavlo"));
    QGuiApplication::setQuitOnLastWindowClosed(false);
    // Qt takes the user's locale on Unix when the application object is constructed, so only a
    // later call holds.
    std::setlocale(LC_NUMERIC, "C");
    if (auto* app = QCoreApplication::instance()) installQtTranslations(*app);
}

} // namespace tavlo
