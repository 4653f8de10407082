// SPDX-License-Identifier: GPL-2.0-or-later
// Keys that Qt's widgets leave alone but users of this window expect to work.
#pragma once

class QAbstractButton;

namespace mpegconv {

// Return and Enter click `button` while it has the focus, as Space does: Qt's buttons take
// Return only inside dialogs.
void ClickOnReturn(QAbstractButton* button);

// Whether a key event's key is Return or the keypad's Enter.
bool IsReturnKey(int key);

}  // namespace mpegconv
