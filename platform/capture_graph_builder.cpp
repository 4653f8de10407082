// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/capture_graph_builder.h"

#include "platform/filter_graph.h"
#include "platform/media_kind.h"

#include <algorithm>

namespace mpegconv {

namespace {

// Decoded pictures waiting between the decoder's thread and the picture chain's. A few absorb
// the two threads' jitter; more only hold memory (a 1280x720 frame is 1.4 MB).
constexpr guint kDecodedPictureQueue = 3;
// Encoded data waiting between a demultiplexer and one stream's decoder. It is bounded by size
// alone: a time bound (the queue's default second) lets a picture chain that holds frames (x264's
// look-ahead, a gap of lost pictures in a damaged file) fill the sound's queue while the
// multiplexer still waits for a picture, and the demultiplexer's one thread then waits forever.
constexpr guint kDemuxedStreamBytes = 64u << 20;

// Sets up each element decodebin plugs, before it opens: a video decoder gets the threads
// START planned (pipeline/thread_plan.h; `threads` points to the builder's count).
void ConfigureDecoderElement(GstBin*, GstBin*, GstElement* element, gpointer threads) {
    SetVideoDecoderThreads(element, static_cast<std::atomic<int>*>(threads)->load());
}

// The element of the graph that a pad belongs to (the top-level filter, not an inner element).
GstElement* TopLevelElement(GstPad* pad, GstElement* pipeline) {
    GstObject* parent = GST_OBJECT_PARENT(pad);
    // A ghost pad's internal proxy belongs to its ghost pad, not to an element.
    if (parent && GST_IS_PAD(parent)) parent = GST_OBJECT_PARENT(parent);
    while (parent && GST_OBJECT_PARENT(parent) && GST_OBJECT_PARENT(parent) != GST_OBJECT(pipeline)) {
        parent = GST_OBJECT_PARENT(parent);
    }
    return parent && GST_IS_ELEMENT(parent) ? GST_ELEMENT(parent) : nullptr;
}

std::vector<PadHandle> Pads(GstElement* element, GstPadDirection direction) {
    std::vector<PadHandle> pads;
    GST_OBJECT_LOCK(element);
    GList* list = direction == GST_PAD_SRC ? element->srcpads : element->sinkpads;
    for (GList* l = list; l; l = l->next) pads.push_back(PadHandle::share(GST_PAD(l->data)));
    GST_OBJECT_UNLOCK(element);
    return pads;
}

// What an output of a filter of the graph carries: what the filter says of itself, or else what
// the output's caps describe.
unsigned OutputKindsOf(IBaseFilter* filter, GstPad* output) {
    if (auto* pins = QueryInterface<IPinProvider>(filter)) {
        if (const unsigned kinds = pins->OutputKinds()) return kinds;
    }
    return KindsOfPad(output, true);
}

bool IsSource(IBaseFilter* filter) { return QueryInterface<IFileSourceFilter>(filter) != nullptr; }

void EndBranch(GstPad* input) {
    // A stream that never came: end the branch so that the multiplexer completes without it.
    gst_pad_send_event(input, gst_event_new_stream_start("absent"));
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_TIME);
    gst_pad_send_event(input, gst_event_new_segment(&segment));
    gst_pad_send_event(input, gst_event_new_eos());
}

}  // namespace

// A link that waits for an output to appear on `from` (a source whose pads come with the data,
// or a decoder the builder inserted).
struct CaptureGraphBuilder::Pending {
    GstElement* from;
    unsigned wanted;
    std::shared_ptr<IBaseFilter> to;
    bool done = false;
};

CaptureGraphBuilder::CaptureGraphBuilder() = default;

CaptureGraphBuilder::~CaptureGraphBuilder() { StopFollowing(); }

void CaptureGraphBuilder::StopFollowing() {
    std::lock_guard lock(mutex_);
    connections_.clear();
}

HRESULT CaptureGraphBuilder::SetFiltergraph(TFilterGraph* graph) {
    if (!graph) return E_POINTER;
    if (graph_) return E_UNEXPECTED;
    graph_ = graph;
    return S_OK;
}

const SourceStreams& CaptureGraphBuilder::streamsOf(IBaseFilter* source) {
    GstElement* element = source->Element();
    {
        std::lock_guard lock(mutex_);
        auto it = streams_.find(element);
        if (it != streams_.end()) return it->second;
    }
    auto* reader = QueryInterface<IFileSourceFilter>(source);
    SourceStreams found = reader ? DiscoverStreams(reader->GetCurFile()) : SourceStreams{};
    std::lock_guard lock(mutex_);
    return streams_.emplace(element, std::move(found)).first->second;
}

