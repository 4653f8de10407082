// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/settings_files.h"

#include "filters/output_kinds.h"
#include "filters/video_encoder/video_encoder_plan.h"
#include "pipeline/filter_slots.h"
#include "platform/filter_graph.h"
#include "platform/filter_interfaces.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

namespace mpegconv {

namespace {

// An open file descriptor, closed on scope exit.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_;
};

// The settings file as the stream a filter reads its state from or writes it to.
class FileStream final : public IStream {
public:
    explicit FileStream(int fd) : fd_(fd) {}

    HRESULT Read(void* buffer, std::uint32_t count, std::uint32_t* read) override {
        std::uint32_t done = 0;
        while (done < count) {
            const ssize_t n = ::read(fd_, static_cast<char*>(buffer) + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return STG_E_READFAULT;
            if (n == 0) break;
            done += static_cast<std::uint32_t>(n);
        }
        if (read) *read = done;
        return done == count ? S_OK : S_FALSE;
    }

    HRESULT Write(const void* buffer, std::uint32_t count, std::uint32_t* written) override {
        std::uint32_t done = 0;
        while (done < count) {
            const ssize_t n = ::write(fd_, static_cast<const char*>(buffer) + done, count - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return STG_E_WRITEFAULT;
            done += static_cast<std::uint32_t>(n);
        }
        if (written) *written = done;
        return S_OK;
    }

    HRESULT Seek(std::int64_t offset, Origin origin, std::uint64_t* newPosition) override {
        const int whence = origin == Origin::Begin ? SEEK_SET : origin == Origin::Current ? SEEK_CUR : SEEK_END;
        const off_t at = ::lseek(fd_, offset, whence);
        if (at < 0) return E_INVALIDARG;
        if (newPosition) *newPosition = static_cast<std::uint64_t>(at);
        return S_OK;
    }

private:
    int fd_;
};

std::string WithSeparator(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string& Folder() {
    static std::string folder = DefaultSettingsFolder();
    return folder;
}

}  // namespace

std::string ExecutableFolder() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return "./";
    return exe.parent_path().string() + "/";
}

bool IsSystemProgramFolder(const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    for (const char* system : {"/bin", "/sbin", "/usr/bin", "/usr/sbin", "/usr/games", "/usr/local/bin",
                               "/usr/local/sbin", "/usr/local/games"}) {
        if (f == system) return true;
    }
    return false;
}

std::string ChooseSettingsFolder(const std::string& executableFolder, bool executableFolderWritable,
                                 const char* xdgConfigHome, const char* home) {
    if (executableFolderWritable && !IsSystemProgramFolder(executableFolder)) return WithSeparator(executableFolder);
    // A relative or empty $XDG_CONFIG_HOME does not count (XDG base directories are absolute).
    std::string base;
    if (xdgConfigHome && xdgConfigHome[0] == '/') {
        base = xdgConfigHome;
    } else {
        base = home && home[0] ? home : "";
        base = WithSeparator(base) + ".config";
    }
    return WithSeparator(base) + "mpegconv/";
}

std::string DefaultSettingsFolder() {
    const std::string exe = ExecutableFolder();
    const bool writable = ::access(exe.c_str(), W_OK | X_OK) == 0;
    const char* home = std::getenv("HOME");
    std::string fallbackHome;
    if (!home || !home[0]) {
        // Without $HOME (a service, a cron job) the account's home folder stands in.
        if (const passwd* account = ::getpwuid(::geteuid()); account && account->pw_dir) fallbackHome = account->pw_dir;
        home = fallbackHome.c_str();
    }
    return ChooseSettingsFolder(exe, writable, std::getenv("XDG_CONFIG_HOME"), home);
}

bool MakeSettingsFolder() {
    const std::string folder = Folder();
    if (folder.empty()) return false;
    // Each missing level is made 0700; one made meanwhile by another process is fine.
    for (std::size_t at = 1; at <= folder.size(); ++at) {
        if (at != folder.size() && folder[at] != '/') continue;
        const std::string level = folder.substr(0, at);
        if (::mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

const std::string& SettingsFolder() { return Folder(); }

void SetSettingsFolder(std::string folder) { Folder() = WithSeparator(std::move(folder)); }

std::string SettingsPath(std::string_view fileName) { return Folder() + std::string(fileName); }

namespace {
// Opens a settings file only when it is a regular file, never waiting on it (a FIFO in its place
// would block the open and every read).
FileDescriptor OpenRegular(const std::string& path, int flags) {
    FileDescriptor file(::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return FileDescriptor(-1);
    return file;
}
}  // namespace

namespace {

// No filter keeps a state this long; a file longer than this is refused without being read.
constexpr off_t kLongestState = 64 * 1024;

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

SettingsLoadResult Outcome(SettingsLoad outcome, std::string why = {}) { return {outcome, std::move(why)}; }

std::string Bytes(std::uint64_t n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

}  // namespace

SettingsLoadResult LoadSettingsFile(IPersistStream* filter, const std::string& path) {
    if (!filter) return Outcome(SettingsLoad::NoFilter);
    struct stat entry {};
    if (::lstat(path.c_str(), &entry) != 0) {
        // Only a file that is not there means "nothing saved"; a folder that cannot be entered
        // (no permission, a file in its place) hides whatever was saved in it.
        if (errno == ENOENT) return Outcome(SettingsLoad::Missing);
        return Outcome(SettingsLoad::FolderUnreachable, std::strerror(errno));
    }
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file) return Outcome(SettingsLoad::Unreadable, std::strerror(errno));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return Outcome(SettingsLoad::Unreadable, std::strerror(errno));
    if (!S_ISREG(info.st_mode)) return Outcome(SettingsLoad::NotRegular, "not a regular file");
    // Others may read the file meanwhile, nobody may replace it.
    if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return Outcome(SettingsLoad::Locked, "another program holds it (saving it?)");
        return Outcome(SettingsLoad::Unreadable, std::strerror(errno));
    }

    // A state is the whole file: bytes after it are damage (or another program's data), and a
    // file far longer than any state is not read at all.
    std::uint64_t stateSize = 0;
    const bool sizeKnown = Succeeded(filter->GetSizeMax(&stateSize));
    const auto fileSize = static_cast<std::uint64_t>(info.st_size);
    if ((sizeKnown && fileSize > stateSize) || info.st_size > kLongestState) {
        return Outcome(SettingsLoad::Damaged, "it holds " + Bytes(fileSize) + ", more than a saved state" +
                                                  (sizeKnown ? " (" + Bytes(stateSize) + ")" : std::string()) +
                                                  ": damaged, or not this program's file");
    }
    // A filter whose state has no fixed length is checked after it read; it gets its own state
    // back when bytes were left over.
    MemoryStream before;
    if (!sizeKnown && Failed(filter->Save(before, false))) return Outcome(SettingsLoad::Damaged, "its state cannot be checked");

    FileStream stream(file.get());
    if (Failed(filter->Load(stream))) {
        if (sizeKnown && fileSize < stateSize)
            return Outcome(SettingsLoad::Damaged, "it holds " + Bytes(fileSize) + ", fewer than a saved state (" +
                                                      Bytes(stateSize) + "): cut short");
        return Outcome(SettingsLoad::Damaged,
                       "its content is not a state this version accepts (damaged, or from another version)");
    }
    std::uint64_t position = 0;
    if (Failed(stream.Seek(0, IStream::Origin::Current, &position)) || position != fileSize) {
        if (!sizeKnown) {
            before.Seek(0, IStream::Origin::Begin, nullptr);
            filter->Load(before);
        }
        return Outcome(SettingsLoad::Damaged, "it holds " + Bytes(fileSize - std::min(position, fileSize)) +
                                                  " after the state: damaged, or not this program's file");
    }
    return Outcome(SettingsLoad::Loaded);
}

SettingsLoadResult LoadSettingsWaiting(IPersistStream* filter, const std::string& path,
                                       std::chrono::milliseconds lockWait) {
    // A save holds the file only while it writes a few bytes: worth a short wait. Anything else
    // will not change by waiting.
    const auto deadline = std::chrono::steady_clock::now() + lockWait;
    SettingsLoadResult result = LoadSettingsFile(filter, path);
    while (result.outcome == SettingsLoad::Locked && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        result = LoadSettingsFile(filter, path);
    }
    return result;
}

bool LoadSettings(IPersistStream* filter, const std::string& path) { return LoadSettingsFile(filter, path).Loaded(); }

std::string SettingsLoadProblem(const std::string& path, const SettingsLoadResult& result) {
    if (!result.Unusable()) return {};
    if (result.outcome == SettingsLoad::FolderUnreachable)
        return "the settings folder " + FolderOf(path) + " cannot be entered: " + result.why;
    return "the settings file " + path + " cannot be used: " + result.why;
}

bool KeepBackup(const std::string& path) {
    const std::string backup = path + ".bak";
    // A second name for the old file, put in place in one step: the save that follows gives
    // `path` a new file, and the backup keeps the old bytes whatever they are.
    std::string temporary = backup + ".XXXXXX";
    FileDescriptor placeholder(::mkstemp(temporary.data()));
    if (!placeholder) return false;
    ::unlink(temporary.c_str());
    if (::link(path.c_str(), temporary.c_str()) != 0) {
        // A file system without hard links: copy the bytes.
        FileDescriptor from(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        FileDescriptor to(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!from || !to) { ::unlink(temporary.c_str()); return false; }
        char buffer[65536];
        for (;;) {
            const ssize_t n = ::read(from.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 || (n > 0 && ::write(to.get(), buffer, static_cast<std::size_t>(n)) != n)) {
                ::unlink(temporary.c_str());
                return false;
            }
            if (n == 0) break;
        }
        if (::fsync(to.get()) != 0) { ::unlink(temporary.c_str()); return false; }
    }
    if (::rename(temporary.c_str(), backup.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool LoadSlotSettings(const TFilter& slot, std::string_view fileName) {
    return LoadSettings(slot.Query<IPersistStream>(), SettingsPath(fileName));
}

std::optional<std::uint8_t> SaveSettings(IPersistStream* filter, const std::string& path,
                                         bool readKind) {
    if (!filter) return std::nullopt;
    // The settings folder comes into being with its first file.
    if (path.starts_with(Folder()) && path.find('/', Folder().size()) == std::string::npos) MakeSettingsFolder();

    // Only a regular file is replaced: a link, a FIFO or a device in its place stays as it is.
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) return std::nullopt;
    // Nobody else may hold the old file while it is replaced.
    FileDescriptor old = OpenRegular(path, O_RDONLY | O_NOFOLLOW);
    mode_t mode = 0666;
    if (old) {
        if (::flock(old.get(), LOCK_EX | LOCK_NB) != 0) return std::nullopt;
        struct stat info {};
        if (::fstat(old.get(), &info) == 0) mode = info.st_mode & 07777;
    } else {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode &= ~mask;
    }

    // The state goes to a temporary file beside the old one; only a complete save replaces it.
    std::string temporary = path + ".XXXXXX";
    FileDescriptor file(::mkstemp(temporary.data()));
    if (!file) return std::nullopt;
    auto discard = [&] { ::unlink(temporary.c_str()); return std::nullopt; };

    FileStream stream(file.get());
    if (Failed(filter->Save(stream, true))) return discard();

    std::uint8_t kind = 0;
    if (readKind) {
        std::uint32_t read = 0;
        if (Failed(stream.Seek(0, IStream::Origin::Begin, nullptr))) return discard();
        stream.Read(&kind, 1, &read);
        if (read == 0) kind = 0;
    }
    if (::fchmod(file.get(), mode) != 0 || ::fsync(file.get()) != 0) return discard();
    if (::rename(temporary.c_str(), path.c_str()) != 0) return discard();
    return kind;
}

std::optional<std::uint8_t> SaveSlotSettings(const TFilter& slot, std::string_view fileName,
                                             bool readKind) {
    return SaveSettings(slot.Query<IPersistStream>(), SettingsPath(fileName), readKind);
}

bool WriteGpuFlagAt(const std::string& path, bool ticked) {
    // An existing file only: the flag never creates the video encoder's settings.
    // Never through a symbolic link: the byte would land in whatever file the link names.
    FileDescriptor file = OpenRegular(path, O_RDWR | O_NOFOLLOW);
    if (!file) return false;
    if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0) return false;
    const std::uint8_t flag = ticked ? 1 : 0;
    return ::pwrite(file.get(), &flag, 1, static_cast<off_t>(VideoSettings::kGpuOffset)) == 1;
}

bool WriteGpuFlag(bool ticked) { return WriteGpuFlagAt(SettingsPath(kVideoConfig), ticked); }

std::optional<bool> ReadGpuFlagAt(const std::string& path) {
    FileDescriptor file = OpenRegular(path, O_RDONLY | O_NOFOLLOW);
    if (!file) return std::nullopt;
    std::uint8_t flag = 0xFF;
    if (::pread(file.get(), &flag, 1, static_cast<off_t>(VideoSettings::kGpuOffset)) != 1 || flag > 1) return std::nullopt;
    return flag == 1;
}

std::optional<bool> ReadGpuFlag() { return ReadGpuFlagAt(SettingsPath(kVideoConfig)); }

std::string OutputKindExtension(std::uint8_t kind) {
    return kind < kOutputKindCount ? KindInfo(kind).extension : "";
}

std::optional<std::uint8_t> OutputKindOfState(IPersistStream* muxer) {
    if (!muxer) return std::nullopt;
    MemoryStream stream;
    if (Failed(muxer->Save(stream, true))) return std::nullopt;
    return stream.bytes().empty() ? 0 : stream.bytes().front();
}

}  // namespace mpegconv
