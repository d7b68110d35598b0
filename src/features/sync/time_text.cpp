/*
 * Writes UTC time texts and decides whether a remote stamp beats the local one, by instant when
 * both parse and otherwise as plain text.
 */
#include "time_text.h"

#include <QRegularExpression>
#include <QTimeZone>

namespace tavlo::sync {

QString timeText(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QString nowTimeText() {
    return timeText(QDateTime::currentDateTimeUtc());
}

std::optional<qint64> timeTextInstant(const QString& text) {
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})-(\\d{2})-(\\d{2})T(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{3})(\\d{3})?Z$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch()) return std::nullopt;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    const QTime time(m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
    // Month 02, day 30 fits the pattern but is refused here.
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    const qint64 seconds = QDateTime(date, time, QTimeZone::utc()).toSecsSinceEpoch();
    // ".002003" gives 2 * 1000 + 3 = 2003 microseconds; ".002" gives 2000.
    const qint64 micros = m.captured(7).toLongLong() * 1000 + (m.capturedLength(8) ? m.captured(8).toLongLong() : 0);
    return seconds * 1'000'000 + micros;
}

bool remoteStampWins(const QString& remote, const std::optional<QString>& local) {
    if (remote.isEmpty()) return false;
    const QString localText = local.value_or(QString());
    const std::optional<qint64> r = timeTextInstant(remote);
    const std::optional<qint64> l = timeTextInstant(localText);
    // As text, ".123456Z" would sort before the earlier ".123Z", since '4' is below 'Z'. Equal
    // instants keep the local side.
    if (r && l) return *r > *l;
    // A missing local stamp is empty here, so the non-empty remote wins.
    return remote > localText;
}

} // namespace tavlo::sync
