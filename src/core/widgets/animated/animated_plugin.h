// Include once, in the file that holds main(), of every program or test that
// uses Tavlo.Animated from QML (link tavlo_animated and tavlo_animatedplugin;
// Tavlo.Theme's plugin is needed too, see core/widgets/ui_plugins.h). Add
// "qrc:/qt/qml" to the engine's import path. The animation files come with
// tavlo_animated, as resources under ":/assets/animations/".
#pragma once

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Tavlo_AnimatedPlugin)
