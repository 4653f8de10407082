// SPDX-License-Identifier: GPL-2.0-or-later
// Starting a conversion in the main window as a user does, for the window tests.
#pragma once

#include "app/unit1.h"
#include "pipeline/conversion_job.h"

#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace mpegconv::testing {

// Presses START with these names and waits until the input has been examined: the run has
// begun, or START was refused.
inline void StartRun(TForm1& form, const QString& input, const QString& output) {
    form.Edit1->setText(input);
    form.Edit2->setText(output);
    QTest::mouseClick(form.Button7, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(form.Job().CurrentState() != ConversionJob::State::Examining, 30000);
}

}  // namespace mpegconv::testing
