// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/file_source.h"


#include <cerrno>
#include <cstring>
#include <fstream>

namespace mpegconv {

namespace {
// Opens the file for reading; the reason when it cannot.
std::string OpenProblem(const std::string& fileName, std::ifstream& in) {
    // An empty name is refused before any open. On success the stream is left open for the caller
    // to read.
    if (fileName.empty()) return "No file name was given.";
    in.open(fileName, std::ios::binary);
    if (!in) return "Cannot open " + fileName + ": " + std::strerror(errno) + ".";
    return {};
}
}  // namespace

// ---- FileSource ----

std::shared_ptr<FileSourceFilter> FileSourceFilter::Create() {
    if (!FactoryExists("filesrc")) return nullptr;
    return std::shared_ptr<FileSourceFilter>(new FileSourceFilter());
}

// The ghost src pad is made first and then pointed at filesrc's src pad, so the bin hands out the
// file's raw bytes.
FileSourceFilter::FileSourceFilter() : FilterBase("FileSource") {
    GstPad* src = AddGhost("src", GST_PAD_SRC);
    filesrc_ = AddInner("filesrc", "filesrc");
    Retarget(src, filesrc_, "src");
}

HRESULT FileSourceFilter::Load(const std::string& fileName, const void*) {
    // Refusing here leaves the current file and the location unchanged.
    if (!IsIdle()) {
        lastError_ = "The file cannot change while the graph runs.";
        return E_UNEXPECTED;
    }
    // The stream serves only the open check and closes when Load returns.
    std::ifstream in;
    lastError_ = OpenProblem(fileName, in);
    // A file that cannot be opened is still named, so that running the graph reports why.
    if (!fileName.empty()) g_object_set(filesrc_, "location", fileName.c_str(), nullptr);
    // The name is kept even when opening failed, so GetCurFile reports the file that was asked
    // for.
    file_ = fileName;
    return lastError_.empty() ? S_OK : VFW_E_NOT_FOUND;
}

// ---- demuxing sources ----

DemuxFileSource::DemuxFileSource(const char* binName) : FilterBase(binName) {}

// Probe and signal handlers are detached before the base destructor runs, so no callback reaches
// this object through its data pointer afterwards.
DemuxFileSource::~DemuxFileSource() {
    staticPadProbe_.remove();
    padAdded_.disconnect();
    padRemoved_.disconnect();
    noMorePads_.disconnect();
}

// The old demuxer's handlers are detached before the chain is cleared, so its callbacks cannot
// touch the new ghost list. Its ghosts are removed here because pad-removed no longer will.
bool DemuxFileSource::BuildChain(const char* demuxerFactory) {
    staticPadProbe_.remove();
    padAdded_.disconnect();
    padRemoved_.disconnect();
    noMorePads_.disconnect();
    RemoveGhosts();
    ClearInner();
    filesrc_ = AddInner("filesrc", "filesrc");
    GstElement* demuxer = AddInner(demuxerFactory, "demux");
    if (!filesrc_ || !demuxer || !gst_element_link(filesrc_, demuxer)) {
        lastError_ = std::string("The ") + demuxerFactory + " chain could not be built.";
        return false;
    }
    // The new filesrc starts without a location, so it takes the file already named.
    if (!file_.empty()) g_object_set(filesrc_, "location", file_.c_str(), nullptr);
    // Some parsers (wavparse) have an always-present src pad: expose it now.
    GstIterator* it = gst_element_iterate_src_pads(demuxer);
    GValue item = G_VALUE_INIT;
    // Pads found here exist before any data flows. Sometimes pads come later through pad-added,
    // which is connected below.
    while (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstPad* pad = GST_PAD(g_value_get_object(&item));
        OnPadAdded(demuxer, pad, this);
        // Such a parser never says no-more-pads; say it for the bin when its stream starts, as a
        // demuxer would once its pads are known.
        staticPadProbe_ = PadProbe(pad, GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM, &OnStaticPadEvent, this);
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    padAdded_ = SignalConnection(demuxer, "pad-added", G_CALLBACK(&OnPadAdded), this);
    padRemoved_ = SignalConnection(demuxer, "pad-removed", G_CALLBACK(&OnPadRemoved), this);
    noMorePads_ = SignalConnection(demuxer, "no-more-pads", G_CALLBACK(&OnNoMorePads), this);
    return true;
}

// This keeps file_ and the current filesrc in step. Before any chain exists only file_ is set, for
// BuildChain to apply.
void DemuxFileSource::SetLocation(const std::string& fileName) {
    file_ = fileName;
    if (filesrc_) g_object_set(filesrc_, "location", fileName.c_str(), nullptr);
}

HRESULT DemuxFileSource::BeginLoad(const std::string& fileName, std::size_t count, std::string& head) {
    if (!IsIdle()) {
        lastError_ = "The file cannot change while the graph runs.";
        return E_UNEXPECTED;
    }
    if (!fileName.empty()) SetLocation(fileName);
    std::ifstream in;
    lastError_ = OpenProblem(fileName, in);
    if (!lastError_.empty()) return VFW_E_NOT_FOUND;
    // The head is filled to `count` bytes and then cut to what was read: a 5-byte file with count
    // 12 gives a 5-byte head.
    head.assign(count, '\0');
    in.read(head.data(), static_cast<std::streamsize>(count));
    head.resize(static_cast<std::size_t>(in.gcount()));
    return S_OK;
}

// The names are read under the lock because the pad callbacks can change the list from streaming
// threads.
std::vector<std::string> DemuxFileSource::StreamPads() const {
    std::lock_guard lock(lock_);
    std::vector<std::string> names;
    for (const auto& [demuxPad, ghost] : ghosts_) {
        GCharHandle name = GCharHandle::adopt(gst_pad_get_name(ghost.get()));
        names.emplace_back(name.get());
    }
    return names;
}

void DemuxFileSource::OnPadAdded(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<DemuxFileSource*>(data);
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GCharHandle padName = GCharHandle::adopt(gst_pad_get_name(pad));
    std::string name = padName.get();
    // Demuxers already say video_<n> / audio_<n>; others (wavparse's "src") are named by media.
    if (name.rfind("video_", 0) != 0 && name.rfind("audio_", 0) != 0) {
        // Current caps are preferred, and the pad is queried only without them. A pad with neither
        // counts as audio, since the empty media lacks the video/ prefix.
        CapsHandle caps = CapsHandle::adopt(gst_pad_get_current_caps(pad));
        if (!caps) caps = CapsHandle::adopt(gst_pad_query_caps(pad, nullptr));
        const char* media = caps && gst_caps_get_size(caps.get())
                                ? gst_structure_get_name(gst_caps_get_structure(caps.get(), 0))
                                : "";
        const bool isVideo = g_str_has_prefix(media, "video/");
        std::lock_guard lock(self->lock_);
        // The number is the count of ghosts that already have the same prefix: with audio_0
        // present, the next audio pad becomes audio_1.
        unsigned same = 0;
        for (const auto& [p, g] : self->ghosts_) {
            GCharHandle n = GCharHandle::adopt(gst_pad_get_name(g.get()));
            if (g_str_has_prefix(n.get(), isVideo ? "video_" : "audio_")) ++same;
        }
        name = (isVideo ? "video_" : "audio_") + std::to_string(same);
    }
    GstPad* ghost = gst_ghost_pad_new(name.c_str(), pad);
    if (!ghost) return;
    {
        std::lock_guard lock(self->lock_);
        self->ghosts_.emplace_back(pad, PadHandle::share(ghost));
    }
    // The ghost is activated before it is added, so it can carry data at once if the bin is
    // already running.
    gst_pad_set_active(ghost, TRUE);
    gst_element_add_pad(self->Element(), ghost);
}

// The entry is taken out under the lock, and the pad is removed after the lock is released. A pad
// with no ghost changes nothing.
void DemuxFileSource::OnPadRemoved(GstElement*, GstPad* pad, gpointer data) {
    auto* self = static_cast<DemuxFileSource*>(data);
    PadHandle ghost;
    {
        std::lock_guard lock(self->lock_);
        for (auto it = self->ghosts_.begin(); it != self->ghosts_.end(); ++it) {
            if (it->first == pad) {
                ghost = std::move(it->second);
                self->ghosts_.erase(it);
                break;
            }
        }
    }
    if (ghost) gst_element_remove_pad(self->Element(), ghost.get());
}

// Only stream-start raises no-more-pads, and every event passes on unchanged, so this can fire
// again at each stream start.
GstPadProbeReturn DemuxFileSource::OnStaticPadEvent(GstPad*, GstPadProbeInfo* info, gpointer data) {
    if (GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_STREAM_START)
        gst_element_no_more_pads(static_cast<DemuxFileSource*>(data)->Element());
    return GST_PAD_PROBE_OK;
}

void DemuxFileSource::OnNoMorePads(GstElement*, gpointer data) {
    auto* self = static_cast<DemuxFileSource*>(data);
    gst_element_no_more_pads(self->Element());
}

// The list is swapped out under the lock and the pads are removed after it, so no pad work runs
// while the lock is held.
void DemuxFileSource::RemoveGhosts() {
    std::vector<std::pair<GstPad*, PadHandle>> ghosts;
    {
        std::lock_guard lock(lock_);
        ghosts.swap(ghosts_);
    }
    for (auto& [demuxPad, ghost] : ghosts) gst_element_remove_pad(Element(), ghost.get());
}

// ---- ASF ----

std::shared_ptr<AsfFileSourceFilter> AsfFileSourceFilter::Create() {
    // asfdemux is required as well, because the constructor builds that chain at once.
    if (!FactoriesExist({"filesrc", "asfdemux"})) return nullptr;
    return std::shared_ptr<AsfFileSourceFilter>(new AsfFileSourceFilter());
}

AsfFileSourceFilter::AsfFileSourceFilter() : DemuxFileSource("ASFFileSource") { BuildChain("asfdemux"); }

HRESULT AsfFileSourceFilter::Load(const std::string& fileName, const void*) {
    std::string head;
    const HRESULT hr = BeginLoad(fileName, 16, head);
    if (Failed(hr)) return hr;
    // Every ASF file starts with the header object's GUID 75B22630-668E-11CF-A6D9-00AA0062CE6C.
    static const unsigned char kHeaderGuid[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                                  0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
    // A file shorter than 16 bytes is refused the same way. It stays named, since BeginLoad
    // already set the location.
    if (head.size() < 16 || std::memcmp(head.data(), kHeaderGuid, 16) != 0) {
        lastError_ = fileName + " is not an ASF/WMV file (it lacks the ASF header object).";
        return VFW_E_INVALID_FILE_FORMAT;
    }
    return S_OK;
}

// ---- AVI / WAV ----

std::shared_ptr<AviFileSourceFilter> AviFileSourceFilter::Create() {
    if (!FactoriesExist({"filesrc", "avidemux", "wavparse"})) return nullptr;
    return std::shared_ptr<AviFileSourceFilter>(new AviFileSourceFilter());
}

AviFileSourceFilter::AviFileSourceFilter() : DemuxFileSource("AVIFilesource") { BuildChain("avidemux"); }

HRESULT AviFileSourceFilter::Load(const std::string& fileName, const void*) {
    // A refused file is named with the chain it has.
    std::string head;
    // Twelve bytes cover "RIFF", the four-byte size, and the form type at offset 8.
    const HRESULT hr = BeginLoad(fileName, 12, head);
    if (Failed(hr)) return hr;
    // A head cut short by a file under 12 bytes fails here, so neither format matches.
    const bool riff = head.size() == 12 && head.compare(0, 4, "RIFF") == 0;
    Format format;
    if (riff && head.compare(8, 4, "AVI ") == 0) {
        format = Format::Avi;
    } else if (riff && head.compare(8, 4, "WAVE") == 0) {
        format = Format::Wav;
    } else {
        lastError_ = fileName + " is neither an AVI nor a WAV file: it does not start with "
                                "\"RIFF\" followed by \"AVI \" or \"WAVE\".";
        return VFW_E_INVALID_FILE_FORMAT;
    }
    // file_ is set before BuildChain so that a rebuilt filesrc takes this file as its location.
    file_ = fileName;
    // The chain is rebuilt only when the format changes: a WAV loaded after an AVI swaps avidemux
    // for wavparse, while another AVI keeps the chain.
    if (format != format_) {
        format_ = format;
        if (!BuildChain(format == Format::Avi ? "avidemux" : "wavparse")) return E_FAIL;
    }
    SetLocation(fileName);
    lastError_.clear();
    return S_OK;
}

}  // namespace mpegconv
