// SPDX-License-Identifier: GPL-2.0-or-later
// INI files edited in place, one line at a time.
//
// The file is held as raw bytes and never re-serialised: a write splices the new text into the
// old bytes at one spot, so everything else (comments, spacing, line ends, a BOM, a missing final
// newline) comes back exactly as it was.
#include "platform/ini_file.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace mpegconv::ini {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    return true;
}

// One physical line: [begin, end) is its text, [end, next) its line end ("", "\n" or "\r\n").
struct Line {
    size_t begin = 0;
    size_t end = 0;
    size_t next = 0;
};

enum class Kind { Blank, Comment, Section, Key, Other };

struct Parsed {
    Kind kind = Kind::Other;
    std::string_view name;   // section or key name, trimmed
    size_t valueBegin = 0;   // Key: absolute offset of the value's first non-blank byte
    std::string_view value;  // Key: the value, trimmed
};

std::vector<Line> splitLines(const std::string& text)
{
    std::vector<Line> lines;
    // A UTF-8 BOM is not part of the first line's text; it stays in place because writes splice.
    size_t pos = std::string_view(text).starts_with(kUtf8Bom) ? kUtf8Bom.size() : 0;
    while (pos < text.size()) {
        const size_t nl = text.find('\n', pos);
        Line line;
        line.begin = pos;
        if (nl == std::string::npos) {
            line.end = line.next = text.size();
        } else {
            line.end = (nl > pos && text[nl - 1] == '\r') ? nl - 1 : nl;
            line.next = nl + 1;
        }
        lines.push_back(line);
        pos = line.next;
    }
    return lines;
}

Parsed parse(const std::string& text, const Line& line)
{
    const std::string_view raw(text.data() + line.begin, line.end - line.begin);
    const std::string_view body = trim(raw);
    Parsed p;
    if (body.empty()) {
        p.kind = Kind::Blank;
    } else if (body.front() == ';' || body.front() == '#') {
        p.kind = Kind::Comment;
    } else if (body.front() == '[') {
        // Anything after the closing bracket (a trailing comment, say) is not part of the name.
        const std::string_view inner = body.substr(1);
        p.kind = Kind::Section;
        p.name = trim(inner.substr(0, inner.find(']')));
    } else if (const size_t eq = raw.find('='); eq != std::string_view::npos) {
        p.kind = Kind::Key;
        p.name = trim(raw.substr(0, eq));
        // Everything after the first "=" is the value, ";" included: values may hold any text.
        size_t v = eq + 1;
        while (v < raw.size() && isBlank(raw[v])) ++v;
        p.valueBegin = line.begin + v;
        p.value = trim(raw.substr(v));
        if (p.name.empty()) p.kind = Kind::Other;
    }
    return p;
}

// Where a key sits in the file, or where its section is, when the key is missing.
struct Location {
    std::optional<size_t> section;  // index of the first matching "[section]" line
    std::optional<size_t> key;      // index of the first matching key line in a matching section
    size_t sectionEnd = 0;          // index one past the first matching section's lines
};

Location locate(const std::string& text, const std::vector<Line>& lines, std::string_view section,
                std::string_view key)
{
    Location loc;
    bool inSection = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Parsed p = parse(text, lines[i]);
        if (p.kind == Kind::Section) {
            if (inSection && loc.sectionEnd == 0) loc.sectionEnd = i;
            inSection = sameName(p.name, section);
            if (inSection && !loc.section) loc.section = i;
        } else if (inSection && p.kind == Kind::Key && sameName(p.name, key)) {
            loc.key = i;
            return loc;
        }
    }
    if (loc.section && loc.sectionEnd == 0) loc.sectionEnd = lines.size();
    return loc;
}

enum class LoadResult { Loaded, Missing, Unreadable };

LoadResult load(const QString& path, std::string& text)
{
    QFile file(path);
    if (!file.exists()) return LoadResult::Missing;
    if (!file.open(QIODevice::ReadOnly)) return LoadResult::Unreadable;
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) return LoadResult::Unreadable;
    text.assign(bytes.constData(), size_t(bytes.size()));
    return LoadResult::Loaded;
}

// The file's own line end: CRLF when its first line ends so, LF otherwise (and for a new file).
std::string_view lineEndOf(const std::string& text)
{
    const size_t nl = text.find('\n');
    return (nl != std::string::npos && nl > 0 && text[nl - 1] == '\r') ? "\r\n" : "\n";
}

bool hasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Names and values that would read back as something else, or break the file's structure.
bool writable(std::string_view section, std::string_view key, std::string_view value)
{
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value)) return false;
    if (section.empty() || section.find(']') != std::string_view::npos) return false;
    if (key.empty() || key.find('=') != std::string_view::npos) return false;
    return key.front() != ';' && key.front() != '#' && key.front() != '[';
}

}  // namespace

std::string ReadString(const std::string& path, const std::string& section, const std::string& key,
                       const std::string& fallback)
{
    std::string text;
    if (load(QString::fromStdString(path), text) != LoadResult::Loaded) return fallback;
    const std::vector<Line> lines = splitLines(text);
    const Location loc = locate(text, lines, trim(section), trim(key));
    if (!loc.key) return fallback;
    return std::string(parse(text, lines[*loc.key]).value);
}

bool WriteString(const std::string& path, const std::string& section, const std::string& key,
                 const std::string& value)
{
    const std::string_view sectionName = trim(section);
    const std::string_view keyName = trim(key);
    if (!writable(sectionName, keyName, value)) return false;

    const QString qpath = QString::fromStdString(path);
    std::string text;
    // An existing file that cannot be read must not be replaced by one holding just this key.
    if (load(qpath, text) == LoadResult::Unreadable) return false;

    const std::vector<Line> lines = splitLines(text);
    const Location loc = locate(text, lines, sectionName, keyName);
    const std::string_view eol = lineEndOf(text);
    const std::string keyLine = std::string(keyName) + "=" + value;

    if (loc.key) {
        // Keep the line's key spelling and spacing up to the value; only the value changes.
        const Line& line = lines[*loc.key];
        const size_t from = parse(text, line).valueBegin;
        text.replace(from, line.end - from, value);
    } else if (loc.section) {
        // After the section's last non-blank line, so blank lines before the next section stay
        // where they are.
        size_t last = *loc.section;
        for (size_t i = *loc.section + 1; i < loc.sectionEnd; ++i)
            if (parse(text, lines[i]).kind != Kind::Blank) last = i;
        const Line& line = lines[last];
        std::string insert;
        if (line.next == line.end) insert += eol;  // the file's last line had no line end
        insert += keyLine;
        insert += eol;
        text.insert(line.next, insert);
    } else {
        if (!text.empty() && text.back() != '\n') text += eol;
        text += "[";
        text += sectionName;
        text += "]";
        text += eol;
        text += keyLine;
        text += eol;
    }

    // QSaveFile writes a temporary file next to the target and renames it over the old one only
    // once everything is written, so a failure leaves the old file whole.
    QSaveFile file(qpath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    if (file.write(text.data(), qint64(text.size())) != qint64(text.size())) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

}  // namespace mpegconv::ini
