// SPDX-License-Identifier: GPL-2.0-or-later
// The main window's two file dialogs: the input dialog and the output dialog.
//
// Each row of a dialog's filter list shows its own description and selects files by its own
// patterns, as written for the tool ("*.mpg;*.mpeg", "*.*"). Qt derives the patterns from the
// description instead, splitting at blanks, which would leave "*.mpg;" (matching nothing) and
// take "*.*" as "names with a dot"; the dialog puts the row's real patterns back each time a row
// is applied. A pattern "*.*" means every file, names without a dot included.
#pragma once

#include <QFileDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QFileSystemModel;

namespace mpegconv {

struct FileTypeRow {
    QString description;  // what the row shows
    QString patterns;     // ";"-separated wildcards
};

// The rows of the input dialog: AVI, MPEG, ASF, AviSynth, VirtualDub frameserver, all files.
const QList<FileTypeRow>& InputFileTypes();
// The single row of the output dialog: all files.
const QList<FileTypeRow>& OutputFileTypes();

// The wildcards of a row's patterns as the file list matches them ("*.*" becomes "*").
QStringList WildcardsOf(const QString& patterns);

// A non-native file dialog that keeps, for the run, the file it last returned.
class TFileDialog : public QFileDialog {
    Q_OBJECT
public:
    TFileDialog(QWidget* parent, AcceptMode mode, const QList<FileTypeRow>& rows);

    // The full path that the dialog last returned; empty until it has returned one.
    const QString& FileName() const { return fileName_; }

    // The folder to open in; empty leaves the choice to the dialog. A FileName with a folder of
    // its own takes precedence, as the system dialogs do.
    QString InitialDir;

    // Runs the dialog modally, starting on FileName when there is one. True when the user
    // confirmed a file; FileName then holds its full path. A cancel changes nothing.
    bool Execute();

private:
    void applyRowPatterns();

    QList<FileTypeRow> rows_;
    QString fileName_;
};

// The input dialog as the window sets it up: its six rows, "avi" added to a name typed without
// an extension, a file that need not exist.
TFileDialog* MakeInputDialog(QWidget* parent);
// The output dialog: one row, the name taken as typed, no question when the file exists.
TFileDialog* MakeOutputDialog(QWidget* parent);

}  // namespace mpegconv
