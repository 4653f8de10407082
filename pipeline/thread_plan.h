// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// How the graph's two halves share the cores. Decoding runs on one side of the decoded-picture
// queue; scaling, encoding and multiplexing on the other, each half on a core of its own. Each
// half can also spread (the decoder with frame threads, the MPEG-1/2/4 encoders with slices, the
// scaler's format converter in bands), but a half that spreads while the other keeps its core
// busy only takes turns with it: more busy threads than cores cost more than they give.
//
// On two cores, measured with the benchmark's cases: when both halves cost about the same (720p
// sources of 2.8 and 4.2 Mbit/s to 720p, 720p to 576p), either half spreading was 4-10 % slower
// than one core each. When decoding costs over twice the picture chain (a 1080p camera file to a
// DVD: 5.9 ms of decoding against 2.5 ms of scaling, colours and encoding per frame), one decoder
// thread sets the run's pace while the other core idles half the time: there the decoder takes
// two frame threads. (With GStreamer's libav decoder, which also copies each reference picture on
// the decoding thread, three threads gave 5 % for 33 MB more; the graph's own decoder,
// elements/video_decoder_element.h, copies nothing, and its two threads hold about 10 MB more
// than one.) With more cores the half that costs clearly more takes
// the cores beyond the two; when both cost about the same, neither does. Several jobs at once
// each plan for their share of the cores (two jobs on two cores: one thread per half each).
//
// The costs are estimated at START from what the examination tells of the source (its picture
// size and bit rate) and from the output's picture size. The figures are CPU milliseconds per
// frame measured on a 2-core x86-64 machine with libavcodec 59; only their ratio decides.

namespace mpegconv {

struct ThreadPlan {
    int decoderThreads = 1;   // the video decoder's threads (frame threading above 1)
    bool encoderSlices = false;  // the MPEG-1/2/4 encoders cut each picture into slices
    int scalerThreads = 1;    // bands of the picture the scaler's format converter works on at once
    bool operator==(const ThreadPlan&) const = default;
};

// Decoding one frame of width x height carrying `bitsPerFrame` bits (H.264 on the reference
// machine: the entropy decoding follows the bits, the reconstruction the pixels).
double DecodeCost(int width, int height, double bitsPerFrame);

// Scaling (when the size changes) and MPEG encoding of one frame.
double PictureChainCost(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);

// Which side spreads over the cores: with more than two, the decoder (on all but the picture
// chain's core) when decoding costs more than kSpreadThreshold times the picture chain, the
// scaler's converter and the encoder in the opposite case, neither otherwise.
constexpr double kSpreadThreshold = 1.15;
// On two cores the decoder takes two frame threads only when decoding costs over twice the
// picture chain (HD to an SD disc); otherwise each half keeps one thread.
constexpr double kTwoCoreSpreadThreshold = 2.0;
ThreadPlan PlanThreads(double decodeCost, double pictureCost, unsigned cores);

// Conversions this process runs at once (the command line's -j; 1 otherwise). Each job's plan
// counts its share of the cores: `cores` divided by the jobs, at least one.
void SetConcurrentJobs(unsigned jobs);
unsigned CoresPerJob(unsigned cores);

}  // namespace mpegconv
