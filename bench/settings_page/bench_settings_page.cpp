// Benchmark of the settings page in a real window, over a database in which
// every setting of the page is stored, with the page's services as the tests
// build them (real database, live settings map, recogniser, camera recorder
// over an in-memory capture, download log).
//
// Figures, against their goals:
//  - navigation: from building the page (as the page host builds it when the
//    router's location changes) until a frame with the page has been swapped;
//    median and worst over the runs (goal 100 ms);
//  - scrolling the 23 sections top to bottom, a fixed step per frame, once
//    the page has settled after its first frame: p99 of the time between
//    swapped frames, and the frames over 16.7 ms (goal p99 16.7 ms); the
//    time the page takes to settle and its worst frame meanwhile;
//  - the voice card's capture diagnostics (one run, on the UI thread) with
//    the real capture module beside the program, probing a private
//    PulseAudio server's virtual microphone: median and worst (goal 300 ms).
//
//   bench_settings_page [--runs N] [--step PX] [--trace]
//
// --trace prints each scrolling step: the content position, how long setting
// it took (sections built then) and the frame that followed.
//
// Needs a display (`ninja run_bench_settings_page` gives it a private Xvfb).

#include "bench_figures.h"
#include "page_window.h"
#include "private_pulse.h"

#include "core/theme/theme_setup.h"
#include "features/settings/pages/settings_cards.h"
#include "features/settings/pages/settings_page_plugins.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>

#include <atomic>
#include <cstdio>

using namespace tavlo;
using namespace tavlo::settings;
using namespace tavlo::settings::test;

