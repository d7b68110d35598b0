// The practice timer's calendar and texts: the badge's two formats, the last
// play time's text, and days and weeks in zones whose clocks change at or
// around midnight (the week's Monday row under Asia/Beirut, a survey answer
// late on Berlin's 25-hour Sunday), through the timer and the survey check
// over a real database.

#include "practice_rig.h"

#include <ctime>

using namespace practicetest;
using namespace tavlo::practice;

namespace {

/// Local time in `zone` from here on (Qt asks the C library at each conversion).
void useZone(const char* zone) {
    // Changing the variable alone is not enough: tzset makes the C library read it again.
    qputenv("TZ", zone);
    tzset();
}

// Measures from one day's start to the next: 86,400 for a usual day, 90,000 for one of 25 hours.
qint64 dayLengthSecs(QDate d) {
    return dayStartSecs(d.addDays(1)) - dayStartSecs(d);
}

/// The first day of October 2026 that lasts 25 hours in the current zone.
QDate longOctoberDay() {
    for (QDate d(2026, 10, 1); d.month() == 10; d = d.addDays(1))
        if (dayLengthSecs(d) == 25 * 3600) return d;
    // An invalid date says that no such day was found; the callers check for it, since it depends
    // on the zone data of the machine.
    return {};
}

} // namespace

// TZ belongs to the whole process, so the tests that change it would affect the later ones; the
// value found at the start is put back after each test.
class TstPracticeCalendar : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // Kept apart from the value because qgetenv gives an empty result for an unset variable
        // too, and cleanup must restore the right one of the two.
        hadZone_ = qEnvironmentVariableIsSet("TZ");
        original_ = qgetenv("TZ");
    }
    // Qt Test runs this after each test function and each data row, also when a check failed and
    // returned early.
    void cleanup() {
        if (hadZone_) {
            useZone(original_.constData());
        } else {
            qunsetenv("TZ");
            tzset();
        }
    }

    void formatHms_data();
    void formatHms();
    void formatWeek_data();
    void formatWeek();
    void lastPlayedAt_data();
    void lastPlayedAt();
    void beirutWeekIncludesItsMonday();
    void berlinLongSundayAnswerCounts_data();
    void berlinLongSundayAnswerCounts();

private:
    bool hadZone_ = false;
    QByteArray original_;
};

// Hours appear from 3,600 seconds on, and they neither wrap nor stop at two digits. 45,296 is 12 ×
// 3,600 + 34 × 60 + 56.
void TstPracticeCalendar::formatHms_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << QStringLiteral("00:00");
    QTest::newRow("59") << qint64(59) << QStringLiteral("00:59");
    QTest::newRow("3,599") << qint64(3599) << QStringLiteral("59:59");
    QTest::newRow("3,600") << qint64(3600) << QStringLiteral("1:00:00");
    QTest::newRow("45,296") << qint64(45296) << QStringLiteral("12:34:56");
    QTest::newRow("over 99 hours") << qint64(360000) << QStringLiteral("100:00:00");
}

void TstPracticeCalendar::formatHms() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(tavlo::practice::formatHms(seconds), text);
}

// Below an hour the text gives whole minutes rounded down, so 3,599 seconds are 59 minutes; from
// an hour on it gives hours with one decimal, so 5,400 are 1.5.
void TstPracticeCalendar::formatWeek_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << QStringLiteral("0分");
    QTest::newRow("59") << qint64(59) << QStringLiteral("0分");
    QTest::newRow("3,599") << qint64(3599) << QStringLiteral("59分");
    QTest::newRow("3,600") << qint64(3600) << QStringLiteral("1.0時間");
    QTest::newRow("5,400") << qint64(5400) << QStringLiteral("1.5時間");
    QTest::newRow("36,000") << qint64(36000) << QStringLiteral("10.0時間");
}

void TstPracticeCalendar::formatWeek() {
    QFETCH(qint64, seconds);
    QFETCH(QString, text);
    QCOMPARE(tavlo::practice::formatWeek(seconds), text);
}

void TstPracticeCalendar::lastPlayedAt_data() {
    QTest::addColumn<qint64>("extraUs");
    QTest::addColumn<QString>("text");
    QTest::newRow("milliseconds only") << qint64(0) << QStringLiteral("2026-03-02T19:05:07.250");
    QTest::newRow("with microseconds") << qint64(7) << QStringLiteral("2026-03-02T19:05:07.250007");
}

void TstPracticeCalendar::lastPlayedAt() {
    QFETCH(qint64, extraUs);
    QFETCH(QString, text);
    // The input is in microseconds: .250 seconds plus 7 extra must read .250007, while without the
    // extra the text stops at three decimals.
    const qint64 us = local(2026, 3, 2, 19, 5, 7, 250).toMSecsSinceEpoch() * 1000 + extraUs;
    QCOMPARE(lastPlayedAtText(us), text);
}

