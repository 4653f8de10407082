// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/output_check.h"

#include "filters/output_kinds.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace mpegconv {

namespace {

// A file read by offset; reads past the end come back short.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        struct stat info {};
        if (fd_ >= 0 && ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode)) size_ = info.st_size;
    }
    ~ReadOnlyFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool Open() const { return fd_ >= 0 && size_ >= 0; }
    std::int64_t Size() const { return size_; }
    std::vector<unsigned char> Read(std::int64_t at, std::int64_t count) const {
        std::vector<unsigned char> bytes;
        if (at < 0 || at >= size_ || count <= 0) return bytes;
        bytes.resize(static_cast<std::size_t>(std::min(count, size_ - at)));
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t got = ::pread(fd_, bytes.data() + done, bytes.size() - done, at + static_cast<std::int64_t>(done));
            if (got <= 0) break;
            done += static_cast<std::size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }

private:
    int fd_ = -1;
    std::int64_t size_ = -1;
};

std::uint32_t Le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t Le64(const unsigned char* p) { return Le32(p) | (static_cast<std::uint64_t>(Le32(p + 4)) << 32); }
std::uint32_t Be32(const unsigned char* p) {
    return (static_cast<std::uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
std::uint64_t Be64(const unsigned char* p) { return (static_cast<std::uint64_t>(Be32(p)) << 32) | Be32(p + 4); }
bool Tag(const unsigned char* p, const char* tag) { return std::memcmp(p, tag, 4) == 0; }

// ---- MPEG program stream: a pack header first, then packets of a picture or sound stream ----

std::string ProgramStreamProblem(const ReadOnlyFile& file) {
    const std::vector<unsigned char> head = file.Read(0, 1 << 20);
    if (head.size() < 14 || !(head[0] == 0 && head[1] == 0 && head[2] == 1 && head[3] == 0xBA))
        return "it does not begin with an MPEG pack header";
    for (std::size_t i = 4; i + 4 <= head.size(); ++i) {
        if (head[i] != 0 || head[i + 1] != 0 || head[i + 2] != 1) continue;
        const unsigned id = head[i + 3];
        // Picture (E0-EF), MPEG sound (C0-DF) or private stream 1 (AC-3 on a DVD).
        if ((id >= 0xC0 && id <= 0xEF) || id == 0xBD) return {};
    }
    return "it holds no picture or sound packet";
}

// ---- AVI: RIFF 'AVI ', a header list with a stream, a 'movi' list with media ----

struct AviHeaders {
    bool riff = false;
    bool mainHeader = false;
    int streams = 0;
    std::int64_t moviData = -1;  // bytes in the movi list after its type
    std::int64_t moviAt = -1;    // where the movi list's chunks begin
    std::optional<std::int64_t> declared;  // the picture's length, else the longest stream's
    std::optional<std::int64_t> longest;   // the longest stream's
};

// Reads the headers of an AVI: the main header and each stream header of the 'hdrl' list, and
// where the 'movi' list is.
AviHeaders ReadAviHeaders(const ReadOnlyFile& file) {
    AviHeaders avi;
    const std::vector<unsigned char> riff = file.Read(0, 12);
    if (riff.size() < 12 || !Tag(riff.data(), "RIFF") || !Tag(riff.data() + 8, "AVI ")) return avi;
    avi.riff = true;
    double longestSeconds = 0;
    std::optional<double> pictureSeconds;
    double mainSeconds = 0;
    std::int64_t at = 12;
    for (int chunks = 0; chunks < 64 && at + 12 <= file.Size(); ++chunks) {
        const std::vector<unsigned char> chunk = file.Read(at, 12);
        if (chunk.size() < 12) break;
        const std::int64_t size = Le32(chunk.data() + 4);
        if (Tag(chunk.data(), "LIST") && Tag(chunk.data() + 8, "movi")) {
            avi.moviAt = at + 12;
            avi.moviData = std::min(size - 4, file.Size() - avi.moviAt);
            break;
        }
        if (Tag(chunk.data(), "LIST") && Tag(chunk.data() + 8, "hdrl") && size <= (16 << 20)) {
            const std::vector<unsigned char> list = file.Read(at + 12, size - 4);
            // Walks every chunk of the list, descending into the stream lists.
            for (std::size_t i = 0; i + 8 <= list.size();) {
                const unsigned char* c = list.data() + i;
                const std::size_t length = Le32(c + 4);
                if (Tag(c, "LIST")) {
                    i += 12;
                    continue;
                }
                if (Tag(c, "avih") && length >= 20 && i + 8 + 20 <= list.size()) {
                    avi.mainHeader = true;
                    const double frameUs = Le32(c + 8);
                    const double frames = Le32(c + 8 + 16);
                    mainSeconds = frameUs * frames / 1e6;
                }
                if (Tag(c, "strh") && length >= 36 && i + 8 + 36 <= list.size()) {
                    ++avi.streams;
                    const double scale = Le32(c + 8 + 20);
                    const double rate = Le32(c + 8 + 24);
                    const double start = Le32(c + 8 + 28);
                    const double frames = Le32(c + 8 + 32);
                    // A picture's length (frames at its rate) is what every writer gets right; the
                    // sound's units differ between writers, so it counts only without a picture.
                    const bool picture = Tag(c + 8, "vids");
                    if (scale > 0 && rate > 0) {
                        const double seconds = (start + frames) * scale / rate;
                        if (picture) pictureSeconds = std::max(pictureSeconds.value_or(0), seconds);
                        longestSeconds = std::max(longestSeconds, seconds);
                    }
                }
                i += 8 + length + (length & 1);
            }
        }
        at += 8 + size + (size & 1);
    }
    // A damaged header may declare anything: a day is past any plausible claim of a clip.
    const auto length = [](double seconds) -> std::optional<std::int64_t> {
        if (seconds > 0 && seconds < 24 * 3600.0) return static_cast<std::int64_t>(seconds * 1e7);
        return std::nullopt;
    };
    const double streamSeconds = pictureSeconds ? *pictureSeconds : longestSeconds;
    avi.declared = length(streamSeconds > 0 ? streamSeconds : mainSeconds);
    avi.longest = length(longestSeconds > 0 ? longestSeconds : mainSeconds);
    return avi;
}

std::string AviProblem(const ReadOnlyFile& file) {
    const AviHeaders avi = ReadAviHeaders(file);
    if (!avi.riff) return "it is no AVI file";
    if (!avi.mainHeader || avi.streams == 0) return "its header lists no stream";
    if (avi.moviAt < 0 || avi.moviData < 8) return "it holds no media";
    // The first chunk of the media list: a stream's data ("00dc", "01wb" ...) or an index part.
    const std::vector<unsigned char> first = file.Read(avi.moviAt, 8);
    if (first.size() < 8) return "it holds no media";
    return {};
}

// ---- ASF: the header object, then a data object with packets ----

constexpr unsigned char kAsfHeader[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                          0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
constexpr unsigned char kAsfData[16] = {0x36, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                        0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};

std::string AsfProblem(const ReadOnlyFile& file) {
    const std::vector<unsigned char> head = file.Read(0, 30);
    if (head.size() < 30 || std::memcmp(head.data(), kAsfHeader, 16) != 0) return "it is no ASF file";
    const std::uint64_t headerSize = Le64(head.data() + 16);
    if (headerSize < 30 || headerSize + 50 > static_cast<std::uint64_t>(file.Size())) return "its header is cut short";
    const std::vector<unsigned char> data = file.Read(static_cast<std::int64_t>(headerSize), 50);
    if (data.size() < 50 || std::memcmp(data.data(), kAsfData, 16) != 0) return "it has no data object";
    if (Le64(data.data() + 16) <= 50) return "it holds no media";
    return {};
}

// ---- MP4: boxes that fit the file, an index ('moov') with a track of samples, media ----

std::string Mp4Problem(const ReadOnlyFile& file) {
    std::int64_t at = 0;
    bool moov = false, mdat = false, samples = false, track = false;
    for (int boxes = 0; boxes < 4096 && at < file.Size(); ++boxes) {
        const std::vector<unsigned char> head = file.Read(at, 16);
        if (head.size() < 8) return "its last box is cut short";
        const unsigned char* type = head.data() + 4;
        if (boxes == 0 && !Tag(type, "ftyp") && !Tag(type, "moov") && !Tag(type, "free") && !Tag(type, "wide"))
            return "it is no MP4 file";
        std::int64_t size = Be32(head.data());
        std::int64_t headSize = 8;
        if (size == 1) {
            if (head.size() < 16) return "its last box is cut short";
            size = static_cast<std::int64_t>(Be64(head.data() + 8));
            headSize = 16;
        } else if (size == 0) {
            size = file.Size() - at;
        }
        if (size < headSize || at + size > file.Size()) return "a box runs past the end of the file (no complete index)";
        if (Tag(type, "mdat") && size > headSize) mdat = true;
        if (Tag(type, "moov") && size > (64 << 20)) {
            // An index this large (many hours of samples) is taken as it is, unread.
            moov = track = samples = true;
        } else if (Tag(type, "moov")) {
            moov = true;
            const std::vector<unsigned char> index = file.Read(at + headSize, size - headSize);
            // A track whose sample table counts at least one sample.
            for (std::size_t i = 4; i + 16 <= index.size(); ++i) {
                if (Tag(index.data() + i, "trak")) track = true;
                if (Tag(index.data() + i, "stsz") && Be32(index.data() + i + 12) > 0) samples = true;
            }
        }
        at += size;
    }
    if (!moov) return "it has no index ('moov')";
    if (!track) return "its index lists no track";
    if (!samples || !mdat) return "it holds no media";
    return {};
}

}  // namespace

std::string WrittenOutputProblem(const std::string& path, std::uint8_t kind) {
    const ReadOnlyFile file(path);
    if (!file.Open()) return "the output file was not written: " + path;
    if (file.Size() == 0) return "the output file is empty: " + path;
    std::string problem;
    switch (static_cast<OutputKind>(kind)) {
    case OutputKind::Avi: problem = AviProblem(file); break;
    case OutputKind::Asf: problem = AsfProblem(file); break;
    case OutputKind::Mp4:
    case OutputKind::Mp4Avc: problem = Mp4Problem(file); break;
    default: problem = ProgramStreamProblem(file); break;
    }
    if (problem.empty()) return {};
    return "the output file cannot be read back as " + std::string(KindShortName(kind)) + " (" + problem + "): " + path;
}

std::optional<std::int64_t> AviDeclaredDuration(const std::string& path) {
    const ReadOnlyFile file(path);
    if (!file.Open()) return std::nullopt;
    return ReadAviHeaders(file).declared;
}

std::optional<std::int64_t> AviLongestStream(const std::string& path) {
    const ReadOnlyFile file(path);
    if (!file.Open()) return std::nullopt;
    return ReadAviHeaders(file).longest;
}

}  // namespace mpegconv
