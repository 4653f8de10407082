// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/multiplexer/multiplexer.h"

#include <glib/gstdio.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace mpegconv {

struct MultiplexerFilter::Input {
    PadHandle request;  // the container's pad
    PadHandle ghost;    // the bin's sink pad in front of it
    PadProbe probe;
    GstSegment segment{};
    // How far (ns) into its stream the latest buffer ends, -1 before the first: its running time,
    // which counts from the segment's start. A program or transport stream's times start where
    // its clock stood (0.5 s, 1.4 s, hours into a broadcast), and its segment there too; the
    // duration the demuxer gives is the length from that start.
    std::atomic<std::int64_t> latest{-1};
    // The libav-based containers write buffer times as they come, not running times: a source
    // whose streams start at different times (an MP4's picture after its B-frame delay) would
    // keep that difference. Their inputs get running times on a segment from zero.
    bool toRunningTime = false;
    ElementHandle queue;  // AVI only: in front of the container's pad
};

std::shared_ptr<MultiplexerFilter> MultiplexerFilter::Create() {
    return std::shared_ptr<MultiplexerFilter>(new MultiplexerFilter());
}

MultiplexerFilter::MultiplexerFilter() : PersistentFilter("Muxer") {
    srcGhost_ = AddGhost("src", GST_PAD_SRC);
    Rebuild();
}

MultiplexerFilter::~MultiplexerFilter() {
    for (auto& input : inputs_) input->probe.remove();
    RemoveMediaPart();
}

std::string MultiplexerFilter::MediaPartPath(const std::string& outputFile) {
    if (outputFile.empty()) return {};
    const std::size_t slash = outputFile.find_last_of('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    return outputFile.substr(0, nameStart) + "." + outputFile.substr(nameStart) + ".mdat-part";
}

void MultiplexerFilter::SetOutputFile(const std::string& fileName) {
    if (MediaPartPath(fileName) != mediaPart_) RemoveMediaPart();
    mediaPart_ = MediaPartPath(fileName);
    ApplyMediaPart();
}

void MultiplexerFilter::ApplyMediaPart() {
    // Without a name the container keeps its own default (the system's temporary folder).
    if (!container_ || mediaPart_.empty()) return;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(container_), "faststart-file"))
        g_object_set(container_, "faststart-file", mediaPart_.c_str(), nullptr);
}

void MultiplexerFilter::RemoveMediaPart() {
    if (mediaPart_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove(std::filesystem::path(mediaPart_), ignored);
}

HRESULT MultiplexerFilter::Stop() {
    const HRESULT hr = PersistentFilter::Stop();
    // The container has let go of it by now (it closes it on the way down); after a normal end
    // its media are in the output, after a stop they are not wanted.
    RemoveMediaPart();
    return hr;
}

void MultiplexerFilter::Rebuild() {
    ReleaseInputs();
    Retarget(srcGhost_, nullptr, nullptr);
    ClearInner();
    lastError_.clear();
    const OutputKindInfo& info = KindInfo(kind_);
    containerName_ = info.container;
    container_ = AddInner(info.container, "container");
    if (!container_) {
        lastError_ = std::string("The container element ") + info.container + " for " + info.name +
                     " is not installed.";
        return;
    }
    if (info.psFormat) {
        g_object_set(container_, "format", info.psFormat, "mux-rate", info.muxRate, "packet-size", info.packetSize,
                     "preload", info.preloadUs, nullptr);
    }
    // MP4: the index before the media, so that a player can start before it has the whole file.
    // The container keeps the media in a file until the end of the stream: beside the output when
    // its name is known (the output's disk has room for them, a small /tmp may not, and the
    // final copy stays on one file system).
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(container_), "faststart"))
        g_object_set(container_, "faststart", TRUE, nullptr);
    ApplyMediaPart();
    Retarget(srcGhost_, container_, "src");
}

