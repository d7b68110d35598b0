#pragma once

// The fixed tables of voice control's visible side: how the wake overlay
// shows each understood command, the help dialog's six groups of command
// cards with their other phrases, and the test panel's match pills.

#include "features/voice/voice_types.h"

#include <QList>
#include <QRgb>
#include <QString>
#include <QStringList>

namespace tavlo::voice {

/// The resolved (or listening) bubble of the wake overlay.
struct WakeBubbleLook {
    QString label;
    QString symbol;
    QRgb color = 0;
};
WakeBubbleLook wakeBubbleLook(VoiceCommand command);
/// "👂" and "なあに？" on yellow.
WakeBubbleLook listeningBubbleLook();

/// One card of the help dialog's command grid.
struct HelpCommandCard {
    VoiceCommand command;
    QString icon; ///< Material icon name (style suffix included where not rounded)
    QString label;
    QStringList aliases;
};
struct HelpCommandGroup {
    QString title;
    QRgb color = 0;
    QList<HelpCommandCard> cards;
};
/// The six groups in their order.
const QList<HelpCommandGroup>& helpCommandGroups();

/// The test panel's pill for an accepted command.
struct MatchLook {
    QString icon;
    QString label;
};
MatchLook matchLook(VoiceCommand command);

} // namespace tavlo::voice