void TstPracticeCalendar::beirutWeekIncludesItsMonday() {
    useZone("Asia/Beirut");
    // The clocks go back at the midnight before a Sunday: that Saturday has 25 hours.
    const QDate saturday = longOctoberDay();
    QVERIFY2(saturday.isValid() && saturday.dayOfWeek() == 6, "Asia/Beirut should have a 25-hour Saturday in October 2026");
    const QDate sunday = saturday.addDays(1);
    const QDate monday = sunday.addDays(-6);
    // The 25-hour Saturday makes Monday's start 145 hours before Sunday's. Going back six times 24
    // hours would land on Monday 01:00 and miss the row stored at Monday's start.
    QCOMPARE(weekMonday(sunday), monday);
    Rig r(QDateTime(sunday, QTime(12, 0), Qt::LocalTime));
    r.storeDay(monday.addDays(-1), 1); // the Sunday before: another week
    // The amounts tell the days apart in the sum: 100 + 20 + 3 is 123, while losing Monday would
    // give 23 and taking in the Sunday before 124.
    r.storeDay(monday, 100);
    r.storeDay(saturday, 20);
    r.storeDay(sunday, 3);
    r.makeTimer();
    QCOMPARE(r.timer->todaySeconds(), 3);
    QCOMPARE(r.timer->weekSeconds(), 123);
    // Into the next week at Sunday's midnight.
    r.clock.setWallClock(QDateTime(sunday, QTime(23, 59, 58), Qt::LocalTime));
    r.play();
    r.clock.advanceSeconds(3);
    QTRY_COMPARE(r.timer->day(), std::optional<QDate>(sunday.addDays(1)));
    // The seconds end at 23:59:59, 00:00:00 and 00:00:01. The one that ends on midnight counts for
    // the new day, so the new week holds 2 and the 123 from before are gone.
    QCOMPARE(r.timer->weekSeconds(), 2);
}

void TstPracticeCalendar::berlinLongSundayAnswerCounts_data() {
    QTest::addColumn<QTime>("answeredAt");
    QTest::addColumn<QTime>("askedAt");
    QTest::addColumn<int>("askedDayOffset");
    QTest::addColumn<bool>("answered");
    // On this day 23:30 lies 24.5 hours after midnight, so a day taken as 24 hours from its start
    // would lose the answer.
    QTest::newRow("23:30, asked at 23:45") << QTime(23, 30) << QTime(23, 45) << 0 << true;
    QTest::newRow("23:59, asked at 23:59:30") << QTime(23, 59) << QTime(23, 59, 30) << 0 << true;
    QTest::newRow("01:00, asked at 23:50") << QTime(1, 0) << QTime(23, 50) << 0 << true;
    // Just 40 minutes apart, but the date has changed, so the survey is open again.
    QTest::newRow("23:30, asked after midnight") << QTime(23, 30) << QTime(0, 10) << 1 << false;
}

void TstPracticeCalendar::berlinLongSundayAnswerCounts() {
    QFETCH(QTime, answeredAt);
    QFETCH(QTime, askedAt);
    QFETCH(int, askedDayOffset);
    QFETCH(bool, answered);
    // Must come before any date is turned into an instant, as the search for the long day and the
    // times below use the current zone.
    useZone("Europe/Berlin");
    const QDate sunday = longOctoberDay();
    QVERIFY2(sunday.isValid() && sunday.dayOfWeek() == 7, "Europe/Berlin should have a 25-hour Sunday in October 2026");
    Rig r;
    const qint64 profile = r.addProfile(QStringLiteral("あおい"));
    const qint64 at = QDateTime(sunday, answeredAt, Qt::LocalTime).toSecsSinceEpoch();
    // Inserted by SQL so that the test can choose the time of the answer, which is stored in whole
    // seconds.
    wait(r.db->run([profile, at](SqlConnection& c) {
        c.execute(QStringLiteral("INSERT INTO survey_responses (profile_id, answer, answered_at) VALUES (?, 'fun', ?)"),
                  {profile, at});
    }));
    // The check takes the current time in microseconds, unlike the stored answer's seconds.
    const qint64 now = QDateTime(sunday.addDays(askedDayOffset), askedAt, Qt::LocalTime).toMSecsSinceEpoch() * 1000;
    QCOMPARE(wait(tavlo::practice::CongratsOverlayController::isAnsweredToday(r.db.get(), profile, now)), answered);
    // Another profile's answer never counts.
    QCOMPARE(wait(tavlo::practice::CongratsOverlayController::isAnsweredToday(r.db.get(), profile + 1, now)), false);
    // Without a profile the result is false, even though an answer exists for that Sunday.
    QCOMPARE(wait(tavlo::practice::CongratsOverlayController::isAnsweredToday(r.db.get(), std::nullopt, now)), false);
}

QTEST_GUILESS_MAIN(TstPracticeCalendar)
#include "tst_practice_calendar.moc"
