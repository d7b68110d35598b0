// Fresh devices of one family edit one library at random while the service
// fails now and then and devices go offline; once the faults stop, a few
// ticks bring every device's library to the service's, and nothing the
// last-writer rule keeps is lost (convergence_run.h tells how).
//
// A small run from a fixed seed by default; by hand, a larger one:
//   TAVLO_CONVERGE_SEED=7 TAVLO_CONVERGE_EDITS=1000 TAVLO_CONVERGE_DEVICES=3 tst_sync_convergence
// A failing run prints its seed, the faults it scripted, what differs and
// what the rule missed (with TAVLO_CONVERGE_VERBOSE also every action and
// tick). The seed fixes every choice the run makes; what a device holds when
// it chooses can still differ with the timing of its requests, so a replay
// follows the same path until the first such difference.

#include "convergence_run.h"

#include <QTest>

using namespace tavlo::testing;

namespace {

int envNumber(const char* name, int fallback) {
    bool ok = false;
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

} // namespace

class TestSyncConvergence : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { tavlo::db::pinLocalTimeZone(); }
    void randomEditsAndFaultsConverge();
};

void TestSyncConvergence::randomEditsAndFaultsConverge() {
    converge::Options o;
    o.seed = quint32(envNumber("TAVLO_CONVERGE_SEED", 45017));
    o.edits = envNumber("TAVLO_CONVERGE_EDITS", 60);
    o.devices = envNumber("TAVLO_CONVERGE_DEVICES", 3);
    o.timeouts = envNumber("TAVLO_CONVERGE_TIMEOUTS", 1);
    o.faultPercent = envNumber("TAVLO_CONVERGE_FAULT_PERCENT", o.faultPercent);
    o.offlinePercent = envNumber("TAVLO_CONVERGE_OFFLINE_PERCENT", o.offlinePercent);
    o.verbose = qEnvironmentVariableIsSet("TAVLO_CONVERGE_VERBOSE");
    converge::Run run(o);
    const converge::Result r = run.run();
    const QString seed = QStringLiteral("seed %1 (%2 devices, %3 edits)").arg(o.seed).arg(o.devices).arg(o.edits);
    QVERIFY2(r.ready, qPrintable(seed + QStringLiteral(": ") + r.setupError));
    qInfo().noquote() << seed + QStringLiteral(": %1 edits made, %2 faults; %3 after the faults stopped, %4 ticks, %5 s; %6 requests")
                                    .arg(r.editsMade)
                                    .arg(r.faults.size())
                                    .arg(r.converged ? QStringLiteral("converged") : QStringLiteral("NOT converged"))
                                    .arg(r.settleTicks)
                                    .arg(r.settleSeconds, 0, 'f', 1)
                                    .arg(r.requests);
    const bool good = r.converged && r.problems.isEmpty();
    if (!good) {
        qWarning().noquote() << seed + QStringLiteral(": faults scripted:\n  ") + r.faults.join(QStringLiteral("\n  "));
        if (o.verbose) qWarning().noquote() << seed + QStringLiteral(": actions:\n  ") + r.trace.join(QStringLiteral("\n  "));
        for (const QString& d : r.differences) qWarning().noquote() << seed + QStringLiteral(": ") + d;
        if (!r.dangling.isEmpty())
            qWarning().noquote() << seed + QStringLiteral(": the service keeps records of videos or playlists it does not hold:\n  ") +
                                        r.dangling.mid(0, 40).join(QStringLiteral("\n  "));
        qWarning().noquote() << seed + QStringLiteral(": %1 lost or stale, %2 duplicated:\n  ").arg(r.lost).arg(r.duplicated) +
                                    r.problems.mid(0, 60).join(QStringLiteral("\n  "));
    }
    QVERIFY2(r.converged, qPrintable(seed + QStringLiteral(": the libraries did not converge")));
    QVERIFY2(r.problems.isEmpty(),
             qPrintable(seed + QStringLiteral(": %1 rows lost or stale, %2 duplicated").arg(r.lost).arg(r.duplicated)));
}

QTEST_GUILESS_MAIN(TestSyncConvergence)
#include "tst_sync_convergence.moc"
