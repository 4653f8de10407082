// SPDX-License-Identifier: GPL-2.0-or-later
// Modal dialogs in widget tests. A dialog's exec() does not return until it closes, so a timer
// polls for the active modal widget and works on it from inside the dialog's own event loop.
// Header only: the support library does not link the widget module; the tests that use this do.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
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

// The editor next to the caption `label` on a page of a property frame; for a flag, which has no
// caption, the check box that carries the label. Null when there is none.
inline QWidget* EditorOf(QDialog* frame, const QString& label) {
    for (auto* form : frame->findChildren<QFormLayout*>()) {
        for (int row = 0; row < form->rowCount(); ++row) {
            QLayoutItem* caption = form->itemAt(row, QFormLayout::LabelRole);
            QLayoutItem* field = form->itemAt(row, QFormLayout::FieldRole);
            auto* text = caption ? qobject_cast<QLabel*>(caption->widget()) : nullptr;
            if (text && text->text() == label && field) return field->widget();
            auto* check = field ? qobject_cast<QCheckBox*>(field->widget()) : nullptr;
            if (!caption && check && check->text() == label) return check;
            auto* spanning = form->itemAt(row, QFormLayout::SpanningRole);
            check = spanning ? qobject_cast<QCheckBox*>(spanning->widget()) : nullptr;
            if (check && check->text() == label) return check;
        }
    }
    return nullptr;
}

}  // namespace mpegconv::testing