void CaptureGraphBuilder::markFed(IBaseFilter* filter) {
    std::lock_guard lock(mutex_);
    fed_.insert(filter->Element());
}

bool CaptureGraphBuilder::isFed(IBaseFilter* filter) const {
    if (!filter) return false;
    if (IsSource(filter)) return true;
    std::lock_guard lock(mutex_);
    return fed_.count(filter->Element()) > 0;
}

namespace {

unsigned InputKinds(IBaseFilter* filter) {
    if (auto* pins = QueryInterface<IPinProvider>(filter)) return pins->InputKinds();
    unsigned kinds = 0;
    for (const PadHandle& pad : Pads(filter->Element(), GST_PAD_SINK)) kinds |= KindsOfPad(pad.get(), false);
    return kinds;
}

GstPad* InputPad(IBaseFilter* filter, unsigned kind) {
    if (auto* pins = QueryInterface<IPinProvider>(filter)) {
        for (unsigned k = 1; k <= kMuxed; k <<= 1) {
            if (kind & k) if (GstPad* pad = pins->InputPad(static_cast<MediaKind>(k))) return pad;
        }
        return nullptr;
    }
    for (const PadHandle& pad : Pads(filter->Element(), GST_PAD_SINK)) {
        if (!gst_pad_is_linked(pad.get()) && (KindsOfPad(pad.get(), false) & kind)) return pad.get();
    }
    return nullptr;
}

bool MakesInputsPerStream(IBaseFilter* filter) {
    auto* pins = QueryInterface<IPinProvider>(filter);
    return pins && pins->MakesInputsPerStream();
}

}  // namespace

bool CaptureGraphBuilder::linkToInput(GstPad* output, IBaseFilter* to, unsigned kind) {
    GstPad* input = InputPad(to, kind);
    return input && gst_pad_link(output, input) == GST_PAD_LINK_OK;
}

bool CaptureGraphBuilder::linkOnward(GstPad* output, IBaseFilter* to, unsigned kind) {
    if (encoderDecoupled_ && (kind & kRawVideo) && InputPad(to, kind)) output = decouple(output, Decoupling::DecodedPicture);
    return output && linkToInput(output, to, kind);
}

GstElement* CaptureGraphBuilder::insertDecoder(GstPad* output) {
    ElementHandle decoder = makeElement("decodebin");
    if (!decoder || !graph_->GraphManager()) return nullptr;
    if (!gst_bin_add(GST_BIN(graph_->GraphManager()), decoder.get())) return nullptr;  // the stream stays unconnected
    {
        std::lock_guard lock(mutex_);
        decoderElements_.insert(decoder.get());
    }
    watchPads(decoder.get());
    {
        std::lock_guard lock(mutex_);
        connections_.emplace_back(decoder.get(), "deep-element-added", G_CALLBACK(&ConfigureDecoderElement),
                                  &decoderThreads_);
    }
    PadHandle input = PadHandle::adopt(gst_element_get_static_pad(decoder.get(), "sink"));
    if (gst_pad_link(output, input.get()) != GST_PAD_LINK_OK) return nullptr;
    // Added while the graph may already run (a demuxer's pad appearing): follow its state.
    gst_element_sync_state_with_parent(decoder.get());
    return decoder.get();
}

void CaptureGraphBuilder::watchPads(GstElement* element) {
    std::lock_guard lock(mutex_);
    if (!watched_.insert(element).second) return;
    connections_.emplace_back(element, "pad-added",
                              G_CALLBACK(+[](GstElement* e, GstPad* pad, gpointer self) {
                                  static_cast<CaptureGraphBuilder*>(self)->onPadAdded(e, pad);
                              }),
                              this);
    connections_.emplace_back(element, "no-more-pads",
                              G_CALLBACK(+[](GstElement* e, gpointer self) {
                                  static_cast<CaptureGraphBuilder*>(self)->onNoMorePads(e);
                              }),
                              this);
}

GstPad* CaptureGraphBuilder::decouple(GstPad* output, Decoupling use) {
    ElementHandle queue = makeElement("queue");
    if (!queue || !graph_->GraphManager()) return nullptr;
    if (use == Decoupling::DecodedPicture) {
        // A fixed count of frames whatever their size (the default limits allow up to a second
        // or 10 MB of pictures).
        g_object_set(queue.get(), "max-size-buffers", kDecodedPictureQueue, "max-size-bytes", 0u,
                     "max-size-time", guint64(0), nullptr);
    } else {
        g_object_set(queue.get(), "max-size-buffers", 0u, "max-size-bytes", kDemuxedStreamBytes, "max-size-time",
                     guint64(0), nullptr);
    }
    if (!gst_bin_add(GST_BIN(graph_->GraphManager()), queue.get())) return nullptr;
    PadHandle input = PadHandle::adopt(gst_element_get_static_pad(queue.get(), "sink"));
    if (gst_pad_link(output, input.get()) != GST_PAD_LINK_OK) return nullptr;
    gst_element_sync_state_with_parent(queue.get());
    // The pipeline holds the queue, and the queue its pad.
    PadHandle src = PadHandle::adopt(gst_element_get_static_pad(queue.get(), "src"));
    return src.get();
}

