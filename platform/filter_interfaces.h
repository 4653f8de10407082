// SPDX-License-Identifier: GPL-2.0-or-later
// The small interfaces through which the tool reaches its filters.
//
// A filter is a C++ object that owns one GStreamer element (usually a GstBin with ghost pads) and
// implements the interfaces below that apply to it. Asking a filter for an interface is a
// dynamic_cast (QueryInterface): the answer is a non-owning pointer, or null when the filter lacks
// the interface. Results are the codes of byte_stream.h.
#pragma once

#include "platform/byte_stream.h"

#include <gst/gst.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mpegconv {

// Every filter is an IBaseFilter: it owns the element that goes into the graph.
class IBaseFilter {
public:
    virtual ~IBaseFilter() = default;
    // The element added to the pipeline; valid for the filter's whole life.
    virtual GstElement* Element() const = 0;
    // The filter's name in the graph (the element's name), UTF-8.
    virtual std::string QueryFilterInfo() const;
    // Takes the element down to the NULL state.
    virtual HRESULT Stop();
};

// Persisted settings (the four configurable filters).
class IPersistStream {
public:
    virtual ~IPersistStream() = default;
    // Reads a state from the stream's current position. A state that is not valid in every
    // field is refused with a failure code and changes nothing.
    virtual HRESULT Load(IStream& stream) = 0;
    virtual HRESULT Save(IStream& stream, bool clearDirty) = 0;
    virtual HRESULT IsDirty() const = 0;
    // The length of the state Save writes, when the filter keeps a state of fixed length: a
    // stored state longer than that carries bytes that belong to no state. E_NOTIMPL when unknown.
    virtual HRESULT GetSizeMax(std::uint64_t* size) const {
        (void)size;
        return E_NOTIMPL;
    }
};

struct PropertyPage;  // property_pages.h

// Filters that offer settings pages.
class ISpecifyPropertyPages {
public:
    virtual ~ISpecifyPropertyPages() = default;
    // The pages, in tab order. An empty list means the filter has no pages.
    virtual std::vector<PropertyPage> GetPages() = 0;
};

class IFileSinkFilter {
public:
    virtual ~IFileSinkFilter() = default;
    virtual HRESULT SetFileName(const std::string& fileName, const void* mediaType) = 0;
    virtual std::string GetCurFile() const = 0;
    // Why the last Load failed; empty when it succeeded or the filter cannot tell.
    virtual std::string LastError() const { return {}; }
};

class IFileSourceFilter {
public:
    virtual ~IFileSourceFilter() = default;
    virtual HRESULT Load(const std::string& fileName, const void* mediaType) = 0;
    virtual std::string GetCurFile() const = 0;
    // Why the last Load failed; empty when it succeeded or the filter cannot tell.
    virtual std::string LastError() const { return {}; }
};

// Frames delivered by the video encoder.
class IAMDroppedFrames {
public:
    virtual ~IAMDroppedFrames() = default;
    virtual HRESULT GetNumDropped(long* dropped) = 0;
    virtual HRESULT GetNumNotDropped(long* notDropped) = 0;
};

// Position of the data reaching the multiplexer, and the source's duration, in 100 ns units.
class IMediaSeeking {
public:
    virtual ~IMediaSeeking() = default;
    virtual HRESULT GetCurrentPosition(std::int64_t* position) = 0;
    virtual HRESULT GetDuration(std::int64_t* duration) = 0;
};

// The source's duration in seconds.
class IMediaPosition {
public:
    virtual ~IMediaPosition() = default;
    virtual HRESULT get_Duration(double* seconds) = 0;
};

// Filters that keep data in a file of their own until the end of the stream (an MP4 container
// holds its media aside while the index that goes first is not known): told the output's name, so
// that the file lies beside the output, on its disk, and is gone once the run ends or stops.
class IOutputFileUser {
public:
    virtual ~IOutputFileUser() = default;
    virtual void SetOutputFile(const std::string& fileName) = 0;
};

// Encoders whose "automatic" choices follow the container that the multiplexer writes.
class IContainerKindTarget {
public:
    virtual ~IContainerKindTarget() = default;
    virtual void SetContainerKind(std::uint8_t kind) = 0;
};

// Kinds of stream a pad carries, as the connection logic sees them.
enum MediaKind : unsigned {
    kBytes = 1,          // an undecoded file
    kRawVideo = 2,
    kRawAudio = 4,
    kEncodedVideo = 8,
    kEncodedAudio = 16,
    kMuxed = 32,         // a multiplexed stream, ready for a file
};

// Filters whose inputs the connection logic cannot tell from their pads' caps alone: those that
// make an input per stream (a multiplexer) or accept less than their caps say (a file writer).
class IPinProvider {
public:
    virtual ~IPinProvider() = default;
    // The kinds of stream the filter takes (a MediaKind mask).
    virtual unsigned InputKinds() const = 0;
    // An unlinked input for `kind`, made on demand where the filter makes them per stream;
    // null when the filter takes no more such streams.
    virtual GstPad* InputPad(MediaKind kind) = 0;
    // Whether inputs are made per stream (so one must be made only for a stream that exists).
    virtual bool MakesInputsPerStream() const { return false; }
    // The kind of stream its outputs carry when the filter itself knows it (a multiplexer's
    // output is a muxed stream whatever media type its container element announces); 0: read
    // it from the output's caps.
    virtual unsigned OutputKinds() const { return 0; }
};

template <typename I, typename F>
I* QueryInterface(F* filter) {
    return filter ? dynamic_cast<I*>(filter) : nullptr;
}

// Makes filters from their device monikers. A moniker whose filter is not registered (or whose
// GStreamer elements are missing) yields null.
class IFilterFactory {
public:
    virtual ~IFilterFactory() = default;
    virtual std::shared_ptr<IBaseFilter> CreateFilter(const std::string& moniker) = 0;
};

}  // namespace mpegconv
