// The congratulation over the player page, over the real practice timer and
// database with a clock the test moves: one automatic show a day, the badge
// bringing it back with the survey only while the active profile has not
// answered today, answers per profile, no profile, a goal of 0, the 30-second
// close and leaving while shown, the user's message, a failed insert.

#include "practice_rig.h"

#include <QSignalSpy>

using namespace practicetest;
using tavlo::practice::CongratsOverlayController;

namespace {

/// The timer at a goal of 10 s with the congratulation over it.
void makeGoalRig(Rig& r, const QString& goal = QStringLiteral("10")) {
    // Stored before the timer is built, so that its first load already finds the goal.
    r.setting(QStringLiteral("daily_goal_seconds"), goal);
    r.makeTimer();
    r.makeCongrats();
}

struct Answer {
    qint64 profileId;
    QString answer;
    bool operator==(const Answer&) const = default;
};

// Rows come in id order, so comparing the whole list checks the order of the answers and also that
// no extra row was stored.
QList<Answer> answers(Rig& r) {
    return wait(r.db->run([](SqlConnection& c) {
        QList<Answer> out;
        for (const auto& a : c.select<tavlo::db::SurveyResponse>(QStringLiteral("ORDER BY id")))
            out.append({a.profileId, a.answer});
        return out;
    }));
}

} // namespace

namespace QTest {
// Lets a failed QCOMPARE print an answer as profile and text, such as "1:fun".
template <> char* toString(const Answer& a) {
    return qstrdup(QStringLiteral("%1:%2").arg(a.profileId).arg(a.answer).toUtf8().constData());
}
} // namespace QTest

// Each test builds its own Rig, so no stored day, answer or clock position passes from one to the
// next. QTRY checks stand where a result arrives through the event loop or the database; plain
// checks stand where the effect must be there as soon as the call returns.
class TstCongratsOverlay : public QObject {
    Q_OBJECT

private slots:
    void answersInButtonOrder();
    void automaticOnceADay();
    void badgeBringsItBackWithSurveyUntilAnswered();
    void twoProfilesEachAnswerOnce();
    void noProfileSurveyShowsAndAnswerOnlyCloses();
    void goalZeroBadgeDoesNothing_data();
    void goalZeroBadgeDoesNothing();
    void closesAfter30Seconds();
    void leavingWhileShownDoesNotAcknowledge();
    void messageFromSettings_data();
    void messageFromSettings();
    void failedInsertClosesAndOffersAgain();
    void quickSecondTapStoresNothingMore_data();
    void quickSecondTapStoresNothingMore();
};

void TstCongratsOverlay::answersInButtonOrder() {
    QStringList got;
    // Emoji, label and stored key are joined into one string per button, so one comparison covers
    // the order, the visible text and the value that goes into the database.
    for (const auto& a : CongratsOverlayController::answerList())
        got << a.emoji + a.label + QLatin1Char('=') + a.answer;
    QCOMPARE(got, (QStringList{QStringLiteral("😣むずかしかった=hard"), QStringLiteral("😄たのしかった=fun"),
                               QStringLiteral("✨もうかんぺき=perfect")}));
}

void TstCongratsOverlay::automaticOnceADay() {
    Rig r;
    makeGoalRig(r);
    QSignalSpy shown(r.congrats.get(), &CongratsOverlayController::shownChanged);
    r.play();
    // 9 of the 10 seconds: one short of the goal.
    r.clock.advanceSeconds(9);
    // Lets the event loop run, so that a show that came too early would have time to appear before
    // the check.
    QTest::qWait(20);
    QVERIFY(!r.congrats->isShown());
    r.clock.advanceSeconds(1);
    QTRY_VERIFY(r.congrats->isShown());
    QVERIFY(!r.congrats->answeredToday());
    r.congrats->dismiss(); // a tap on the layer
    QVERIFY(!r.congrats->isShown());
    // Dismissing also acknowledges the goal, which clears the timer's signal.
    QVERIFY(!r.timer->state().justReachedGoal());
    // Playing on, and stopping and starting: not again that day.
    r.clock.advanceSeconds(30);
    // Detaching and attaching restarts the stopwatch on the same day, with the goal already
    // passed.
    r.timer->detachPlayer();
    r.timer->attachPlayer();
    r.play();
    r.clock.advanceSeconds(30);
    QTest::qWait(20);
    QVERIFY(!r.congrats->isShown());
    // One change for the show and one for the dismissal. A brief second show would raise the count
    // even if the layer were hidden again by now.
    QCOMPARE(shown.count(), 2);
}

