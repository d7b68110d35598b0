/*
 * Finds YouTube ids by regular expression, either inside a longer text or as the whole text.
 */
#include "youtube_link.h"

#include <QRegularExpression>

namespace tavlo::library::youtube {

QString extractYoutubeId(const QString& text) {
    // "v=" has to follow "watch?" directly, so "watch?list=x&v=..." gives no id. Nothing limits
    // what follows the 11 characters.
    static const QRegularExpression patterns[] = {
        QRegularExpression(QStringLiteral(R"(youtube\.com/watch\?v=([A-Za-z0-9_-]{11}))")),
        QRegularExpression(QStringLiteral(R"(youtu\.be/([A-Za-z0-9_-]{11}))")),
        QRegularExpression(QStringLiteral(R"(youtube\.com/shorts/([A-Za-z0-9_-]{11}))")),
        QRegularExpression(QStringLiteral(R"(youtube\.com/embed/([A-Za-z0-9_-]{11}))")),
    };
    for (const QRegularExpression& pattern : patterns) {
        const QRegularExpressionMatch match = pattern.match(text);
        if (match.hasMatch()) return match.captured(1);
    }
    return {};
}

bool isYoutubeId(const QString& text) {
    // \z, unlike $, does not accept a line break after the id.
    static const QRegularExpression id(QStringLiteral(R"(\A[A-Za-z0-9_-]{11}\z)"));
    return id.match(text).hasMatch();
}

} // namespace tavlo::library::youtube
