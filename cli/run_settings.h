// SPDX-License-Identifier: GPL-2.0-or-later
// The settings one run of the command-line converter uses: what the four settings files hold (or
// the filters' defaults where a file is missing), changed for this run only by options named
// after the settings pages' fields. The files themselves are only ever read here.
#pragma once

#include "pipeline/filter_settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mpegconv {
class FilterRegistry;
struct FilterSlots;
}

namespace mpegconv::cli {

enum class SettingsPage { Video, Audio, Scaler, Muxer };

using RunSettings = FilterSettings;

// One per-run option: `--name VALUE` (or `--name=VALUE`), made from a setting's descriptor
// (filters/setting_descriptor.h). The flags --gpu and --no-gpu set the video encoder's GPU
// setting and are not in this table.
struct SettingOption {
    std::string name;    // without the dashes: "video-kbps"
    SettingsPage page;
    std::string label;   // how --show-settings names the setting
    std::string values;  // for the usage text: "auto|mpeg1|mpeg2|mpeg4|h264", "auto|100-50000"
    std::string help;    // one line for the usage text
    // Applies a value (in any case); what the option takes when it cannot.
    std::function<std::string(RunSettings&, const std::string&)> apply;
    std::function<std::string(const RunSettings&)> value;    // "h264", "8000", "auto"
    std::function<std::string(const RunSettings&)> inWords;  // "8000 kbit/s"
    std::string carries;  // the option that follows this one's setting, unless given too
    std::function<void(RunSettings&)> carry;
};
const std::vector<SettingOption>& SettingOptions();
const SettingOption* FindSettingOption(const std::string& name);

// Applies one option's value; the reason when the value is not one the option takes.
std::string ApplySetting(RunSettings& settings, const SettingOption& option, const std::string& value);
// The value that option would need to give the current setting ("h264", "8000", "auto").
std::string SettingValue(const RunSettings& settings, const SettingOption& option);
// The setting in words ("automatic: MPEG-2 for the MPEG-2 program stream", "8000 kbit/s").
std::string SettingInWords(const RunSettings& settings, const SettingOption& option);

// Where a page's settings came from.
enum class SettingsOrigin { Saved, Defaults };

// The four settings files, in the order START loads them.
enum SettingsFileIndex { kVideoFile, kAudioFile, kScalerFile, kMuxerFile, kSettingsFileCount };

struct LoadedSettings {
    RunSettings settings;
    SettingsOrigin origin[kSettingsFileCount] = {SettingsOrigin::Defaults, SettingsOrigin::Defaults,
                                                 SettingsOrigin::Defaults, SettingsOrigin::Defaults};
    std::string error;  // non-empty: a settings file exists but cannot be used, or the folder cannot be entered
};

// Reads the four settings files of the settings folder through the filters themselves (so they
// are judged exactly as START judges them). A missing file gives the filter's defaults; a file
// that exists but cannot be loaded, or a settings folder that cannot be entered, is an error (a
// file that a save holds at that moment is waited for, briefly; nothing else is).
LoadedSettings LoadRunSettings(FilterRegistry& registry);

// Options given on the command line, in their order: (option, value).
using SettingChanges = std::vector<std::pair<const SettingOption*, std::string>>;

// Applies the changes and checks the result as the filters would; the reason when refused.
// A setting that carries another along (a video bit rate above the saved maximum raises the
// maximum with it, as the page does) carries it unless that one is given too.
std::string ApplyChanges(RunSettings& settings, const SettingChanges& changes);

// The text of --show-settings: the settings folder, then each page's settings in words with the
// option that sets it, those changed for this run marked, and the rule breaks (the warnings the
// run's own report gives for these settings, see RuleBreaks in converter.cpp).
std::string DescribeSettings(const LoadedSettings& loaded, const RunSettings& settings,
                             const SettingChanges& changes, const std::string& folderNote,
                             const std::vector<std::string>& ruleBreaks);

// The output kind, in words, with where it comes from: "MP4 AVC (.mp4), saved in muxerconfig.cfg".
std::string KindInWords(std::uint8_t kind);

}  // namespace mpegconv::cli
