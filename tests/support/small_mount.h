#pragma once

// A small tmpfs of its own for a test: a data folder that fills up or turns
// read-only under a running program. Mounting needs the right to mount
// (root, as the test runner is here); without it `ok()` is false and the
// test skips, saying why.

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace tavlo::testmount {

class SmallMount {
public:
    explicit SmallMount(int sizeKiB) {
        if (!dir_.isValid()) {
            error_ = QStringLiteral("no temporary folder");
            return;
        }
        ok_ = call({QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                    QStringLiteral("size=%1k,mode=0755").arg(sizeKiB), QStringLiteral("tmpfs"), dir_.path()});
    }
    ~SmallMount() {
        if (ok_) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir_.path()});
    }
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;

    bool ok() const { return ok_; }
    QString error() const { return error_; }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    /// Turns the mount read-only (or writable again) while files stay open.
    bool setReadOnly(bool readOnly) {
        return call({QStringLiteral("-o"), readOnly ? QStringLiteral("remount,ro") : QStringLiteral("remount,rw"), dir_.path()});
    }
    /// Fills what is left of the mount with one file.
    void fill() {
        QFile f(dir_.filePath(QStringLiteral(".filler")));
        if (!f.open(QIODevice::WriteOnly)) return;
        const QByteArray block(64 * 1024, '\0');
        while (f.write(block) == block.size()) {
        }
        f.flush();
        // The last partial block: byte by byte until nothing more fits.
        while (f.write("x", 1) == 1 && f.flush()) {
        }
    }

private:
    bool call(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral("mount"), args);
        if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            error_ = QStringLiteral("cannot mount a small tmpfs here: %1")
                         .arg(QString::fromLocal8Bit(p.readAllStandardError()).trimmed());
            return false;
        }
        return true;
    }

    QTemporaryDir dir_;
    bool ok_ = false;
    QString error_;
};

} // namespace tavlo::testmount
