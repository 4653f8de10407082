// SPDX-License-Identifier: GPL-2.0-or-later
// START: from the two paths and the stored settings to a running graph.
//
// The window's handler does what touches controls (the tick count, clearing the log, the bar and
// the status line, enabling the timer) and calls the two functions here for the rest, so that the
// command-line converter runs exactly the same steps.
#pragma once

#include "pipeline/filter_slots.h"
#include "platform/capture_graph_builder.h"
#include "platform/filter_graph.h"

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mpegconv {

// What START keeps for progress reporting until the next START. The interface pointers stay
// valid because the session holds the filters that answer them, also across a graph reset.
struct EncodeSession {
    CaptureGraphBuilder* CaptureBuilder = nullptr;
    std::shared_ptr<IBaseFilter> MuxerFilter;
    IMediaSeeking* MediaSeeking = nullptr;
    IMediaPosition* MediaPosition = nullptr;
    IAMDroppedFrames* DroppedFrames = nullptr;
    std::shared_ptr<IBaseFilter> VideoFilter;  // keeps DroppedFrames alive

    void Release() { *this = EncodeSession{}; }
};

// A filter interface that START cannot do without is missing.
class StartError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class SourceBranch { ASF, AVI, FileSource };

// The extension of a path: from the last "." after the last "/", "\" and ":", dot included;
// empty when there is none.
std::string_view PathExtension(std::string_view path);
// The source branch of an input path, by its lower-cased extension.
SourceBranch ChooseSourceBranch(std::string_view inputPath);
// The slot of the branch.
TFilter& SourceSlot(FilterSlots& slotSet, SourceBranch branch);

// Loads the four settings files into the live filters and writes the GPU flag. A missing file
// leaves its filter as it is; a file that exists but cannot be used, or a settings folder that
// cannot be entered, stops there and gives the reason (the run must not go on with settings
// the user did not choose), and the flag is then not written into a file that was refused. A
// file that a save holds is waited for, briefly. The flag also goes into the live video
// encoder's state, so that it holds when videoconfig.cfg does not exist (the flag never creates
// that file). Empty when every file was taken or missing.
std::string RefreshFilterSettings(FilterSlots& slotSet, bool useGpu);
// Sets the GPU flag (VideoSettings::kGpuOffset) in a video encoder's state through its own Save and Load; a state
// without that byte, or one the encoder refuses back, changes nothing.
bool ApplyGpuFlag(IPersistStream* videoEncoder, bool useGpu);

// Tells the encoders which container the multiplexer writes, for their "automatic" choices.
void ApplyOutputKind(FilterSlots& slotSet);
// The output kind the next START writes: the one muxerconfig.cfg holds when the multiplexer takes
// that file, else the live multiplexer's; nothing without either.
std::optional<std::uint8_t> ChosenOutputKind(FilterSlots& slotSet);
// Tells the encoders and the scaler that kind, so that their pages name what "automatic" will
// pick. Meant for idle filters: while an encoding runs, they keep the kind it writes.
void ApplyChosenOutputKind(FilterSlots& slotSet);

// Why the output cannot be written (no name, no folder, a folder that cannot be written, a
// folder or anything but a regular file in its place); empty when it can be tried.
std::string OutputProblem(const std::string& outputPath);
// Why an existing output cannot be written: it is not a regular file (a FIFO, a device, a
// socket), found without ever blocking on it; empty when it is one or does not exist.
std::string OutputFileProblem(const std::string& outputPath);

// Activates the graph if needed, names the output, attaches and loads the source of the
// branch, wires the graph, fills `session` and runs the graph. The names are the conversion
// job's to check first (OutputNameProblem: folder, the input itself, the kind's extension). Throws StartError when the file
// writer, the source or the builder is missing, EDirectShowException when the run fails.
void StartEncoding(TFilterGraph& graph, FilterSlots& slotSet, EncodeSession& session,
                   const std::string& inputPath, const std::string& outputPath);

}  // namespace mpegconv
