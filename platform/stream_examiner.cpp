// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/stream_examiner.h"

#include "platform/gst_handles.h"
#include "platform/media_kind.h"

#include <gst/pbutils/pbutils.h>
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace mpegconv {

namespace {

// Examinations answered again without a discoverer run: more than the conversions that run at once.
constexpr std::size_t kKeptExaminations = 16;

// What identifies one version of a file: a file replaced or rewritten in place differs in one of
// these.
struct FileVersion {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    timespec modified{};

    bool operator==(const FileVersion& o) const {
        return path == o.path && device == o.device && inode == o.inode && size == o.size &&
               modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
    }
};

std::optional<FileVersion> VersionOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return FileVersion{path, info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

// The examination only reads the format of each stream's first picture: decoders on one thread
// give it as soon as frame threads do, and decode fewer pictures to get there (a 1080p H.264
// file: 0.12 s of CPU to examine instead of 0.16 s on two threads, the same time waited).
void DecodeOnOneThread(GstBin*, GstBin*, GstElement* element, gpointer) { SetVideoDecoderThreads(element, 1); }

void WatchDecoders(GstDiscoverer*, GstElement* source, gpointer) {
    if (GstObject* decodeBin = gst_object_get_parent(GST_OBJECT(source))) {
        if (GST_IS_BIN(decodeBin))
            g_signal_connect(decodeBin, "deep-element-added", G_CALLBACK(DecodeOnOneThread), nullptr);
        gst_object_unref(decodeBin);
    }
}

SourceStreams Discover(const std::string& path) {
    SourceStreams streams;
    GError* raw = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &raw);
    ErrorHandle error = ErrorHandle::adopt(raw);
    if (!discoverer) {
        streams.error = error ? error->message : "the file cannot be examined";
        return streams;
    }
    g_signal_connect(discoverer, "source-setup", G_CALLBACK(WatchDecoders), nullptr);
    GCharHandle uri = GCharHandle::adopt(gst_filename_to_uri(path.c_str(), nullptr));
    raw = nullptr;
    GstDiscovererInfo* info = uri ? gst_discoverer_discover_uri(discoverer, uri.get(), &raw) : nullptr;
    error = ErrorHandle::adopt(raw);
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_OK) {
        GList* video = gst_discoverer_info_get_video_streams(info);
        GList* audio = gst_discoverer_info_get_audio_streams(info);
        streams.known = true;
        streams.hasVideo = video != nullptr;
        streams.hasAudio = audio != nullptr;
        if (const GstClockTime length = gst_discoverer_info_get_duration(info); GST_CLOCK_TIME_IS_VALID(length))
            streams.duration100ns = static_cast<long long>(length / 100);
        if (video) {
            auto* picture = GST_DISCOVERER_VIDEO_INFO(video->data);
            streams.rateNum = static_cast<int>(gst_discoverer_video_info_get_framerate_num(picture));
            streams.rateDen = static_cast<int>(gst_discoverer_video_info_get_framerate_denom(picture));
            streams.width = static_cast<int>(gst_discoverer_video_info_get_width(picture));
            streams.height = static_cast<int>(gst_discoverer_video_info_get_height(picture));
            streams.videoBitsPerSecond = gst_discoverer_video_info_get_bitrate(picture);
            streams.interlaced = gst_discoverer_video_info_is_interlaced(picture);
            if (const CapsHandle caps = CapsHandle::adopt(gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(picture)));
                caps && gst_caps_get_size(caps.get()) > 0) {
                const GstStructure* coding = gst_caps_get_structure(caps.get(), 0);
                int version = 0;
                streams.mpeg12Video = gst_structure_has_name(coding, "video/mpeg") &&
                                      gst_structure_get_int(coding, "mpegversion", &version) && version <= 2;
            }
            // Containers that state no bit rate: the whole file's, over its duration.
            const GstClockTime duration = gst_discoverer_info_get_duration(info);
            struct stat file {};
            if (streams.videoBitsPerSecond <= 0 && GST_CLOCK_TIME_IS_VALID(duration) && duration > 0 &&
                ::stat(path.c_str(), &file) == 0)
                streams.videoBitsPerSecond = static_cast<double>(file.st_size) * 8 * GST_SECOND / duration;
        }
        gst_discoverer_stream_info_list_free(video);
        gst_discoverer_stream_info_list_free(audio);
    } else {
        streams.error = error && error->message ? error->message : "the file cannot be examined";
    }
    if (info) g_object_unref(info);
    g_object_unref(discoverer);
    return streams;
}

// Only local files are inputs: the elements that follow a playlist or a stream description to
// the network or to other files (HLS, DASH, Smooth Streaming, SDP) are never plugged, whatever a
// file's bytes look like. Lowering their rank keeps decodebin from choosing them.
void KeepSourcesLocal() {
    static std::once_flag once;
    std::call_once(once, [] {
        GstRegistry* registry = gst_registry_get();
        for (const char* name : {"hlsdemux", "hlsdemux2", "dashdemux", "dashdemux2", "mssdemux", "mssdemux2",
                                 "sdpdemux", "sdpsrc"}) {
            const PluginFeatureHandle feature = PluginFeatureHandle::adopt(gst_registry_lookup_feature(registry, name));
            if (feature) gst_plugin_feature_set_rank(feature.get(), GST_RANK_NONE);
        }
    });
}

}  // namespace

SourceStreams DiscoverStreams(const std::string& path) {
    KeepSourcesLocal();
    // A file is examined before START (to refuse it early) and again while wiring: the second
    // time answers from the first while the file is unchanged, which saves a discoverer run
    // (a pipeline of its own) on every start. Several conversions at once (-j) examine their
    // files in turn, so the last few results are kept, not only the last one.
    static std::mutex lock;
    static std::deque<std::pair<FileVersion, SourceStreams>> recent;
    const std::optional<FileVersion> version = VersionOf(path);
    if (version) {
        std::lock_guard guard(lock);
        for (const auto& [seen, streams] : recent)
            if (seen == *version) return streams;
    }
    SourceStreams streams = Discover(path);
    if (version && streams.known && VersionOf(path) == version) {
        std::lock_guard guard(lock);
        recent.emplace_front(*version, streams);
        if (recent.size() > kKeptExaminations) recent.pop_back();
    }
    return streams;
}

}  // namespace mpegconv
