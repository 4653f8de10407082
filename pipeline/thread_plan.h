#pragma once

// How the graph's two halves share the cores. Decoding runs on one side of the decoded-picture
// queue; scaling, encoding and multiplexing on the other. Each side can spread over every core
// (the decoder with frame threads, the scaler and the MPEG-1/2/4 encoders with slices), but a
// side that spreads while the other keeps its core busy only takes turns with it: more busy
// threads than cores, each waiting for its slice of time, cost more than they give. So only
// the side that costs more spreads, and only when it costs clearly more; when both cost about
// the same, one core each already keeps both busy.
//
// The costs are estimated at START from what the examination tells of the source (its picture
// size and bit rate) and from the output's picture size. The figures are CPU milliseconds per
// frame measured on a 2-core x86-64 machine with libavcodec 59; only their ratio decides.

namespace mpegconv {

struct ThreadPlan {
    int decoderThreads = 1;   // the video decoder's threads (frame threading above 1)
    bool encoderSlices = false;  // the MPEG-1/2/4 encoders cut each picture into slices
    int scalerThreads = 1;    // bands of the picture the scaler and its converter work on at once
    bool operator==(const ThreadPlan&) const = default;
};

// Decoding one frame of width x height carrying `bitsPerFrame` bits (H.264 on the reference
// machine: the entropy decoding follows the bits, the reconstruction the pixels).
double DecodeCost(int width, int height, double bitsPerFrame);

// Scaling (when the size changes) and MPEG encoding of one frame.
double PictureChainCost(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight);

// Which side spreads over the cores: the decoder when decoding costs more than
// kSpreadThreshold times the picture chain, the scaler and the encoder in the opposite case,
// neither otherwise or on one core.
constexpr double kSpreadThreshold = 1.15;
ThreadPlan PlanThreads(double decodeCost, double pictureCost, unsigned cores);

}  // namespace mpegconv
