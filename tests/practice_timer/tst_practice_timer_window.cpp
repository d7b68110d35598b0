// The practice timer on the player page in a real window (Xvfb, Mesa's
// software OpenGL), as the program wires it, with a daily goal of 10 s: after
// 15 s of play the badge reads "今日 00:1x", the congratulation card and the
// survey show, "たのしかった" stores one "fun" answer for the active profile,
// a tap on the badge brings the card back without the survey, and leaving
// the page stores today's total under today's local midnight.

#include "page_window_rig.h"

#include "features/practice_timer/congrats_overlay_controller.h"
#include "features/practice_timer/practice_calendar.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>

#include <clocale>

using namespace playertest;

namespace {

constexpr int uiTimeoutMs = 30000;
/// 30 s of a colourful pattern, so the clip does not end during the test.
const QString clip = QStringLiteral(TAVLO_MEDIA_PAGE_DATA "/pattern_30s.mp4");

QString textOf(QQuickItem* item) {
    return item ? item->property("text").toString() : QString();
}

} // namespace

class TestPracticeTimerWindow : public QObject, public PageWindowRig {
    Q_OBJECT

    /// By the visual tree, which also holds what Loaders and Repeaters made.
    static QQuickItem* findIn(QQuickItem* from, const QString& name) {
        if (!from) return nullptr;
        if (from->objectName() == name) return from;
        for (QQuickItem* child : from->childItems())
            if (QQuickItem* found = findIn(child, name)) return found;
        return nullptr;
    }
    QQuickItem* find(const char* name) const { return findIn(page_.get(), QString::fromLatin1(name)); }
    void click(QQuickItem* target) {
        const QPointF centre = target->mapToScene(QPointF(target->width() / 2, target->height() / 2));
        QTest::mouseClick(&window_, Qt::LeftButton, {}, centre.toPoint());
    }

private slots:
    void playsToTheGoalAndAnswers() {
        const qint64 video = addLocalVideo(*db_, QStringLiteral("レッスン"), clip);
        const qint64 playlist = addPlaylist(*db_, QStringLiteral("練習"));
        addToPlaylist(*db_, playlist, video, 0);
        putSetting(*db_, QStringLiteral("daily_goal_seconds"), QStringLiteral("10"));
        putSetting(*db_, QStringLiteral("auto_hide_mode"), QStringLiteral("off"));
        const qint64 profile =
            wait(db_->run([](SqlConnection& c) { return c.selectOne<tavlo::db::Profile>(QStringLiteral("ORDER BY id"))->id; }));

        QString error;
        QVERIFY2(tavlo::player::MpvEngine::loadLibrary(&error), qPrintable(error));
        rig_ = std::make_unique<tavlo::pagerig::PageServices>(db_.get(), false, true);
        rig_->active.setId(profile);
        wait(rig_->editLock.loaded());
        QTRY_VERIFY(rig_->practiceTimer->isLoaded());
        page_ = tavlo::pagerig::loadPage(qml_, window_, *rig_, video, playlist, &error);
        QVERIFY2(page_, qPrintable(error));
        window_.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window_));
        pc_ = page_->property("pageController").value<tavlo::player::PlayerPageController*>();
        QVERIFY(pc_);
        auto* timer = rig_->practiceTimer.get();

        QTRY_VERIFY_WITH_TIMEOUT(pc_->player() && pc_->player()->state().isPlaying(), uiTimeoutMs);
        QTRY_VERIFY_WITH_TIMEOUT(timer->active(), uiTimeoutMs);
        QQuickItem* badge = find("practiceBadge");
        QVERIFY(badge && badge->isVisible());
        // Top right of the video area: 12 from its right edge.
        QQuickItem* area = item("videoArea");
        const QRectF inArea = badge->mapRectToItem(area, QRectF(0, 0, badge->width(), badge->height()));
        QCOMPARE(qRound(area->width() - inArea.right()), 12);
        QCOMPARE(qRound(inArea.top()), qRound(pc_->practiceBadgeTop()));

        // The goal at 10 s brings the card with the survey.
        QTRY_VERIFY_WITH_TIMEOUT(find("congratsCard") && find("congratsCard")->isVisible(), uiTimeoutMs);
        QVERIFY(timer->todaySeconds() >= 10);
        QQuickItem* message = find("congratsMessage");
        QVERIFY(message);
        QCOMPARE(message->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(textOf(message), tavlo::practice::CongratsOverlayController::defaultMessage());
        QVERIFY(find("surveyQuestion")->isVisible());
        QQuickItem* fun = find("surveyButton_fun");
        QVERIFY(fun && fun->isVisible());

        // Play on to 15 s.
        QTRY_VERIFY_WITH_TIMEOUT(timer->todaySeconds() >= 15, uiTimeoutMs);
        const QString today = textOf(find("practiceToday"));
        QVERIFY2(QRegularExpression(QStringLiteral("^00:1\\d$")).match(today).hasMatch(), qPrintable(today));
        QVERIFY(find("practiceBadgePulse")->property("running").toBool());
        QVERIFY(find("congratsCard")->isVisible());

        auto* congrats = page_->property("congratsHost")
                             .value<QQuickItem*>()
                             ->property("controller")
                             .value<tavlo::practice::CongratsOverlayController*>();
        QVERIFY(congrats && congrats->isShown());
        click(fun);
        QTRY_VERIFY_WITH_TIMEOUT(!congrats->isShown(), uiTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(wait(db_->run([](SqlConnection& c) {
                                      QStringList rows;
                                      for (const auto& a : c.select<tavlo::db::SurveyResponse>())
                                          rows << QStringLiteral("%1:%2").arg(a.profileId).arg(a.answer);
                                      return rows;
                                  })),
                                  QStringList{QStringLiteral("%1:fun").arg(profile)}, uiTimeoutMs);

        // A tap on the badge brings the card back, without the survey now.
        click(badge);
        QTRY_VERIFY_WITH_TIMEOUT(congrats->isShown(), uiTimeoutMs);
        QVERIFY(congrats->answeredToday());
        QTRY_VERIFY_WITH_TIMEOUT(find("congratsCard") && find("congratsCard")->isVisible(), uiTimeoutMs);
        QVERIFY(!find("surveyButtons")->isVisible());
        // A tap on the layer outside the card's answers closes it.
        click(find("congratsMessage"));
        QTRY_VERIFY_WITH_TIMEOUT(!congrats->isShown(), uiTimeoutMs);

        // Leaving the page stops the stopwatch and stores the day.
        pc_->goBack();
        QTRY_VERIFY(!timer->active());
        const qint64 counted = timer->todaySeconds();
        QVERIFY2(counted >= 15 && counted <= 25, qPrintable(QString::number(counted)));
        const qint64 midnight = tavlo::practice::dayStartSecs(QDate::currentDate());
        QTRY_COMPARE_WITH_TIMEOUT(wait(db_->run([](SqlConnection& c) {
                                      const auto r =
                                          c.query(QStringLiteral("SELECT date, total_seconds, goal_reached FROM practice_days"));
                                      QVariantList out;
                                      for (int i = 0; i < r.rowCount(); ++i)
                                          out << r.at(i, 0).toLongLong() << r.at(i, 1).toLongLong() << r.at(i, 2).toLongLong();
                                      return out;
                                  })),
                                  (QVariantList{midnight, counted, qint64(1)}), uiTimeoutMs);
        closePage();
    }
};

int main(int argc, char** argv) {
    // As in the program: the render API needs the OpenGL scene graph.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    TestPracticeTimerWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_practice_timer_window.moc"
