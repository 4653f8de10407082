// SPDX-License-Identifier: GPL-2.0-or-later
// An INI file edited one line at a time.
//
// Reading a key never changes the file. Writing a key replaces that key's line only (or adds the
// key, and its section when missing); every other byte of the file, comments, blank lines, other
// sections, spacing and line ends, stays as it was. Writes replace the file atomically.
#pragma once

#include <string>

namespace mpegconv::ini {

// The value of `key` in `section` (names compared without regard to ASCII case, surrounding
// blanks ignored), or `fallback` when the file, the section or the key is missing or unreadable.
// The value is the text after the first "=", without surrounding blanks, taken whole.
std::string ReadString(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& fallback);

// Writes `value` as `key` in `section`, creating the file, the section or the key as needed.
// Returns false (and leaves the file as it was) when the file cannot be written.
bool WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value);

}  // namespace mpegconv::ini
