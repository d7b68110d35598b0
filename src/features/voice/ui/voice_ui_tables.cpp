/*
 * Answers lookups by VoiceCommand from values written directly in the code: a bubble's text,
 * symbol and colour, a pill's icon and text, and a grouped list of help cards.
 * WakeOverlayController asks for the bubble again whenever its label, symbol or colour is read,
 * and takes the listening look while it holds no command. The two switches and the list cover the
 * same 23 commands but share no data, so a new command or a changed wording has to be entered in
 * each of them. The list is the one piece of state, built once and then read only.
 */
#include "voice_ui_tables.h"

namespace tavlo::voice {

// The braces fill WakeBubbleLook by position: label, symbol, colour. Label and symbol are both
// QString, so swapping them still compiles. Colours are 0xAARRGGBB, and the controller reads them
// with QColor::fromRgba, which keeps the top byte: 0xFF8AE05E becomes red 138, green 224, blue 94,
// fully opaque. Leaving out the FF would give a colour with alpha 0.
WakeBubbleLook wakeBubbleLook(VoiceCommand command) {
    switch (command) {
    case VoiceCommand::play:
        return {QStringLiteral("さいせい!"), QStringLiteral("▶️"), 0xFF8AE05E};
    case VoiceCommand::stop:
        return {QStringLiteral("ストップ"), QStringLiteral("⏸️"), 0xFFFFA94D};
    case VoiceCommand::again:
        return {QStringLiteral("もういちど"), QStringLiteral("🔁"), 0xFFB39CFF};
    case VoiceCommand::faster:
        return {QStringLiteral("はやく"), QStringLiteral("⏩"), 0xFFFF8FA3};
    case VoiceCommand::slower:
        return {QStringLiteral("おそく"), QStringLiteral("🐢"), 0xFFFF8FA3};
    // The two section marks and clearAb share one yellow, which is also the yellow of the
    // listening bubble, so colour alone does not tell these commands from a bubble that is still
    // waiting.
    case VoiceCommand::fromHere:
        return {QStringLiteral("ここから"), QStringLiteral("🚩"), 0xFFFFD93D};
    case VoiceCommand::toHere:
        return {QStringLiteral("ここまで"), QStringLiteral("🏁"), 0xFFFFD93D};
    case VoiceCommand::clearAb:
        return {QStringLiteral("リピートかいじょ"), QStringLiteral("🧹"), 0xFFFFD93D};
    case VoiceCommand::next:
        return {QStringLiteral("つぎへ"), QStringLiteral("⏭️"), 0xFF74C0FC};
    case VoiceCommand::previous:
        return {QStringLiteral("まえへ"), QStringLiteral("⏮️"), 0xFF74C0FC};
    // Shares its symbol with previous; the label and the violet in place of blue keep the two
    // apart.
    case VoiceCommand::restart:
        return {QStringLiteral("さいしょから"), QStringLiteral("⏮️"), 0xFFB39CFF};
    case VoiceCommand::mirror:
        return {QStringLiteral("みぎひだり"), QStringLiteral("🪞"), 0xFF8CE99A};
    case VoiceCommand::speedReset:
        return {QStringLiteral("ふつうのはやさ"), QStringLiteral("🔄"), 0xFFFF8FA3};
    // The three backward jumps have the same symbol and colour, so the number in the label is what
    // tells them apart.
    case VoiceCommand::seekBack10:
        return {QStringLiteral("10びょう もどす"), QStringLiteral("↩️"), 0xFF74C0FC};
    case VoiceCommand::seekBack20:
        return {QStringLiteral("20びょう もどす"), QStringLiteral("↩️"), 0xFF74C0FC};
    case VoiceCommand::seekBack30:
        return {QStringLiteral("30びょう もどす"), QStringLiteral("↩️"), 0xFF74C0FC};
    case VoiceCommand::seekForward10:
        return {QStringLiteral("10びょう すすむ"), QStringLiteral("↪️"), 0xFF74C0FC};
    case VoiceCommand::loopNone:
        return {QStringLiteral("くりかえし なし"), QStringLiteral("➡️"), 0xFFB39CFF};
    case VoiceCommand::loopOne:
        return {QStringLiteral("くりかえし"), QStringLiteral("🔂"), 0xFFB39CFF};
    // Symbol and colour are the same as for again, which leaves the label as the whole difference
    // between repeating once more and looping everything.
    case VoiceCommand::loopAll:
        return {QStringLiteral("ぜんぶくりかえし"), QStringLiteral("🔁"), 0xFFB39CFF};
    case VoiceCommand::cameraOpen:
        return {QStringLiteral("カメラオン"), QStringLiteral("📷"), 0xFFFF8FA3};
    case VoiceCommand::cameraStart:
        return {QStringLiteral("ろくが はじめ"), QStringLiteral("🔴"), 0xFFFF8FA3};
    case VoiceCommand::cameraStop:
        return {QStringLiteral("ろくが おわり"), QStringLiteral("⏹️"), 0xFFFF8FA3};
    }
    // Reached for a value that matches no case, such as an integer cast to the enum. The switch
    // has no default label, so a compiler that checks enum switches can still report a command
    // that was left out, while the overlay gets a drawable bubble at run time.
    return listeningBubbleLook();
}

// Serves two callers: the controller while no command is set, and wakeBubbleLook as its fallback.
// A change here therefore shows in both cases.
WakeBubbleLook listeningBubbleLook() {
    return {QStringLiteral("なあに？"), QStringLiteral("👂"), 0xFFFFD93D};
}

// The reference points to a function-local static, so it stays valid until the program's statics
// are destroyed, and callers can keep it without copying the list.
const QList<HelpCommandGroup>& helpCommandGroups() {
    using C = VoiceCommand;
    // Built on the first call; C++ makes that initialisation safe even if two threads arrive
    // together. Each group reads title, colour, cards, and each card reads command, icon, label,
    // aliases. An empty alias list means the card has just its label. Groups and cards keep the
    // order written here. The wording is a separate copy of the phrases in
    // voice_locale_config.cpp, so a phrase added there does not appear here by itself.
    static const QList<HelpCommandGroup> groups = {
        {QStringLiteral("さいせい"),
         0xFFFF9500,
         {{C::play,
           QStringLiteral("play_arrow"),
           QStringLiteral("かいし"),
           {QStringLiteral("スタート"), QStringLiteral("さいせい"), QStringLiteral("はじめ"), QStringLiteral("再生")}},
          {C::stop,
           QStringLiteral("pause"),
           QStringLiteral("とめて"),
           {QStringLiteral("ストップ"), QStringLiteral("ていし"), QStringLiteral("やめて"), QStringLiteral("停止")}},
          {C::again, QStringLiteral("replay"), QStringLiteral("もういちど"), {QStringLiteral("もう一度")}},
          {C::restart, QStringLiteral("first_page"), QStringLiteral("さいしょから"), {QStringLiteral("はじめから")}}}},
        {QStringLiteral("つぎ・まえ・はやさ"),
         0xFF6C63FF,
         {{C::next, QStringLiteral("skip_next"), QStringLiteral("つぎ"), {}},
          {C::previous, QStringLiteral("skip_previous"), QStringLiteral("まえ"), {}},
          {C::faster, QStringLiteral("fast_forward"), QStringLiteral("はやく"), {QStringLiteral("はやめ")}},
          {C::slower,
           QStringLiteral("slow_motion_video"),
           QStringLiteral("ゆっくり"),
           {QStringLiteral("おそく"), QStringLiteral("おそめ")}},
          {C::speedReset,
           QStringLiteral("replay_circle_filled"),
           QStringLiteral("ふつうのはやさ"),
           {QStringLiteral("もとのはやさ"), QStringLiteral("はやさもどす")}}}},
        {QStringLiteral("すすむ・もどす"),
         0xFF00B7D6,
         {{C::seekBack10, QStringLiteral("replay_10"), QStringLiteral("10びょうもどす"), {QStringLiteral("じゅうびょうもどる")}},
          {C::seekBack20,
           QStringLiteral("replay_30"),
           QStringLiteral("20びょうもどす"),
           {QStringLiteral("にじゅうびょうもどる")}},
          {C::seekBack30,
           QStringLiteral("replay_30"),
           QStringLiteral("30びょうもどす"),
           {QStringLiteral("さんじゅうびょうもどる")}},
          {C::seekForward10,
           QStringLiteral("forward_10"),
           QStringLiteral("10びょうすすむ"),
           {QStringLiteral("じゅうびょうすすめ")}}}},
        {QStringLiteral("くりかえし"),
         0xFF06D6A0,
         {{C::loopNone, QStringLiteral("repeat"), QStringLiteral("くりかえしなし"), {}},
          {C::loopOne, QStringLiteral("repeat_one"), QStringLiteral("くりかえし"), {}},
          {C::loopAll, QStringLiteral("repeat_on"), QStringLiteral("ぜんぶくりかえし"), {}},
          {C::clearAb, QStringLiteral("clear"), QStringLiteral("クリア"), {QStringLiteral("リピート解除")}}}},
        {QStringLiteral("くかん・はんてん"),
         0xFFEF476F,
         {{C::fromHere, QStringLiteral("flag"), QStringLiteral("ここから"), {}},
          {C::toHere, QStringLiteral("outlined_flag"), QStringLiteral("ここまで"), {}},
          {C::mirror, QStringLiteral("flip"), QStringLiteral("みぎひだり"), {QStringLiteral("左右")}}}},
        {QStringLiteral("カメラ・ろくが"),
         0xFFE63946,
         {{C::cameraOpen,
           QStringLiteral("videocam"),
           QStringLiteral("カメラオン"),
           {QStringLiteral("カメラ起動"), QStringLiteral("カメラだして")}},
          {C::cameraStart,
           QStringLiteral("fiber_manual_record"),
           QStringLiteral("録画スタート"),
           {QStringLiteral("録画はじめて"), QStringLiteral("録画オン")}},
          {C::cameraStop,
           QStringLiteral("stop_circle_outlined"),
           QStringLiteral("録画おわり"),
           {QStringLiteral("録画おしまい"), QStringLiteral("録画やめて"), QStringLiteral("録画ストップ")}}}},
    };
    return groups;
}

// The order is icon, then label, the reverse of WakeBubbleLook, where the text comes first. Both
// fields are QString, so a row copied from one switch to the other compiles and shows the icon's
// name as text. The icon names equal those of the help cards for the same commands, while a few
// labels differ.
MatchLook matchLook(VoiceCommand command) {
    switch (command) {
    case VoiceCommand::play:
        return {QStringLiteral("play_arrow"), QStringLiteral("かいし")};
    case VoiceCommand::stop:
        return {QStringLiteral("pause"), QStringLiteral("とめて")};
    case VoiceCommand::again:
        return {QStringLiteral("replay"), QStringLiteral("もういちど")};
    case VoiceCommand::restart:
        return {QStringLiteral("first_page"), QStringLiteral("さいしょから")};
    case VoiceCommand::next:
        return {QStringLiteral("skip_next"), QStringLiteral("つぎ")};
    case VoiceCommand::previous:
        return {QStringLiteral("skip_previous"), QStringLiteral("まえ")};
    case VoiceCommand::faster:
        return {QStringLiteral("fast_forward"), QStringLiteral("はやく")};
    case VoiceCommand::slower:
        return {QStringLiteral("slow_motion_video"), QStringLiteral("ゆっくり")};
    // The help card puts this wording among its aliases and uses "ふつうのはやさ" as its label.
    case VoiceCommand::speedReset:
        return {QStringLiteral("replay_circle_filled"), QStringLiteral("はやさもどす")};
    // The backward jumps spell the number out in kana, as the first phrase of each does in the
    // locale table; the help cards write the same jumps with digits.
    case VoiceCommand::seekBack10:
        return {QStringLiteral("replay_10"), QStringLiteral("じゅうびょうもどす")};
    case VoiceCommand::seekBack20:
        return {QStringLiteral("replay_30"), QStringLiteral("にじゅうびょうもどす")};
    case VoiceCommand::seekBack30:
        return {QStringLiteral("replay_30"), QStringLiteral("さんじゅうびょうもどす")};
    case VoiceCommand::seekForward10:
        return {QStringLiteral("forward_10"), QStringLiteral("10びょうすすむ")};
    case VoiceCommand::fromHere:
        return {QStringLiteral("flag"), QStringLiteral("ここから")};
    case VoiceCommand::toHere:
        return {QStringLiteral("outlined_flag"), QStringLiteral("ここまで")};
    case VoiceCommand::clearAb:
        return {QStringLiteral("clear"), QStringLiteral("クリア")};
    case VoiceCommand::loopNone:
        return {QStringLiteral("repeat"), QStringLiteral("くりかえしなし")};
    case VoiceCommand::loopOne:
        return {QStringLiteral("repeat_one"), QStringLiteral("くりかえし")};
    case VoiceCommand::loopAll:
        return {QStringLiteral("repeat_on"), QStringLiteral("ぜんぶくりかえし")};
    // Shows the phrase from the locale table, whereas the bubble and the help card label this
    // command "みぎひだり".
    case VoiceCommand::mirror:
        return {QStringLiteral("flip"), QStringLiteral("左右")};
    case VoiceCommand::cameraOpen:
        return {QStringLiteral("videocam"), QStringLiteral("カメラオン")};
    case VoiceCommand::cameraStart:
        return {QStringLiteral("fiber_manual_record"), QStringLiteral("録画スタート")};
    case VoiceCommand::cameraStop:
        return {QStringLiteral("stop_circle_outlined"), QStringLiteral("録画おわり")};
    }
    // An unmatched value gives two empty strings here, unlike wakeBubbleLook, which falls back to
    // a visible look. A caller can recognise the case by the empty icon.
    return {};
}

} // namespace tavlo::voice