GstPad* CaptureGraphBuilder::outputToLink(GstElement* from, GstPad* output, unsigned kind) {
    bool fromDecoder = false;
    {
        std::lock_guard lock(mutex_);
        fromDecoder = decoderElements_.count(from) > 0;
    }
    // Decoded pictures get a thread of their own: the decoder's thread only decodes, while
    // scaling, encoding and multiplexing run on the other core.
    if (fromDecoder) return (kind & kRawVideo) ? decouple(output, Decoupling::DecodedPicture) : output;
    // A demultiplexing source pushes all its streams from one thread: each stream gets a queue
    // of its own, or the multiplexer, waiting for one stream, would hold back the others.
    return decouple(output, Decoupling::DemuxedStream);
}

void CaptureGraphBuilder::onPadAdded(GstElement* element, GstPad* pad) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    const unsigned kinds = KindsOfPad(pad, true);
    std::unique_lock lock(mutex_);
    for (auto& pending : pending_) {
        if (pending->done || pending->from != element) continue;
        if (kinds & pending->wanted) {
            pending->done = true;
            auto to = pending->to;
            const unsigned kind = kinds & pending->wanted;
            lock.unlock();
            if (GstPad* output = outputToLink(element, pad, kind)) linkToInput(output, to.get(), kind);
            return;
        }
        if (DecodedKinds(kinds) & pending->wanted) {
            // An encoded stream of the wanted media: decode it first.
            lock.unlock();
            GstPad* output = outputToLink(element, pad, kinds);
            GstElement* decoder = output ? insertDecoder(output) : nullptr;
            lock.lock();
            if (!decoder) return;
            for (auto& other : pending_) {
                if (!other->done && other->from == element && (DecodedKinds(kinds) & other->wanted)) {
                    other->from = decoder;
                }
            }
            return;
        }
    }
}

void CaptureGraphBuilder::onNoMorePads(GstElement* element) {
    std::vector<std::shared_ptr<IBaseFilter>> absent;
    {
        std::lock_guard lock(mutex_);
        for (auto& pending : pending_) {
            if (pending->done || pending->from != element) continue;
            pending->done = true;
            absent.push_back(pending->to);
        }
    }
    for (const auto& to : absent) {
        for (const PadHandle& input : Pads(to->Element(), GST_PAD_SINK)) {
            if (!gst_pad_is_linked(input.get())) EndBranch(input.get());
        }
    }
}

HRESULT CaptureGraphBuilder::connectStream(IBaseFilter* from, IBaseFilter* to, bool fromFed) {
    const unsigned wanted = InputKinds(to);
    const bool perStream = MakesInputsPerStream(to);

    // A source whose file lacks the stream that `to` takes: the branch is left out.
    bool streamPresent = fromFed;
    if (IsSource(from)) {
        const SourceStreams& streams = streamsOf(from);
        const bool video = wanted & (kRawVideo | kEncodedVideo);
        const bool audio = wanted & (kRawAudio | kEncodedAudio);
        streamPresent = !streams.known || (video && streams.hasVideo) || (audio && streams.hasAudio);
        if (!streamPresent) return S_FALSE;
    }

    // An output that is there now.
    for (const PadHandle& output : Pads(from->Element(), GST_PAD_SRC)) {
        if (gst_pad_is_linked(output.get())) continue;
        const unsigned kinds = OutputKindsOf(from, output.get());
        if (kinds & wanted) {
            if (perStream && !streamPresent) return S_FALSE;
            if (!linkToInput(output.get(), to, kinds & wanted)) return E_FAIL;
            if (streamPresent) markFed(to);
            return S_OK;
        }
        if (DecodedKinds(kinds) & wanted) {
            GstElement* decoder = insertDecoder(output.get());
            if (!decoder) return E_FAIL;
            std::lock_guard lock(mutex_);
            decoders_[from->Element()] = ElementHandle::share(decoder);
            pending_.push_back(std::make_unique<Pending>(Pending{decoder, wanted, graph_->FilterForElement(to->Element())}));
            if (streamPresent) fed_.insert(to->Element());
            return S_OK;
        }
    }

    // The output feeds a decoder already, or appears only when data flows: wait for it.
    GstElement* waitOn = nullptr;
    {
        std::lock_guard lock(mutex_);
        auto decoder = decoders_.find(from->Element());
        if (decoder != decoders_.end()) waitOn = decoder->second.get();
    }
    if (!waitOn && IsSource(from)) waitOn = from->Element();
    if (!waitOn) return VFW_E_NOT_FOUND;
    watchPads(waitOn);
    // A decoder may have exposed the wanted output already.
    for (const PadHandle& output : Pads(waitOn, GST_PAD_SRC)) {
        const unsigned kinds = KindsOfPad(output.get(), true);
        if (!gst_pad_is_linked(output.get()) && (kinds & wanted)) {
            GstPad* linked = outputToLink(waitOn, output.get(), kinds & wanted);
            if (!linked || !linkToInput(linked, to, kinds & wanted)) return E_FAIL;
            if (streamPresent) markFed(to);
            return S_OK;
        }
    }
    std::lock_guard lock(mutex_);
    pending_.push_back(std::make_unique<Pending>(Pending{waitOn, wanted, graph_->FilterForElement(to->Element())}));
    if (streamPresent) fed_.insert(to->Element());
    return S_OK;
}

