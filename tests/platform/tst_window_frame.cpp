// The program's window adapter on a real window under Xvfb with openbox:
// kiosk mode on and off, then a normal window, with the frame geometry as
// the window manager reports it (the client's place from xwininfo, the frame
// extents from _NET_FRAME_EXTENTS) checked against the work area.

#include "core/platform/quick_window_adapter.h"

#include <QGuiApplication>
#include <QProcess>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTest>

using tavlo::platform::QuickWindowAdapter;

namespace {

QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(20000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

QList<int> numbers(const QString& text) {
    QList<int> out;
    static const QRegularExpression number(QStringLiteral("-?\\d+"));
    for (auto it = number.globalMatch(text); it.hasNext();)
        out << it.next().captured(0).toInt();
    return out;
}

/// The frame of the window `id` (decimal X id) as the window manager has it.
QRect wmFrame(WId id) {
    const QString hex = QStringLiteral("0x%1").arg(id, 0, 16);
    const QString info = run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), hex});
    auto field = [&](const QString& name) {
        const QRegularExpression re(name + QStringLiteral(":\\s*(-?\\d+)"));
        return re.match(info).captured(1).toInt();
    };
    const QRect client(field(QStringLiteral("Absolute upper-left X")), field(QStringLiteral("Absolute upper-left Y")),
                       field(QStringLiteral("Width")), field(QStringLiteral("Height")));
    // left, right, top, bottom
    const QList<int> e =
        numbers(run(QStringLiteral("xprop"), {QStringLiteral("-id"), hex, QStringLiteral("_NET_FRAME_EXTENTS")}));
    if (e.size() < 4) return client;
    return client.adjusted(-e[0], -e[2], e[1], e[3]);
}

QRect workArea() {
    const QList<int> w = numbers(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_WORKAREA")}));
    return w.size() >= 4 ? QRect(w[0], w[1], w[2], w[3]) : QRect();
}

QString wmState(WId id) {
    return run(QStringLiteral("xprop"),
               {QStringLiteral("-id"), QStringLiteral("0x%1").arg(id, 0, 16), QStringLiteral("_NET_WM_STATE")});
}

} // namespace

// Waits for the window manager: generous, as a loaded machine answers late.
constexpr int waitMs = 20000;

class TestWindowFrame : public QObject {
    Q_OBJECT
private slots:
    void frameStaysOnScreenThroughKioskAndRestore() {
        QQuickWindow window;
        window.setTitle(QStringLiteral("frame test"));
        QuickWindowAdapter adapter(&window);
        adapter.setSize(QSize(1280, 800));
        // As the start does: the bounds from the screen's available area.
        adapter.setBounds(QGuiApplication::primaryScreen()->availableGeometry());
        adapter.maximize();
        adapter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, waitMs));
        const WId id = window.winId();
        const QRect area = workArea();
        QVERIFY(area.isValid());
        QTRY_VERIFY_WITH_TIMEOUT(wmState(id).contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_VERT")), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(area.contains(wmFrame(id)), waitMs);

        // Kiosk on: full screen.
        adapter.setFullScreen(true);
        QTRY_VERIFY_WITH_TIMEOUT(wmState(id).contains(QLatin1String("_NET_WM_STATE_FULLSCREEN")), waitMs);
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QTRY_COMPARE_WITH_TIMEOUT(wmFrame(id), screen, waitMs);

        // Kiosk off: maximised again, the frame inside the work area.
        adapter.setFullScreen(false);
        QTRY_VERIFY2_WITH_TIMEOUT(!wmState(id).contains(QLatin1String("_NET_WM_STATE_FULLSCREEN")),
                                  qPrintable(QStringLiteral("Qt's state %1, the manager's %2")
                                                 .arg(int(window.windowStates()))
                                                 .arg(wmState(id).trimmed())),
                                  waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(wmState(id).contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_VERT")), waitMs);
        // Qt learns the state from the manager's event, which may come later.
        QTRY_VERIFY_WITH_TIMEOUT(adapter.isMaximized(), waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(area.contains(wmFrame(id)), waitMs);

        // Un-maximised: the whole frame, title bar included, on the screen.
        adapter.unmaximize();
        QTRY_VERIFY_WITH_TIMEOUT(!wmState(id).contains(QLatin1String("_NET_WM_STATE_MAXIMIZED")), waitMs);
        QTRY_VERIFY2_WITH_TIMEOUT(area.contains(wmFrame(id)),
                                  qPrintable(QStringLiteral("frame %1,%2 %3x%4")
                                                 .arg(wmFrame(id).x())
                                                 .arg(wmFrame(id).y())
                                                 .arg(wmFrame(id).width())
                                                 .arg(wmFrame(id).height())),
                                  waitMs);
        QVERIFY(wmFrame(id).top() >= area.top());
    }

    void unmaximizedByTheWindowManagerAfterAPlainStart() {
        // As the program starts: a 1280x800 window whose bounds are the
        // screen's available area (its frame margins unknown until it is
        // mapped), then maximised. Each time the manager un-maximises it
        // (its title-bar button sends the same request), it restores that
        // normal geometry, larger than the area with the frame around it.
        QQuickWindow window;
        window.setTitle(QStringLiteral("frame test"));
        QuickWindowAdapter adapter(&window);
        adapter.setSize(QSize(1280, 800));
        adapter.setMinimumSize(QSize(800, 600));
        adapter.setBounds(QGuiApplication::primaryScreen()->availableGeometry());
        adapter.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, waitMs));
        adapter.maximize();
        const WId id = window.winId();
        const QString hex = QStringLiteral("0x%1").arg(id, 0, 16);
        const QRect area = workArea();
        QVERIFY(area.isValid());
        const auto frameText = [id] {
            const QRect f = wmFrame(id);
            return QStringLiteral("frame %1,%2 %3x%4").arg(f.x()).arg(f.y()).arg(f.width()).arg(f.height());
        };
        const auto wm = [&hex](const char* action) {
            QProcess p;
            p.start(QStringLiteral("wmctrl"), {QStringLiteral("-i"), QStringLiteral("-r"), hex, QStringLiteral("-b"),
                                               QLatin1String(action)});
            return p.waitForFinished(waitMs) && p.exitCode() == 0;
        };
        for (int round = 0; round < 5; ++round) {
            QTRY_VERIFY_WITH_TIMEOUT(wmState(id).contains(QLatin1String("_NET_WM_STATE_MAXIMIZED_VERT")), waitMs);
            QTRY_VERIFY_WITH_TIMEOUT(adapter.isMaximized(), waitMs);
            QVERIFY(wm("remove,maximized_vert,maximized_horz"));
            QTRY_VERIFY_WITH_TIMEOUT(!wmState(id).contains(QLatin1String("_NET_WM_STATE_MAXIMIZED")), waitMs);
            QTRY_VERIFY2_WITH_TIMEOUT(area.contains(wmFrame(id)), qPrintable(frameText()), waitMs);
            // Once placed it stays: no later report moves it out again.
            QTest::qWait(1000);
            QVERIFY2(area.contains(wmFrame(id)), qPrintable(frameText()));
            QVERIFY(wm("add,maximized_vert,maximized_horz"));
        }
    }
};

QTEST_MAIN(TestWindowFrame)
#include "tst_window_frame.moc"
