// The capture graph builder: connects filters of the graph through whatever they need in between.
//
// RenderStream connects an output of a source to an intermediate filter and that one's output to
// a sink. It tries the filters already in the graph first and inserts from the installed
// elements only what is needed between (decodebin: typefinding, demuxing, parsing, decoding).
// Outputs that appear only once data flows (demuxers, decoders) are linked when they appear, so
// a call can be satisfied after it has returned. The input file is examined once before wiring,
// so that a branch without a stream (a file without sound or without picture) is left out
// instead of holding the multiplexer back.
//
// Threads: each stream of a demultiplexing source gets a queue; decoded pictures pass through
// a queue of a few frames before the scaler, so that the decoder runs on one thread and the
// scaler, encoder and multiplexer on another; the video decoders it inserts use one thread less
// than there are cores. Filters of the graph are linked to each other directly.
#pragma once

#include "platform/filter_interfaces.h"
#include "platform/gst_handles.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mpegconv {

class TFilterGraph;

// The streams an input file holds, as far as examining it could tell.
struct SourceStreams {
    bool known = false;  // false: the file could not be examined; every stream counts as present
    bool hasVideo = false;
    bool hasAudio = false;
    int rateNum = 0, rateDen = 0;  // the picture's frame rate; 0/0 when unknown
    int width = 0, height = 0;     // the picture's size; 0 when unknown
    double videoBitsPerSecond = 0;  // the picture's bit rate (else the file's); 0 when unknown
    std::string error;   // why it could not be examined
};

// Examines a media file's streams (GstDiscoverer, bounded wait).
SourceStreams DiscoverStreams(const std::string& path);

// The kinds of stream that caps describe (a MediaKind mask); `forOutput` reads ANY as bytes.
unsigned MediaKindsOfCaps(const GstCaps* caps, bool forOutput);

class CaptureGraphBuilder {
public:
    CaptureGraphBuilder();
    ~CaptureGraphBuilder();

    // Joins the builder to the graph whose filters it connects.
    HRESULT SetFiltergraph(TFilterGraph* graph);
    TFilterGraph* FilterGraph() const { return graph_; }

    // Connects an output of `source` to `intermediate` (when given) and that one's output to
    // `sink`. Category and type are always null here. S_FALSE: left out, the stream is absent.
    HRESULT RenderStream(const void* category, const void* type, IBaseFilter* source,
                         IBaseFilter* intermediate, IBaseFilter* sink);

    // Finds interface I on `filter`, or else on a filter connected downstream of it.
    template <typename I>
    HRESULT FindInterface(const void* category, const void* type, IBaseFilter* filter, I** result) {
        if (!result) return E_POINTER;
        *result = QueryInterface<I>(filter);
        if (!*result) *result = QueryInterface<I>(downstreamOf(filter).get());
        return *result ? S_OK : E_NOTIMPL;
    }

    // Threads for the video decoders inserted from now on (one until START plans otherwise).
    void SetVideoDecoderThreads(int threads) { decoderThreads_ = threads < 1 ? 1 : threads; }

    // The streams of the source files examined by RenderStream, by source filter.
    std::optional<SourceStreams> StreamsOf(IBaseFilter* source) const;

private:
    struct Pending;

    HRESULT connectStream(IBaseFilter* from, IBaseFilter* to, bool fromFed);
    HRESULT connectFilters(IBaseFilter* from, IBaseFilter* to, int depth);
    bool linkToInput(GstPad* output, IBaseFilter* to, unsigned kind);
    GstElement* insertDecoder(GstPad* output);
    // Why a queue goes after an output: a demultiplexer's stream (default limits) or decoded
    // pictures (a few frames).
    enum class Decoupling { DemuxedStream, DecodedPicture };
    GstPad* decouple(GstPad* output, Decoupling use);
    // The pad to link in place of `output` of `from`: a queue's output where one belongs.
    GstPad* outputToLink(GstElement* from, GstPad* output, unsigned kind);
    void watchPads(GstElement* element);
    void onPadAdded(GstElement* element, GstPad* pad);
    void onNoMorePads(GstElement* element);
    bool isFed(IBaseFilter* filter) const;
    void markFed(IBaseFilter* filter);
    std::shared_ptr<IBaseFilter> downstreamOf(IBaseFilter* filter) const;
    const SourceStreams& streamsOf(IBaseFilter* source);

    TFilterGraph* graph_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Pending>> pending_;
    std::set<GstElement*> fed_;
    std::set<GstElement*> watched_;
    std::map<GstElement*, SourceStreams> streams_;
    // The decoder inserted after each source output, by source element.
    std::map<GstElement*, ElementHandle> decoders_;
    std::set<GstElement*> decoderElements_;
    std::vector<SignalConnection> connections_;
    std::atomic<int> decoderThreads_{1};
};

}  // namespace mpegconv
