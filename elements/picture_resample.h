// SPDX-License-Identifier: GPL-2.0-or-later
// Bicubic resampling of 8-bit 4:2:0 pictures, columns first: each output line is filtered from
// the input lines at full width, then along the line. Shrinking HD to a disc's size this way
// filters along 576 lines instead of 1080, with AVX2 loops written for the purpose; about twice
// as quick as libswscale's bicubic on the same sizes, with the same kernel (B = 0, C = 0.6).
// Without AVX2, or for sizes it does not take, the scaler element keeps libswscale.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mpegconv {

// One plane: the taps of each output sample along one axis, their weights in 1/16384 summing to
// exactly 16384, the window kept inside the plane (weights past an edge folded onto it).
struct ResampleTaps {
    int taps = 0;                     // weights per output sample (the widest window)
    std::vector<int> first;           // first input sample of each output sample's window
    std::vector<std::int16_t> weight;  // taps per output sample, padded with zeros (see below)
    int stride = 0;                   // entries per output sample in weight: taps rounded up to 16
};

// The taps scaling `in` samples to `out`, sample centres aligned. Empty (taps 0) when the
// window would be wider than the input or than 32 samples along a line.
ResampleTaps MakeResampleTaps(int in, int out);

class PlaneResampler {
public:
    bool Init(int inWidth, int inHeight, int outWidth, int outHeight);
    // `simd`: the AVX2 loops where the processor has them; false runs the plain loops, which give
    // the same bytes.
    void Run(const std::uint8_t* source, std::ptrdiff_t sourceStride, std::uint8_t* target, std::ptrdiff_t targetStride,
             bool simd = true);

private:
    int inWidth_ = 0, outWidth_ = 0, outHeight_ = 0;
    ResampleTaps columns_, lines_;
    std::vector<std::int16_t> line_;  // one line filtered down its column, at input width
};

class PictureResampler {
public:
    // Whether this processor runs the fast loops at all.
    static bool Available();
    // False when a plane's sizes are outside what the loops take; the caller then uses libswscale.
    bool Init(int inWidth, int inHeight, int outWidth, int outHeight);
    void Run(const std::uint8_t* const source[3], const int sourceStride[3], std::uint8_t* const target[3],
             const int targetStride[3], bool simd = true);

private:
    PlaneResampler luma_, chroma_;
};

}  // namespace mpegconv
