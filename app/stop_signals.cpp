// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/stop_signals.h"

#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace mpegconv {
namespace {

// The pipe between the signal handler and the window's thread; one for the process.
int signalPipe[2] = {-1, -1};

extern "C" void OnStopSignal(int signalNumber) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a close request: losing this one changes nothing.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &number, 1);
    errno = saved;
}

}  // namespace

CloseOnStopSignals::CloseOnStopSignals(QWidget* window) : QObject(window), window_(window) {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        int last = 0;
        while (::read(signalPipe[0], &number, 1) == 1) last = number;
        if (!last) return;
        emit received(last);
        window_->close();
    });
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // A signal the program was started with ignored (nohup) stays ignored.
    for (int stopSignal : {SIGTERM, SIGHUP}) {
        struct sigaction inherited {};
        if (::sigaction(stopSignal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        ::sigaction(stopSignal, &action, nullptr);
        caught_.push_back(stopSignal);
    }
}

CloseOnStopSignals::~CloseOnStopSignals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int stopSignal : caught_) ::sigaction(stopSignal, &action, nullptr);
}

}  // namespace mpegconv
