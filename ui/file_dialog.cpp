// SPDX-License-Identifier: GPL-2.0-or-later
#include "ui/file_dialog.h"

#include <QComboBox>
#include <QFileSystemModel>

namespace mpegconv {

const QList<FileTypeRow>& InputFileTypes() {
    static const QList<FileTypeRow> rows{
        {"AVI Files (*.avi)", "*.avi"},
        {"MPEG Files (*.mpg; *.mpeg)", "*.mpg;*.mpeg"},
        {"ASF Files (*.asf; *.wmv)", "*.asf;*.wmv"},
        {"AVISynth Files (*.avs)", "*.avs"},
        {"Virtualdub Frameserver (*.vdr)", "*.vdr"},
        {"All Files (*.*)", "*.*"},
    };
    return rows;
}

const QList<FileTypeRow>& OutputFileTypes() {
    static const QList<FileTypeRow> rows{{"All Files (*.*)", "*.*"}};
    return rows;
}

QStringList WildcardsOf(const QString& patterns) {
    QStringList wildcards;
    for (const QString& part : patterns.split(';', Qt::SkipEmptyParts)) {
        const QString pattern = part.trimmed();
        if (pattern.isEmpty()) continue;
        wildcards << (pattern == "*.*" ? QStringLiteral("*") : pattern);
    }
    return wildcards;
}

TFileDialog::TFileDialog(QWidget* parent, AcceptMode mode, const QList<FileTypeRow>& rows)
    : QFileDialog(parent), rows_(rows) {
    // The widget-based dialog: the same on every desktop, and reachable by tests offscreen.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setAcceptMode(mode);
    // The chosen file need not exist (Qt's dialogs have no read-only check box to hide).
    setFileMode(QFileDialog::AnyFile);
    setSizeGripEnabled(true);

    QStringList descriptions;
    for (const FileTypeRow& row : rows_) descriptions << row.description;
    setNameFilters(descriptions);
    applyRowPatterns();
    // With a single row there is nothing to choose; choosing it again would also make Qt's save
    // dialog replace the typed extension by the row's "*".
    if (rows_.size() < 2) {
        if (auto* types = findChild<QComboBox*>("fileTypeCombo")) types->setEnabled(false);
    }
    // Qt applies the description's own patterns first, then tells which row was chosen.
    connect(this, &QFileDialog::filterSelected, this, &TFileDialog::applyRowPatterns);
}

void TFileDialog::applyRowPatterns() {
    auto* model = findChild<QFileSystemModel*>("qt_filesystem_model");
    if (!model) return;
    const QString selected = selectedNameFilter();
    for (const FileTypeRow& row : rows_) {
        if (row.description == selected) {
            model->setNameFilters(WildcardsOf(row.patterns));
            return;
        }
    }
}

bool TFileDialog::Execute() {
    if (!InitialDir.isEmpty()) setDirectory(InitialDir);
    if (!fileName_.isEmpty()) selectFile(fileName_);
    applyRowPatterns();
    if (exec() != QDialog::Accepted) return false;
    const QStringList chosen = selectedFiles();
    if (chosen.isEmpty() || chosen.front().isEmpty()) return false;
    fileName_ = chosen.front();
    return true;
}

TFileDialog* MakeInputDialog(QWidget* parent) {
    auto* dialog = new TFileDialog(parent, QFileDialog::AcceptOpen, InputFileTypes());
    dialog->setDefaultSuffix("avi");
    return dialog;
}

TFileDialog* MakeOutputDialog(QWidget* parent) {
    auto* dialog = new TFileDialog(parent, QFileDialog::AcceptSave, OutputFileTypes());
    dialog->setOption(QFileDialog::DontConfirmOverwrite, true);
    return dialog;
}

}  // namespace mpegconv
