// SPDX-License-Identifier: GPL-2.0-or-later
// The settings sequence behind the four settings buttons: the file is loaded into the live filter,
// the pages see that state, and what the filter then holds is saved, unless the file was refused.
#include "elements/elements.h"
#include "pipeline/settings_files.h"
#include "pipeline/settings_sequence.h"
#include "platform/filter_graph.h"
#include "support/fake_filters.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using namespace mpegconv;
using mpegconv::testing::ReadAll;
using mpegconv::testing::WriteAll;
using mpegconv::testing::BytesState;
using mpegconv::testing::PassThroughFilter;

namespace {

constexpr const char* kStateful = "stateful";
constexpr const char* kStateless = "stateless";
constexpr const char* kMissing = "missing";

// Makes a BytesState holding `initial` for "stateful", a filter without settings for
// "stateless", nothing for anything else.
class Factory : public IFilterFactory {
public:
    std::shared_ptr<IBaseFilter> CreateFilter(const std::string& moniker) override {
        if (moniker == kStateful) {
            auto filter = std::make_shared<BytesState>();
            filter->bytes = initial;
            return filter;
        }
        if (moniker == kStateless) return std::make_shared<PassThroughFilter>();
        return nullptr;
    }
    std::vector<std::uint8_t> initial{'i', 'n', 'i', 't'};
};



QByteArray Bytes(const std::vector<std::uint8_t>& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

BytesState* StateOf(const std::shared_ptr<IBaseFilter>& filter) {
    return dynamic_cast<BytesState*>(filter.get());
}

}  // namespace

class SettingsSequenceTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;
    QString file() const { return dir_.filePath("muxerconfig.cfg"); }

private slots:
    void initTestCase() { gst_init(nullptr, nullptr); QVERIFY(mpegconv::RegisterElements()); }
    void init() {
        QFile::remove(file());
        SetSettingsFolder(dir_.path().toStdString());
    }

    // What the pages show and what the file holds afterwards. A file the filter refused keeps the
    // user's settings (or what is left of them): only OK and a yes replace it, keeping a .bak.
    void loadShowSave_data() {
        QTest::addColumn<QByteArray>("before");   // null: no file
        QTest::addColumn<bool>("refuseLoad");
        QTest::addColumn<QByteArray>("edit");     // what the pages set; null: nothing
        QTest::addColumn<bool>("ok");             // OK, else Cancel
        QTest::addColumn<bool>("replace");        // the answer when asked to replace the file
        QTest::addColumn<QByteArray>("shown");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<bool>("asked");
        QTest::addColumn<QByteArray>("backup");   // null: no .bak
        const QByteArray none;
        QTest::newRow("first press creates the file")
            << none << false << none << true << false << QByteArray("init") << QByteArray("init") << false << none;
        QTest::newRow("stored state shown, edit saved") << QByteArray("stored") << false << QByteArray("edited") << true
                                                        << false << QByteArray("stored") << QByteArray("edited") << false
                                                        << none;
        QTest::newRow("cancel rewrites the loaded state") << QByteArray("stored") << false << none << false << false
                                                          << QByteArray("stored") << QByteArray("stored") << false << none;
        QTest::newRow("refused file, cancel: kept") << QByteArray("corrupt") << true << QByteArray("edited") << false
                                                    << true << QByteArray("init") << QByteArray("corrupt") << false << none;
        QTest::newRow("refused file, OK but no: kept") << QByteArray("corrupt") << true << QByteArray("edited") << true
                                                       << false << QByteArray("init") << QByteArray("corrupt") << true
                                                       << none;
        QTest::newRow("refused file, OK and yes: replaced, old kept as .bak")
            << QByteArray("corrupt") << true << QByteArray("edited") << true << true << QByteArray("init")
            << QByteArray("edited") << true << QByteArray("corrupt");
    }
    void loadShowSave() {
        QFETCH(QByteArray, before);
        QFETCH(bool, refuseLoad);
        QFETCH(QByteArray, edit);
        QFETCH(bool, ok);
        QFETCH(bool, replace);
        QFETCH(QByteArray, shown);
        QFETCH(QByteArray, after);
        QFETCH(bool, asked);
        QFETCH(QByteArray, backup);
        if (!before.isNull()) QVERIFY(WriteAll(file(), before));

        Factory factory;
        TFilterGraph graph(factory);
        TFilter slot("Muxer", kStateful);
        slot.SetFilterGraph(&graph);
        graph.SetActive(true);
        StateOf(slot.Instance())->refuseLoad = refuseLoad;

        int shows = 0;
        QByteArray seen;
        QString note;
        int questions = 0;
        const auto saved = RunSettingsSequence(
            slot, "muxerconfig.cfg",
            [&](const std::shared_ptr<IBaseFilter>& f, const std::string& fileNote) {
                ++shows;
                [&] { QCOMPARE(f, slot.Instance()); }();
                seen = Bytes(StateOf(f)->bytes);
                note = QString::fromStdString(fileNote);
                if (!edit.isNull()) StateOf(f)->bytes.assign(edit.begin(), edit.end());
                return ok;
            },
            false,
            [&](const std::string& path, const std::string&) {
                ++questions;
                return path == file().toStdString() && replace;
            });
        QCOMPARE(shows, 1);
        QCOMPARE(seen, shown);
        QCOMPARE(questions, asked ? 1 : 0);
        // The pages say that the file could not be read, and only then.
        QCOMPARE(note.contains("muxerconfig.cfg cannot be used"), refuseLoad);
        QCOMPARE(saved.has_value(), after != before || !refuseLoad);
        QCOMPARE(ReadAll(file()), after);
        QCOMPARE(QFile::exists(file() + ".bak"), !backup.isNull());
        if (!backup.isNull()) QCOMPARE(ReadAll(file() + ".bak"), backup);
        QFile::remove(file() + ".bak");
    }

