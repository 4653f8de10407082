// SPDX-License-Identifier: GPL-2.0-or-later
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
// scaler, encoder and multiplexer on another; the video decoders it inserts may use every core.
// Filters of the graph are linked to each other directly.
//
// Stream examination is stream_examiner.h, the reading of caps as kinds of stream media_kind.h.
#pragma once

#include "platform/filter_interfaces.h"
#include "platform/gst_handles.h"
#include "platform/stream_examiner.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mpegconv {

class TFilterGraph;

class CaptureGraphBuilder {
public:
    CaptureGraphBuilder();
    ~CaptureGraphBuilder();

    // Joins the builder to the graph whose filters it connects.
    HRESULT SetFiltergraph(TFilterGraph* graph);
    // Stops following the pads of the elements it wired: a pipeline left behind (abandoned) must
    // never link what it still makes into the graph's next pipeline.
    void StopFollowing();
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
    // Pictures passed from one filter to the next (the scaler's to the video encoder) go through
    // a queue: the encoder then runs on a thread of its own, apart from the scaling. For links
    // made from now on.
    void SetEncoderDecoupled(bool decoupled) { encoderDecoupled_ = decoupled; }

private:
    struct Pending;

    HRESULT connectStream(IBaseFilter* from, IBaseFilter* to, bool fromFed);
    HRESULT connectFilters(IBaseFilter* from, IBaseFilter* to, int depth);
    bool linkToInput(GstPad* output, IBaseFilter* to, unsigned kind);
    // From one filter into the next: through a queue for a picture when the encoder is decoupled.
    bool linkOnward(GstPad* output, IBaseFilter* to, unsigned kind);
    GstElement* insertDecoder(GstPad* output);
    // Why a queue goes after an output: a demultiplexer's stream (default limits), or decoded or
    // scaled pictures (a few frames).
    enum class Decoupling { DemuxedStream, DecodedPicture };
    GstPad* decouple(GstPad* output, Decoupling use);
    // The pad to link in place of `output` of `from`: a queue's output where one belongs.
    GstPad* outputToLink(GstElement* from, GstPad* output, unsigned kind);
    void watchPads(GstElement* element);
    void onPadAdded(GstElement* element, GstPad* pad);
    void onNoMorePads(GstElement* element);
    // A filter is fed when a stream of the input is known to reach it: a source always is; a
    // filter linked (or waiting to be linked) from a fed filter, or from a source whose file
    // holds the stream it takes, is marked fed. Only a fed filter may be linked into a filter
    // that makes an input per stream (the multiplexer): a container input that never receives
    // data holds the whole file back, so a branch whose stream the file lacks stays unfed and
    // its link into the multiplexer is left out (S_FALSE) instead of made.
    bool isFed(IBaseFilter* filter) const;
    void markFed(IBaseFilter* filter);
    std::shared_ptr<IBaseFilter> downstreamOf(IBaseFilter* filter) const;
    const SourceStreams& streamsOf(IBaseFilter* source);

    TFilterGraph* graph_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Pending>> pending_;
    std::set<GstElement*> fed_;  // the fed filters (isFed), by element
    std::set<GstElement*> watched_;
    // What examining each source's file found, by source element (examined once per builder).
    std::map<GstElement*, SourceStreams> streams_;
    // The decoder inserted after each source output, by source element.
    std::map<GstElement*, ElementHandle> decoders_;
    std::set<GstElement*> decoderElements_;
    // Read by the decoders' element-added handlers: declared before the connections, so that
    // it outlives them.
    std::atomic<int> decoderThreads_{1};
    bool encoderDecoupled_ = false;
    std::vector<SignalConnection> connections_;
};

}  // namespace mpegconv
