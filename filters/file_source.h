// SPDX-License-Identifier: GPL-2.0-or-later
// The file sources: FileSource (any file, bytes out), ASFFileSource and AVIFilesource (demuxed).
//
// FileSourceFilter   bin: filesrc -> ghost "src" (bytes; the wiring puts a decoder behind it).
// AsfFileSourceFilter bin: filesrc -> asfdemux; ghost src pads "video_<n>" / "audio_<n>" appear
//                     on the bin as the demuxer finds streams, then no-more-pads is signalled.
// AviFileSourceFilter bin: filesrc -> avidemux (ghosts "video_<n>" / "audio_<n>") or
//                     filesrc -> wavparse (ghost "audio_0", present from Load on; the bin
//                     signals no-more-pads when its stream starts), chosen by Load from the file's first
//                     twelve bytes ("RIFF" size "AVI " or "RIFF" size "WAVE").
// Load refuses a file it cannot open (VFW_E_NOT_FOUND) or, for ASF and AVI, one that is not of
// its format (VFW_E_INVALID_FILE_FORMAT); LastError() says why. Load changes the file only while
// the bin is idle (NULL); otherwise it answers E_UNEXPECTED.
#pragma once

#include "filters/filter_base.h"

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mpegconv {

class FileSourceFilter final : public FilterBase, public IFileSourceFilter {
public:
    static std::shared_ptr<FileSourceFilter> Create();
    HRESULT Load(const std::string& fileName, const void* mediaType) override;
    std::string GetCurFile() const override { return file_; }
    std::string LastError() const override { return lastError_; }

private:
    FileSourceFilter();
    GstElement* filesrc_ = nullptr;
    std::string file_;
    std::string lastError_;
};

// A file source whose demuxer exposes its streams as "sometimes" pads; each becomes a ghost src
// pad on the bin.
class DemuxFileSource : public FilterBase, public IFileSourceFilter {
public:
    ~DemuxFileSource() override;
    std::string GetCurFile() const override { return file_; }
    std::string LastError() const override { return lastError_; }
    // Names of the ghost src pads exposed so far.
    std::vector<std::string> StreamPads() const;

protected:
    explicit DemuxFileSource(const char* binName);
    // Replaces the inner chain by filesrc -> `demuxer` (the bin must be idle).
    bool BuildChain(const char* demuxer);
    // The common start of Load: refuses while the bin runs (E_UNEXPECTED), names the file even
    // when it is then refused (so that running the graph reports why), checks that it opens and
    // returns its first `count` bytes (fewer for a short file).
    HRESULT BeginLoad(const std::string& fileName, std::size_t count, std::string& head);
    void SetLocation(const std::string& fileName);

    std::string file_;
    std::string lastError_;

private:
    static void OnPadAdded(GstElement*, GstPad* pad, gpointer self);
    static void OnPadRemoved(GstElement*, GstPad* pad, gpointer self);
    static void OnNoMorePads(GstElement*, gpointer self);
    static GstPadProbeReturn OnStaticPadEvent(GstPad*, GstPadProbeInfo*, gpointer self);
    void RemoveGhosts();

    GstElement* filesrc_ = nullptr;
    SignalConnection padAdded_, padRemoved_, noMorePads_;
    PadProbe staticPadProbe_;
    mutable std::mutex lock_;
    std::vector<std::pair<GstPad*, PadHandle>> ghosts_;  // demuxer pad -> ghost on the bin
};

class AsfFileSourceFilter final : public DemuxFileSource {
public:
    static std::shared_ptr<AsfFileSourceFilter> Create();
    HRESULT Load(const std::string& fileName, const void* mediaType) override;

private:
    AsfFileSourceFilter();
};

class AviFileSourceFilter final : public DemuxFileSource {
public:
    enum class Format { Avi, Wav };
    static std::shared_ptr<AviFileSourceFilter> Create();
    HRESULT Load(const std::string& fileName, const void* mediaType) override;
    Format CurrentFormat() const { return format_; }

private:
    AviFileSourceFilter();
    Format format_ = Format::Avi;
};

}  // namespace mpegconv
