// Include once, in the file that holds main(), of a test or benchmark that
// loads the settings page's QML (link tavlo_settings_pagesplugin and the
// plugins of the modules below): it pulls in the statically linked QML
// plugins of every module the page uses. Add "qrc:/qt/qml" to the engine's
// import path.
#pragma once

#include "core/widgets/ui_plugins.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavlo_Settings_PagesPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_SettingsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_AnimatedPlugin)
