// Verifying a 500 MB installer against its detached signature, as the
// update dialog does: the time it takes, how much the process's resident
// memory grows meanwhile (the file is read in blocks, never whole), and the
// longest gap in the UI thread's event loop while it runs (the check runs
// on a worker). Goals: at most 2 s, growth at most 16 MiB, no gap over 16 ms.
//
//   bench_installer_verify [size in MiB, default 500] [runs, default 3]

#include "features/update/installer_platform.h"
#include "support/bench_figures.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFutureWatcher>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <cstdio>
#include <cstring>

using namespace tavlo::update;

namespace {

// The openssl command makes a throwaway key pair and signs a file of pseudo-random bytes; each run
// then hands that file to the verifier and stays in the event loop until the result arrives.
// Meanwhile a 1 ms timer in the same loop samples both figures: the time between its ticks shows
// how long the thread was held up, and the resident size is read at each tick. A rejected
// signature ends the program with 1. Where the status file cannot be opened the size reads as 0,
// and so does the growth.
qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Runs in dir, so the bare names k.pem and s.sig resolve there. Gives false if the command cannot
// start, exits with an error or takes more than five minutes.
bool openssl(const QString& dir, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(dir);
    p.start(QStringLiteral("openssl"), args);
    return p.waitForFinished(300000) && p.exitCode() == 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 500;
    const int runs = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    QTextStream out(stdout);

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("TavloSetup-9.9.9.run"));
    {
        // The inner scope closes the file, which flushes it, before openssl reads it to sign.
        QFile f(file);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        QByteArray block(4 << 20, Qt::Uninitialized);
        // State of a xorshift generator. It must not start at zero, since shifts and xors would
        // then keep it there and fill the file with zeros.
        quint32 x = 2463534242u;
        // Only whole 4 MiB blocks are written, so the size is rounded up: 500 takes 125 blocks,
        // while 5 takes two and gives 8 MiB.
        for (qint64 written = 0; written < mib << 20; written += block.size()) {
            for (qsizetype i = 0; i < block.size(); i += 4) {
                x ^= x << 13;
                x ^= x >> 17;
                x ^= x << 5;
                std::memcpy(block.data() + i, &x, 4);
            }
            f.write(block);
        }
    }
    // The order matters, as each step reads what an earlier one wrote: the private key, its public
    // half, then the signature over the file's SHA-256 digest. The first failure skips the rest.
    if (!openssl(dir.path(),
                 {QStringLiteral("ecparam"), QStringLiteral("-name"), QStringLiteral("prime256v1"), QStringLiteral("-genkey"),
                  QStringLiteral("-noout"), QStringLiteral("-out"), QStringLiteral("k.pem")}) ||
        !openssl(dir.path(), {QStringLiteral("ec"), QStringLiteral("-in"), QStringLiteral("k.pem"), QStringLiteral("-pubout"),
                              QStringLiteral("-out"), QStringLiteral("k.pub.pem")}) ||
        !openssl(dir.path(), {QStringLiteral("dgst"), QStringLiteral("-sha256"), QStringLiteral("-sign"), QStringLiteral("k.pem"),
                              QStringLiteral("-out"), QStringLiteral("s.sig"), file})) {
        std::fprintf(stderr, "openssl failed\n");
        return 1;
    }
    QFile keyFile(dir.filePath(QStringLiteral("k.pub.pem")));
    QFile sigFile(dir.filePath(QStringLiteral("s.sig")));
    keyFile.open(QIODevice::ReadOnly);
    sigFile.open(QIODevice::ReadOnly);
    SignatureVerifier verifier(keyFile.readAll());
    const QByteArray signature = sigFile.readAll();

    out << "installer " << mib << " MiB, " << runs << " runs\n";
    QList<double> times;
    QList<double> growths;
    QList<double> stalls;
    for (int run = 0; run < runs; ++run) {
        // Taken afresh for each run, so memory still held from an earlier run is not counted as
        // growth. The peak starts from it, so growth is never negative.
        const qint64 before = residentKiB();
        qint64 peak = before;
        QElapsedTimer clock;
        QElapsedTimer gap;
        double worstGap = 0;
        QList<double> gaps;
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const double ms = double(gap.nsecsElapsed()) / 1e6;
            gaps.append(ms);
            worstGap = std::max(worstGap, ms);
            // Restarted before the memory is read, so the cost of that read falls into the next
            // gap instead of going unmeasured.
            gap.restart();
            peak = std::max(peak, residentKiB());
        });
        QFutureWatcher<Verification> watcher;
        bool ok = false;
        QObject::connect(&watcher, &QFutureWatcherBase::finished, [&] {
            ok = watcher.result().ok;
            app.quit();
        });
        gap.start();
        clock.start();
        tick.start();
        // Set only after the handler is connected, so the finish cannot be missed. The watcher
        // reports it through the event loop, so quit is called once exec is running, even if the
        // worker is done sooner.
        watcher.setFuture(verifier.verify(file, signature));
        app.exec();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        tick.stop();
        // One last sample, for memory that grew after the final tick.
        peak = std::max(peak, residentKiB());
        times.append(seconds);
        growths.append(double(peak - before) / 1024.0);
        stalls.append(worstGap);
        out << QStringLiteral("run %1: %2, %3 s, memory growth %4 MiB, longest UI gap %5 ms (p99 %6 ms, %7 ticks)\n")
                   .arg(run + 1)
                   .arg(ok ? QStringLiteral("verified") : QStringLiteral("REJECTED"))
                   .arg(seconds, 0, 'f', 3)
                   .arg(double(peak - before) / 1024.0, 0, 'f', 1)
                   .arg(worstGap, 0, 'f', 2)
                   .arg(tavlo::benchfig::percentile(gaps, 99), 0, 'f', 2)
                   .arg(gaps.size());
        out.flush();
        if (!ok) return 1;
    }
    // Time is summed up by its median, but growth and gap by their worst run: gaps of 3, 5 and 20
    // ms print as 20.
    out << QStringLiteral("median %1 s (goal <= 2 s), worst growth %2 MiB (goal <= 16), worst UI gap %3 ms (goal <= 16)\n")
               .arg(tavlo::benchfig::percentile(times, 50), 0, 'f', 3)
               .arg(*std::max_element(growths.begin(), growths.end()), 0, 'f', 1)
               .arg(*std::max_element(stalls.begin(), stalls.end()), 0, 'f', 2);
    return 0;
}
