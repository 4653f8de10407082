// SPDX-License-Identifier: GPL-2.0-or-later
// One setting of a configurable filter, described once.
//
// A descriptor names a setting (its option on the command line, its label on the settings page),
// gives its values (the choices with the word each takes on the command line and the text the
// page lists, or a range of whole numbers, where 0 may stand for "chosen automatically"), and reads
// and writes it on the filter's settings record. From it the settings page makes its field, the
// record's Check judges the value, and the command-line converter makes its option: the parsing,
// the --help line, the --show-settings line and the near-miss suggestion. Adding a setting is
// adding a descriptor to its filter's list.
//
// Plain C++: the plans, which hold the descriptors, are built without GStreamer and without widgets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mpegconv {

enum class SettingKind {
    Choice,  // one of `words`
    Number,  // a whole number from `least` to `most` (0: automatic, where `automatic`)
    Flag,    // 0 or 1
};

// One choice of a choice setting.
struct SettingWord {
    std::string word{};     // what the command line takes: "mpeg2"
    int value = 0;        // what the settings record holds
    std::string text{};     // how the page lists it: "MPEG-2"; empty: said by `kindText` (it follows the kind)
    std::string inWords{};  // how a sentence says it, where that is not `text` with its first letter lowered
};

// The whole numbers a setting takes.
struct SettingRange {
    int least = 0;
    int most = 0;
};

template <typename S>
struct SettingDescriptor {
    const char* name = nullptr;  // the command line's option, without its dashes; none: not an option
    const char* label = "";      // the page's label: "Bit rate"
    SettingKind kind = SettingKind::Number;
    std::vector<SettingWord> words{};  // Choice
    // The command line also takes a choice by its number (least to most of the words' values).
    bool numbered = false;
    // Number: the range set by hand; with `automatic`, 0 stands for "chosen automatically".
    int least = 0;
    int most = 0;
    bool automatic = false;
    bool even = false;
    const char* unit = "";  // "kbit/s", "frames", "pixels"
    const char* help = "";  // the --help line
    // The --help column of values, where it is not made from the words or the range.
    const char* values = "";
    std::function<int(const S&)> read{};
    std::function<void(S&, int)> write{};
    // What Check says of a value out of range (given the whole record, for the rules across settings).
    std::function<std::string(const S&)> refusal{};
    // The range given the other settings, where it depends on them (the bit rates); else least..most.
    std::function<SettingRange(const S&)> rangeFor{};
    // Another setting that follows this one when it is set (`carries` names it): applied after
    // a change, unless that one is set too.
    const char* carries = nullptr;
    std::function<void(S&)> carry{};
    // The text of the choice without one (its meaning follows the output kind): "Automatic (MPEG-2 for DVD)".
    std::function<std::string(std::uint8_t kind)> kindText{};
    // The setting in words, where the words alone do not say it (the kind resolves "automatic").
    std::function<std::string(const S&, std::uint8_t kind)> inWords{};
    // Said after the setting in words: where it is not used ("(used with H.264 only)").
    std::function<std::string(const S&, std::uint8_t kind)> note{};
    // A value the command line takes in a form of its own (a picture size "720x576"): applies it
    // (the value lowered) and returns what the option takes when it cannot; and the value back.
    std::function<std::string(S&, const std::string&)> parse{};
    std::function<std::string(const S&)> format{};
};

