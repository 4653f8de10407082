// SPDX-License-Identifier: GPL-2.0-or-later
// Message boxes in widget tests: a box's exec() does not return until it closes, so a timer polls
// for the active modal widget, records each box and dismisses it (with its OK button when it has
// one), so that a handler that shows one never hangs a test.
// Header only: the support library does not link the widget module; the tests that use this do.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <utility>

namespace mpegconv::testing {

// What a box looked like when it was up.
struct MessageBoxSeen {
    QString title, text, ownerName;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QRect frame, screenArea;
    int fontPixels = 0;
    QString fontFamily;
};

// Watches for message boxes while it lives; `onBox` (when given) looks at each before it goes.
class MessageBoxWatch : public QObject {
public:
    explicit MessageBoxWatch(std::function<void(QMessageBox*)> onBox = {}) : onBox_(std::move(onBox)) {
        poll_.setInterval(10);
        connect(&poll_, &QTimer::timeout, this, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            if (!seen()) first = Describe(box);
            texts << box->text();
            if (onBox_) onBox_(box);
            // A box that `onBox` answered keeps that answer.
            if (!box->isVisible()) return;
            if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->reject();
        });
        poll_.start();
    }

    bool seen() const { return !texts.isEmpty(); }
    QStringList texts;     // every box's text, in order
    MessageBoxSeen first;  // the first box

private:
    static MessageBoxSeen Describe(QMessageBox* box) {
        MessageBoxSeen b;
        b.title = box->windowTitle();
        b.text = box->text();
        b.icon = box->icon();
        b.buttons = box->standardButtons();
        b.ownerName = box->parentWidget() ? box->parentWidget()->objectName() : QString();
        b.frame = box->frameGeometry();
        b.fontPixels = box->font().pixelSize();
        b.fontFamily = box->font().families().value(0);
        b.screenArea = box->screen() ? box->screen()->availableGeometry() : QRect();
        return b;
    }

    std::function<void(QMessageBox*)> onBox_;
    QTimer poll_;
};

}  // namespace mpegconv::testing
