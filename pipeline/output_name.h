// SPDX-License-Identifier: GPL-2.0-or-later
// Output names: the proposal for a dropped or given input, and the extension rules.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mpegconv {

class IPersistStream;

// "YYYYMMDD_HHMMSS" (15 characters) of a local time.
std::string DateTimeStamp(const std::tm& local);
// The stamp of the current local time.
std::string DateTimeStampNow();

// The path less its extension (see PathExtension); a path without one is taken whole.
std::string_view WithoutExtension(std::string_view path);

// Input less its extension, "_", the stamp and the extension of the multiplexer's kind.
std::string ProposedOutputName(std::string_view inputPath, std::uint8_t kind, std::string_view stamp);

// `path` when nothing exists under that name, else the first free "<name>_2<ext>", "_3" ...: a
// proposed name never replaces a file (two proposals within one second, a name taken earlier).
std::string FreeOutputName(std::string_view path);

// The names of outputs written into one folder: an input's file name less its extension, with
// the kind's extension ("clip.mp4" -> "clip.mpg"). Candidate `n` of an input: 0 that name, 1
// the input's own extension kept before the kind's ("clip.avi.mpg"), 2 and on a number after it
// ("clip.avi_2.mpg").
std::string FolderOutputCandidate(std::string_view inputPath, std::string_view folder, std::uint8_t kind, int n);

// The outputs of one run's inputs in `folder`, in the order of the inputs: each the first
// candidate that no other input of the run takes and that is no input's own name. Which input
// keeps the plain name does not hang on the order of the arguments: the first in byte order of
// the paths does, so that the same inputs always get the same names. `chosen[i]` is the
// candidate number of input i.
std::vector<std::string> FolderOutputNames(const std::vector<std::string>& inputPaths, std::string_view folder,
                                           std::uint8_t kind, std::vector<int>* chosen = nullptr);

// The stamped proposal's next names, "<name>_2<ext>", "_3" ... (n = 1 gives "_2").
std::string NumberedOutputName(std::string_view path, int n);

// Whether both paths name the same existing file (device and inode: whatever the spelling, a
// symbolic or a hard link); writing the one would destroy the other.
bool SameFile(const std::string& a, const std::string& b);

// The path with its extension replaced by the one of `kind` (removed for kinds without one).
// An empty path stays empty: there is no name to give an extension to.
std::string WithKindExtension(std::string_view path, std::uint8_t kind);

// The proposal for a dropped input, from the kind that the live multiplexer's state holds now
// (saved to memory, not read from its settings file), made free of existing files; nullopt
// without a multiplexer or when its state cannot be saved.
std::optional<std::string> ProposedOutputNameFor(IPersistStream* muxer, std::string_view inputPath,
                                                 std::string_view stamp);

// The folder an output dialog opens in, from the input dialog's last file: up to the last "\",
// "/" or ":", without a final separator unless it is a root ("C:\", "/").
std::string OutputDialogFolder(std::string_view lastInputFile);

}  // namespace mpegconv
