// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/stream_examiner.h"

#include "platform/gst_handles.h"
#include "platform/media_kind.h"

#include <gst/pbutils/pbutils.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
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
// file: 0.12 s of CPU to examine instead of 0.16 s on two threads, the same time waited). The
// graph's own decoder also gives that picture decoded alone, without waiting for the pictures
// that its reordering would hold it behind (about 50 ms less for a 1080p H.264 file).
void DecodeFirstPicture(GstBin*, GstBin*, GstElement* element, gpointer) {
    SetVideoDecoderThreads(element, 1);
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(element), "first-picture"))
        g_object_set(element, "first-picture", TRUE, nullptr);
}

void WatchDecoders(GstDiscoverer*, GstElement* source, gpointer) {
    if (GstObject* decodeBin = gst_object_get_parent(GST_OBJECT(source))) {
        if (GST_IS_BIN(decodeBin))
            g_signal_connect(decodeBin, "deep-element-added", G_CALLBACK(DecodeFirstPicture), nullptr);
        gst_object_unref(decodeBin);
    }
}

// What the discoverer found in `path`, or why it found nothing.
SourceStreams StreamsOf(GstDiscovererInfo* info, const GError* error, const std::string& path) {
    SourceStreams streams;
    if (info && gst_discoverer_info_get_result(info) == GST_DISCOVERER_TIMEOUT) {
        streams.error = "its examination did not end within 10 s (a read that does not answer, or nothing that decodes)";
        return streams;
    }
    if (!info || gst_discoverer_info_get_result(info) != GST_DISCOVERER_OK) {
        streams.error = error && error->message ? error->message : "the file cannot be examined";
        return streams;
    }
    GList* video = gst_discoverer_info_get_video_streams(info);
    GList* audio = gst_discoverer_info_get_audio_streams(info);
    streams.known = true;
    streams.hasVideo = video != nullptr;
    streams.hasAudio = audio != nullptr;
    const GstClockTime length = gst_discoverer_info_get_duration(info);
    if (GST_CLOCK_TIME_IS_VALID(length)) streams.duration100ns = static_cast<long long>(length / 100);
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
        struct stat file {};
        if (streams.videoBitsPerSecond <= 0 && GST_CLOCK_TIME_IS_VALID(length) && length > 0 &&
            ::stat(path.c_str(), &file) == 0)
            streams.videoBitsPerSecond = static_cast<double>(file.st_size) * 8 * GST_SECOND / length;
    }
    gst_discoverer_stream_info_list_free(video);
    gst_discoverer_stream_info_list_free(audio);
    return streams;
}

// Discoverers still closing their pipeline, after their answer went out. Never destroyed: a
// pipeline may still be closing while the program ends.
std::mutex& closingLock = *new std::mutex;
std::condition_variable& closingDone = *new std::condition_variable;
int closing = 0;

// One examination on the calling thread: the answer goes to `answer` as soon as the discoverer
// has it, before its pipeline closes (the decoders' threads joined, the pictures freed: about
// 25 ms for a 1080p H.264 file), so that the caller does not wait for that.
void RunDiscoverer(const std::string& path, std::promise<SourceStreams>& answer) {
    struct Run {
        std::string path;
        std::promise<SourceStreams>* answer;
        GMainLoop* loop;
        bool answered = false;
    };
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Run run{path, &answer, g_main_loop_new(context, FALSE)};
    GError* raw = nullptr;
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &raw);
    const ErrorHandle error = ErrorHandle::adopt(raw);
    GCharHandle uri = GCharHandle::adopt(gst_filename_to_uri(path.c_str(), nullptr));
    if (discoverer && uri) {
        g_signal_connect(discoverer, "source-setup", G_CALLBACK(WatchDecoders), nullptr);
        g_signal_connect(discoverer, "discovered",
                         G_CALLBACK(+[](GstDiscoverer*, GstDiscovererInfo* info, GError* failure, gpointer data) {
                             auto* run = static_cast<Run*>(data);
                             if (run->answered) return;
                             run->answered = true;
                             run->answer->set_value(StreamsOf(info, failure, run->path));
                         }),
                         &run);
        // Emitted once the pipeline is closed.
        g_signal_connect(discoverer, "finished", G_CALLBACK(+[](GstDiscoverer*, gpointer data) {
                             g_main_loop_quit(static_cast<Run*>(data)->loop);
                         }),
                         &run);
        gst_discoverer_start(discoverer);
        if (gst_discoverer_discover_uri_async(discoverer, uri.get())) g_main_loop_run(run.loop);
        gst_discoverer_stop(discoverer);
    }
    if (discoverer) g_object_unref(discoverer);
    if (!run.answered) {
        SourceStreams failed;
        failed.error = error && error->message ? error->message : "the file cannot be examined";
        answer.set_value(failed);
    }
    g_main_loop_unref(run.loop);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}

std::future<SourceStreams> StartDiscovering(const std::string& path) {
    const auto answer = std::make_shared<std::promise<SourceStreams>>();
    std::future<SourceStreams> streams = answer->get_future();
    {
        std::lock_guard guard(closingLock);
        try {
            std::thread([path, answer] {
                RunDiscoverer(path, *answer);
                std::lock_guard guard(closingLock);
                --closing;
                closingDone.notify_all();
            }).detach();
            ++closing;  // under the lock: the thread's count down comes after it
            return streams;
        } catch (const std::system_error&) {
        }
    }
    // No thread to be had: examined here, the pipeline closed before the answer is read.
    RunDiscoverer(path, *answer);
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
    // files in turn, so the last few results are kept, not only the last one. An examination
    // still under way (started ahead of START) is waited for rather than run twice.
    struct Examination {
        FileVersion version;
        std::shared_future<SourceStreams> streams;
        unsigned long long id;
    };
    static std::mutex& lock = *new std::mutex;
    static std::deque<Examination>& recent = *new std::deque<Examination>;
    static unsigned long long lastId = 0;
    const std::optional<FileVersion> version = VersionOf(path);
    if (!version) return StartDiscovering(path).get();
    std::promise<SourceStreams> answer;
    std::shared_future<SourceStreams> kept;
    unsigned long long id = 0;
    {
        std::lock_guard guard(lock);
        for (const Examination& examination : recent)
            if (examination.version == *version) {
                kept = examination.streams;
                break;
            }
        if (!kept.valid()) {
            id = ++lastId;
            recent.push_front({*version, answer.get_future().share(), id});
            if (recent.size() > kKeptExaminations) recent.pop_back();
        }
    }
    if (kept.valid()) return kept.get();
    const SourceStreams streams = StartDiscovering(path).get();
    answer.set_value(streams);
    // A file that could not be examined, or changed meanwhile, is examined anew next time.
    if (!streams.known || VersionOf(path) != version) {
        std::lock_guard guard(lock);
        const auto own = std::find_if(recent.begin(), recent.end(), [id](const Examination& e) { return e.id == id; });
        if (own != recent.end()) recent.erase(own);
    }
    return streams;
}

bool ExaminationsClosed(std::chrono::milliseconds bound) {
    std::unique_lock guard(closingLock);
    return closingDone.wait_for(guard, bound, [] { return closing == 0; });
}

}  // namespace mpegconv
