// SPDX-License-Identifier: GPL-2.0-or-later
// A disc from the converted files (--disc-image): the inputs are converted into a work folder
// beside the image, then the Debian tools made for the job author one title per input, played
// one after the other: dvdauthor (and genisoimage for an ISO image) for a DVD, vcdimager for a
// VCD or SVCD. The tools run as child processes from argument lists, never through a shell.
#pragma once

#include "filters/output_kinds.h"
#include "pipeline/filter_settings.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mpegconv::cli {

enum class DiscLayout { VideoTsFolder, DvdIso, CueBin };

// What --disc-image PATH makes.
struct DiscTarget {
    DiscLayout layout = DiscLayout::VideoTsFolder;
    std::uint8_t kind = 0;
    std::string path;        // the folder that gets VIDEO_TS, the .iso, or the .cue
    std::string binPath;     // CueBin: the .bin beside the .cue
    std::string workFolder;  // where the inputs are converted to, and the tools work
};

// The target of PATH for a kind (absolute names); nothing, with the reason, when the kind is no
// disc, or when PATH is not UTF-8 (the tools' descriptions are). A DVD becomes an ISO image when PATH ends in .iso, else a folder; a VCD or SVCD is
// PATH.cue and PATH.bin (PATH may end in .cue or .bin already).
std::optional<DiscTarget> PlanDiscTarget(const std::string& path, std::uint8_t kind, std::string& error);

// Why the target cannot be written (it exists and may not be replaced), empty when it can.
// With `replace`, an image file and a folder that holds a disc (VIDEO_TS) may be replaced.
std::string DiscTargetProblem(const DiscTarget& target, bool replace);

// "PAL" or "NTSC".
const char* SystemName(TvSystem system);

// One title: an input's length (0: not known) and the TV system its picture goes to.
struct DiscTitle {
    std::string name;
    double seconds = 0;
    TvSystem system = TvSystem::Pal;
    bool wide = false;  // a 16:9 picture (a DVD's titles are told so)
};

// Whether the titles fit one disc at the kind's rates: `refusal` says why not, with the figures;
// `note` says what the user should know (an 80-minute CD is needed, a length is unknown).
struct DiscFit {
    std::string refusal;
    std::string note;
    double bytes = 0;     // the estimate for a DVD; the CD's payload for a VCD or SVCD
};
DiscFit CheckDiscFit(std::uint8_t kind, const FilterSettings& settings, const std::vector<DiscTitle>& titles,
                     const std::vector<bool>& withSound);

// The chapter marks of a title in dvdauthor's form, one every `minutes` from the start:
// "0,5:00,10:00,1:05:00". `minutes` 0: the start only. A DVD title holds at most 99 chapters:
// a long title's marks are spread wider.
std::string ChapterMarks(double seconds, double minutes);

// dvdauthor's description of the disc: the files as titles (with `titles`' lengths, systems and
// shapes), each playing on into the next, the first played when the disc is put in. A run of
// titles of one shape shares a titleset; a disc that mixes 4:3 and 16:9 gets a titleset for each
// run, since a titleset has one display shape, and goes from one to the next through the disc's
// own menu. Names are as given (the caller passes plain ones).
std::string DvdauthorXml(const std::string& dest, const std::vector<std::string>& files,
                         const std::vector<DiscTitle>& titles, double chapterMinutes);

// Whether an MPEG video stream's first sequence header says 16:9 (else 4:3); nothing when the
// file's start holds none.
std::optional<bool> WideSequence(const std::string& path);

// The ISO volume label from the image's name: "MY_HOLIDAY_2026" from "my holiday 2026.iso";
// `fallback` when nothing of the name is left.
std::string VolumeLabel(const std::string& path, const std::string& fallback);

// The first outside tool the layout needs that is not installed, as a message that names its
// Debian package; empty when all are there.
std::string MissingDiscTool(DiscLayout layout);

// The settings a work folder's files are converted with, as one line of text, and the file in the
// work folder that keeps it: a rerun with other settings converts again instead of reusing them.
std::string SettingsFingerprint(const FilterSettings& settings);
std::string FingerprintFile(const DiscTarget& target);

// Makes the work folder hold only files converted with `settings`: when it kept another
// fingerprint (or none, with files in it), the converted files and work files in it are removed;
// then the fingerprint is written. The reason when that cannot be done; `cleared` tells whether
// files were removed.
std::string PrepareWorkFolder(const DiscTarget& target, const FilterSettings& settings, bool& cleared);

// Told as the disc is made: the stage ("author", "image"), the job's percent, and a line of text.
using DiscStage = std::function<void(const std::string& stage, double percent, const std::string& line)>;

// Authors the converted files (in title order) into the target: the tools write under part
// names in the work folder, and the result takes its final name only once complete. The tool's
// own message when one fails or is stopped (`stopped` is polled while a tool runs); empty on
// success. The tools' warnings go to `warnings` either way.
std::string AuthorDisc(const DiscTarget& target, const std::vector<std::string>& files,
                       const std::vector<DiscTitle>& titles, double chapterMinutes, bool replace,
                       const std::function<bool()>& stopped, const DiscStage& stage,
                       std::vector<std::string>& warnings);

}  // namespace mpegconv::cli
