// SPDX-License-Identifier: GPL-2.0-or-later
// A stand-in for a file on a dead network mount, for the tests of runs that must end however
// stuck their source is: loaded with LD_PRELOAD, it makes every read of one file never return
// while a trigger file exists, as a read on a mount whose server stopped answering does.
//
//   MPEGCONV_STALL_FILE     the file whose reads stall (compared by device and inode)
//   MPEGCONV_STALL_TRIGGER  while this file exists, reads of MPEGCONV_STALL_FILE stall
//   MPEGCONV_STALL_RELEASE  once this file exists, a stalled read fails with EIO (so that the
//                           threads held can end with the test)
//   MPEGCONV_STALL_HELD     made when the first read is held, for the test to wait on
//
// Without the first two variables every call goes straight to the C library.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace {

bool Stalls(int fd) {
    const char* file = std::getenv("MPEGCONV_STALL_FILE");
    const char* trigger = std::getenv("MPEGCONV_STALL_TRIGGER");
    if (!file || !trigger || ::access(trigger, F_OK) != 0) return false;
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0 || ::stat(file, &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// Holds the calling thread until the release file exists; signals do not end the wait.
ssize_t Hold() {
    if (const char* held = std::getenv("MPEGCONV_STALL_HELD")) {
        const int fd = ::open(held, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
    }
    const char* release = std::getenv("MPEGCONV_STALL_RELEASE");
    for (;;) {
        if (release && ::access(release, F_OK) == 0) {
            errno = EIO;
            return -1;
        }
        timespec pause{0, 50 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
}

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    static auto real = Next<ssize_t (*)(int, void*, size_t)>("read");
    if (Stalls(fd)) return Hold();
    return real(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static auto real = Next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (Stalls(fd)) return Hold();
    return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static auto real = Next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    if (Stalls(fd)) return Hold();
    return real(fd, buffer, count, offset);
}

ssize_t readv(int fd, const struct iovec* vectors, int count) {
    static auto real = Next<ssize_t (*)(int, const struct iovec*, int)>("readv");
    if (Stalls(fd)) return Hold();
    return real(fd, vectors, count);
}

}  // extern "C"
