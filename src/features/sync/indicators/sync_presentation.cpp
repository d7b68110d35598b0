/*
 * Chooses the fixed texts, icon and colour for a video from its kind, then from whether a local
 * file is recorded, then from its state. The kind comes first because an embedded video needs no
 * file to be playable. stuck() builds on that choice and replaces what is shown, keeping only the
 * playable answer. Nothing here touches the disk: a recorded path counts as a file.
 */
#include "sync_presentation.h"

namespace tavlo::sync {

namespace {

const QColor kLightBlue(0xFF0288D1);
const QColor kGrey(0xFF616161);
const QColor kBlueGrey(0xFF607D8B);
const QColor kOrange(0xFFF57C00);
const QColor kRed(0xFFEF5350);

// Icon names are plain ASCII, so Latin-1 is enough for them; the Japanese texts must be read as
// UTF-8 or they would come out garbled.
SyncPresentation make(const char* icon, const QColor& color, const char* shortTitle, const char* heading, const char* explanation,
                      bool playable) {
    return {QString::fromLatin1(icon),      color,   QString::fromUtf8(shortTitle), QString::fromUtf8(heading),
            QString::fromUtf8(explanation), playable};
}

} // namespace

SyncPresentation SyncPresentation::of(const db::Video& video, SyncState state) {
    if (video.kind == QLatin1String("youtube_embed")) {
        if (state == SyncState::synced)
            return make("cloud_done", kLightBlue, "同期済み", "同期できています",
                        "YouTube から再生する動画です。\n登録情報は同期済みで、家族のほかの端末でも見られます。\n"
                        "再生にはインターネット接続が必要です。",
                        true);
        return make("cloud_queue", kGrey, "送信待ち", "登録情報の送信待ちです",
                    "YouTube から再生する動画です。この端末ではすぐ再生できます。\nまもなく登録情報がクラウドへ送信され、\n"
                    "家族のほかの端末でも見られるようになります。",
                    true);
    }
    // A path that is set but empty counts as no file, the same as no path at all.
    const bool hasFile = video.filePath && !video.filePath->isEmpty();
    if (hasFile) {
        switch (state) {
        case SyncState::metaOnly:
            return make("cloud_off", kBlueGrey, "情報のみ", "この動画の情報だけを同期しています",
                        "この端末では再生できます。\nファイル本体はクラウドに送っていないため、\nほかの端末では再生できません。\n"
                        "設定の「動画ファイル同期」をオンにすると送信されます。",
                        true);
        case SyncState::synced:
            return make("cloud_done", kLightBlue, "同期済み", "同期できています",
                        "この端末で再生できます。\nクラウドにも保存されているので、家族のほかの端末でも見られます。", true);
        case SyncState::syncing:
            return make("cloud_sync", kOrange, "送信中", "クラウドに送っています",
                        "この端末では今すぐ再生できます。\nいまクラウドへ送信し、サーバーで軽くしています。\n"
                        "終わると、ほかの端末でも見られるようになります。",
                        true);
        case SyncState::notSynced:
            // Leaves the switch for the waiting text below, which also serves as the answer for a
            // value outside the enum.
            break;
        }
        return make("cloud_queue", kGrey, "送信待ち", "クラウドへの送信待ちです",
                    "この端末では今すぐ再生できます。\nまもなく自動でクラウドへ送信されます。\n"
                    "設定の「動画ファイル同期」がオフのときは送信されません。",
                    true);
    }
    // Without a file only metaOnly is told apart; the other three states share the download text,
    // and neither answer is playable.
    if (state == SyncState::metaOnly)
        return make("cloud_off", kRed, "同期切れ", "まだ届いていません",
                    "この動画のファイルはクラウドにありません。\nもとの端末がまだ送信を終えていないためです。\n\n"
                    "もとの端末で設定の「動画ファイル同期」をオンにして、\nアプリを開いたままにしてください。",
                    false);
    return make("cloud_download", kLightBlue, "じゅんび中", "この端末に取り込んでいます",
                "クラウドにはこの動画があります。\nいまこの端末へダウンロードしています。\n終わると再生できるようになります。\n\n"
                "進み具合はライブラリ右上の同期マークで見られます。",
                false);
}

SyncPresentation SyncPresentation::stuck(const db::Video& video, SyncState state, const QString& reason, bool unplayable) {
    SyncPresentation shown = of(video, state);
    shown.icon = QStringLiteral("sync_problem");
    shown.color = kRed;
    shown.shortTitle = QStringLiteral("止まっています");
    shown.heading = QStringLiteral("同期が止まっています");
    shown.explanation = reason;
    // The flag can only take playability away. A synced video with a local file stays playable
    // while stuck unless unplayable is set; one without a file stays not playable either way.
    if (unplayable) shown.playable = false;
    return shown;
}

} // namespace tavlo::sync
