/*
 * Qt's message handler is a plain function pointer, so a static function finds the living capture
 * through one shared static pointer, appends the bare message text under a mutex and then forwards
 * the call. Captures must not overlap, because that pointer holds just one object.
 */
#pragma once

// Collects the program's log lines while it lives (and still passes them on
// to the handler that was installed before).

#include <QMutex>
#include <QMutexLocker>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace tavlo::testing {

class LogCapture {
public:
    LogCapture() {
        // Set before the handler goes in, since a message may arrive as soon as it is installed.
        current() = this;
        previous_ = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture() {
        qInstallMessageHandler(previous_);
        current() = nullptr;
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QStringList lines() const {
        QMutexLocker lock(&mutex_);
        return lines_;
    }
    /// The lines that begin with `prefix`.
    QStringList linesStartingWith(const QString& prefix) const {
        QStringList matching;
        // Walks a copy from `lines()`, so the mutex is not held while matching; an empty prefix
        // matches every line.
        for (const QString& line : lines())
            if (line.startsWith(prefix)) matching.append(line);
        return matching;
    }
    void clear() {
        QMutexLocker lock(&mutex_);
        lines_.clear();
    }

private:
    static LogCapture*& current() {
        static LogCapture* capture = nullptr;
        return capture;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        LogCapture* capture = current();
        if (capture) {
            {
                // This scope ends before the forward, so a slow previous handler does not block
                // other threads that log or read.
                QMutexLocker lock(&capture->mutex_);
                capture->lines_.append(message);
            }
            if (capture->previous_) capture->previous_(type, context, message);
        }
    }

    QtMessageHandler previous_ = nullptr;
    mutable QMutex mutex_;
    QStringList lines_;
};

} // namespace tavlo::testing
