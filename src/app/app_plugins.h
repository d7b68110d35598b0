// Include once, in the file that holds main(), of the program or of a test
// that shows the program's own window (link tavlo_app and tavlo_appplugin):
// it pulls in the statically linked QML plugins of every module the
// program's pages use.
#pragma once

#include "features/player/page/player_page_plugins.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavlo_AppPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Library_YoutubePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_UpdatePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_DownloadPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_QrPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Settings_PagesPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_TeacherPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_SyncPlugin)
