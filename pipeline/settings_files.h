// SPDX-License-Identifier: GPL-2.0-or-later
// The settings files of the configurable filters.
//
// Each file holds exactly the bytes that its filter's IPersistStream::Save writes. Every operation
// here fails silently: a missing file, a file another process holds, a slot without a filter or a
// refused state ends the operation where it stands and leaves the file and the filter as they were.
// Sharing is enforced with advisory locks (flock): a load holds a shared lock, a save an exclusive
// one, so a save never replaces a file that another process is reading or writing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mpegconv {

class IPersistStream;
class TFilter;

// The folder that holds the settings files, with its trailing separator. By default
// DefaultSettingsFolder(); the command line and tests may set their own.
const std::string& SettingsFolder();
void SetSettingsFolder(std::string folder);
std::string SettingsPath(std::string_view fileName);

// Where the settings live when nothing else is said, for the window and the command line alike:
// the executable's folder when the program may write there (a build tree, an unpacked copy),
// else $XDG_CONFIG_HOME/mpegconv/ (~/.config/mpegconv/ when the variable is unset or relative).
// A system program folder (/usr/bin and the like) never counts as writable: root could write
// there, but a package owns it.
std::string DefaultSettingsFolder();
// The folder of the running program, with its trailing separator.
std::string ExecutableFolder();
// The choice itself, from the facts it rests on. `xdgConfigHome` and `home` may be null.
std::string ChooseSettingsFolder(const std::string& executableFolder, bool executableFolderWritable,
                                 const char* xdgConfigHome, const char* home);
// Whether a folder is one of the system's program folders, which never hold settings.
bool IsSystemProgramFolder(const std::string& folder);
// Creates the settings folder, and the folders above it, when missing (new ones private to the
// user, 0700); true when it exists afterwards. Saves call it, so the folder appears on the first
// save and not before.
bool MakeSettingsFolder();

// How loading a settings file went.
enum class SettingsLoad {
    Loaded,           // the filter took the state
    Missing,          // no file (nothing saved yet): the filter keeps what it holds
    FolderUnreachable,  // the settings folder cannot be entered (no permission, not a folder)
    NotRegular,       // a FIFO, a device, a folder … in the file's place
    Unreadable,       // the file cannot be opened for reading
    Locked,           // a save holds it at this moment
    Damaged,          // the content is not a state the filter accepts, or has bytes after it
    NoFilter,         // no filter, or one that keeps no state
};

struct SettingsLoadResult {
    SettingsLoad outcome = SettingsLoad::NoFilter;
    // Why a file that is there was not taken, in words ("not a regular file", "Permission denied").
    std::string why;
    bool Loaded() const { return outcome == SettingsLoad::Loaded; }
    // A file (or folder) is there but the filter could not take it: the user's settings are not
    // what the filter holds, and the file must not be replaced without asking.
    bool Unusable() const { return outcome != SettingsLoad::Loaded && outcome != SettingsLoad::Missing &&
                                   outcome != SettingsLoad::NoFilter; }
};

// Loads the file into the filter. A state is taken only whole: a file holding more bytes than the
// filter's state (or more than any state could need) is refused unread, and a refused file
// changes nothing in the filter.
SettingsLoadResult LoadSettingsFile(IPersistStream* filter, const std::string& path);
// The same, but a file that a save holds at this moment is waited for, up to `lockWait`; a file
// that is plainly unusable is refused at once.
SettingsLoadResult LoadSettingsWaiting(IPersistStream* filter, const std::string& path,
                                       std::chrono::milliseconds lockWait = std::chrono::seconds(3));
// What stands in the way, as one sentence: "the settings file …/videoconfig.cfg cannot be used:
// it holds 12 bytes, fewer than a saved state (80 bytes): cut short", "the settings folder …/
// cannot be entered: Permission denied"; empty when the file was taken or is missing.
std::string SettingsLoadProblem(const std::string& path, const SettingsLoadResult& result);
// Loads the file into the filter of `slot`. Returns whether the filter took the state.
bool LoadSlotSettings(const TFilter& slot, std::string_view fileName);
bool LoadSettings(IPersistStream* filter, const std::string& path);

// Keeps a copy of the file at `path` as `path`.bak (replacing an older copy), before a file the
// filter refused is replaced; true when the copy is there.
bool KeepBackup(const std::string& path);

// Saves the state of the filter of `slot`. The state goes to a temporary file in the same folder
// that then replaces the old file, so a failure at any point leaves the old file whole. When
// `readKind` is set, returns the first byte of what was written (0 when nothing was); returns
// nullopt when the save failed.
std::optional<std::uint8_t> SaveSlotSettings(const TFilter& slot, std::string_view fileName,
                                             bool readKind = false);
std::optional<std::uint8_t> SaveSettings(IPersistStream* filter, const std::string& path,
                                         bool readKind = false);

// Writes the GPU flag at its offset in the video encoder's state (VideoSettings::kGpuOffset) of an
// existing videoconfig.cfg (never creates it); the gap between a shorter file's end and the flag
// reads as zeros.
bool WriteGpuFlag(bool ticked);
// The GPU flag that videoconfig.cfg holds (byte VideoSettings::kGpuOffset); nothing without a
// regular file that holds a 0 or 1 there.
std::optional<bool> ReadGpuFlag();
std::optional<bool> ReadGpuFlagAt(const std::string& path);
bool WriteGpuFlagAt(const std::string& path, bool ticked);

// The output file's extension for a multiplexer kind, from the table of output kinds: ".mpg",
// ".avi", ".asf", ".mp4", or "" for a kind past the table.
std::string OutputKindExtension(std::uint8_t kind);

// The kind byte of the multiplexer's current state, saved to memory: its first byte, 0 for an
// empty state; nullopt without a multiplexer or when its save fails.
std::optional<std::uint8_t> OutputKindOfState(IPersistStream* muxer);

}  // namespace mpegconv
