// SPDX-License-Identifier: GPL-2.0-or-later
// START end to end: generated clips through the three source branches into several output kinds,
// each output read back with ffprobe and decoded with ffmpeg.
#include "elements/elements.h"
#include "filters/filter_base.h"
#include "filters/filter_registry.h"
#include "filters/monikers.h"
#include "filters/multiplexer/multiplexer.h"
#include "pipeline/encode_start.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"
#include "platform/event_describer.h"
#include "support/media.h"
#include "support/pipeline_rig.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>

using namespace mpegconv;
using namespace mpegconv::testing;

namespace {

// The codec names that ffprobe reports for an output kind's video and audio streams.
struct KindCodecs {
    const char* video;
    const char* audio;
};

// For example, kind 7 expects "mpeg4" video with "aac" audio. Any kind other than 0, 1, 5 or 7
// yields empty names, which would fail the codec comparison, so encode_data uses only these four
// kinds.
KindCodecs CodecsOfKind(int kind) {
    switch (kind) {
    case 0: return {"mpeg2video", "mp2"};
    case 1: return {"mpeg1video", "mp2"};
    case 5: return {"mpeg4", "mp3"};
    case 7: return {"mpeg4", "aac"};
    default: return {"", ""};
    }
}

// A multiplexer that takes no stream at all: nothing can be wired into it.
class DeafMuxer final : public FilterBase, public IPinProvider {
public:
    // Named like the standard multiplexer, it has only a source ghost pad, so the graph can link
    // its output but finds nothing to feed into it.
    DeafMuxer() : FilterBase("Muxer") { AddGhost("src", GST_PAD_SRC); }
    // Accepting no media kind, and giving a null pad for every kind, is what makes StartEncoding's
    // wiring fail in wiringFailureStopsStart.
    unsigned InputKinds() const override { return 0; }
    GstPad* InputPad(MediaKind) override { return nullptr; }
};

}  // namespace

// Runs START end to end: the branch chosen for an input name, full encodes checked with ffprobe
// and ffmpeg, how threads are split between the decoder and the encoder, and a wiring failure.
class EncodeStartTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir_;

    QString clip(const QString& name) const { return dir_.filePath(name); }