namespace setting {

// A refusal that says the same whatever the record holds.
template <typename S>
std::function<std::string(const S&)> Says(const char* text) {
    return [text](const S&) { return std::string(text); };
}

// A label or a choice inside a sentence: the first letter lowered, unless the word is an
// abbreviation ("GOP length", "MPEG-2", "B-frames" stay).
inline std::string InSentence(std::string text) {
    if (text.size() >= 2 && text[0] >= 'A' && text[0] <= 'Z' && text[1] >= 'a' && text[1] <= 'z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

inline std::string Lowered(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return text;
}

// A whole number written in plain digits (at most 9).
inline std::optional<int> Digits(const std::string& text) {
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::stoi(text);
}

template <typename S>
const SettingWord* WordOfValue(const SettingDescriptor<S>& d, int value) {
    for (const SettingWord& w : d.words)
        if (w.value == value) return &w;
    return nullptr;
}

template <typename S>
SettingRange RangeOf(const SettingDescriptor<S>& d, const S& settings) {
    return d.rangeFor ? d.rangeFor(settings) : SettingRange{d.least, d.most};
}

// Whether the record holds a value this setting takes.
template <typename S>
bool Accepts(const SettingDescriptor<S>& d, const S& settings) {
    const int value = d.read(settings);
    switch (d.kind) {
    case SettingKind::Choice: return WordOfValue(d, value) != nullptr;
    case SettingKind::Flag: return value == 0 || value == 1;
    case SettingKind::Number: break;
    }
    if (d.automatic && value == 0) return true;
    const SettingRange range = RangeOf(d, settings);
    return value >= range.least && value <= range.most && (!d.even || value % 2 == 0);
}

// The first refusal of a record's settings, in the order of the list; empty when all are taken.
template <typename S>
std::string Check(const std::vector<const SettingDescriptor<S>*>& list, const S& settings) {
    for (const SettingDescriptor<S>* d : list)
        if (!Accepts(*d, settings)) return d->refusal(settings);
    return {};
}

// The text of a choice as the page lists it, for the output kind shown.
inline std::string ChoiceText(const SettingWord& w, const std::function<std::string(std::uint8_t)>& kindText,
                              std::uint8_t kind) {
    return w.text.empty() && kindText ? kindText(kind) : w.text;
}

// ---- the command line ----

// The --help column: "auto|mpeg1|mpeg2", "auto|100-50000", "0-8|mpeg2-ps|...".
template <typename S>
std::string Values(const SettingDescriptor<S>& d) {
    if (*d.values) return d.values;
    std::string text;
    if (d.kind == SettingKind::Number || d.numbered) {
        int least = d.least, most = d.most;
        if (d.numbered && !d.words.empty()) {
            least = d.words.front().value;
            most = d.words.back().value;
        }
        text = (d.automatic ? "auto|" : "") + std::to_string(least) + "-" + std::to_string(most);
    }
    for (const SettingWord& w : d.words) text += (text.empty() ? "" : "|") + w.word;
    return text;
}

// What the option takes, for a refusal: "auto or 100 to 50000", "constant, variable, quality".
template <typename S>
std::string Takes(const SettingDescriptor<S>& d) {
    std::string words;
    for (const SettingWord& w : d.words) words += (words.empty() ? "" : ", ") + w.word;
    if (d.kind == SettingKind::Choice && !d.numbered) return words;
    const int least = d.numbered ? d.words.front().value : d.least;
    const int most = d.numbered ? d.words.back().value : d.most;
    std::string text = (d.automatic ? "auto or " : "") + std::to_string(least) + " to " + std::to_string(most);
    return d.numbered ? text + " or " + words : text;
}

// Applies the command line's value (in any case); empty when taken, else what the option takes.
// The range is the setting's own: the rules across settings are the record's Check's.
template <typename S>
std::string Parse(const SettingDescriptor<S>& d, S& settings, const std::string& given) {
    const std::string value = Lowered(given);
    if (d.parse) return d.parse(settings, value);
    if (d.kind == SettingKind::Choice) {
        if (d.numbered) {
            const std::optional<int> n = Digits(value);
            if (n && WordOfValue(d, *n)) {
                d.write(settings, *n);
                return {};
            }
        }
        for (const SettingWord& w : d.words) {
            if (value == w.word) {
                d.write(settings, w.value);
                return {};
            }
        }
        return Takes(d);
    }
    if (d.automatic && (value == "auto" || value == "automatic")) {
        d.write(settings, 0);
        return {};
    }
    const std::optional<int> n = Digits(value);
    if (!n || !((d.automatic && *n == 0) || (*n >= d.least && *n <= d.most && (!d.even || *n % 2 == 0))))
        return Takes(d);
    d.write(settings, *n);
    return {};
}

// The value the option would need to give the current setting: "h264", "8000", "auto".
template <typename S>
std::string ValueText(const SettingDescriptor<S>& d, const S& settings) {
    if (d.format) return d.format(settings);
    const int value = d.read(settings);
    if (d.kind == SettingKind::Choice) {
        const SettingWord* w = WordOfValue(d, value);
        return w ? w->word : std::to_string(value);
    }
    return d.automatic && value == 0 ? std::string("auto") : std::to_string(value);
}

// The setting in words: "automatic (MPEG-2 for DVD)", "8000 kbit/s", "25 fps".
template <typename S>
std::string InWords(const SettingDescriptor<S>& d, const S& settings, std::uint8_t kind) {
    std::string text;
    const int value = d.read(settings);
    if (d.inWords) {
        text = d.inWords(settings, kind);
    } else if (d.kind == SettingKind::Choice) {
        const SettingWord* w = WordOfValue(d, value);
        text = !w ? std::to_string(value) : !w->inWords.empty() ? w->inWords : InSentence(ChoiceText(*w, d.kindText, kind));
    } else if (d.automatic && value == 0) {
        text = "automatic";
    } else {
        text = std::to_string(value) + (*d.unit ? std::string(" ") + d.unit : std::string());
    }
    return d.note ? text + d.note(settings, kind) : text;
}

}  // namespace setting

}  // namespace mpegconv