    // The first byte written comes back for the output-kind extension.
    void kindReadBack_data() {
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<int>("kind");
        QTest::newRow("kind 5") << QByteArray("\x05\x01\x02", 3) << 5;
        QTest::newRow("kind 200") << QByteArray("\xC8", 1) << 200;
        QTest::newRow("empty state counts as 0") << QByteArray("") << 0;
    }
    void kindReadBack() {
        QFETCH(QByteArray, state);
        QFETCH(int, kind);
        Factory factory;
        factory.initial.assign(state.begin(), state.end());
        TFilterGraph graph(factory);
        TFilter slot("Muxer", kStateful);
        slot.SetFilterGraph(&graph);
        graph.SetActive(true);
        const auto saved = RunSettingsSequence(slot, "muxerconfig.cfg", {}, true);
        QVERIFY(saved.has_value());
        QCOMPARE(int(*saved), kind);
        QCOMPARE(ReadAll(file()), state);
    }

    // No live filter, or a filter that keeps no settings: no pages, the file is not touched.
    void nothingToConfigure_data() {
        QTest::addColumn<QString>("moniker");
        QTest::addColumn<bool>("attached");
        QTest::newRow("filter not registered") << kMissing << true;
        QTest::newRow("filter without settings") << kStateless << true;
        QTest::newRow("slot not attached") << kStateful << false;
    }
    void nothingToConfigure() {
        QFETCH(QString, moniker);
        QFETCH(bool, attached);
        QVERIFY(WriteAll(file(), "stored"));
        Factory factory;
        TFilterGraph graph(factory);
        TFilter slot("Muxer", moniker.toStdString());
        if (attached) slot.SetFilterGraph(&graph);
        graph.SetActive(true);
        int shows = 0;
        const auto saved = RunSettingsSequence(slot, "muxerconfig.cfg", [&](auto&, auto&) { ++shows; return true; }, true);
        QVERIFY(!saved);
        QCOMPARE(shows, 0);
        QCOMPARE(ReadAll(file()), QByteArray("stored"));
    }

    // A save that cannot complete leaves the old file whole; the filter keeps the user's edit.
    void failedSaveKeepsTheFile_data() {
        QTest::addColumn<bool>("fileHeldByAReader");
        QTest::newRow("filter's save fails midway") << false;
        QTest::newRow("another process reads the file") << true;
    }
    void failedSaveKeepsTheFile() {
        QFETCH(bool, fileHeldByAReader);
        QVERIFY(WriteAll(file(), "stored"));
        int reader = -1;
        if (fileHeldByAReader) {
            reader = ::open(file().toLocal8Bit().constData(), O_RDONLY);
            QVERIFY(reader >= 0);
            QCOMPARE(::flock(reader, LOCK_SH), 0);
        }
        Factory factory;
        TFilterGraph graph(factory);
        TFilter slot("Muxer", kStateful);
        slot.SetFilterGraph(&graph);
        graph.SetActive(true);
        const auto saved = RunSettingsSequence(slot, "muxerconfig.cfg", [&](const std::shared_ptr<IBaseFilter>& f, auto&) {
            StateOf(f)->bytes = {'n', 'e', 'w'};
            if (!fileHeldByAReader) StateOf(f)->failSaveAfter = 2;
            return true;
        }, true);
        if (reader >= 0) ::close(reader);
        QVERIFY(!saved);
        QCOMPARE(ReadAll(file()), QByteArray("stored"));
        QCOMPARE(Bytes(StateOf(slot.Instance())->bytes), QByteArray("new"));
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), QStringList{"muxerconfig.cfg"});
    }

    // The graph is reset while the pages are open: the slot gets a fresh instance in its initial
    // state, and the file receives the state of the instance the user edited.
    void resetWhileThePagesAreOpen() {
        QVERIFY(WriteAll(file(), "stored"));
        Factory factory;
        TFilterGraph graph(factory);
        TFilter slot("Muxer", kStateful);
        slot.SetFilterGraph(&graph);
        graph.SetActive(true);
        const std::shared_ptr<IBaseFilter> before = slot.Instance();

        const auto saved = RunSettingsSequence(slot, "muxerconfig.cfg", [&](const std::shared_ptr<IBaseFilter>& f, auto&) {
            StateOf(f)->bytes = {'u', 's', 'e', 'r'};
            graph.SetActive(false);
            graph.SetActive(true);
            [&] { QVERIFY(slot.Instance() != f); }();
            return true;
        }, true);
        QVERIFY(saved.has_value());
        QCOMPARE(int(*saved), int('u'));
        QCOMPARE(ReadAll(file()), QByteArray("user"));
        QCOMPARE(Bytes(StateOf(slot.Instance())->bytes), QByteArray("init"));
        QVERIFY(slot.Instance() != before);
    }
};

QTEST_MAIN(SettingsSequenceTest)
#include "tst_settings_sequence.moc"