private slots:
    // GStreamer is initialised and the project's elements registered before any graph is built.
    // The settings folder is set to the temporary folder before any kind is stored.
    void initTestCase() {
        gst_init(nullptr, nullptr);
        QVERIFY(mpegconv::RegisterElements());
        SetSettingsFolder(dir_.path().toStdString());
        // One WMV recipe is saved under both the upper-case .WMV and the .asf names. An AVI clip
        // and a WAV are saved under the .avs and .vdr names that branchOfInput sends to the AVI
        // branch.
        const QList<QPair<QString, QString>> clips{
            {"mjpeg-pcm.avi", "clip.avi"},     {"mpeg2.mpg", "clip.mpg"},
            {"wmv2-wma2.wmv", "clip.WMV"},     {"wmv2-wma2.wmv", "clip.asf"},
            {"h264-aac.mp4", "clip.mp4"},      {"video-only.mp4", "video-only.mp4"},
            {"audio-only.mp3", "audio-only.mp3"}, {"mjpeg-pcm.avi", "script.avs"},
            {"pcm.wav", "frames.vdr"},
        };
        // MakeClip returns its problem as text, empty on success; a failure names the recipe that
        // caused it.
        for (const auto& [recipe, name] : clips) {
            const QString problem = MakeClip(recipe, clip(name));
            QVERIFY2(problem.isEmpty(), qPrintable(recipe + ": " + problem));
        }
    }

    // The branch depends only on the extension of the last path component, ignoring case; anything
    // without such an extension goes to FileSource.
    void branchOfInput_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("branch");
        QTest::newRow("upper-case WMV") << "clip.WMV" << int(SourceBranch::ASF);
        QTest::newRow("asf") << "/media/clip.asf" << int(SourceBranch::ASF);
        QTest::newRow("avs") << "script.avs" << int(SourceBranch::AVI);
        QTest::newRow("vdr") << "frames.vdr" << int(SourceBranch::AVI);
        QTest::newRow("avi") << "movie.avi" << int(SourceBranch::FileSource);
        QTest::newRow("mpeg") << "movie.mpeg" << int(SourceBranch::FileSource);
        QTest::newRow("no extension") << "movie" << int(SourceBranch::FileSource);
        // A dot in a backslash-separated folder name is not an extension, so this still goes to
        // FileSource.
        QTest::newRow("dotted folder") << "C:\\my.dir\\movie" << int(SourceBranch::FileSource);
        QTest::newRow("dotted folder, slash") << "/home/u/my.wmv/movie" << int(SourceBranch::FileSource);
        QTest::newRow("empty") << "" << int(SourceBranch::FileSource);
        // A trailing dot leaves an empty extension, which falls back to FileSource like no
        // extension at all.
        QTest::newRow("trailing dot") << "movie." << int(SourceBranch::FileSource);
    }
    void branchOfInput() {
        QFETCH(QString, path);
        QFETCH(int, branch);
        // The enum is compared as an int because the data column is an int.
        QCOMPARE(int(ChooseSourceBranch(path.toStdString())), branch);
    }

    // Each of kinds 0, 1, 5 and 7 takes both an MP4 and an AVI input. The remaining rows cover the
    // ASF and AVI branches and single-stream inputs; "video" and "audio" say which streams the
    // output must hold.
    void encode_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("video");
        QTest::addColumn<bool>("audio");
        for (int kind : {0, 1, 5, 7}) {
            QTest::addRow("mp4 into kind %d", kind) << "clip.mp4" << kind << true << true;
            QTest::addRow("avi into kind %d", kind) << "clip.avi" << kind << true << true;
        }
        QTest::newRow("mpeg-2 ps into kind 0") << "clip.mpg" << 0 << true << true;
        QTest::newRow("mpeg-2 ps into kind 5") << "clip.mpg" << 5 << true << true;
        QTest::newRow("wmv into kind 0") << "clip.WMV" << 0 << true << true;
        QTest::newRow("wmv into kind 7") << "clip.WMV" << 7 << true << true;
        QTest::newRow("asf into kind 1") << "clip.asf" << 1 << true << true;
        QTest::newRow("asf into kind 5") << "clip.asf" << 5 << true << true;
        QTest::newRow("avs into kind 0") << "script.avs" << 0 << true << true;
        QTest::newRow("avs into kind 7") << "script.avs" << 7 << true << true;
        // The .vdr fixture holds a WAV, so its output has sound only.
        QTest::newRow("vdr (wav) into kind 1") << "frames.vdr" << 1 << false << true;
        QTest::newRow("video only into kind 0") << "video-only.mp4" << 0 << true << false;
        QTest::newRow("video only into kind 7") << "video-only.mp4" << 7 << true << false;
        QTest::newRow("audio only into kind 1") << "audio-only.mp3" << 1 << false << true;
        QTest::newRow("audio only into kind 5") << "audio-only.mp3" << 5 << false << true;
    }
    void encode() {
        QFETCH(QString, input);
        QFETCH(int, kind);
        QFETCH(bool, video);
        QFETCH(bool, audio);
        // StoreKind reports any problem as text; empty means the kind was stored before the
        // filters' settings are refreshed.
        QCOMPARE(StoreKind(kind), QString());
        // The name comes from the data tag with spaces replaced, so "mp4 into kind 7" writes
        // out-mp4_into_kind_7.bin. The .bin extension belongs to no kind.
        const QString output = dir_.filePath(QString("out-%1-%2.bin").arg(QTest::currentDataTag()).replace(' ', '_'));

        WindowlessGraph rig;
        TFilterGraph& graph = rig.graph;
        OwnedFilterSlots& owned = rig.owned;
        std::vector<long> events;
        std::vector<std::string> reasons;
        // Every event code is recorded. When p2 is non-zero it points to the reason text. On
        // EC_COMPLETE the graph is stopped from inside the handler.
        graph.OnDSEvent = [&](TFilterGraph*, long code, std::intptr_t, std::intptr_t p2) {
            events.push_back(code);
            if (p2) reasons.push_back(*reinterpret_cast<const std::string*>(p2));
            if (code == EC_COMPLETE) graph.StopGraph();
        };

        RefreshFilterSettings(owned.Slots(), false);
        ApplyOutputKind(owned.Slots());
        EncodeSession session;
        StartEncoding(graph, owned.Slots(), session, clip(input).toStdString(), output.toStdString());
        // START must have filled the session's seeking, position and dropped-frames interfaces
        // before any event arrives.
        QVERIFY(session.MediaSeeking && session.MediaPosition && session.DroppedFrames);

        // QTRY keeps the event loop turning while it waits up to 60 s for the last event to be
        // either completion or an abort.
        QTRY_VERIFY2_WITH_TIMEOUT(!events.empty() && (events.back() == EC_COMPLETE || events.back() == EC_ERRORABORT),
                                  "no completion", 60000);
        // On an abort, the first recorded reason becomes the failure message.
        QVERIFY2(events.back() == EC_COMPLETE, reasons.empty() ? "error" : reasons.front().c_str());

        const MediaInfo info = Probe(output);
        QVERIFY2(info.ok, qPrintable(info.error));
        const KindCodecs codecs = CodecsOfKind(kind);
        QCOMPARE(info.stream("video") != nullptr, video);
        QCOMPARE(info.stream("audio") != nullptr, audio);
        if (video) {
            QCOMPARE(info.stream("video")->codec, QString(codecs.video));
            // The clips are expected to give 50 frames over about 2 s, that is 25 frames a second.
            QCOMPARE(info.stream("video")->frames, 50LL);
        }
        if (audio) QCOMPARE(info.stream("audio")->codec, QString(codecs.audio));
        // The duration may be off by at most 0.2 s: 1.85 passes, 2.25 fails.
        QVERIFY2(std::abs(info.duration - 2.0) <= 0.2, qPrintable(QString::number(info.duration)));
        // DecodeErrors is empty when ffmpeg decodes the whole output without complaint.
        const QString errors = DecodeErrors(output);
        QVERIFY2(errors.isEmpty(), qPrintable(errors));
    }

    // START gives the cores beyond the two halves' own to the costlier half of the graph: the
    // decoder of a heavy HD source going to a DVD (on two cores three frame threads), the
    // encoder (slices) of a small light source.
    void coresGoToTheCostlierHalf_data() {
        QTest::addColumn<QString>("input");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("decodingCostlier");
        QTest::newRow("1080p camera-like at CRF 16 to DVD") << "hd.mp4" << 4 << true;
        QTest::newRow("320x240 to an MPEG-2 program stream") << "clip.mp4" << 0 << false;
    }
    // The graph is built here from the standard registry, with the slots attached at load and the
    // graph made active by hand.
    void coresGoToTheCostlierHalf() {
        QFETCH(QString, input);
        QFETCH(int, kind);
        QFETCH(bool, decodingCostlier);
        const int cores = static_cast<int>(g_get_num_processors());
        // The HD clip is made only once and then reused by later runs in the same folder. It is
        // the h264-aac recipe at 1 s, with its 320x240 test picture replaced by a 1920x1080 one,
        // per-frame noise and CRF 16.
        if (!QFile::exists(clip("hd.mp4"))) {
            // Fine noise over a moving picture: a camera's bit rate, which decoding has to read.
            QStringList arguments = ClipArguments("h264-aac.mp4", 1.0);
            arguments.replaceInStrings("testsrc=size=320x240", "testsrc2=size=1920x1080");
            arguments << "-vf" << "noise=alls=6:allf=t" << "-crf" << "16";
            QCOMPARE(RunFfmpeg(arguments, clip("hd.mp4")), QString());
        }
        QCOMPARE(StoreKind(kind), QString());
        FilterRegistry registry = MakeStandardRegistry();
        TFilterGraph graph(registry);
        OwnedFilterSlots owned;
        owned.AttachAtLoad(graph);
        graph.SetActive(true);
        bool ended = false;
        // Only the end is recorded here; the graph keeps its state until the threads have been
        // read below.
        graph.OnDSEvent = [&](TFilterGraph*, long code, std::intptr_t, std::intptr_t) {
            ended = ended || code == EC_COMPLETE || code == EC_ERRORABORT;
        };
        RefreshFilterSettings(owned.Slots(), false);
        ApplyOutputKind(owned.Slots());
        EncodeSession session;
        StartEncoding(graph, owned.Slots(), session, clip(input).toStdString(),
                      dir_.filePath(QString("cores-%1.mpg").arg(kind)).toStdString());
        QTRY_VERIFY_WITH_TIMEOUT(ended, 60000);

        // The decoder decodebin plugged, and the video filter's encoder.
        int decoderThreads = -1;
        // Walks every element recursively, including those decodebin plugged, and reads
        // "max-threads" from any element whose class names both Decoder and Video. It stays -1 if
        // none is found, and the last match wins.
        GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(graph.GraphManager()));
        GValue item = G_VALUE_INIT;
        while (gst_iterator_next(elements, &item) == GST_ITERATOR_OK) {
            GstElement* element = GST_ELEMENT(g_value_get_object(&item));
            GstElementFactory* factory = gst_element_get_factory(element);
            const char* klass = factory ? gst_element_factory_get_metadata(factory, GST_ELEMENT_METADATA_KLASS) : "";
            if (std::strstr(klass, "Decoder") && std::strstr(klass, "Video"))
                g_object_get(element, "max-threads", &decoderThreads, nullptr);
            // Resetting the value releases the element held from this step before the next one.
            g_value_reset(&item);
        }
        g_value_unset(&item);
        gst_iterator_free(elements);
        // gst_bin_get_by_name returns a reference of its own, so it is dropped once "threads" has
        // been read.
        GstElement* encoder = gst_bin_get_by_name(GST_BIN(owned.Slots().Video.Instance()->Element()), "encoder");
        QVERIFY(encoder);
        int encoderThreads = -1;
        g_object_get(encoder, "threads", &encoderThreads, nullptr);
        gst_object_unref(encoder);
        graph.StopGraph();

        // Two cores give a decoder that costs over twice the picture chain (with a scaler's share
        // of the chain, as HD to a DVD) three frame threads; more give the costlier half the
        // cores beyond two.
        QCOMPARE(decoderThreads, !decodingCostlier ? 1 : cores > 2 ? cores - 1 : cores == 2 ? 3 : 1);
        // For example, 4 cores with the small clip give 0, while the HD clip, or any machine with
        // at most two cores, gives 1.
        QCOMPARE(encoderThreads, cores > 2 && !decodingCostlier ? 0 : 1);  // 0: libav's "auto", a slice per core
    }

    // A branch that cannot be wired ends START at once with what failed, and leaves the graph idle
    // and unwired instead of running a graph that can never finish.
    void wiringFailureStopsStart() {
        QCOMPARE(StoreKind(0), QString());
        FilterRegistry registry = MakeStandardRegistry();
        // This registry maps the multiplexer's moniker to DeafMuxer, replacing the standard one
        // for this graph only.
        registry.Register(moniker::Muxer, [] { return std::shared_ptr<IBaseFilter>(new DeafMuxer()); });
        WindowlessGraph rig(std::move(registry));
        TFilterGraph& graph = rig.graph;
        OwnedFilterSlots& owned = rig.owned;
        // The filter count before START; after the failure it must be the same, so the half-built
        // branch was removed.
        const std::size_t idleFilters = graph.Filters().size();
        RefreshFilterSettings(owned.Slots(), false);
        EncodeSession session;
        const QString output = dir_.filePath("unwired.mpg");
        QString failure;
        // StartError is caught so its message can be checked; if nothing is thrown, failure stays
        // empty and the next check fails.
        try {
            StartEncoding(graph, owned.Slots(), session, clip("clip.mp4").toStdString(), output.toStdString());
        } catch (const StartError& error) {
            failure = error.what();
        }
        QVERIFY2(failure.contains("multiplexer"), qPrintable(failure));
        // A failed START leaves the session without a seeking interface.
        QVERIFY(!session.MediaSeeking);
        QCOMPARE(graph.Filters().size(), idleFilters);  // no decoder or queue left behind
        GstState state = GST_STATE_VOID_PENDING;
        // A zero timeout reads the current state without waiting; below PAUSED means the graph is
        // not running.
        gst_element_get_state(GST_ELEMENT(graph.GraphManager()), &state, nullptr, 0);
        QVERIFY(state < GST_STATE_PAUSED);
        // The failure happens before anything is written, so no output file exists.
        QVERIFY(!QFile::exists(output));
    }
};

// Runs without a GUI application object, since only the windowless graph is used.
QTEST_GUILESS_MAIN(EncodeStartTest)
#include "tst_encode_start.moc"
