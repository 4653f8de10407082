// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// How the graph's two halves share the cores. Decoding runs on one side of the decoded-picture
// queue; scaling, encoding and multiplexing on the other, each half on a core of its own. Each
// half can also spread (the decoder with frame threads, the MPEG-1/2/4 encoders with slices, the
// scaler's format converter in bands, the encoder apart from the scaler behind a queue of its
// own), but a half that spreads while the other keeps its core busy only takes turns with it:
// more busy threads than cores cost more than they give.
//
// On two cores, measured with the benchmark's cases: when both halves cost about the same (720p
// sources of 2.8 and 4.2 Mbit/s to 720p, 720p to 576p), either half spreading was 4-10 % slower
// than one core each. When decoding costs over twice the picture chain (a 1080p camera file to a
// DVD: 5.9 ms of decoding against 2.5 ms of scaling, colours and encoding per frame), one decoder
// thread sets the run's pace while the other core idles half the time: there the decoder takes
// frame threads. (With GStreamer's libav decoder, which also copies each reference picture on
// the decoding thread, three threads gave 5 % for 33 MB more; the graph's own decoder,
// elements/video_decoder_element.h, copies nothing, and its two threads hold about 10 MB more
// than one.) Three frame threads alone, or the encoder apart from the scaler alone, gave 1 %
// over two frame threads (inside the noise); both together 2-3 % (1080p H.264 to DVD and to
// VCD, pairs in turn), for 13 MB more: with a scaler's share in the picture chain they go
// together, two frame threads otherwise. An interlaced camcorder file (1080i MPEG-2) to a disc
// is the other way round: MPEG-2 decodes in a third of H.264's time, while the picture chain
// scales field by field and codes fields (to a DVD), or deinterlaces the HD picture (to a VCD),
// on one thread; the second core idled a third of the run. There the encoder gets a thread of
// its own behind a queue, the scaler keeping the other: 10-12 % quicker on both (alternating
// pairs), the output unchanged. Slices in the encoder on top of that gave nothing. With more
// cores the half that costs clearly more takes the cores beyond the two; when both cost about
// the same, neither does. Several jobs at once each plan for their share of the cores (two jobs
// on two cores: one thread per half each).
//
// The costs are estimated at START from what the examination tells of the source (its picture
// size and bit rate) and from the output's picture size. The figures are CPU milliseconds per
// frame measured on a 2-core x86-64 machine with libavcodec 59; only their ratio decides.

namespace mpegconv {

struct ThreadPlan {
    int decoderThreads = 1;   // the video decoder's threads (frame threading above 1)
    bool encoderSlices = false;  // the MPEG-1/2/4 encoders cut each picture into slices
    int scalerThreads = 1;    // bands of the picture the scaler's format converter works on at once
    bool encoderDecoupled = false;  // the encoder on a thread of its own, apart from the scaler
    bool operator==(const ThreadPlan&) const = default;
};

// How the source's picture is coded, as far as decoding cost goes: MPEG-1/2 (simple variable-
// length codes, no in-loop filter) decodes in about a third of the time of H.264 and the rest.
enum class SourceCoding { Other, Mpeg12 };

// Decoding one frame of width x height carrying `bitsPerFrame` bits (on the reference machine:
// the entropy decoding follows the bits, the reconstruction the pixels).
double DecodeCost(int width, int height, double bitsPerFrame, SourceCoding coding = SourceCoding::Other);

// What the picture chain does with an interlaced source: nothing (progressive), scale each field
// apart and code fields, or deinterlace the source's picture before scaling.
enum class FieldWork { None, FieldsKept, Deinterlaced };

// Scaling (when the size changes) and deinterlacing of one frame: the scaler's part.
double ScalerCost(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight,
                  FieldWork fields = FieldWork::None);
// The scaler's part and MPEG encoding of one frame.
double PictureChainCost(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight,
                        FieldWork fields = FieldWork::None);

// Which side spreads over the cores: with more than two, the decoder (on all but the picture
// chain's core) when decoding costs more than kSpreadThreshold times the picture chain, the
// scaler's converter and the encoder in the opposite case, neither otherwise.
constexpr double kSpreadThreshold = 1.15;
// On two cores the decoder takes frame threads only when decoding costs over twice the picture
// chain (HD to an SD disc): three, with the encoder decoupled from the scaler, when the scaler's
// part of the chain (`scalerCost`) is at least kDecoupleShare of it, two otherwise. The encoder
// is also decoupled when the picture chain costs more than kSpreadThreshold times the decoding
// with the scaler's part at least kDecoupleShare of it; otherwise each half keeps one thread.
constexpr double kTwoCoreSpreadThreshold = 2.0;
constexpr double kDecoupleShare = 0.3;
ThreadPlan PlanThreads(double decodeCost, double pictureCost, unsigned cores, double scalerCost = 0);

// Conversions this process runs at once (the command line's -j; 1 otherwise). Each job's plan
// counts its share of the cores: `cores` divided by the jobs, at least one.
void SetConcurrentJobs(unsigned jobs);
unsigned CoresPerJob(unsigned cores);

}  // namespace mpegconv