PadHandle MultiplexerFilter::RequestInput(StreamKind kind) {
    if (!container_) return {};
    const bool video = kind == StreamKind::Video;
    const char* templ = KindInfo(kind_).sharedSinkTemplate ? "sink_%u" : (video ? "video_%u" : "audio_%u");
    PadHandle request = PadHandle::adopt(gst_element_request_pad_simple(container_, templ));
    if (!request) {
        lastError_ = std::string(containerName_) + " refused another " + (video ? "video" : "audio") + " input.";
        return {};
    }
    const std::string name = std::string(video ? "video_sink_" : "audio_sink_") +
                             std::to_string(video ? videoInputs_++ : audioInputs_++);
    auto input = std::make_unique<Input>();
    GstPad* target = request.get();
    PadHandle queueInput;
    if (static_cast<OutputKind>(kind_) == OutputKind::Avi) {
        // The AVI container holds a stream's first buffer until every stream has one. The sound
        // waits for where the picture starts, which the picture's second frame settles: a queue
        // lets the picture go on meanwhile.
        if (ElementHandle queue = makeElement("queue")) {
            PadHandle queueOutput = PadHandle::adopt(gst_element_get_static_pad(queue.get(), "src"));
            if (!gst_bin_add(GST_BIN(Element()), queue.get())) {
                lastError_ = std::string("The queue in front of ") + containerName_ + " cannot be added.";
                gst_element_release_request_pad(container_, request.get());
                return {};
            }
            input->queue = queue;
            if (gst_pad_link(queueOutput.get(), request.get()) != GST_PAD_LINK_OK) {
                lastError_ = std::string("The queue in front of ") + containerName_ + " cannot be linked.";
                gst_bin_remove(GST_BIN(Element()), queue.get());
                gst_element_release_request_pad(container_, request.get());
                return {};
            }
            gst_element_sync_state_with_parent(queue.get());
            queueInput = PadHandle::adopt(gst_element_get_static_pad(queue.get(), "sink"));
            target = queueInput.get();
        }
    }
    GstPad* ghost = gst_ghost_pad_new(name.c_str(), target);
    gst_segment_init(&input->segment, GST_FORMAT_TIME);
    input->toRunningTime = g_str_has_prefix(containerName_.c_str(), "avmux_");
    input->request = std::move(request);
    input->ghost = PadHandle::share(ghost);
    const auto mask = static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST |
                                                   GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM |
                                                   GST_PAD_PROBE_TYPE_EVENT_FLUSH);
    input->probe = PadProbe(input->request.get(), mask, &OnInput, input.get());
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(Element(), ghost);
    PadHandle result = input->ghost;
    inputs_.push_back(std::move(input));
    return result;
}

void MultiplexerFilter::ReleaseInputs() {
    for (auto& input : inputs_) {
        input->probe.remove();
        gst_element_remove_pad(Element(), input->ghost.get());
        if (input->queue) {
            gst_element_set_state(input->queue.get(), GST_STATE_NULL);
            gst_bin_remove(GST_BIN(Element()), input->queue.get());
        }
        if (container_) gst_element_release_request_pad(container_, input->request.get());
    }
    inputs_.clear();
    videoInputs_ = audioInputs_ = 0;
}