void TstCongratsOverlay::badgeBringsItBackWithSurveyUntilAnswered() {
    Rig r;
    const qint64 profile = r.addProfile(QStringLiteral("あおい"));
    r.active.setId(profile);
    makeGoalRig(r);
    // Before the goal the badge's count changes nothing.
    r.trigger.increment();
    QTest::qWait(20);
    QVERIFY(!r.congrats->isShown());
    r.play();
    r.clock.advanceSeconds(10);
    QTRY_VERIFY(r.congrats->isShown());
    r.congrats->dismiss();
    r.trigger.increment();
    QTRY_VERIFY(r.congrats->isShown());
    // The earlier dismissal gave no answer, so the survey is still open when the badge brings the
    // layer back.
    QVERIFY(!r.congrats->answeredToday());
    r.congrats->saveAnswer(QStringLiteral("fun"));
    // With a profile set the layer closes after the answer has been stored, so this waits, and the
    // row can be read right after.
    QTRY_VERIFY(!r.congrats->isShown());
    QCOMPARE(answers(r), (QList<Answer>{{profile, QStringLiteral("fun")}}));
    // Again from the badge: no survey now.
    r.trigger.increment();
    QTRY_VERIFY(r.congrats->isShown());
    QVERIFY(r.congrats->answeredToday());
    r.congrats->dismiss();
    // The next day the survey is offered again.
    r.clock.setWallClock(local(2026, 3, 5, 9, 0));
    // Play was not paused, so these 12 seconds count on 5 March and pass the goal of 10 afresh.
    r.clock.advanceSeconds(12);
    QTRY_VERIFY(r.congrats->isShown());
    QVERIFY(!r.congrats->answeredToday());
}

void TstCongratsOverlay::twoProfilesEachAnswerOnce() {
    Rig r;
    const qint64 a = r.addProfile(QStringLiteral("あおい"));
    const qint64 b = r.addProfile(QStringLiteral("ひなた"));
    makeGoalRig(r);
    r.play();
    r.clock.advanceSeconds(10);
    QTRY_VERIFY(r.congrats->isShown());
    // Closed without an answer, so both profiles enter the loop with no row for today.
    r.congrats->dismiss();
    for (const qint64 profile : {a, b}) {
        r.active.setId(profile);
        r.trigger.increment();
        QTRY_VERIFY(r.congrats->isShown());
        QVERIFY2(!r.congrats->answeredToday(), "each profile is asked once");
        // The two answers differ, so an answer stored under the wrong profile would show in the
        // final comparison.
        r.congrats->saveAnswer(profile == a ? QStringLiteral("hard") : QStringLiteral("perfect"));
        QTRY_VERIFY(!r.congrats->isShown());
    }
    // A second round after both have answered: going back to the first profile must find its own
    // answer, not the state left by the last one.
    for (const qint64 profile : {a, b}) {
        r.active.setId(profile);
        r.trigger.increment();
        QTRY_VERIFY(r.congrats->isShown());
        QVERIFY(r.congrats->answeredToday());
        r.congrats->dismiss();
    }
    QCOMPARE(answers(r), (QList<Answer>{{a, QStringLiteral("hard")}, {b, QStringLiteral("perfect")}}));
}

