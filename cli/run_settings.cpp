// SPDX-License-Identifier: GPL-2.0-or-later
#include "cli/run_settings.h"

#include "filters/filter_registry.h"
#include "filters/output_kinds.h"
#include "pipeline/encode_start.h"
#include "pipeline/filter_settings.h"
#include "pipeline/filter_slots.h"
#include "pipeline/settings_files.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mpegconv::cli {

namespace {

// The option of one setting of the record `part` of the run's settings.
template <typename S>
SettingOption OptionOf(SettingsPage page, S RunSettings::*part, const SettingDescriptor<S>& d) {
    SettingOption option;
    option.name = d.name;
    option.page = page;
    option.label = setting::InSentence(d.label);
    option.values = setting::Values(d);
    option.help = d.help;
    // s.*part selects this setting's record within the run's settings, so one closure shape serves
    // every page; d is captured by reference and must outlive the option.
    option.apply = [part, &d](RunSettings& s, const std::string& value) { return setting::Parse(d, s.*part, value); };
    option.value = [part, &d](const RunSettings& s) { return setting::ValueText(d, s.*part); };
    // The output kind is passed along as well, since the words for a setting can depend on it.
    option.inWords = [part, &d](const RunSettings& s) { return setting::InWords(d, s.*part, s.kind); };
    // carry is set only when the descriptor names a setting to carry; ApplyChanges skips options
    // without one.
    if (d.carries) {
        option.carries = d.carries;
        option.carry = [part, &d](RunSettings& s) { d.carry(s.*part); };
    }
    return option;
}

// The options in the order of the pages and their fields, the multiplexer's kind first.
std::vector<SettingOption> MakeOptions() {
    // The output kind comes first, ahead of every page's fields.
    std::vector<SettingOption> options{OptionOf(SettingsPage::Muxer, &RunSettings::kind, kOutputKindSetting)};
    auto add = [&options](SettingsPage page, auto part, const auto& list) {
        // A descriptor with no name gets no option.
        for (const auto* d : list)
            if (d->name) options.push_back(OptionOf(page, part, *d));
    };
    add(SettingsPage::Video, &RunSettings::video, VideoSettingList());
    add(SettingsPage::Audio, &RunSettings::audio, AudioSettingList());
    add(SettingsPage::Scaler, &RunSettings::scaler, ScalerSettingList());
    return options;
}

}  // namespace

const std::vector<SettingOption>& SettingOptions() {
    // Built once, on the first call; pointers into it, as FindSettingOption returns, stay valid
    // for the rest of the program.
    static const std::vector<SettingOption> options = MakeOptions();
    return options;
}

const SettingOption* FindSettingOption(const std::string& name) {
    // Exact match on the name without dashes; nullptr when no option has it.
    for (const SettingOption& option : SettingOptions())
        if (name == option.name) return &option;
    return nullptr;
}

std::string ApplySetting(RunSettings& s, const SettingOption& option, const std::string& given) {
    // Words are taken in any case ("DVD", "Auto", "720X576"); a refusal quotes what was given.
    const std::string takes = option.apply(s, given);
    // apply answers empty on success; otherwise what it answered is quoted in the form --NAME
    // takes WHAT, not "GIVEN".
    return takes.empty() ? std::string() : "--" + option.name + " takes " + takes + ", not \"" + given + "\"";
}

std::string SettingValue(const RunSettings& s, const SettingOption& option) { return option.value(s); }

std::string SettingInWords(const RunSettings& s, const SettingOption& option) { return option.inWords(s); }

std::string KindInWords(std::uint8_t kind) { return KindInfo(kind).name; }

namespace {

// Both arrays follow SettingsFileIndex, so entry i pairs a settings file with the moniker of the
// filter that loads it.
constexpr std::string_view kFiles[kSettingsFileCount] = {kVideoConfig, kAudioConfig, kScalerConfig, kMuxerConfig};
constexpr std::string_view kMonikers[kSettingsFileCount] = {moniker::Video, moniker::Audio, moniker::Scaler, moniker::Muxer};

}  // namespace

