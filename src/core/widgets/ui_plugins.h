// Include once, in the file that holds main(), of every program or test that
// uses Tavlo.Theme, Tavlo.Labels or Tavlo.Widgets from QML (link tavlo_ui): it
// pulls in the statically linked QML plugins of the three modules. Add
// "qrc:/qt/qml" to the engine's import path.
#pragma once

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavlo_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_LabelsPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_WidgetsPlugin)
