#include "share_intake_repository.h"

#include <QRegularExpression>

namespace tavlo {

std::optional<QString> ShareIntakeRepository::extractToken(const QString& input) {
    const QString text = input.trimmed();
    if (text.isEmpty()) return std::nullopt;
    static const QRegularExpression join(QStringLiteral("^tavlo://join/([A-Za-z0-9_-]+)"));
    static const QRegularExpression shared(QStringLiteral("/s/([A-Za-z0-9_-]+)"));
    static const QRegularExpression bare(QStringLiteral("^[A-Za-z0-9_-]{6,40}$"));
    if (const auto m = join.match(text); m.hasMatch()) return m.captured(1);
    if (const auto m = shared.match(text); m.hasMatch()) return m.captured(1);
    if (bare.match(text).hasMatch()) return text;
    return std::nullopt;
}

} // namespace tavlo
