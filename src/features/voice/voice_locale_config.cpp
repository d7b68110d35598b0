/*
 * Holds the constant wording for each speech locale and finds it by locale, then by command. The
 * table is built on first use from one builder function per language, here Japanese alone, and is
 * not changed afterwards. Both lookups report a missing entry through their result instead of
 * adding one.
 */
#include "voice_locale_config.h"

namespace tavlo::voice {

namespace {

// Fills a fresh config by value. To add a language, write a builder like this one and add its row
// in voiceLocaleConfigs(); without the row, voiceLocaleConfig() returns null for that locale.
VoiceLocaleConfig japanese() {
    using C = VoiceCommand;
    VoiceLocaleConfig c;
    c.locale = SpeechLocale::ja;
    c.label = QStringLiteral("日本語");
    c.wakeWord = QStringLiteral("タブロ");
    // The map sorts by the enum's value, so the order of the rows here has no effect, while the
    // order of phrases within a row is kept. If a command were listed twice, the first row would
    // win and the second would be dropped silently.
    c.commandPhrases = {
        {C::play,
         {QStringLiteral("かいし"), QStringLiteral("さいせい"), QStringLiteral("スタート"), QStringLiteral("はじめ"),
          QStringLiteral("再生")}},
        {C::stop,
         {QStringLiteral("止めて"), QStringLiteral("ストップ"), QStringLiteral("ていし"), QStringLiteral("やめて"),
          QStringLiteral("停止")}},
        {C::again, {QStringLiteral("もういちど"), QStringLiteral("もう一度")}},
        {C::faster, {QStringLiteral("はやく"), QStringLiteral("はやめ"), QStringLiteral("早く")}},
        {C::slower, {QStringLiteral("おそく"), QStringLiteral("ゆっくり"), QStringLiteral("おそめ"), QStringLiteral("遅く")}},
        {C::fromHere, {QStringLiteral("ここから")}},
        {C::toHere, {QStringLiteral("ここまで")}},
        {C::clearAb, {QStringLiteral("クリア"), QStringLiteral("リピート解除")}},
        {C::next, {QStringLiteral("つぎ")}},
        {C::previous, {QStringLiteral("まえ")}},
        {C::restart, {QStringLiteral("さいしょから"), QStringLiteral("はじめから")}},
        {C::mirror, {QStringLiteral("左右")}},
        {C::speedReset, {QStringLiteral("もとのはやさ"), QStringLiteral("ふつうのはやさ"), QStringLiteral("はやさもどす")}},
        {C::seekBack10, {QStringLiteral("じゅうびょうもどす"), QStringLiteral("じゅうびょうもどる")}},
        {C::seekBack20, {QStringLiteral("にじゅうびょうもどす"), QStringLiteral("にじゅうびょうもどる")}},
        {C::seekBack30, {QStringLiteral("さんじゅうびょうもどす"), QStringLiteral("さんじゅうびょうもどる")}},
        {C::seekForward10, {QStringLiteral("じゅうびょうすすむ"), QStringLiteral("じゅうびょうすすめ")}},
        {C::loopNone, {QStringLiteral("くりかえしなし")}},
        {C::loopOne, {QStringLiteral("くりかえし")}},
        {C::loopAll, {QStringLiteral("ぜんぶくりかえし")}},
        {C::cameraOpen, {QStringLiteral("カメラオン"), QStringLiteral("カメラ起動"), QStringLiteral("カメラだして")}},
        {C::cameraStart, {QStringLiteral("録画はじめて"), QStringLiteral("録画スタート"), QStringLiteral("録画オン")}},
        {C::cameraStop,
         {QStringLiteral("録画おわり"), QStringLiteral("録画おしまい"), QStringLiteral("録画やめて"),
          QStringLiteral("録画ストップ"), QStringLiteral("録画オフ")}},
    };
    return c;
}

} // namespace

QStringList VoiceLocaleConfig::phrasesFor(VoiceCommand command) const {
    const auto it = commandPhrases.find(command);
    // Uses find() because operator[] would insert a missing command and cannot be called on a
    // const map.
    return it == commandPhrases.end() ? QStringList{} : it->second;
}

const std::map<SpeechLocale, VoiceLocaleConfig>& voiceLocaleConfigs() {
    static const std::map<SpeechLocale, VoiceLocaleConfig> table = {{SpeechLocale::ja, japanese()}};
    return table;
}

const VoiceLocaleConfig* voiceLocaleConfig(SpeechLocale locale) {
    const auto& table = voiceLocaleConfigs();
    const auto it = table.find(locale);
    // The pointer leads into the static table, so the caller must not delete it and may keep it
    // while the program runs.
    return it == table.end() ? nullptr : &it->second;
}

} // namespace tavlo::voice
