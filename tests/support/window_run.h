// SPDX-License-Identifier: GPL-2.0-or-later
// Running conversions in the main window as a user does, for the window tests: the room they
// share (GStreamer, a private settings folder, the standard filters, the long clip), START, and
// waiting for a run to reach a place in its input.
#pragma once

#include "app/unit1.h"
#include "elements/elements.h"
#include "filters/filter_registry.h"
#include "pipeline/conversion_job.h"
#include "pipeline/settings_files.h"
#include "support/media.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <gst/gst.h>

#include <memory>

namespace mpegconv::testing {

// What every window test sets up once, in its initTestCase.
class WindowRoom {
public:
    // GStreamer, the settings folder (the room's folder), the standard filters and, when asked
    // for, the long clip. Empty on success, else what could not be set up.
    [[nodiscard]] QString setUp(bool withLongClip) {
        gst_init(nullptr, nullptr);
        if (!RegisterElements()) return "the converter's own elements cannot be registered";
        if (!dir_.isValid()) return "no temporary folder: " + dir_.errorString();
        useOwnSettingsFolder();
        registry_ = std::make_unique<FilterRegistry>(MakeStandardRegistry());
        if (!withLongClip) return {};
        QString complaint;
        longClip_ = LongClip(dir_.path(), &complaint);
        return longClip_.isEmpty() ? "no long clip: " + complaint : QString();
    }
    // Back to the room's own settings folder after a test used another.
    void useOwnSettingsFolder() const { SetSettingsFolder(dir_.path().toStdString() + "/"); }

    QString path(const QString& name) const { return dir_.filePath(name); }
    QString folder() const { return dir_.path(); }
    const QString& longClip() const { return longClip_; }
    FilterRegistry& registry() const { return *registry_; }

    // A main window over the standard filters, shown.
    std::unique_ptr<TForm1> makeForm() const {
        auto form = std::make_unique<TForm1>(*registry_);
        form->show();
        return form;
    }

private:
    QTemporaryDir dir_;
    std::unique_ptr<FilterRegistry> registry_;
    QString longClip_;
};

// Presses START with these names and waits until the input has been examined: the run has
// begun, or START was refused. False when the examination has not come back within 30 s; the
// caller stops there (QVERIFY(StartRun(...))) rather than wait on a run that never began.
[[nodiscard]] inline bool StartRun(TForm1& form, const QString& input, const QString& output) {
    form.Edit1->setText(input);
    form.Edit2->setText(output);
    QTest::mouseClick(form.Button7, Qt::LeftButton);
    return QTest::qWaitFor([&] { return form.Job().CurrentState() != ConversionJob::State::Examining; }, 30000);
}

// Waits until the form's run has reached `seconds` of its input (the job's progress reading),
// still running. Empty then, else why not: the run ended first, or did not get there in time.
[[nodiscard]] inline QString WaitForPosition(TForm1& form, double seconds, int timeoutMs) {
    const auto reached = [&] { return form.Job().Snapshot(1).reading.position.value_or(0) >= seconds * 1e7; };
    QTest::qWaitFor([&] { return reached() || !form.Job().Busy(); }, timeoutMs);
    if (!form.Job().Busy()) return "the encoding ended before it could be interrupted; the clip is too short for this machine";
    if (!reached()) return QString("the encoding did not reach %1 s within %2 ms").arg(seconds).arg(timeoutMs);
    return {};
}

}  // namespace mpegconv::testing
