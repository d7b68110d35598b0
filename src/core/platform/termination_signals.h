#pragma once

// TerminationSignals: SIGTERM and SIGINT (logout, shutdown, Ctrl-C) turned
// into a Qt signal on the thread that made the object, so the program ends
// through its usual close handling instead of dying where it stands. The
// handler only writes a byte to a socket pair; the event loop reads it.
// One object per process; while it lives, the default action of both
// signals is replaced.

#include <QObject>

class QSocketNotifier;

namespace tavlo::platform {

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

    /// Whether the handlers are in place (false when the socket pair or a
    /// handler could not be set up; the signals then keep their default).
    bool isActive() const { return notifier_ != nullptr; }

signals:
    /// SIGTERM or SIGINT arrived (once per signal, in order).
    void terminationRequested(int signalNumber);

private:
    void onReadable();
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tavlo::platform