LoadedSettings LoadRunSettings(FilterRegistry& registry) {
    LoadedSettings loaded;
    std::shared_ptr<IBaseFilter> filters[kSettingsFileCount];
    for (int i = 0; i < kSettingsFileCount; ++i) {
        filters[i] = registry.CreateFilter(std::string(kMonikers[i]));
        IPersistStream* state = QueryInterface<IPersistStream>(filters[i].get());
        // The file's origin stays Defaults.
        if (!state) continue;  // a filter that cannot be made is reported when the graph is built
        const std::string path = SettingsPath(kFiles[i]);
        // A window saving the file at this moment holds it briefly: that alone is waited for.
        const SettingsLoadResult result = LoadSettingsWaiting(state, path);
        if (result.outcome == SettingsLoad::Missing) continue;  // nothing saved: the filter's defaults
        if (!result.Loaded()) {
            // The first unusable file ends the load with the error set; the settings are then left
            // as constructed, not read from the filters.
            loaded.error = SettingsLoadProblem(path, result);
            return loaded;
        }
        // A page counts as saved only once its file has loaded.
        loaded.origin[i] = SettingsOrigin::Saved;
    }
    // The settings are read only after all four files have loaded, so each page holds what was
    // saved or the filter's defaults.
    ReadFilterSettings(filters[kVideoFile].get(), filters[kAudioFile].get(), filters[kScalerFile].get(),
                       filters[kMuxerFile].get(), loaded.settings);
    return loaded;
}

std::string ApplyChanges(RunSettings& settings, const SettingChanges& changes) {
    auto given = [&changes](const std::string& name) {
        return std::any_of(changes.begin(), changes.end(), [&name](const auto& c) { return c.first->name == name; });
    };
    // Changes are applied in command-line order, so a later value for the same option wins; the
    // first refusal returns at once, leaving the settings partly changed.
    for (const auto& [option, value] : changes) {
        const std::string why = ApplySetting(settings, *option, value);
        if (!why.empty()) return why;
    }
    for (const SettingOption& option : SettingOptions())
        if (option.carry && !given(option.carries)) option.carry(settings);
    // Checked after the carry step, so a raised maximum is already in place; the first reason
    // wins, video before audio before scaler.
    for (const std::string& why : {settings.video.Check(), settings.audio.Check(), settings.scaler.Check()}) {
        if (!why.empty()) return "these settings cannot be used together: " + why;
    }
    return {};
}

std::string DescribeSettings(const LoadedSettings& loaded, const RunSettings& settings, const SettingChanges& changes,
                             const std::string& folderNote, const std::vector<std::string>& ruleBreaks) {
    std::string text = "Settings folder: " + SettingsFolder() + (folderNote.empty() ? "" : " (" + folderNote + ")") + "\n";
    struct Section {
        SettingsPage page;
        const char* title;
        SettingsFileIndex file;
    };
    // The muxer section comes first, matching the option table, which starts with the output kind.
    const Section sections[] = {{SettingsPage::Muxer, "Multiplexer", kMuxerFile},
                                {SettingsPage::Video, "Video encoder", kVideoFile},
                                {SettingsPage::Audio, "Audio encoder", kAudioFile},
                                {SettingsPage::Scaler, "Scaler", kScalerFile}};
    for (const Section& section : sections) {
        const bool saved = loaded.origin[section.file] == SettingsOrigin::Saved;
        text += std::string(section.title) + " (" + std::string(kFiles[section.file]) +
                (saved ? "" : ": none saved, the defaults") + "):\n";
        for (const SettingOption& option : SettingOptions()) {
            if (option.page != section.page) continue;
            // Compares pointers into the option table, so the changes must come from
            // SettingOptions or FindSettingOption.
            const bool changed = std::any_of(changes.begin(), changes.end(), [&](const auto& c) { return c.first == &option; });
            std::string line = "  " + std::string(option.label) + ": " + SettingInWords(settings, option);
            line += changed ? "  [this run: " : "  [";
            // Every line shows the option and value that would set it, whether or not this run
            // changed it.
            line += "--" + option.name + " " + SettingValue(settings, option) + "]";
            text += line + "\n";
        }
        if (section.page == SettingsPage::Video) {
            // The GPU flags are outside the option table, so their line is added by hand at the
            // end of the video section.
            text += std::string("  GPU encoder: ") + (settings.video.gpu ? "VA-API when one answers, else software" : "software") +
                    "  [--" + (settings.video.gpu ? "gpu" : "no-gpu") + "]\n";
        }
    }
    if (!ruleBreaks.empty()) {
        text += "Warnings:\n";
        for (const std::string& p : ruleBreaks) text += "  " + p + "\n";
    }
    return text;
}

}  // namespace mpegconv::cli