namespace {
// Moves a buffer's times onto the running time of its segment.
void ToRunningTime(GstBuffer* buffer, const GstSegment& segment) {
    if (GST_BUFFER_PTS_IS_VALID(buffer))
        GST_BUFFER_PTS(buffer) = gst_segment_to_running_time(&segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (GST_BUFFER_DTS_IS_VALID(buffer))
        GST_BUFFER_DTS(buffer) = gst_segment_to_running_time(&segment, GST_FORMAT_TIME, GST_BUFFER_DTS(buffer));
}
}  // namespace

GstPadProbeReturn MultiplexerFilter::OnInput(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* input = static_cast<Input*>(data);
    GstBuffer* buffer = nullptr;
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        buffer = GST_PAD_PROBE_INFO_BUFFER(info);
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
        if (gst_buffer_list_length(list)) buffer = gst_buffer_list_get(list, 0);
    } else {
        // Events come on the same streaming thread as the buffers that follow them.
        GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
        if (GST_EVENT_TYPE(event) == GST_EVENT_SEGMENT) {
            const GstSegment* segment = nullptr;
            gst_event_parse_segment(event, &segment);
            if (segment->format == GST_FORMAT_TIME) {
                gst_segment_copy_into(segment, &input->segment);
                if (input->toRunningTime) {
                    GstSegment zero;
                    gst_segment_init(&zero, GST_FORMAT_TIME);
                    GstEvent* replaced = gst_event_new_segment(&zero);
                    gst_event_set_seqnum(replaced, gst_event_get_seqnum(event));
                    gst_event_unref(event);
                    GST_PAD_PROBE_INFO_DATA(info) = replaced;
                }
            }
        } else if (GST_EVENT_TYPE(event) == GST_EVENT_FLUSH_STOP) {
            input->latest = -1;
        }
        return GST_PAD_PROBE_OK;
    }
    if (!buffer) return GST_PAD_PROBE_OK;
    GstClockTime ts = GST_BUFFER_PTS_IS_VALID(buffer) ? GST_BUFFER_PTS(buffer) : GST_BUFFER_DTS(buffer);
    if (GST_CLOCK_TIME_IS_VALID(ts)) {
        if (GST_BUFFER_DURATION_IS_VALID(buffer)) ts += GST_BUFFER_DURATION(buffer);
        const guint64 reached = gst_segment_to_running_time(&input->segment, GST_FORMAT_TIME, ts);
        if (GST_CLOCK_TIME_IS_VALID(reached))
            input->latest.store(static_cast<std::int64_t>(reached), std::memory_order_relaxed);
    }
    if (input->toRunningTime && input->segment.format == GST_FORMAT_TIME) {
        if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
            GstBuffer* writable = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
            ToRunningTime(writable, input->segment);
            GST_PAD_PROBE_INFO_DATA(info) = writable;
        } else {
            GstBufferList* list = gst_buffer_list_make_writable(GST_PAD_PROBE_INFO_BUFFER_LIST(info));
            for (guint i = 0; i < gst_buffer_list_length(list); ++i)
                ToRunningTime(gst_buffer_list_get_writable(list, i), input->segment);
            GST_PAD_PROBE_INFO_DATA(info) = list;
        }
    }
    return GST_PAD_PROBE_OK;
}

HRESULT MultiplexerFilter::GetCurrentPosition(std::int64_t* position) {
    if (!position) return E_POINTER;
    std::int64_t latest = -1;
    for (const auto& input : inputs_) latest = std::max(latest, input->latest.load(std::memory_order_relaxed));
    *position = latest < 0 ? 0 : latest / 100;
    return S_OK;
}

HRESULT MultiplexerFilter::GetDuration(std::int64_t* duration) {
    if (!duration) return E_POINTER;
    *duration = 0;
    using ObjectHandle = GHandle<GstObject, detail::objectUnref<GstObject>, detail::objectRef<GstObject>>;
    ElementHandle top = ElementHandle::share(Element());
    for (;;) {
        ObjectHandle parent = ObjectHandle::adopt(gst_object_get_parent(GST_OBJECT(top.get())));
        if (!parent || !GST_IS_ELEMENT(parent.get())) break;
        top = ElementHandle::share(GST_ELEMENT(parent.get()));
    }
    gint64 ns = -1;
    if (top.get() != Element() && gst_element_query_duration(top.get(), GST_FORMAT_TIME, &ns) && ns >= 0) {
        *duration = ns / 100;
        return S_OK;
    }
    // Some containers do not pass the question on; ask upstream of each input instead.
    gint64 longest = -1;
    for (const auto& input : inputs_) {
        gint64 d = -1;
        if (gst_pad_peer_query_duration(input->ghost.get(), GST_FORMAT_TIME, &d)) longest = std::max(longest, d);
    }
    if (longest < 0) return E_FAIL;
    *duration = longest / 100;
    return S_OK;
}

HRESULT MultiplexerFilter::get_Duration(double* seconds) {
    if (!seconds) return E_POINTER;
    std::int64_t d = 0;
    const HRESULT hr = GetDuration(&d);
    *seconds = Succeeded(hr) ? static_cast<double>(d) / 1e7 : 0.0;
    return hr;
}

