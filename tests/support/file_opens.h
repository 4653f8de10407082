// SPDX-License-Identifier: GPL-2.0-or-later
// Counts the times a file is opened (by this process or any other), through inotify: a test that
// holds a file locked sees when another program has come to it, instead of guessing a time.
#pragma once

#include <QString>

namespace mpegconv::testing {

class FileOpens {
public:
    explicit FileOpens(const QString& path);
    ~FileOpens();
    FileOpens(const FileOpens&) = delete;
    FileOpens& operator=(const FileOpens&) = delete;

    // Empty when the file is watched, else why not.
    const QString& error() const { return error_; }
    // The opens seen since the watch began.
    int count();
    // Waits (without sleeping a fixed time) until at least `opens` have been seen; false when
    // they have not within `timeoutMs`.
    [[nodiscard]] bool waitFor(int opens, int timeoutMs);

private:
    void read(int timeoutMs);

    int fd_ = -1;
    int count_ = 0;
    QString error_;
};

}  // namespace mpegconv::testing
