// A-B repeat on a YouTube item: how far past B the page plays before the
// pause that starts the turn back arrives. A real web view under Xvfb plays
// the stand-in player page, which ticks at 4 Hz like the service's page; the
// page notes its own position when each pause arrives. 50 loops with the
// bridge's interpolation between ticks, then 20 with ticks alone for
// comparison. Goal: p95 at most 150 ms.
//
// Run: tests/run_isolated.sh xvfb <build>/bin/bench_youtube_ab

#include "core/config/service_config.h"
#include "core/widgets/ui_plugins.h"
#include "features/player/youtube/youtube_embed_bridge.h"
#include "player_page_server.h"
#include "youtube_player_fixture.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtWebEngineQuick/qtwebenginequickglobal.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(Tavlo_Player_YoutubePlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_ControllerPlugin)
Q_IMPORT_QML_PLUGIN(Tavlo_Player_EnginePlugin)

using namespace tavlo;

namespace {

constexpr qint64 aMs = 1000;
constexpr qint64 bMs = 1800;

bool waitFor(const std::function<bool()>& condition, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!condition()) {
        if (t.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

double percentile(QList<double> values, double p) {
    std::sort(values.begin(), values.end());
    if (values.isEmpty()) return 0;
    const auto index = qsizetype(std::ceil(p / 100.0 * double(values.size()))) - 1;
    return values.at(std::clamp<qsizetype>(index, 0, values.size() - 1));
}

/// Overshoots (ms) of `loops` turns back on a fresh view of `youtubeId`.
QList<double> measure(QQmlEngine& engine, QQuickWindow& window, tests::PlayerPageServer& server, const QString& youtubeId,
                      int interpolationMs, int loops) {
    tests::YoutubePlayerFixture player(youtubeId, aMs, bMs);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Tavlo.Player.Youtube\nYoutubeEmbedView { width: 640; height: 360 }\n",
                      QUrl(QStringLiteral("qrc:/bench/View.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{"controller", QVariant::fromValue(player.controller.get())}, {"youtubeId", youtubeId}}));
    if (!object) qFatal("%s", qPrintable(component.errorString()));
    auto* item = qobject_cast<QQuickItem*>(object.get());
    item->setParentItem(window.contentItem());
    auto* bridge = item->property("bridge").value<player::youtube::YoutubeEmbedBridge*>();
    bridge->setInterpolationMs(interpolationMs);

    auto pauses = [&] {
        QList<double> out;
        for (const auto& call : std::as_const(server.calls))
            if (call.vid == youtubeId && call.call == QLatin1String("pause")) out << (call.pagePosition * 1000.0 - double(bMs));
        return out;
    };
    if (!waitFor([&] { return pauses().size() >= loops; }, (loops + 10) * 3000))
        std::fprintf(stderr, "only %lld loops before the time-out\n", qlonglong(pauses().size()));
    return pauses().mid(0, loops);
}

void report(const char* label, const QList<double>& overshoots) {
    std::printf("%-32s loops %3lld  median %6.1f ms  p95 %6.1f ms  max %6.1f ms\n", label, qlonglong(overshoots.size()),
                percentile(overshoots, 50), percentile(overshoots, 95),
                overshoots.isEmpty() ? 0.0 : *std::max_element(overshoots.begin(), overshoots.end()));
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1"); // runs as root under Xvfb
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-dev-shm-usage");
    QtWebEngineQuick::initialize();
    QGuiApplication app(argc, argv);

    tests::PlayerPageServer server{QStringLiteral(TAVLO_YT_PAGE_FILE)};
    if (!server.listen()) return 1;
    qputenv(config::serviceUrlVariable, server.baseUrl().toString().toUtf8());
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickWindow window;
    window.resize(640, 360);
    window.show();

    std::printf("A-B repeat on the stand-in page (4 Hz ticks), A %lld ms, B %lld ms: overshoot past B at the pause\n",
                qlonglong(aMs), qlonglong(bMs));
    const QList<double> interpolated = measure(engine, window, server, QStringLiteral("benchInterp"), 50, 50);
    report("with interpolation (50 ms)", interpolated);
    const QList<double> ticksOnly = measure(engine, window, server, QStringLiteral("benchTicks1"), 0, 20);
    report("page ticks only", ticksOnly);
    const double p95 = percentile(interpolated, 95);
    std::printf("goal p95 <= 150 ms: %s\n", p95 <= 150.0 && interpolated.size() == 50 ? "met" : "NOT met");
    return 0;
}