void TstCongratsOverlay::noProfileSurveyShowsAndAnswerOnlyCloses() {
    Rig r;
    makeGoalRig(r);
    QSignalSpy handled(r.congrats.get(), &CongratsOverlayController::answerHandled);
    r.play();
    r.clock.advanceSeconds(10);
    QTRY_VERIFY(r.congrats->isShown());
    QVERIFY(!r.congrats->answeredToday());
    r.congrats->saveAnswer(QStringLiteral("fun"));
    // With no profile there is nothing to store, so the layer closes within the call and no wait
    // is needed.
    QVERIFY(!r.congrats->isShown());
    QCOMPARE(handled.count(), 1);
    // The signal's argument is false because no answer was stored.
    QCOMPARE(handled.first().first().toBool(), false);
    QVERIFY(!r.timer->state().justReachedGoal());
    r.trigger.increment();
    QTRY_VERIFY(r.congrats->isShown());
    // Nothing was recorded, so the survey is open again the next time.
    QVERIFY(!r.congrats->answeredToday());
    QCOMPARE(answers(r), QList<Answer>{});
}

void TstCongratsOverlay::goalZeroBadgeDoesNothing_data() {
    QTest::addColumn<QString>("goal");
    QTest::newRow("0") << QStringLiteral("0");
    QTest::newRow("negative") << QStringLiteral("-5");
}

void TstCongratsOverlay::goalZeroBadgeDoesNothing() {
    QFETCH(QString, goal);
    Rig r;
    makeGoalRig(r, goal);
    // A goal of 0 or less counts as reached from the start: no signal, and the badge cannot bring it.
    r.play();
    r.clock.advanceSeconds(5);
    QVERIFY(r.timer->state().goalReached());
    // The goal counts as reached, yet recall is refused; this is what keeps the badge from doing
    // anything below.
    QVERIFY(!r.timer->congratsRecallable());
    r.trigger.increment();
    // A second count, so that neither the first change nor a later one brings the layer up.
    r.trigger.increment();
    QTest::qWait(30);
    QVERIFY(!r.congrats->isShown());
}

void TstCongratsOverlay::closesAfter30Seconds() {
    Rig r;
    // With a pause allowance of 0 the stopwatch stops as soon as the player pauses, which leaves
    // the automatic close as the one thing waiting on the clock.
    r.setting(QStringLiteral("stopwatch_pause_minutes"), QStringLiteral("0"));
    makeGoalRig(r);
    r.play();
    r.clock.advanceSeconds(10);
    QTRY_VERIFY(r.congrats->isShown());
    r.pause(); // stopped: no tick clears the signal meanwhile
    QVERIFY(r.timer->state().justReachedGoal());
    // The test clock stood still while the layer came up, so the 30 seconds run from this exact
    // point: 29,999 ms keep it open and 1 ms more makes 30,000 and closes it.
    r.clock.advanceMs(29'999);
    QVERIFY(r.congrats->isShown());
    QVERIFY(r.timer->state().justReachedGoal());
    r.clock.advanceMs(1);
    QVERIFY(!r.congrats->isShown());
    QVERIFY(!r.timer->state().justReachedGoal()); // acknowledged
    // Neither a tick nor a second close is left waiting on the clock.
    QCOMPARE(r.clock.pending(), 0);
}

void TstCongratsOverlay::leavingWhileShownDoesNotAcknowledge() {
    Rig r;
    makeGoalRig(r);
    r.play();
    r.clock.advanceSeconds(10);
    QTRY_VERIFY(r.congrats->isShown());
    QVERIFY(r.timer->state().justReachedGoal());
    r.timer->detachPlayer(); // the page is left: the stopwatch stops
    // Disposing cancels the automatic close but leaves the goal signal set, unlike dismiss, so the
    // goal is not taken as seen.
    r.congrats->dispose();
    QVERIFY(r.timer->state().justReachedGoal());
    QCOMPARE(r.clock.pending(), 0); // neither the tick nor the 30 s close
    // After dispose a late dismiss must change nothing, so the signal is still set.
    r.congrats->dismiss();
    QVERIFY(r.timer->state().justReachedGoal());
}

void TstCongratsOverlay::messageFromSettings_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("shown");
    QTest::newRow("missing") << QString() << CongratsOverlayController::defaultMessage();
    QTest::newRow("empty") << QString(QLatin1String("")) << CongratsOverlayController::defaultMessage();
    // Tags, the ampersand and the line break must come through unchanged, neither stripped nor
    // escaped.
    QTest::newRow("the user's text, as it is")
        << QStringLiteral("<b>すごい</b>\n& <i>もう一回</i>") << QStringLiteral("<b>すごい</b>\n& <i>もう一回</i>");
}

