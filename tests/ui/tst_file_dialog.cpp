// SPDX-License-Identifier: GPL-2.0-or-later
// The input and output file dialogs: their rows show the tool's descriptions and select files by
// the tool's own patterns (Qt alone would read "*.mpg;" and "names with a dot" out of them).
#include "support/test_support.h"
#include "ui/file_dialog.h"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// The names the dialog's file list shows, sorted.
QStringList Listed(QFileDialog& dialog) {
    // "listView" is the object name Qt's own (non-native) dialog gives its file list; without it
    // the list is empty. The names are sorted so the result does not depend on the model's order.
    auto* view = dialog.findChild<QListView*>("listView");
    if (!view || !view->model()) return {};
    QStringList names;
    const QModelIndex root = view->rootIndex();
    for (int row = 0; row < view->model()->rowCount(root); ++row)
        names << view->model()->index(row, 0, root).data().toString();
    names.sort();
    return names;
}

// Chooses a row the way the user does, through the file type box; false without that box.
[[nodiscard]] bool ChooseRow(QFileDialog& dialog, int row) {
    // "fileTypeCombo" is Qt's name for the type box. `setCurrentIndex` alone does not emit
    // `activated`, which only user input raises, so both signals are emitted by hand, as a real
    // choice would.
    auto* types = dialog.findChild<QComboBox*>("fileTypeCombo");
    if (!types) return false;
    types->setCurrentIndex(row);
    emit types->activated(row);
    emit types->textActivated(types->itemText(row));
    return true;
}

}  // namespace

// Each test builds its own dialog over the shared folder and reads what Qt's widget list shows.
class FileDialogTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

private slots:
    void initTestCase() {
        // There are eleven empty files: each type once, an upper-case AVI, one name without an
        // extension and one with a double extension that only "All Files" may list.
        for (const char* name : {"a.avi", "B.AVI", "c.mpg", "d.mpeg", "e.asf", "f.wmv", "g.avs", "h.vdr",
                                 "noext", "i.txt", "j.mpg.txt"}) {
            QVERIFY(WriteAll(dir_.filePath(name), {}));
        }
    }

    void inputDialogSettings() {
        std::unique_ptr<TFileDialog> dialog(MakeInputDialog(nullptr));
        // The filter texts keep the tool's "; " separators; the rows below check that files are
        // still matched by each pattern.
        QCOMPARE(dialog->nameFilters(),
                 QStringList({"AVI Files (*.avi)", "MPEG Files (*.mpg; *.mpeg)", "ASF Files (*.asf; *.wmv)",
                              "AVISynth Files (*.avs)", "Virtualdub Frameserver (*.vdr)", "All Files (*.*)"}));
        QCOMPARE(dialog->selectedNameFilter(), QString("AVI Files (*.avi)"));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptOpen);
        // AnyFile lets the input dialog accept a name that does not exist yet.
        QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
        QCOMPARE(dialog->defaultSuffix(), QString("avi"));
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dialog->isSizeGripEnabled());
        QVERIFY(dialog->FileName().isEmpty());
    }

    void outputDialogSettings() {
        std::unique_ptr<TFileDialog> dialog(MakeOutputDialog(nullptr));
        QCOMPARE(dialog->nameFilters(), QStringList({"All Files (*.*)"}));
        QCOMPARE(dialog->acceptMode(), QFileDialog::AcceptSave);
        QCOMPARE(dialog->fileMode(), QFileDialog::AnyFile);
        QVERIFY(dialog->defaultSuffix().isEmpty());
        // Without overwrite confirmation, the output dialog does not ask before an existing file
        // is chosen.
        QVERIFY(dialog->testOption(QFileDialog::DontConfirmOverwrite));
        QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
        QVERIFY(dialog->isSizeGripEnabled());
    }

    void rowsSelectByTheirOwnPatterns_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<QStringList>("listed");
        // B.AVI is listed next to a.avi: the patterns match regardless of case.
        QTest::newRow("AVI, any case") << 0 << QStringList{"B.AVI", "a.avi"};
        QTest::newRow("MPEG, both patterns") << 1 << QStringList{"c.mpg", "d.mpeg"};
        QTest::newRow("ASF and WMV") << 2 << QStringList{"e.asf", "f.wmv"};
        QTest::newRow("AviSynth") << 3 << QStringList{"g.avs"};
        QTest::newRow("frameserver") << 4 << QStringList{"h.vdr"};
        // "*.*" must also list "noext", which has no dot; `WildcardsOf` turns it into "*" for that
        // reason.
        QTest::newRow("all files, also without extension")
            << 5 << QStringList{"B.AVI", "a.avi", "c.mpg", "d.mpeg", "e.asf", "f.wmv", "g.avs", "h.vdr", "i.txt",
                                "j.mpg.txt", "noext"};
    }
    void rowsSelectByTheirOwnPatterns() {
        QFETCH(int, row);
        QFETCH(QStringList, listed);
        std::unique_ptr<TFileDialog> dialog(MakeInputDialog(nullptr));
        dialog->setDirectory(dir_.path());
        dialog->show();
        QVERIFY(ChooseRow(*dialog, row));
        // The file system model fills the list asynchronously, so `QTRY_COMPARE` retries until the
        // list matches or a timeout passes.
        QTRY_COMPARE(Listed(*dialog), listed);
    }

    void outputDialogListsEveryFile() {
        std::unique_ptr<TFileDialog> dialog(MakeOutputDialog(nullptr));
        dialog->setDirectory(dir_.path());
        dialog->show();
        // 11 is every file made in `initTestCase`.
        QTRY_COMPARE(Listed(*dialog).size(), 11);
        // One row: nothing to choose (choosing it again would turn "x.mpg" into "x.*").
        QVERIFY(!dialog->findChild<QComboBox*>("fileTypeCombo")->isEnabled());
    }

    void wildcards_data() {
        QTest::addColumn<QString>("patterns");
        QTest::addColumn<QStringList>("wildcards");
        QTest::newRow("one") << "*.avi" << QStringList{"*.avi"};
        QTest::newRow("two") << "*.mpg;*.mpeg" << QStringList{"*.mpg", "*.mpeg"};
        // Blanks around each pattern are trimmed before it becomes a wildcard.
        QTest::newRow("blanks") << " *.asf ; *.wmv " << QStringList{"*.asf", "*.wmv"};
        QTest::newRow("every file") << "*.*" << QStringList{"*"};
    }
    void wildcards() {
        QFETCH(QString, patterns);
        QFETCH(QStringList, wildcards);
        QCOMPARE(WildcardsOf(patterns), wildcards);
    }
};

QTEST_MAIN(FileDialogTest)
#include "tst_file_dialog.moc"
