// Include once, in the file that holds main(), of every program or test that
// shows the player page (link tavlo_player_page_host): it pulls in the
// statically linked QML plugins of the page and of every module it uses.
#pragma once

#include "core/widgets/animated/animated_plugin.h"
#include "core/widgets/ui_plugins.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_ProfilesPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_LibraryPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_EnginePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_ControllerPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_PagePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_ControlsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Voice_TipsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Voice_UiPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_YoutubePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_MetronomeUiPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_NotesPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_SidePanelPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_PracticeTimerPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_CameraPlugin)