std::string MultiplexerFilter::SetKind(std::uint8_t kind) {
    if (kind >= kOutputKindCount) return "The output kind must be 0 to 8.";
    if (kind == kind_) return {};
    kind_ = kind;
    dirty_ = true;
    ApplyOrDefer();
    return {};
}

HRESULT MultiplexerFilter::Load(IStream& stream) {
    state::Bytes record;
    HRESULT hr = state::ReadRecord(stream, kStateSize, record);
    if (Failed(hr)) return hr;
    MuxerState decoded;
    hr = MuxerState::Decode(record, decoded);
    if (Failed(hr)) return hr;
    SetKind(decoded.kind);
    dirty_ = false;
    return S_OK;
}

HRESULT MultiplexerFilter::Save(IStream& stream, bool clearDirty) {
    return SaveRecord(stream, MuxerState{kind_}.Encode(), clearDirty);
}

std::vector<std::string> MultiplexerFilter::ReportLines() const {
    const OutputKindInfo& info = KindInfo(kind_);
    const std::string flavour = info.psFormat ? std::string(", ") + info.psFormat + " packs" : std::string();
    std::vector<std::string> lines{"Multiplexer: " + containerName_ + " (" + info.name + flavour + ")"};
    if (!lastError_.empty()) lines.push_back("Warning: Multiplexer: " + lastError_);
    return lines;
}

std::vector<PropertyPage> MultiplexerFilter::GetPages() {
    PropertyPage page;
    page.title = "Multiplexer";
    const SettingDescriptor<std::uint8_t>& setting = kOutputKindSetting;
    PropertyField kind;
    kind.label = setting.label;
    kind.kind = PropertyField::Kind::Choice;
    for (const SettingWord& w : setting.words) kind.choices.push_back(w.text);
    kind.minimum = setting.words.front().value;
    kind.maximum = setting.words.back().value;
    kind.get = [this, &setting] { return setting.read(kind_); };
    kind.set = [this, &setting](int v) {
        std::uint8_t chosen = 0;
        setting.write(chosen, v);
        if (v != chosen || !setting::Accepts(setting, chosen)) return setting.refusal(chosen);
        return SetKind(chosen);
    };
    kind.tip = "VCD, SVCD and DVD set the picture size, frame rate and bit rates a disc player takes when the "
               "other filters are on automatic.";
    page.fields.push_back(kind);
    // The status follows the kind shown, before it is applied.
    page.statusOfShown = [this](const std::vector<int>& shown) {
        const int k = shown.empty() || shown[0] < 0 || shown[0] >= kOutputKindCount ? kind_ : shown[0];
        const auto shownKind = static_cast<std::uint8_t>(k);
        const OutputKindInfo& info = KindInfo(shownKind);
            std::string text;
        if (shownKind == kind_ && !lastError_.empty()) text = lastError_;
        else if (!FactoryExists(info.container))
            text = std::string("The container element ") + info.container + " for " + info.name + " is not installed.";
        else text = std::string("Container: ") + info.container;
        text += std::string("\nOn automatic: ") + VideoCodecName(ResolveVideoCodec(VideoCodec::Auto, shownKind)) +
                " video, " + AudioCodecName(ResolveAudioCodec(AudioCodec::Auto, shownKind)) + " sound.";
        if (const DiscRules* disc = DiscRulesOf(shownKind))
            text += std::string("\n") + disc->name + ": " + VideoCodecName(disc->video) + " " + std::to_string(disc->palWidth) +
                    " × " + std::to_string(disc->palHeight) + " at 25 fps or " + std::to_string(disc->ntscWidth) + " × " +
                    std::to_string(disc->ntscHeight) + " at 29.97 fps, video at most " +
                    std::to_string(disc->maxVideoKbps) + " kbit/s, sound at " + std::to_string(disc->audioRate) + " Hz.";
        return text;
    };
    return {page};
}

}  // namespace mpegconv
