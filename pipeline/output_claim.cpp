// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/output_claim.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace mpegconv {

std::string WorkFileName(const std::string& output) {
    return output.empty() ? std::string() : output + ".part";
}

namespace {
constexpr const char* kSourceAttribute = "user.mpegconv.input";
}  // namespace

std::string OutputSource(const std::string& output) {
    char value[4096];
    const ssize_t size = ::getxattr(output.c_str(), kSourceAttribute, value, sizeof value);
    return size > 0 ? std::string(value, static_cast<std::size_t>(size)) : std::string();
}

OutputClaim::OutputClaim(OutputClaim&& other) noexcept
    : status_(other.status_),
      fd_(std::exchange(other.fd_, -1)),
      created_(other.created_),
      output_(std::move(other.output_)),
      work_(std::move(other.work_)),
      why_(std::move(other.why_)) {
    other.status_ = Status::None;
}

OutputClaim& OutputClaim::operator=(OutputClaim&& other) noexcept {
    if (this != &other) {
        Release();
        status_ = std::exchange(other.status_, Status::None);
        fd_ = std::exchange(other.fd_, -1);
        created_ = other.created_;
        output_ = std::move(other.output_);
        work_ = std::move(other.work_);
        why_ = std::move(other.why_);
    }
    return *this;
}

OutputClaim::~OutputClaim() {
    Release();
}

OutputClaim OutputClaim::Take(const std::string& output) {
    OutputClaim claim;
    claim.output_ = output;
    claim.work_ = WorkFileName(output);
    const auto fail = [&claim](Status status, std::string why) {
        claim.status_ = status;
        claim.why_ = std::move(why);
        return std::move(claim);
    };
    if (output.empty()) return fail(Status::Problem, "No output file is named.");
    // Never through a link, never blocking on something that is not a file.
    constexpr int kFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    // A few rounds at most: each repeat means that another run let the name go in between.
    for (int round = 0; round < 8; ++round) {
        bool created = true;
        int fd = ::open(claim.work_.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST) {
            created = false;
            fd = ::open(claim.work_.c_str(), kFlags);
            if (fd < 0 && errno == ENOENT) continue;
        }
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP) return fail(Status::Problem, "the work file name is a symbolic link: " + claim.work_);
            return fail(Status::Problem, "the work file " + claim.work_ + " cannot be made: " + std::strerror(error));
        }
        struct stat held {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            ::close(fd);
            return fail(Status::Problem, "the work file name is taken by something that is not a file: " + claim.work_);
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return fail(Status::Busy, "another conversion is writing " + output + " now (into " + claim.work_ + ")");
        }
        // The run that held this file may have given it its final name, or removed it, between
        // the open and the lock: then the lock holds a file that is no longer the work file.
        struct stat named {};
        if (::stat(claim.work_.c_str(), &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
            ::close(fd);
            continue;
        }
        claim.fd_ = fd;
        claim.created_ = created;
        claim.status_ = Status::Claimed;
        return claim;
    }
    return fail(Status::Busy, "other conversions keep taking the name " + output);
}

bool OutputClaim::FinalExists() const {
    struct stat info {};
    return !output_.empty() && ::lstat(output_.c_str(), &info) == 0;
}

void OutputClaim::unlock() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::string OutputClaim::Publish(bool replace, const std::string& source) {
    if (!Held()) return "the output " + output_ + " is not held by this run";
    // Best effort: without the mark a rerun takes the file for its own input's output.
    if (!source.empty()) ::fsetxattr(fd_, kSourceAttribute, source.data(), source.size(), 0);
    // The name must not stand for more than the disk holds, whatever happens after the rename.
    if (::fsync(fd_) != 0) {
        // Not on the disk as written: no complete output, so nothing is kept.
        const std::string why = std::string(std::strerror(errno));
        Discard();
        return "the output could not be written to the disk: " + work_ + ": " + why + "; it is removed";
    }
    int result = -1;
    if (replace) {
        result = ::rename(work_.c_str(), output_.c_str());
    } else {
        // A file that took the final name meanwhile (not one of our runs: those hold the work
        // file) is not replaced without the user's word.
        result = ::renameat2(AT_FDCWD, work_.c_str(), AT_FDCWD, output_.c_str(), RENAME_NOREPLACE);
        if (result != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without the no-replace rename: a hard link fails in the same way.
            result = ::link(work_.c_str(), output_.c_str());
            if (result == 0) ::unlink(work_.c_str());
        }
    }
    if (result != 0) {
        const int error = errno;
        if (error == EEXIST)
            return "a file took the name " + output_ + " while this run wrote it; the output is kept as " + work_;
        return "the output could not be given its name " + output_ + ": " + std::strerror(error) +
               "; it is kept as " + work_;
    }
    // The lock goes with the file's new name: the name is free for the next run only now.
    unlock();
    status_ = Status::None;
    return {};
}

void OutputClaim::Discard() {
    if (!Held()) return;
    ::unlink(work_.c_str());
    unlock();
    status_ = Status::None;
}

void OutputClaim::Keep() {
    unlock();
    status_ = Status::None;
}

void OutputClaim::Release() {
    if (!Held()) return;
    struct stat info {};
    if (created_ || (::fstat(fd_, &info) == 0 && info.st_size == 0)) ::unlink(work_.c_str());
    unlock();
    status_ = Status::None;
}

}  // namespace mpegconv