void TstCongratsOverlay::messageFromSettings() {
    QFETCH(QString, stored);
    QFETCH(QString, shown);
    Rig r;
    // A null text skips the write, which is how the "missing" row leaves the setting out; a text
    // that is empty but not null is stored.
    if (!stored.isNull()) r.setting(QStringLiteral("congrats_message"), stored);
    makeGoalRig(r);
    r.play();
    r.clock.advanceSeconds(10);
    QTRY_VERIFY(r.congrats->isShown());
    // The message is read from the database and may arrive after the layer is shown, so the
    // comparison retries.
    QTRY_COMPARE(r.congrats->message(), shown);
}

void TstCongratsOverlay::failedInsertClosesAndOffersAgain() {
    Rig r;
    const qint64 profile = r.addProfile(QStringLiteral("あおい"));
    r.active.setId(profile);
    makeGoalRig(r);
    // The trigger aborts each insert into the answers table but leaves reads working, so the check
    // for today's answer still runs as usual.
    wait(r.db->run([](SqlConnection& c) {
        c.execute(QStringLiteral(
            "CREATE TRIGGER refuse_answers BEFORE INSERT ON survey_responses BEGIN SELECT RAISE(ABORT, 'disk full'); END"));
    }));
    QSignalSpy handled(r.congrats.get(), &CongratsOverlayController::answerHandled);
    r.play();
    r.clock.advanceSeconds(10);
    QTRY_VERIFY(r.congrats->isShown());
    r.congrats->saveAnswer(QStringLiteral("perfect"));
    // The result is known once the refused insert has come back from the worker, hence the wait.
    QTRY_COMPARE(handled.count(), 1);
    QCOMPARE(handled.first().first().toBool(), false);
    QVERIFY(!r.congrats->isShown());
    r.trigger.increment();
    QTRY_VERIFY(r.congrats->isShown());
    // The failed answer left no row, so the profile is asked again.
    QVERIFY(!r.congrats->answeredToday());
}

void TstCongratsOverlay::quickSecondTapStoresNothingMore_data() {
    QTest::addColumn<QString>("second");
    QTest::newRow("the same answer twice") << QStringLiteral("fun");
    QTest::newRow("another answer right after") << QStringLiteral("hard");
}

void TstCongratsOverlay::quickSecondTapStoresNothingMore() {
    QFETCH(QString, second);
    Rig r;
    const qint64 profile = r.addProfile(QStringLiteral("あおい"));
    r.active.setId(profile);
    makeGoalRig(r);
    QSignalSpy handled(r.congrats.get(), &CongratsOverlayController::answerHandled);
    r.play();
    r.clock.advanceSeconds(10);
    QTRY_VERIFY(r.congrats->isShown());
    // The second tap comes while the first answer is still being stored.
    DatabaseHold hold(r.db.get());
    // Without the stall the first answer might be stored before the second tap, and the test would
    // miss the case it is for.
    QVERIFY(hold.held());
    r.congrats->saveAnswer(QStringLiteral("fun"));
    // The first insert is still waiting behind the hold, so this call must be turned away by the
    // controller itself, not by finding a stored row.
    r.congrats->saveAnswer(second);
    hold.release();
    QTRY_VERIFY(!r.congrats->isShown());
    // One signal for two taps: the second one is dropped without a report of its own.
    QTRY_COMPARE(handled.count(), 1);
    // In the "hard" row too the first answer stands; the later one neither replaces it nor adds a
    // row.
    QCOMPARE(answers(r), (QList<Answer>{{profile, QStringLiteral("fun")}}));
}

// Runs the tests under an application object without a GUI, which is enough for the event loop
// that the waits and queued results need.
QTEST_GUILESS_MAIN(TstCongratsOverlay)
#include "tst_congrats_overlay.moc"
