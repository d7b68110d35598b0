// Benchmark of the convergence run (tests/sync/convergence_run.h): three
// fresh devices of one family make 1,000 random edits of every kind that
// syncs, through the program's own repositories and controllers, while the
// stand-in service fails now and then (500s, 503s, 413s, closed
// connections, a time-out) and devices go offline for a while; then the
// faults stop and the devices tick in turn until every library equals the
// service's. Over 20 seeds it prints, per seed and in all: the ticks and
// seconds from the end of the faults until converged, the requests the
// service received, and the rows lost (or left with an old value) and
// duplicated against what the last-writer rule keeps. The goal: zero lost
// and zero duplicated over all seeds.
//
//   bench_sync_converge [--seeds N] [--first-seed S] [--edits N] [--devices N] [--timeouts N]

#include "convergence_run.h"
#include "support/bench_figures.h"

#include <QCoreApplication>
#include <QMap>
#include <QRegularExpression>

#include <cstdio>

using namespace tavlo;

namespace {

/// The kind of an oracle finding, for the totals.
QString kindOf(const QString& problem) {
    static const QList<QPair<QRegularExpression, QString>> kinds{
        {QRegularExpression(QStringLiteral("profiles \"みんな\"|uncategorized playlists")), QStringLiteral("seed profile or uncategorized playlist not once")},
        {QRegularExpression(QStringLiteral(": video .* times, wanted 1")), QStringLiteral("video lost or twice")},
        {QRegularExpression(QStringLiteral(": video .* times, wanted 0")), QStringLiteral("deleted video back")},
        {QRegularExpression(QStringLiteral("(playlist|profile|note) .* times, wanted 1")), QStringLiteral("playlist, profile or note lost or twice")},
        {QRegularExpression(QStringLiteral("(playlist|profile|note) .* times, wanted 0")), QStringLiteral("deleted playlist, profile or note back")},
        {QRegularExpression(QStringLiteral("is named|is titled|says")), QStringLiteral("rename or note text lost")},
        {QRegularExpression(QStringLiteral("favourite|mirrored|rotation|A-B|metronome")), QStringLiteral("player setting lost")},
        {QRegularExpression(QStringLiteral("in no playlist")), QStringLiteral("video hidden (in no playlist)")},
        {QRegularExpression(QStringLiteral("playlist .*wanted (in|out)")), QStringLiteral("membership lost or back")},
        {QRegularExpression(QStringLiteral("practice")), QStringLiteral("practice day total")},
    };
    for (const auto& [re, kind] : kinds)
        if (re.match(problem).hasMatch()) return kind;
    return QStringLiteral("other");
}

} // namespace

int main(int argc, char** argv) {
    db::pinLocalTimeZone();
    qputenv("QT_LOGGING_RULES", "*.debug=false;*.info=false;*.warning=false");
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    auto option = [&](const char* name, int fallback) {
        const qsizetype i = args.indexOf(QLatin1String(name));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1).toInt() : fallback;
    };
    const int seeds = option("--seeds", 20);
    const int first = option("--first-seed", 1);
    testing::converge::Options o;
    o.edits = option("--edits", 1000);
    o.devices = option("--devices", 3);
    o.timeouts = option("--timeouts", 1);

    std::printf("load at start: %s\n", benchfig::loadAverage().constData());
    std::printf("%d devices, %d edits per seed, seeds %d..%d\n", o.devices, o.edits, first, first + seeds - 1);
    QList<double> ticks, seconds;
    qint64 requests = 0;
    int lost = 0, duplicated = 0, unconverged = 0, failedSetups = 0;
    QMap<QString, int> kinds; // findings by kind, all libraries of all seeds
    for (int s = first; s < first + seeds; ++s) {
        o.seed = quint32(s);
        testing::converge::Run run(o);
        const testing::converge::Result r = run.run();
        if (!r.ready) {
            ++failedSetups;
            std::printf("seed %d: no run: %s\n", s, qPrintable(r.setupError));
            continue;
        }
        ticks << r.settleTicks;
        seconds << r.settleSeconds;
        requests += r.requests;
        lost += r.lost;
        duplicated += r.duplicated;
        if (!r.converged) ++unconverged;
        for (const QString& p : r.problems) kinds[kindOf(p)] += 1;
        std::printf("seed %d: %d edits, %lld faults; %s after %d ticks, %.1f s; %lld requests; %d lost or stale, %d duplicated\n",
                    s, r.editsMade, (long long)r.faults.size(), r.converged ? "converged" : "NOT converged", r.settleTicks,
                    r.settleSeconds, (long long)r.requests, r.lost, r.duplicated);
        for (const QString& p : r.problems.mid(0, 12))
            std::printf("    %s\n", qPrintable(p));
        if (r.problems.size() > 12) std::printf("    ... %lld more\n", (long long)r.problems.size() - 12);
        for (const QString& d : r.differences)
            std::printf("    %s\n", qPrintable(d.left(2000)));
        std::fflush(stdout);
    }
    std::printf("over %lld seeds: %d not converged; ticks after the faults median %.0f, worst %.0f; seconds median %.1f, "
                "worst %.1f; %lld requests in all; %d rows lost or stale, %d duplicated (goal: 0 and 0)\n",
                (long long)ticks.size(), unconverged, benchfig::percentile(ticks, 50), benchfig::percentile(ticks, 100),
                benchfig::percentile(seconds, 50), benchfig::percentile(seconds, 100), (long long)requests, lost, duplicated);
    for (auto it = kinds.constBegin(); it != kinds.constEnd(); ++it)
        std::printf("  %5d x %s\n", it.value(), qPrintable(it.key()));
    if (failedSetups) std::printf("%d seeds did not start\n", failedSetups);
    std::printf("load at end: %s\n", benchfig::loadAverage().constData());
    return 0;
}
