/*
 * Turns command ids into the lines of the tip bubble. tipLineParts() does the filtering and puts
 * the wake word and brackets around each tipPhrase(); tipLines() only joins its pieces, so the two
 * results have the same lines in the same order.
 */
#include "voice_tip_phrases.h"

namespace tavlo::voice {

QString tipPhrase(VoiceCommand command) {
    switch (command) {
    case VoiceCommand::play:
        return QStringLiteral("さいせい");
    case VoiceCommand::stop:
        return QStringLiteral("とめて");
    case VoiceCommand::again:
        return QStringLiteral("もういちど");
    case VoiceCommand::restart:
        return QStringLiteral("さいしょから");
    case VoiceCommand::next:
        return QStringLiteral("つぎ");
    case VoiceCommand::previous:
        return QStringLiteral("まえ");
    case VoiceCommand::faster:
        return QStringLiteral("はやく");
    case VoiceCommand::slower:
        return QStringLiteral("ゆっくり");
    case VoiceCommand::speedReset:
        return QStringLiteral("ふつうのはやさ");
    case VoiceCommand::seekBack10:
        return QStringLiteral("10びょうもどす");
    case VoiceCommand::seekBack20:
        return QStringLiteral("20びょうもどす");
    case VoiceCommand::seekBack30:
        return QStringLiteral("30びょうもどす");
    case VoiceCommand::seekForward10:
        return QStringLiteral("10びょうすすむ");
    case VoiceCommand::fromHere:
        return QStringLiteral("ここから");
    case VoiceCommand::toHere:
        return QStringLiteral("ここまで");
    case VoiceCommand::clearAb:
        return QStringLiteral("クリア");
    case VoiceCommand::loopNone:
        return QStringLiteral("くりかえしなし");
    case VoiceCommand::loopOne:
        return QStringLiteral("くりかえし");
    case VoiceCommand::loopAll:
        return QStringLiteral("ぜんぶくりかえし");
    case VoiceCommand::mirror:
        return QStringLiteral("みぎひだり");
    case VoiceCommand::cameraOpen:
        return QStringLiteral("カメラオン");
    case VoiceCommand::cameraStart:
        return QStringLiteral("録画スタート");
    case VoiceCommand::cameraStop:
        return QStringLiteral("録画おわり");
    }
    // The switch has no default, so a compiler can warn about an enumerator without a case; such a
    // value ends here, and tipLineParts() drops it for its empty phrase.
    return {};
}

QList<QStringList> tipLineParts(const QList<int>& commandIds) {
    QList<QStringList> lines;
    for (int id : commandIds) {
        const std::optional<VoiceCommand> command = voiceCommandFromId(id);
        // Skipped ids leave no gap, so a line's index can differ from its id's index in
        // commandIds. A repeated id gives a repeated line.
        if (!command) continue;
        const QString phrase = tipPhrase(*command);
        if (phrase.isEmpty()) continue;
        // For play the pieces are 「タブロ、 and さいせい」; the brackets are split between the two, so
        // neither piece is complete alone.
        lines.append({QStringLiteral("「") + tipWakeWord + QStringLiteral("、"), phrase + QStringLiteral("」")});
    }
    return lines;
}

QStringList tipLines(const QList<int>& commandIds) {
    QStringList lines;
    for (const QStringList& parts : tipLineParts(commandIds))
        lines << parts.join(QString());
    return lines;
}

} // namespace tavlo::voice
