#pragma once

// The phrases the command tips teach: one per command (the first a child
// would say), kept apart from the recogniser's own phrase lists, and the
// bubble lines made of them with the built-in wake word.

#include "features/voice/voice_types.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

namespace tavlo::voice {

/// The wake word the bubble lines use, whatever the recogniser listens for.
inline const QString tipWakeWord = QStringLiteral("タブロ");

/// The tip phrase of a command; empty for a command without one.
QString tipPhrase(VoiceCommand command);

/// One line per listed command that has a phrase, in the list's order:
/// "「タブロ、<phrase>」". Ids outside the command range add nothing.
QStringList tipLines(const QList<int>& commandIds);

/// The same lines, each cut into the pieces a line may break between: the
/// wake word with its comma, then the phrase, never inside either.
QList<QStringList> tipLineParts(const QList<int>& commandIds);

// QML names the commands by their ids: VoiceCommand.play, VoiceCommand.seekBack10, ...
class VoiceCommandIds : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(VoiceCommand)
    QML_SINGLETON
    Q_PROPERTY(int play READ play CONSTANT FINAL)
    Q_PROPERTY(int stop READ stop CONSTANT FINAL)
    Q_PROPERTY(int again READ again CONSTANT FINAL)
    Q_PROPERTY(int faster READ faster CONSTANT FINAL)
    Q_PROPERTY(int slower READ slower CONSTANT FINAL)
    Q_PROPERTY(int fromHere READ fromHere CONSTANT FINAL)
    Q_PROPERTY(int toHere READ toHere CONSTANT FINAL)
    Q_PROPERTY(int clearAb READ clearAb CONSTANT FINAL)
    Q_PROPERTY(int next READ next CONSTANT FINAL)
    Q_PROPERTY(int previous READ previous CONSTANT FINAL)
    Q_PROPERTY(int restart READ restart CONSTANT FINAL)
    Q_PROPERTY(int mirror READ mirror CONSTANT FINAL)
    Q_PROPERTY(int speedReset READ speedReset CONSTANT FINAL)
    Q_PROPERTY(int seekBack10 READ seekBack10 CONSTANT FINAL)
    Q_PROPERTY(int seekBack20 READ seekBack20 CONSTANT FINAL)
    Q_PROPERTY(int seekBack30 READ seekBack30 CONSTANT FINAL)
    Q_PROPERTY(int seekForward10 READ seekForward10 CONSTANT FINAL)
    Q_PROPERTY(int loopNone READ loopNone CONSTANT FINAL)
    Q_PROPERTY(int loopOne READ loopOne CONSTANT FINAL)
    Q_PROPERTY(int loopAll READ loopAll CONSTANT FINAL)
    Q_PROPERTY(int cameraOpen READ cameraOpen CONSTANT FINAL)
    Q_PROPERTY(int cameraStart READ cameraStart CONSTANT FINAL)
    Q_PROPERTY(int cameraStop READ cameraStop CONSTANT FINAL)

public:
    explicit VoiceCommandIds(QObject* parent = nullptr) : QObject(parent) {}
    static int play() { return voiceCommandId(VoiceCommand::play); }
    static int stop() { return voiceCommandId(VoiceCommand::stop); }
    static int again() { return voiceCommandId(VoiceCommand::again); }
    static int faster() { return voiceCommandId(VoiceCommand::faster); }
    static int slower() { return voiceCommandId(VoiceCommand::slower); }
    static int fromHere() { return voiceCommandId(VoiceCommand::fromHere); }
    static int toHere() { return voiceCommandId(VoiceCommand::toHere); }
    static int clearAb() { return voiceCommandId(VoiceCommand::clearAb); }
    static int next() { return voiceCommandId(VoiceCommand::next); }
    static int previous() { return voiceCommandId(VoiceCommand::previous); }
    static int restart() { return voiceCommandId(VoiceCommand::restart); }
    static int mirror() { return voiceCommandId(VoiceCommand::mirror); }
    static int speedReset() { return voiceCommandId(VoiceCommand::speedReset); }
    static int seekBack10() { return voiceCommandId(VoiceCommand::seekBack10); }
    static int seekBack20() { return voiceCommandId(VoiceCommand::seekBack20); }
    static int seekBack30() { return voiceCommandId(VoiceCommand::seekBack30); }
    static int seekForward10() { return voiceCommandId(VoiceCommand::seekForward10); }
    static int loopNone() { return voiceCommandId(VoiceCommand::loopNone); }
    static int loopOne() { return voiceCommandId(VoiceCommand::loopOne); }
    static int loopAll() { return voiceCommandId(VoiceCommand::loopAll); }
    static int cameraOpen() { return voiceCommandId(VoiceCommand::cameraOpen); }
    static int cameraStart() { return voiceCommandId(VoiceCommand::cameraStart); }
    static int cameraStop() { return voiceCommandId(VoiceCommand::cameraStop); }
};

} // namespace tavlo::voice
