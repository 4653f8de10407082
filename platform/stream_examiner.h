// SPDX-License-Identifier: GPL-2.0-or-later
// Stream examination: which streams an input file holds, before the graph is wired.
//
// START examines the input to refuse a file that is no media file, and the capture graph builder
// to leave out a branch whose stream the file lacks (a file without sound or without picture);
// the report of the encoding reads the picture's frame rate from it. The examination runs
// GStreamer's discoverer (a pipeline of its own, up to 10 s); the last results are kept for as long
// as the file is unchanged, so the second examination of one START costs nothing.
#pragma once

#include <chrono>
#include <string>

namespace mpegconv {

// The streams an input file holds, as far as examining it could tell.
struct SourceStreams {
    bool known = false;  // false: the file could not be examined; every stream counts as present
    bool hasVideo = false;
    bool hasAudio = false;
    int rateNum = 0, rateDen = 0;  // the picture's frame rate; 0/0 when unknown
    int width = 0, height = 0;     // the picture's size; 0 when unknown
    double videoBitsPerSecond = 0;  // the picture's bit rate (else the file's); 0 when unknown
    bool interlaced = false;        // the picture is interlaced (or mixed), as far as the stream says
    bool mpeg12Video = false;       // the picture is MPEG-1 or MPEG-2 video
    long long duration100ns = 0;    // the file's length as the examination measured it; 0 when unknown
    std::string error;   // why it could not be examined
};

// Examines a media file's streams (bounded wait); the calling thread waits for the answer. The
// conversion job calls it on a thread of its own; later calls for the unchanged file answer at
// once, and calls while it is examined wait for that examination. The examination's pipeline
// closes on a thread of its own after the answer.
SourceStreams DiscoverStreams(const std::string& path);

// Whether every examination's pipeline has closed, waiting up to `bound` for those still closing:
// a pipeline held in a read that never returns never closes, and the process must then leave
// without tearing down the libraries that thread is in.
bool ExaminationsClosed(std::chrono::milliseconds bound);

}  // namespace mpegconv
