/*
 * Holds the stop signals and SIGCHLD pending by blocking them, then takes them synchronously with
 * sigtimedwait; SIGCHLD, a timeout or an interrupted wait reads as no stop.
 */
#include "platform/zemsvr/stop_signals.h"

#include <pthread.h>

namespace zemsvr {

sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigaddset(&signals, SIGCHLD);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

bool StopSignalled(const sigset_t& signals, timespec wait) {
    int sig = ::sigtimedwait(&signals, nullptr, &wait);
    return sig == SIGTERM || sig == SIGINT || sig == SIGHUP;
}

}  // namespace zemsvr
