// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/file_opens.h"

#include <QDeadlineTimer>
#include <QFile>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace mpegconv::testing {

FileOpens::FileOpens(const QString& path) {
    // Non-blocking, so read() can drain the queue and stop when it is empty instead of blocking.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // On any failure error_ says why and fd_ stays -1; read() then does nothing and count() stays
    // 0.
    if (fd_ < 0) {
        error_ = QString("inotify: ") + std::strerror(errno);
        return;
    }
    if (::inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN) < 0) {
        error_ = path + ": " + std::strerror(errno);
        ::close(fd_);
        fd_ = -1;
    }
}

FileOpens::~FileOpens() {
    if (fd_ >= 0) ::close(fd_);
}

// Waits up to timeoutMs for the first event, then drains every queued event without waiting again;
// a timeout or poll error leaves count_ unchanged.
void FileOpens::read(int timeoutMs) {
    if (fd_ < 0) return;
    pollfd ready{fd_, POLLIN, 0};
    if (::poll(&ready, 1, timeoutMs) <= 0) return;
    // Events are read straight out of this buffer, so it is aligned for inotify_event.
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        // Returns when the non-blocking read finds the queue empty (-1 with EAGAIN).
        if (n <= 0) return;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_OPEN) ++count_;
            // Each event is a fixed header followed by len bytes of name, so the next event starts
            // after both.
            at += ssize_t(sizeof(inotify_event)) + event->len;
        }
    }
}

int FileOpens::count() {
    read(0);
    return count_;
}

// Reads once without waiting to collect opens that have already happened, then polls for the
// remaining time until enough opens are counted or the deadline passes. The wait is at least 1 ms,
// so a deadline that is about to pass still gets one more short wait.
bool FileOpens::waitFor(int opens, int timeoutMs) {
    const QDeadlineTimer deadline(timeoutMs);
    read(0);
    while (count_ < opens && !deadline.hasExpired()) read(int(qMax<qint64>(1, deadline.remainingTime())));
    return count_ >= opens;
}

}  // namespace mpegconv::testing
