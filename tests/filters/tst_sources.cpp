// SPDX-License-Identifier: GPL-2.0-or-later
// The file sources and the file writer: format detection on Load, the reasons given for refused
// files, and the demuxing sources' ghost pads appearing on their bins while a file plays.
#include "elements/elements.h"
#include "filters/file_source.h"
#include "filters/file_writer.h"
#include "platform/gst_handles.h"
#include "support/gst_pipeline.h"
#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// Plays the pipeline to its end and stops it; the error text, empty on success.
QString Run(GstElement* pipeline) {
    // The pipeline goes back to NULL after both success and failure, so the source's bin can be
    // taken out and its pads checked.
    const QString failure = RunToEos(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    return failure;
}

// Collects what a played source exposed; pipeline is borrowed and is where new sinks are added,
// and noMorePads records whether the no-more-pads signal fired.
struct Exposed {
    GstElement* pipeline;
    QStringList pads;
    bool noMorePads = false;
};

// Each pad gets its own fakesink with sync off, so the file plays as fast as its data allows; the
// sink is brought up to the pipeline's state because it can be added while the pipeline is already
// running.
void OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* exposed = static_cast<Exposed*>(data);
    GCharHandle name = GCharHandle::adopt(gst_pad_get_name(pad));
    exposed->pads << QString::fromUtf8(name.get());
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add(GST_BIN(exposed->pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    // gst_element_get_static_pad returns a reference, which the handle adopts and releases after
    // linking.
    PadHandle sinkPad = PadHandle::adopt(gst_element_get_static_pad(sink, "sink"));
    gst_pad_link(pad, sinkPad.get());
}

void OnNoMorePads(GstElement*, gpointer data) { static_cast<Exposed*>(data)->noMorePads = true; }

// Plays the source's bin into fake sinks; the names of the pads it exposed.
Exposed PlayThrough(IBaseFilter& source, QString& failure) {
    ElementHandle pipeline = adoptElement(gst_pipeline_new("play"));
    Exposed exposed{pipeline.get(), {}, false};
    // The pipeline takes the filter's bin; it is removed again below, before the pipeline handle
    // goes away, so the filter's bin can be inspected after the run.
    gst_bin_add(GST_BIN(pipeline.get()), source.Element());
    // Pads already on the bin (a parser's always-present pad) are linked like the ones to come.
    GstIterator* it = gst_element_iterate_src_pads(source.Element());
    GValue item = G_VALUE_INIT;
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        OnPadAdded(source.Element(), GST_PAD(g_value_get_object(&item)), &exposed);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    // The handlers are connected only after the existing pads are linked and before the run
    // starts, so each pad is linked once, whichever way it appears.
    SignalConnection added(source.Element(), "pad-added", G_CALLBACK(&OnPadAdded), &exposed);
    SignalConnection done(source.Element(), "no-more-pads", G_CALLBACK(&OnNoMorePads), &exposed);
    failure = Run(pipeline.get());
    // The sorting below lets the rows list pads in alphabetical order.
    gst_bin_remove(GST_BIN(pipeline.get()), source.Element());
    exposed.pads.sort();
    return exposed;
}

}  // namespace

// Builds its fixture files once, in a temporary directory that is deleted with the test object;
// the AVI and WAV files feed the AVI source, and the ASF file feeds the ASF source.
class TestSources : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    QString wav_, avi_, asf_, text_;

private slots:
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        QVERIFY(dir_.isValid());
        wav_ = dir_.filePath("tone.wav");
        avi_ = dir_.filePath("clip.avi");
        asf_ = dir_.filePath("clip.asf");
        text_ = dir_.filePath("notes.txt");
        // GenerateFile returns an error text, empty on success; the ASF fixture needs the libav
        // encoder and muxer elements.
        QCOMPARE(GenerateFile("audiotestsrc num-buffers=10 ! wavenc", wav_), QString());
        QCOMPARE(GenerateFile("videotestsrc num-buffers=5 ! video/x-raw,format=I420,width=64,height=48,framerate=25/1 ! avimux", avi_), QString());
        QCOMPARE(GenerateFile("videotestsrc num-buffers=5 ! video/x-raw,width=64,height=48,framerate=25/1 ! avenc_wmv2 ! avmux_asf", asf_), QString());
        // A RIFF file of another form than AVI or WAV.
        QVERIFY(WriteAll(text_, QByteArrayLiteral("RIFF\x10\0\0\0TEXTjust some notes")));
    }

    void aviSourceChoosesByHeader_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("format");
        QTest::addColumn<QStringList>("pads");
        QTest::newRow("AVI") << "clip.avi" << int(AviFileSourceFilter::Format::Avi) << QStringList{"video_0"};
        QTest::newRow("WAV") << "tone.wav" << int(AviFileSourceFilter::Format::Wav) << QStringList{"audio_0"};
    }
    // Load has to choose the format from the file's header, and an AVI or WAV file is then
    // expected to expose exactly one stream pad while it plays.
    void aviSourceChoosesByHeader() {
        QFETCH(QString, file);
        QFETCH(int, format);
        QFETCH(QStringList, pads);
        auto source = AviFileSourceFilter::Create();
        QVERIFY(source);
        const std::string path = dir_.filePath(file).toStdString();
        QCOMPARE(source->Load(path, nullptr), S_OK);
        QCOMPARE(source->GetCurFile(), path);
        QCOMPARE(int(source->CurrentFormat()), format);
        QString failure;
        const Exposed exposed = PlayThrough(*source, failure);
        QCOMPARE(failure, QString());
        QCOMPARE(exposed.pads, pads);
        QVERIFY(exposed.noMorePads);
    }

    void sourcesRefuseFiles_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("file");
        QTest::addColumn<uint>("code");
        // A RIFF file with a form other than AVI or WAV, and an ASF file, are both rejected as the
        // wrong format; a path that does not exist gives the not-found code instead.
        QTest::newRow("AVI: neither AVI nor WAV") << "avi" << "notes.txt" << uint(VFW_E_INVALID_FILE_FORMAT);
        QTest::newRow("AVI: an ASF file") << "avi" << "clip.asf" << uint(VFW_E_INVALID_FILE_FORMAT);
        QTest::newRow("AVI: missing") << "avi" << "absent.avi" << uint(VFW_E_NOT_FOUND);
        QTest::newRow("ASF: an AVI file") << "asf" << "clip.avi" << uint(VFW_E_INVALID_FILE_FORMAT);
        QTest::newRow("ASF: missing") << "asf" << "absent.asf" << uint(VFW_E_NOT_FOUND);
        QTest::newRow("file: missing") << "file" << "absent.mpg" << uint(VFW_E_NOT_FOUND);
    }
    void sourcesRefuseFiles() {
        QFETCH(QString, source);
        QFETCH(QString, file);
        QFETCH(uint, code);
        std::shared_ptr<IBaseFilter> filter;
        std::function<std::string()> reason;
        // Each branch captures the concrete shared_ptr, so LastError is reached through the
        // filter's own type, and the filter stays alive as long as reason does.
        if (source == "avi") {
            auto f = AviFileSourceFilter::Create();
            reason = [f] { return f->LastError(); };
            filter = f;
        } else if (source == "asf") {
            auto f = AsfFileSourceFilter::Create();
            reason = [f] { return f->LastError(); };
            filter = f;
        } else {
            auto f = FileSourceFilter::Create();
            reason = [f] { return f->LastError(); };
            filter = f;
        }
        auto* load = QueryInterface<IFileSourceFilter>(filter.get());
        QVERIFY(load);
        const std::string path = dir_.filePath(file).toStdString();
        QCOMPARE(uint(load->Load(path, nullptr)), code);
        // A refused file is still named, so that running the graph reports why.
        QCOMPARE(load->GetCurFile(), path);
        // The reason text must contain the file's name.
        QVERIFY2(QString::fromStdString(reason()).contains(file), reason().c_str());
    }

    void asfSourceExposesDemuxedStreams() {
        auto source = AsfFileSourceFilter::Create();
        QVERIFY(source);
        QCOMPARE(source->Load(asf_.toStdString(), nullptr), S_OK);
        QString failure;
        const Exposed exposed = PlayThrough(*source, failure);
        QCOMPARE(failure, QString());
        QCOMPARE(exposed.pads, QStringList{"video_0"});
        QVERIFY(exposed.noMorePads);
        // The demuxer's pads go away at NULL, and the ghosts with them.
        QVERIFY(source->StreamPads().empty());
    }

    // This source's bin already has a static "src" pad, so it is linked straight to a fakesink,
    // and the whole WAV file is read through it.
    void fileSourceSetsLocation() {
        auto source = FileSourceFilter::Create();
        QCOMPARE(source->Load(wav_.toStdString(), nullptr), S_OK);
        QCOMPARE(source->GetCurFile(), wav_.toStdString());
        ElementHandle pipeline = adoptElement(gst_pipeline_new("bytes"));
        GstElement* sink = gst_element_factory_make("fakesink", nullptr);
        gst_bin_add_many(GST_BIN(pipeline.get()), source->Element(), sink, nullptr);
        QVERIFY(gst_element_link_pads(source->Element(), "src", sink, "sink"));
        QCOMPARE(Run(pipeline.get()), QString());
    }

    void fileWriterStoresNames() {
        auto writer = FileWriterFilter::Create();
        QVERIFY(writer);
        const std::string out = dir_.filePath("out.mpg").toStdString();
        QCOMPARE(writer->SetFileName(out, nullptr), S_OK);
        QCOMPARE(writer->GetCurFile(), out);
        // An empty name is accepted and clears the current file.
        QCOMPARE(writer->SetFileName("", nullptr), S_OK);
        QCOMPARE(writer->GetCurFile(), std::string());
    }
};

QTEST_GUILESS_MAIN(TestSources)
#include "tst_sources.moc"
