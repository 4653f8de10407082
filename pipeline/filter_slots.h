// The eight filter slots of the main window and their settings files.
#pragma once

#include "filters/monikers.h"

#include <array>
#include <string_view>

namespace mpegconv {

struct SlotDefinition {
    std::string_view name;
    std::string_view moniker;
    bool attachedAtLoad;
    std::string_view settingsFile;  // empty: the filter keeps no settings
};

// In the order the window's design creates them; the six attached at load are attached in this
// order.
constexpr std::array<SlotDefinition, 8> kSlotTable{{
    {"FileSource", moniker::FileSource, true, ""},
    {"Video", moniker::Video, true, "videoconfig.cfg"},
    {"Audio", moniker::Audio, true, "audioconfig.cfg"},
    {"Scaler", moniker::Scaler, true, "scalerconfig.cfg"},
    {"Filesave", moniker::Filesave, true, ""},
    {"Muxer", moniker::Muxer, true, "muxerconfig.cfg"},
    {"ASFFileSource", moniker::ASFFileSource, false, ""},
    {"AVIFilesource", moniker::AVIFilesource, false, ""},
}};

constexpr std::string_view kVideoConfig = "videoconfig.cfg";
constexpr std::string_view kAudioConfig = "audioconfig.cfg";
constexpr std::string_view kScalerConfig = "scalerconfig.cfg";
constexpr std::string_view kMuxerConfig = "muxerconfig.cfg";
constexpr std::string_view kFilesConfig = "filesconfig.cfg";

}  // namespace mpegconv
