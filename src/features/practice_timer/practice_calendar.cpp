/*
 * Turns UTC microseconds into local days, takes day and week limits from calendar dates instead of
 * adding fixed numbers of seconds, and formats the badge's texts.
 */
#include "practice_calendar.h"

namespace tavlo::practice {

QDate localDay(qint64 utcUs) {
    // Rounded down to the millisecond, also before the epoch.
    const qint64 ms = utcUs >= 0 ? utcUs / 1000 : -((-utcUs + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).date();
}

qint64 dayStartSecs(QDate day) {
    return day.startOfDay(Qt::LocalTime).toSecsSinceEpoch();
}

QDateTime dayKey(QDate day) {
    return QDateTime::fromSecsSinceEpoch(dayStartSecs(day), Qt::LocalTime);
}

QDate weekMonday(QDate day) {
    // dayOfWeek() is 1 for Monday and 7 for Sunday, so a Sunday goes back six days and a Monday
    // stays.
    return day.addDays(1 - day.dayOfWeek());
}

SecondsRange weekBounds(QDate day) {
    const QDate monday = weekMonday(day);
    return {dayStartSecs(monday), dayStartSecs(monday.addDays(7))};
}

SecondsRange dayBounds(QDate day) {
    return {dayStartSecs(day), dayStartSecs(day.addDays(1))};
}

QString lastPlayedAtText(qint64 utcUs) {
    const qint64 ms = utcUs >= 0 ? utcUs / 1000 : -((-utcUs + 999) / 1000);
    // Rounding down keeps this within 0 to 999 before the epoch too: -1 µs gives ms = -1 and
    // micros = 999.
    const qint64 micros = utcUs - ms * 1000;
    QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (micros != 0) text += QStringLiteral("%1").arg(micros, 3, 10, QLatin1Char('0'));
    return text;
}

QString formatHms(qint64 seconds) {
    // A negative total shows as 00:00.
    const qint64 s = std::max<qint64>(0, seconds);
    const qint64 h = s / 3600;
    const qint64 m = (s % 3600) / 60;
    const qint64 r = s % 60;
    const auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
    if (h == 0) return two(m) + QLatin1Char(':') + two(r);
    return QString::number(h) + QLatin1Char(':') + two(m) + QLatin1Char(':') + two(r);
}

QString formatWeek(qint64 seconds) {
    const qint64 s = std::max<qint64>(0, seconds);
    // Minutes are cut, not rounded: 119 seconds still give 1分.
    if (s < 3600) return QString::number(s / 60) + QStringLiteral("分");
    return QString::number(double(s) / 3600.0, 'f', 1) + QStringLiteral("時間");
}

} // namespace tavlo::practice
