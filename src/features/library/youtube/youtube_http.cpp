/*
 * Turns the HTTP reply of an oEmbed request into a verdict on the video, and that verdict into the
 * text the user reads. The functions share no state: what the second needs, the status included,
 * travels in the OembedCheck.
 */
#include "youtube_http.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tavlo::library::youtube {

OembedCheck interpretOembed(const HttpReply& reply) {
    OembedCheck check;
    check.status = reply.status;
    switch (reply.status) {
    case 0:
        check.outcome = OembedCheck::Outcome::Unreachable;
        return check;
    case 200:
        break;
    case 401:
    case 403:
        check.outcome = OembedCheck::Outcome::NotEmbeddable;
        return check;
    case 404:
        check.outcome = OembedCheck::Outcome::NotFound;
        return check;
    default:
        check.outcome = OembedCheck::Outcome::OtherStatus;
        return check;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(reply.body, &error);
    // A 200 alone does not confirm a video: an HTML page or a JSON array sent with 200 ends here
    // and counts as unreachable.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        check.outcome = OembedCheck::Outcome::Unreachable;
        return check;
    }
    const QJsonObject object = document.object();
    const QJsonValue title = object.value(QStringLiteral("title"));
    // An empty title still sets check.title, a missing one leaves it unset, and both confirm the
    // video. A number or null as title does not.
    if (title.isString()) {
        check.title = title.toString();
    } else if (!title.isUndefined()) {
        check.outcome = OembedCheck::Outcome::Unreachable;
        return check;
    }
    check.outcome = OembedCheck::Outcome::Confirmed;
    return check;
}

QString oembedFailureMessage(const OembedCheck& check) {
    switch (check.outcome) {
    case OembedCheck::Outcome::Confirmed:
        return {};
    case OembedCheck::Outcome::NotEmbeddable:
        return QStringLiteral("この動画は埋め込み再生が許可されていないため登録できません");
    case OembedCheck::Outcome::NotFound:
        return QStringLiteral("動画が見つかりません (非公開または削除済みの可能性があります)");
    case OembedCheck::Outcome::OtherStatus:
        return QStringLiteral("動画を確認できませんでした (HTTP %1)。しばらくしてからもう一度お試しください").arg(check.status);
    case OembedCheck::Outcome::Unreachable:
        // Leaves the switch for the text below it, which also serves a value that is no
        // enumerator.
        break;
    }
    return QStringLiteral("動画を確認できませんでした。インターネット接続を確認してもう一度お試しください");
}

} // namespace tavlo::library::youtube
