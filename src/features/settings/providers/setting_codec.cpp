/*
 * Turns stored text into typed values. The parse functions decide whether a text is acceptable,
 * and the read functions add the missing row and the fallback on top.
 */
#include "setting_codec.h"

#include <cmath>
#include <limits>

namespace tavlo::settings {

bool readBool(const StoredText& stored, bool fallback) {
    if (!stored) return fallback;
    return *stored == QLatin1String("true");
}

bool readBoolUnlessFalse(const StoredText& stored) {
    return !(stored && *stored == QLatin1String("false"));
}

std::optional<qint64> parseInteger(const QString& text) {
    const QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    // Skips one sign; a lone "-" leaves no digits and is refused below.
    int i = (t.front() == u'-' || t.front() == u'+') ? 1 : 0;
    if (i == t.size()) return std::nullopt;
    for (; i < t.size(); ++i)
        if (t.at(i) < u'0' || t.at(i) > u'9') return std::nullopt;
    bool ok = false;
    // After the digit check only the range can fail: "9223372036854775808", one above the largest
    // qint64, gives none.
    const qint64 value = t.toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
    return value;
}

qint64 readInt(const StoredText& stored, qint64 fallback) {
    if (!stored) return fallback;
    const auto value = parseInteger(*stored);
    return value.value_or(fallback);
}

std::optional<qint64> readOptionalInteger(const StoredText& stored) {
    if (!stored) return std::nullopt;
    return parseInteger(*stored);
}

std::optional<double> parseReal(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

double readReal(const StoredText& stored, double fallback) {
    if (!stored) return fallback;
    return parseReal(*stored).value_or(fallback);
}

std::optional<QString> readNonEmptyText(const StoredText& stored) {
    if (!stored || stored->isEmpty()) return std::nullopt;
    return stored;
}

} // namespace tavlo::settings
