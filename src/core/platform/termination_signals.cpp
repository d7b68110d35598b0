/*
 * Carries a signal from the handler into the event loop: onSignal() writes the signal number as
 * one byte, the notifier wakes, and onReadable() emits one Qt signal per byte. The descriptors and
 * the former handlers are process-wide, and the object that set them up restores them when it
 * ends.
 */
#include "termination_signals.h"

#include <QSocketNotifier>
#include <QtDebug>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace tavlo::platform {

namespace {

// Index 0 is read by the event loop, index 1 written by the handler. Minus one means that no
// object holds the handlers.
int pipeFds[2] = {-1, -1};
struct sigaction previous[2];
constexpr int handled[2] = {SIGTERM, SIGINT};

extern "C" void onSignal(int number) {
    // The interrupted code may be about to read errno, which write() can change.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    // Nothing but a write is safe here; a full socket drops the byte, and
    // one waiting byte is enough to start the close.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    if (pipeFds[0] >= 0) {
        qWarning().noquote() << "[Signals] termination handlers are already set";
        return;
    }
    // Non-blocking on both ends: a full buffer cannot hang the handler, and the read loop ends
    // once the bytes are used up.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pipeFds) != 0) {
        qWarning().noquote() << "[Signals] no socket pair:" << qt_error_string(errno);
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 2; ++i)
        ::sigaction(handled[i], &action, &previous[i]);
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::onReadable);
}

TerminationSignals::~TerminationSignals() {
    // An object turned away by the constructor has no notifier, so it leaves the first object's
    // handlers alone.
    if (!notifier_) return;
    // Handlers go back before the descriptors close; otherwise a late signal would write to a
    // closed or reused descriptor.
    for (int i = 0; i < 2; ++i)
        ::sigaction(handled[i], &previous[i], nullptr);
    delete notifier_;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationSignals::onReadable() {
    unsigned char bytes[16];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], bytes, sizeof bytes);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            qInfo().noquote() << "[Signals] signal" << int(bytes[i]) << "received: closing";
            emit terminationRequested(int(bytes[i]));
        }
    }
}

} // namespace tavlo::platform
