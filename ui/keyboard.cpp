// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/keyboard.h"

#include <QAbstractButton>
#include <QKeyEvent>

namespace mpegconv {

namespace {
// Filters the key presses of one button. It is parented to the button, so Qt deletes it with the
// button; a second ClickOnReturn adds a second filter, but whichever sees a press first consumes
// it, so the button is still clicked once.
class ReturnClicks : public QObject {
public:
    explicit ReturnClicks(QAbstractButton* button) : QObject(button), button_(button) {
        button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != button_ || event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        // Holding Return clicks only once, and a disabled button lets the press go on unhandled.
        if (!IsReturnKey(key->key()) || key->isAutoRepeat() || !button_->isEnabled()) return false;
        button_->click();
        // Consuming the press keeps the button's own key handling from seeing it as well.
        return true;
    }

private:
    QAbstractButton* button_;
};
}  // namespace

bool IsReturnKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

void ClickOnReturn(QAbstractButton* button) {
    // A null button is ignored.
    if (button) new ReturnClicks(button);
}

}  // namespace mpegconv