namespace {

/// Every key the page reads or writes, with a value other than its default.
const QList<QPair<QString, QString>> everySetting{
    {"video_file_sync", "false"},
    {"kiosk_mode", "false"},
    {"profile_auto_select", "true"},
    {"animations_enabled", "false"},
    {"metronome_visual_mode", "analog"},
    {"metronome_sound", "kidsBell"},
    {"edit_locked", "false"},
    {"display_mode", "child"},
    {"ruby_mode", "hiraganaOnly"},
    {"daily_goal_seconds", "5430"},
    {"rest_seconds", "12"},
    {"stopwatch_pause_minutes", "9"},
    {"recording_countdown_seconds", "3"},
    {"pip_playback_mirror_enabled", "false"},
    {"congrats_message", "よくがんばったね"},
    {"auto_hide_mode", "hide"},
    {"auto_hide_seconds", "8"},
    {"resume_enabled", "false"},
    {"voice_enabled", "false"},
    {"voice_wake_required", "false"},
    {"voice_feedback_overlay_enabled", "false"},
    {"voice_command_tips_enabled", "false"},
    {"voice_locale", "ja"},
    {"voice_wake_word", "タブロ"},
    {"voice_device_id", "vmic"},
};

int argValue(const QStringList& args, const QString& name, int fallback) {
    const qsizetype i = args.indexOf(name);
    return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
}

double median(QList<double> v) {
    return benchfig::percentile(std::move(v), 50);
}

double worst(const QList<double>& v) {
    return v.isEmpty() ? 0 : *std::max_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    theme::applyApplicationTheme();
    const QStringList args = app.arguments();
    const int runs = argValue(args, QStringLiteral("--runs"), 10);
    const int step = argValue(args, QStringLiteral("--step"), 24);
    const bool trace = args.contains(QStringLiteral("--trace"));

    tavlo::test::PrivatePulse pulse;
    const QString pulseError = pulse.start();

    // The real capture module beside the program.
    SettingsPageParts parts;
    parts.executableFolder = QCoreApplication::applicationDirPath();
    PageWindow w(parts);
    for (const auto& [key, value] : everySetting)
        w.rig.put(key, value);
    w.rig.ui.setMetronomeSound(MetronomeSound::kidsBell);

    // --- navigation to the first frame ---------------------------------------
    QList<double> navigation;
    QList<double> created;
    {
        QQmlComponent component(&w.page.engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavlo/Settings/Pages/SettingsPage.qml")));
        w.page.window.resize(900, 1000);
        w.page.window.show();
        if (!benchfig::waitFor([&] { return w.page.window.isExposed(); }, 10000)) {
            std::fprintf(stderr, "no window\n");
            return 1;
        }
        const QVariantMap props{{QStringLiteral("controller"), QVariant::fromValue(w.rig.controller.get())},
                                {QStringLiteral("editLock"), QVariant::fromValue(&w.rig.editLock)},
                                {QStringLiteral("kiosk"), QVariant::fromValue(&w.kiosk)}};
        for (int run = 0; run <= runs; ++run) { // the first run warms the caches and is not counted
            // The time of the swap is taken as it happens (on the render
            // thread), not when the wait below notices it: what the event loop
            // runs in between is the page's own later work.
            std::atomic<qint64> swappedAt{-1};
            QElapsedTimer t;
            auto conn = QObject::connect(&w.page.window, &QQuickWindow::frameSwapped, [&] {
                qint64 none = -1;
                swappedAt.compare_exchange_strong(none, t.nsecsElapsed());
            });
            t.start();
            std::unique_ptr<QQuickItem> page(qobject_cast<QQuickItem*>(component.createWithInitialProperties(props)));
            if (!page) {
                std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
                return 1;
            }
            page->setParentItem(w.page.window.contentItem());
            page->setSize(QSizeF(900, 1000));
            if (run > 0) created << double(t.nsecsElapsed()) / 1e6;
            swappedAt = -1;
            benchfig::waitFor([&] { return swappedAt >= 0; }, 10000);
            if (run > 0) navigation << double(swappedAt) / 1e6;
            QObject::disconnect(conn);
            if (run < runs) {
                // The window drops the page before the next run: the page that
                // was there is the previous screen's, not part of this one's cost.
                page.reset();
                swappedAt = -1;
                t.start();
                benchfig::waitFor([&] { return swappedAt >= 0; }, 2000);
            } else {
                w.page.page = std::move(page); // kept for the scrolling
            }
        }
    }

    // --- scrolling the sections ----------------------------------------------
    QList<double> frames;
    QList<double> settling;
    double settledMs = 0;
    {
        QQuickItem* list = w.list();
        benchfig::waitFor([&] { return list && list->property("contentHeight").toDouble() > 0; }, 10000);
        // A user reads the top of the page before scrolling: the scrolling
        // starts once the page has settled (its last section is built and a
        // frame has been drawn with it), and the frames until then are
        // reported apart.
        {
            QElapsedTimer settle;
            settle.start();
            qint64 last = 0;
            auto c = QObject::connect(&w.page.window, &QQuickWindow::frameSwapped, [&] {
                const qint64 now = settle.nsecsElapsed();
                settling << double(now - last) / 1e6;
                last = now;
            });
            benchfig::waitFor([&] { return benchfig::findNamed(list, QStringLiteral("section_download")) != nullptr; }, 10000);
            const qsizetype seen = settling.size();
            benchfig::waitFor([&] { return settling.size() > seen + 1; }, 2000);
            QObject::disconnect(c);
            settledMs = double(settle.nsecsElapsed()) / 1e6;
        }
        QElapsedTimer t;
        bool measuring = false;
        qint64 last = 0;
        auto conn = QObject::connect(&w.page.window, &QQuickWindow::frameSwapped, [&] {
            if (!measuring) return;
            const qint64 now = t.nsecsElapsed();
            if (last) frames << double(now - last) / 1e6;
            last = now;
        });
        t.start();
        measuring = true;
        double y = list->property("contentY").toDouble();
        for (int guard = 0; guard < 2000; ++guard) {
            const bool atEnd = list->property("atYEnd").toBool();
            if (atEnd) break;
            y += step;
            const qint64 setAt = t.nsecsElapsed();
            list->setProperty("contentY", y);
            const double setMs = double(t.nsecsElapsed() - setAt) / 1e6;
            const qsizetype before = frames.size();
            benchfig::waitFor([&] { return frames.size() > before; }, 2000);
            if (trace && frames.size() > before) std::printf("trace y %.0f set %.1f ms frame %.1f ms\n", y, setMs, frames.last());
        }
        measuring = false;
        QObject::disconnect(conn);
    }
    const int slow = int(std::count_if(frames.begin(), frames.end(), [](double ms) { return ms > 16.7; }));

    // --- the capture diagnostics -----------------------------------------------
    QList<double> diag;
    QList<double> report; // until the microphone's report is in the text
    QString diagText;
    {
        VoiceModelSectionController voice;
        voice.setPage(w.rig.controller.get());
        wait(w.rig.recognizer->selectDevice(QStringLiteral("vmic")));
        for (int run = 0; run < runs; ++run) {
            QElapsedTimer t;
            t.start();
            voice.runDiag();
            diag << double(t.nsecsElapsed()) / 1e6;
            benchfig::waitFor([&] { return !voice.diagnosticText().endsWith(VoiceModelSectionController::probePendingText()); },
                              5000);
            report << double(t.nsecsElapsed()) / 1e6;
        }
        diagText = voice.diagnosticText();
    }

    std::printf("load average: %s\n", benchfig::loadAverage().constData());
    if (!pulseError.isEmpty()) std::printf("PulseAudio: %s\n", qPrintable(pulseError));
    std::printf("navigation to first frame: median %.1f ms, worst %.1f ms over %d runs (goal 100 ms)\n", median(navigation),
                worst(navigation), int(navigation.size()));
    std::printf("  of which building the page: median %.1f ms\n", median(created));
    std::printf("settling after the first frame: %.1f ms, %d frames, worst %.1f ms\n", settledMs, int(settling.size()),
                worst(settling));
    std::printf("scrolling 23 sections: %d frames, p99 %.1f ms, median %.1f ms, %d over 16.7 ms (goal p99 16.7 ms)\n",
                int(frames.size()), benchfig::percentile(frames, 99), median(frames), slow);
    std::printf("capture diagnostics on the UI thread: median %.1f ms, worst %.1f ms over %d runs (goal 50 ms)\n", median(diag),
                worst(diag), int(diag.size()));
    std::printf("  until the microphone's report is shown: median %.1f ms, worst %.1f ms\n", median(report), worst(report));
    std::printf("last diagnostic text:\n%s\n", qPrintable(diagText));
    return 0;
}
