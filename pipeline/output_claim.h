// SPDX-License-Identifier: GPL-2.0-or-later
// How a run owns its output name.
//
// A run writes its output under a work name beside it ("NAME.part") and gives it the final name
// only once the run has completed: a file under a final name is always a complete output, and a
// run that was stopped leaves a work file that the next run of the same output replaces. While
// its run lasts, the work file is held under an exclusive lock (flock): that is what marks the
// name as taken by a conversion in progress, in this process or in any other, and what tells a
// work file that a stopped run left (free to be taken over) from one that is being written.
// Taking the name is atomic: of two converters that want it at the same moment, one gets it and
// the other hears that it is busy.
#pragma once

#include <string>

namespace mpegconv {

// The name a run writes `output` under until it has completed.
std::string WorkFileName(const std::string& output);

// The input that a complete output was converted from, as the run that made it recorded it (an
// extended attribute of the file); empty when the file carries none (made elsewhere, or on a file
// system without such attributes). It tells an earlier output of the same input, which a rerun
// may skip, from one of another input of the same name (camera cards repeat their names).
std::string OutputSource(const std::string& output);

class OutputClaim {
public:
    enum class Status { None, Claimed, Busy, Problem };

    OutputClaim() = default;
    OutputClaim(OutputClaim&& other) noexcept;
    OutputClaim& operator=(OutputClaim&& other) noexcept;
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;
    // A claim still held lets the name go as Release does.
    ~OutputClaim();

    // Takes `output` for one run: makes its work file, or takes over one that no run holds, and
    // locks it. Busy when another run holds it; Problem (with `Why`) when the work name cannot be
    // made or is taken by something that is not a regular file.
    static OutputClaim Take(const std::string& output);

    Status State() const { return status_; }
    bool Held() const { return fd_ >= 0; }
    const std::string& Why() const { return why_; }
    const std::string& Output() const { return output_; }
    const std::string& WorkFile() const { return work_; }
    // Whether something has the final name already (an earlier complete output, as a rule).
    bool FinalExists() const;

    // The run completed: the work file, flushed to the disk and marked with the input it was
    // made from, takes the final name. An existing file under that name is replaced only when
    // `replace` is true. Returns why it could not be done (the work file then stays where it
    // is, unless it could not be flushed to the disk: then it goes), empty on success.
    std::string Publish(bool replace, const std::string& source);
    // The run failed: the work file goes.
    void Discard();
    // The run was stopped: the work file stays, playable as far as it goes, for the user to
    // keep or for the next run to replace.
    void Keep();
    // No run began: a work file that this claim made, or that holds nothing, goes; one that an
    // earlier stopped run left with its content stays.
    void Release();

private:
    void unlock();

    Status status_ = Status::None;
    int fd_ = -1;
    bool created_ = false;
    std::string output_, work_, why_;
};

}  // namespace mpegconv
