// SPDX-License-Identifier: GPL-2.0-or-later
#include "filters/filter_registry.h"

#include "filters/audio_encoder/audio_encoder.h"
#include "filters/file_source.h"
#include "filters/file_writer.h"
#include "filters/monikers.h"
#include "filters/multiplexer/multiplexer.h"
#include "filters/video_encoder/video_encoder.h"
#include "filters/video_scaler/video_scaler.h"

namespace mpegconv {

// Assignment through operator[] replaces any earlier maker under the same moniker, so the last
// registration wins; the view is copied into a std::string key.
void FilterRegistry::Register(std::string_view moniker, Maker maker) {
    makers_[std::string(moniker)] = std::move(maker);
}

// An empty std::function is treated like an unknown moniker rather than called, since calling an
// empty one would throw bad_function_call.
std::shared_ptr<IBaseFilter> FilterRegistry::CreateFilter(const std::string& moniker) {
    auto it = makers_.find(moniker);
    if (it == makers_.end() || !it->second) return nullptr;
    return it->second();
}

// Each lambda converts the concrete Create() result to IBaseFilter. A null from Create, such as
// the file writer's when filesink is missing, comes out of CreateFilter as null.
FilterRegistry MakeStandardRegistry() {
    FilterRegistry registry;
    registry.Register(moniker::FileSource, [] { return std::shared_ptr<IBaseFilter>(FileSourceFilter::Create()); });
    registry.Register(moniker::Video, [] { return std::shared_ptr<IBaseFilter>(MpegVideoEncoderFilter::Create()); });
    registry.Register(moniker::Audio, [] { return std::shared_ptr<IBaseFilter>(MpegAudioEncoderFilter::Create()); });
    registry.Register(moniker::Scaler, [] { return std::shared_ptr<IBaseFilter>(VideoScalerFilter::Create()); });
    registry.Register(moniker::Filesave, [] { return std::shared_ptr<IBaseFilter>(FileWriterFilter::Create()); });
    registry.Register(moniker::Muxer, [] { return std::shared_ptr<IBaseFilter>(MultiplexerFilter::Create()); });
    registry.Register(moniker::ASFFileSource, [] { return std::shared_ptr<IBaseFilter>(AsfFileSourceFilter::Create()); });
    registry.Register(moniker::AVIFilesource, [] { return std::shared_ptr<IBaseFilter>(AviFileSourceFilter::Create()); });
    return registry;
}

}  // namespace mpegconv
