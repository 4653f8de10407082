// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/output_name.h"

#include "pipeline/encode_start.h"
#include "pipeline/settings_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <set>

namespace mpegconv {

// tm_year counts from 1900 and tm_mon from 0, hence the two offsets; a field out of its usual
// range only widens the text, which snprintf cuts to fit the buffer.
std::string DateTimeStamp(const std::tm& local) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

std::string DateTimeStampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return DateTimeStamp(local);
}

std::string_view WithoutExtension(std::string_view path) {
    // Cuts as many characters off the end as PathExtension returns; with no extension that is zero
    // and the path comes back whole.
    return path.substr(0, path.size() - PathExtension(path).size());
}

// For an input "dir/clip.avi", a stamp S and a kind whose extension is E, the name is "dir/clip_S"
// followed by E, so the output sits beside its input.
std::string ProposedOutputName(std::string_view inputPath, std::uint8_t kind, std::string_view stamp) {
    std::string name(WithoutExtension(inputPath));
    name += '_';
    name += stamp;
    name += OutputKindExtension(kind);
    return name;
}

std::string WithKindExtension(std::string_view path, std::uint8_t kind) {
    if (path.empty()) return {};
    return std::string(WithoutExtension(path)) + OutputKindExtension(kind);
}

std::optional<std::string> ProposedOutputNameFor(IPersistStream* muxer, std::string_view inputPath,
                                                 std::string_view stamp) {
    // The kind is the first byte of the multiplexer's saved state (0 when the state is empty);
    // nullopt means there is no multiplexer or its save failed.
    const std::optional<std::uint8_t> kind = OutputKindOfState(muxer);
    if (!kind) return std::nullopt;
    return FreeOutputName(ProposedOutputName(inputPath, *kind, stamp));
}

std::string NumberedOutputName(std::string_view path, int n) {
    const std::string_view stem = WithoutExtension(path);
    // For "clip_S.mpg" and n = 2 the stem "clip_S" gets "_3" and the extension goes back on,
    // giving "clip_S_3.mpg".
    return std::string(stem) + "_" + std::to_string(n + 1) + std::string(path.substr(stem.size()));
}

std::string FreeOutputName(std::string_view path) {
    // lstat rather than stat: a symbolic link counts as taken even when what it names is gone, so
    // its name is never proposed.
    const auto taken = [](const std::string& name) {
        struct stat info {};
        return ::lstat(name.c_str(), &info) == 0;
    };
    std::string candidate(path);
    if (candidate.empty() || !taken(candidate)) return candidate;
    // Numbers 1 to 9999 give "_2" through "_10000"; the first of them that nothing occupies is the
    // answer.
    for (int n = 1; n < 10000; ++n) {
        candidate = NumberedOutputName(path, n);
        if (!taken(candidate)) return candidate;
    }
    return candidate;
}

std::string FolderOutputCandidate(std::string_view inputPath, std::string_view folder, std::uint8_t kind, int n) {
    const std::size_t slash = inputPath.find_last_of('/');
    const std::string_view fileName = slash == std::string_view::npos ? inputPath : inputPath.substr(slash + 1);
    std::string_view extension = PathExtension(fileName);
    std::string_view stem = fileName.substr(0, fileName.size() - extension.size());
    // ".hidden" is a name, not an extension.
    if (stem.empty()) {
        stem = fileName;
        extension = {};
    }
    std::string name(folder);
    if (!name.empty() && name.back() != '/') name += '/';
    name += stem;
    // For "in/clip.avi" in folder "out": n = 0 gives "out/clip", n = 1 gives "out/clip.avi" and n
    // = 3 gives "out/clip.avi_3", each followed by the kind's extension. A name without an
    // extension gives the same text at 0 and 1, so its second try fails and 2 follows.
    if (n >= 1) name += extension;
    if (n >= 2) name += "_" + std::to_string(n);
    return name + OutputKindExtension(kind);
}

std::vector<std::string> FolderOutputNames(const std::vector<std::string>& inputPaths, std::string_view folder,
                                           std::uint8_t kind, std::vector<int>* chosen) {
    std::vector<std::size_t> order(inputPaths.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // The sort is stable, so duplicate paths keep the order in which they were given.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return inputPaths[a] < inputPaths[b]; });
    // An output never takes an input's name: with -y it would destroy a file before its turn.
    std::set<std::string> taken(inputPaths.begin(), inputPaths.end());
    std::vector<std::string> names(inputPaths.size());
    if (chosen) chosen->assign(inputPaths.size(), 0);
    for (const std::size_t i : order) {
        // From n = 2 on each candidate carries a new number and the taken set is finite, so the
        // loop ends. insert fails for any input's own path and for a name that an input earlier in
        // byte order already got.
        for (int n = 0;; ++n) {
            std::string name = FolderOutputCandidate(inputPaths[i], folder, kind, n);
            if (taken.insert(name).second) {
                names[i] = std::move(name);
                if (chosen) (*chosen)[i] = n;
                break;
            }
        }
    }
    return names;
}

bool SameFile(const std::string& a, const std::string& b) {
    struct stat first {}, second {};
    // stat follows links, so two spellings that reach one file compare equal; an empty or missing
    // path is never the same file.
    if (a.empty() || b.empty() || ::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
    return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::string OutputDialogFolder(std::string_view lastInputFile) {
    // For "C:\clips\a.mpg" the result drops the last backslash, "C:\clips". For "C:\a.mpg" the
    // character before it is ":", so "C:\" stays, and "/a.mpg" stops at index 0 and keeps "/". A
    // path with none of the three characters gives an empty folder.
    const std::size_t last = lastInputFile.find_last_of("\\/:");
    if (last == std::string_view::npos) return {};
    std::string folder(lastInputFile.substr(0, last + 1));
    const char separator = folder[last];
    if (separator != ':' && last > 0 && folder[last - 1] != ':' && folder[last - 1] != '\\' &&
        folder[last - 1] != '/') {
        folder.pop_back();
    }
    return folder;
}

}  // namespace mpegconv
