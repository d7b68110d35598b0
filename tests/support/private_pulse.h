#pragma once

// A private PulseAudio server for tests and benchmarks: its own runtime
// folder, a null sink "vsink" at 16 kHz mono and a remap source "vmic" over
// the sink's monitor, which stands in for a microphone. Whatever is played
// into vsink comes out of vmic. The server is this process's PulseAudio
// (PULSE_SERVER points at its socket) until the object is destroyed. Started
// without a microphone it has the sink and its monitor only. A test can stall
// the server (SIGSTOP), let it go on, or kill it.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <memory>

#include <signal.h>

namespace tavlo::test {

class PrivatePulse {
public:
    static constexpr const char* sinkName = "vsink";
    static constexpr const char* sourceName = "vmic";
    static constexpr const char* sourceLabel = "Virtual microphone";

    PrivatePulse() = default;
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;
    ~PrivatePulse() { stop(); }

    /// Empty when the server runs; else why not. Without a microphone the
    /// server has only the sink and its monitor.
    QString start(bool withMicrophone = true) {
        if (QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty())
            return QStringLiteral("pulseaudio is not installed");
        if (!root_.isValid()) return QStringLiteral("no temporary folder");
        const QString runtime = root_.filePath(QStringLiteral("runtime"));
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        socket_ = runtime + QStringLiteral("/native");
        QFile config(root_.filePath(QStringLiteral("default.pa")));
        if (!config.open(QIODevice::WriteOnly)) return QStringLiteral("cannot write the server's configuration");
        QString lines = QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                       "load-module module-null-sink sink_name=%2 rate=16000 channels=1 format=s16le\n"
                                       "set-default-sink %2\n")
                            .arg(socket_, QLatin1String(sinkName));
        if (withMicrophone)
            lines += QStringLiteral("load-module module-remap-source source_name=%1 master=%2.monitor "
                                    "source_properties='device.description=\"%3\"'\n"
                                    "set-default-source %1\n")
                         .arg(QLatin1String(sourceName), QLatin1String(sinkName), QLatin1String(sourceLabel));
        config.write(lines.toUtf8());
        config.close();

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("HOME"), root_.path());
        env.remove(QStringLiteral("PULSE_SERVER"));
        server_ = std::make_unique<QProcess>();
        server_->setProcessEnvironment(env);
        server_->setProcessChannelMode(QProcess::MergedChannels);
        server_->setStandardOutputFile(root_.filePath(QStringLiteral("server.log")));
        server_->start(QStringLiteral("pulseaudio"),
                       {QStringLiteral("-n"), QStringLiteral("-F"), config.fileName(), QStringLiteral("--daemonize=no"),
                        QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                        QStringLiteral("--disable-shm=yes"), QStringLiteral("--log-target=stderr")});
        if (!server_->waitForStarted(5000)) return QStringLiteral("pulseaudio did not start");
        qputenv("PULSE_SERVER", "unix:" + socket_.toUtf8());
        qunsetenv("PULSE_SOURCE");
        qunsetenv("PULSE_SINK");
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 15000) {
            if (server_->state() != QProcess::Running) return QStringLiteral("pulseaudio ended: ") + serverLog();
            if (QFileInfo::exists(socket_) && pactl({QStringLiteral("info")})) {
                const QString silence = startSilence();
                return silence.isEmpty() && withMicrophone ? waitForMicrophone() : silence;
            }
            QThread::msleep(50);
        }
        return QStringLiteral("pulseaudio did not answer: ") + serverLog();
    }

    /// A microphone never falls silent: a stream of zeros keeps the null
    /// sink rendering (it renders nothing while nothing plays into it).
    QString startSilence() {
        silence_ = std::make_unique<QProcess>();
        silence_->setProcessEnvironment(pactlEnvironment());
        silence_->start(QStringLiteral("pacat"),
                        {QStringLiteral("--playback"), QStringLiteral("--device=%1").arg(QLatin1String(sinkName)),
                         QStringLiteral("--raw"), QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"),
                         QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=10"), QStringLiteral("/dev/zero")});
        return silence_->waitForStarted(5000) ? QString() : QStringLiteral("pacat did not start");
    }

    /// A fresh null sink renders its first block late (near 2 s here): the
    /// server counts as started once the microphone delivers.
    QString waitForMicrophone() const {
        QProcess record;
        record.setProcessEnvironment(pactlEnvironment());
        record.start(QStringLiteral("parec"),
                     {QStringLiteral("--device=%1").arg(QLatin1String(sourceName)), QStringLiteral("--raw"),
                      QStringLiteral("--format=s16le"), QStringLiteral("--rate=16000"), QStringLiteral("--channels=1"),
                      QStringLiteral("--latency-msec=10")});
        const bool delivered = record.waitForStarted(5000) && record.waitForReadyRead(15000);
        record.kill();
        record.waitForFinished(3000);
        return delivered ? QString() : QStringLiteral("the virtual microphone delivers nothing");
    }

    QString serverAddress() const { return QStringLiteral("unix:") + socket_; }
    /// Makes this server the process's PulseAudio again (after another one).
    void makeCurrent() const { qputenv("PULSE_SERVER", serverAddress().toUtf8()); }

    /// Stalls the server (SIGSTOP): it keeps its socket but answers nothing.
    bool pause() const { return server_ && ::kill(pid_t(server_->processId()), SIGSTOP) == 0; }
    /// Lets a stalled server go on (SIGCONT).
    bool resume() const { return server_ && ::kill(pid_t(server_->processId()), SIGCONT) == 0; }
    /// Kills the server at once (SIGKILL) and waits for its end.
    void killServer() {
        if (!server_) return;
        resume();
        server_->kill();
        server_->waitForFinished(5000);
    }

    /// Runs pactl and returns its standard output, trimmed; empty on failure.
    QString pactlOutput(const QStringList& arguments) const {
        QProcess p;
        p.setProcessEnvironment(pactlEnvironment());
        p.start(QStringLiteral("pactl"), arguments);
        if (!p.waitForFinished(5000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return {};
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }

    /// Runs pactl against the server; true when it succeeded.
    bool pactl(const QStringList& arguments) const {
        QProcess p;
        p.setProcessEnvironment(pactlEnvironment());
        p.start(QStringLiteral("pactl"), arguments);
        return p.waitForFinished(5000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

    /// Starts playing a WAV file into the null sink; the process ends when
    /// the file has been played.
    std::unique_ptr<QProcess> play(const QString& wav) const {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(pactlEnvironment());
        p->start(QStringLiteral("paplay"), {QStringLiteral("--device=%1").arg(QLatin1String(sinkName)), wav});
        return p;
    }

    QString serverLog() const {
        QFile f(root_.filePath(QStringLiteral("server.log")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()).right(2000) : QString();
    }

    void stop() {
        if (silence_) {
            silence_->kill();
            silence_->waitForFinished(3000);
            silence_.reset();
        }
        if (!server_) return;
        server_->terminate();
        if (!server_->waitForFinished(3000)) {
            server_->kill();
            server_->waitForFinished(3000);
        }
        server_.reset();
        if (qgetenv("PULSE_SERVER") == serverAddress().toUtf8()) qunsetenv("PULSE_SERVER");
    }

private:
    /// pactl, pacat and paplay talk to this server whichever one is current.
    QProcessEnvironment pactlEnvironment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSE_SERVER"), serverAddress());
        return env;
    }

    QTemporaryDir root_;
    QString socket_;
    std::unique_ptr<QProcess> server_;
    std::unique_ptr<QProcess> silence_;
};

/// Writes spoken text as a 16 kHz mono 16-bit WAV file (espeak-ng, then
/// ffmpeg to resample); empty when it worked, else why not.
inline QString speakToWav(const QString& text, const QString& voice, const QString& wav) {
    const QString raw = wav + QStringLiteral(".raw.wav");
    QProcess speak;
    speak.start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voice, QStringLiteral("-w"), raw, text});
    if (!speak.waitForFinished(20000) || speak.exitCode() != 0) return QStringLiteral("espeak-ng failed");
    QProcess convert;
    convert.start(QStringLiteral("ffmpeg"),
                  {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-i"), raw,
                   QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"), QStringLiteral("16000"),
                   QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"), wav});
    if (!convert.waitForFinished(20000) || convert.exitCode() != 0) return QStringLiteral("ffmpeg failed");
    QFile::remove(raw);
    return {};
}

} // namespace tavlo::test
