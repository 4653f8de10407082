// SPDX-License-Identifier: GPL-2.0-or-later
// SIGTERM (a logout, a shutdown) and SIGHUP (a closed terminal) close the window as its close
// button does, so that a running conversion is finished and its file plays.
#pragma once

#include <QObject>

#include <vector>

class QSocketNotifier;
class QWidget;

namespace mpegconv {

// While it lives, each SIGTERM or SIGHUP of the process asks `window` to close. The signal
// handler only writes the signal's number into a pipe; the window's thread reads it there.
class CloseOnStopSignals : public QObject {
    Q_OBJECT
public:
    explicit CloseOnStopSignals(QWidget* window);
    ~CloseOnStopSignals() override;

signals:
    // The signal that asked for the close.
    void received(int signalNumber);

private:
    QWidget* window_;
    QSocketNotifier* notifier_ = nullptr;
    // The signals caught here, to be given back their default on the way out.
    std::vector<int> caught_;
};

}  // namespace mpegconv
