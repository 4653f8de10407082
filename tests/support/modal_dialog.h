// Modal dialogs in widget tests. A dialog's exec() does not return until it closes, so a timer
// polls for the active modal widget and works on it from inside the dialog's own event loop.
// Header only: the support library does not link the widget module; the tests that use this do.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <functional>

namespace mpegconv::testing {

// Calls `open`, which may show a modal dialog and returns once it is closed. Once the dialog is
// up, `inside` runs on it; whatever is still open afterwards is rejected. Returns whether a dialog
// appeared.
inline bool WithModalDialog(const std::function<void()>& open, const std::function<void(QDialog*)>& inside) {
    bool appeared = false;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll.stop();
        appeared = true;
        inside(dialog);
        if (dialog->isVisible()) dialog->reject();
    });
    poll.start();
    open();
    return appeared;
}

}  // namespace mpegconv::testing
