// The practice timer's last stretch at the program's end, in the program's
// own window under Xvfb (the probe built like the program): the window
// closed through the window manager or the program ended by SIGTERM, from
// the player page or after leaving it for the library. The day's total is
// in the file afterwards, and no write came after the database closed.

#include "probe_program.h"
#include "test_media.h"

#include "features/practice_timer/practice_calendar.h"

#include <QDate>
#include <QTemporaryDir>
#include <QTest>

using namespace probetest;

class TestPracticeCloseWindow : public QObject {
    Q_OBJECT
    QTemporaryDir media_;
    QString clip_;

private slots:
    void initTestCase() {
        clip_ = media_.filePath(QStringLiteral("lesson.mp4"));
        QString error;
        QVERIFY2(tavlo::testmedia::makeClip(clip_, {.seconds = 30, .fastPreset = true}, &error), qPrintable(error));
    }

    void theLastStretchIsStoredAtEveryEnd_data() {
        QTest::addColumn<bool>("fromLibrary");
        QTest::addColumn<bool>("bySignal");
        QTest::newRow("window closed on the player") << false << false;
        QTest::newRow("SIGTERM on the player") << false << true;
        QTest::newRow("window closed on the library") << true << false;
        QTest::newRow("SIGTERM on the library") << true << true;
    }
    void theLastStretchIsStoredAtEveryEnd() {
        QFETCH(bool, fromLibrary);
        QFETCH(bool, bySignal);
        Program p;
        QVERIFY(p.seed(clip_));
        p.start(QStringLiteral("practice"), fromLibrary ? QStringList{QStringLiteral("library")} : QStringList{});
        const auto counted = p.line(fromLibrary ? QStringLiteral("LIBRARY") : QStringLiteral("PRACTICE"), 60000);
        QVERIFY2(counted, qPrintable(p.lines.join('\n')));
        const QDate today = QDate::currentDate();
        if (bySignal)
            p.process.terminate();
        else
            p.closeWindow();
        QVERIFY(p.process.waitForFinished(20000));
        QCOMPARE(p.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.process.exitCode(), 0);
        QVERIFY2(!p.errors.contains(QStringLiteral("[PracticeTimer] storing the day's total failed")), qPrintable(p.errors));
        QVERIFY2(!p.errors.contains(QStringLiteral("database is closed")), qPrintable(p.errors));
        const qint64 key = tavlo::practice::dayStartSecs(today);
        const qint64 stored = p.query([key](SqlConnection& c) {
            const auto r = c.query(QStringLiteral("SELECT COALESCE(SUM(total_seconds), 0) FROM practice_days WHERE date >= ?"),
                                   {key});
            return r.at(0, 0).toLongLong();
        });
        // At least what the badge showed; played on until the end when on the player.
        QVERIFY2(stored >= counted->toLongLong(), qPrintable(QStringLiteral("%1 stored, %2 shown").arg(stored).arg(*counted)));
    }
};

QTEST_GUILESS_MAIN(TestPracticeCloseWindow)
#include "tst_practice_close_window.moc"