HRESULT CaptureGraphBuilder::connectFilters(IBaseFilter* from, IBaseFilter* to, int depth) {
    std::vector<PadHandle> outputs = Pads(from->Element(), GST_PAD_SRC);
    if (outputs.empty()) return VFW_E_NOT_FOUND;
    GstPad* output = outputs.front().get();
    GstElement* pipeline = GST_ELEMENT(graph_->GraphManager());

    if (gst_pad_is_linked(output)) {
        // Linked already (by an earlier call): follow it towards `to`.
        PadHandle peer = PadHandle::adopt(gst_pad_get_peer(output));
        GstElement* next = TopLevelElement(peer.get(), pipeline);
        if (next == to->Element()) return S_OK;
        if (!next || depth >= 4) return VFW_E_NOT_FOUND;
        return connectFilters(graph_->FilterForElement(next).get(), to, depth + 1);
    }

    const unsigned kinds = OutputKindsOf(from, output);
    const bool fed = isFed(from);
    if (InputKinds(to) & kinds) {
        if (MakesInputsPerStream(to) && !fed) return S_FALSE;
        if (!linkOnward(output, to, kinds)) return E_FAIL;
        if (fed) markFed(to);
        return S_OK;
    }

    // `to` cannot take this output: go through a filter of the graph that can.
    if (depth >= 4) return VFW_E_NOT_FOUND;
    for (const auto& entry : graph_->Filters()) {
        IBaseFilter* via = entry.filter.get();
        if (via->Element() == from->Element() || via->Element() == to->Element() || IsSource(via)) continue;
        if (!(InputKinds(via) & kinds)) continue;
        if (MakesInputsPerStream(via)) {
            if (fed) {
                if (!linkToInput(output, via, kinds)) continue;
                markFed(via);
                return connectFilters(via, to, depth + 1);
            }
            const HRESULT hr = connectFilters(via, to, depth + 1);
            return Failed(hr) ? hr : S_FALSE;
        }
        if (!InputPad(via, kinds)) continue;
        if (!linkOnward(output, via, kinds)) continue;
        if (fed) markFed(via);
        return connectFilters(via, to, depth + 1);
    }
    return VFW_E_NOT_FOUND;
}

HRESULT CaptureGraphBuilder::RenderStream(const void*, const void*, IBaseFilter* source,
                                          IBaseFilter* intermediate, IBaseFilter* sink) {
    if (!graph_ || !graph_->GraphManager()) return E_UNEXPECTED;
    if (!source || !source->Element() || !sink || !sink->Element()) return E_POINTER;
    if (!intermediate) return connectStream(source, sink, isFed(source));

    HRESULT first = connectStream(source, intermediate, isFed(source));
    if (Failed(first)) return first;
    HRESULT second = connectFilters(intermediate, sink, 0);
    graph_->Publish();
    if (Failed(second)) return second;
    return first == S_FALSE ? S_FALSE : second;
}

std::shared_ptr<IBaseFilter> CaptureGraphBuilder::downstreamOf(IBaseFilter* filter) const {
    if (!filter || !graph_ || !graph_->GraphManager()) return nullptr;
    for (const PadHandle& output : Pads(filter->Element(), GST_PAD_SRC)) {
        PadHandle peer = PadHandle::adopt(gst_pad_get_peer(output.get()));
        if (!peer) continue;
        if (GstElement* next = TopLevelElement(peer.get(), GST_ELEMENT(graph_->GraphManager()))) {
            return graph_->FilterForElement(next);
        }
    }
    return nullptr;
}

}  // namespace mpegconv
