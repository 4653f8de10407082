// SPDX-License-Identifier: GPL-2.0-or-later
// The element that gives a disc's picture SD colours.
//
// DVD, SVCD and VCD players read every picture's colours as BT.601 (limited range), whatever the
// stream says. A camera's HD picture is BT.709, a phone's sometimes full range: scaled to an SD
// size without conversion it plays with shifted hues. GStreamer's converter changes the matrix by
// unpacking every line to 4:4:4 at the source's size, which costs three times the scaling; here
// the picture is converted after scaling, in place, in its own 4:2:0 layout: the two chroma
// planes by a 2×2 matrix, the luma by the chroma interpolated to each luma sample.
//
// Caps: I420 in and out, same size and rate; the input in any YUV matrix and range (untagged caps
// mean GStreamer's default for the size), the output tagged "bt601". A BT.601 limited-range input
// passes untouched.
#pragma once

#include "elements/element_names.h"

#include <glib-object.h>

#include <cstdint>
#include <vector>

namespace mpegconv {

// The element's type; its factory, kSdColourConverter (element_names.h), is registered by
// RegisterElements (elements.h).
GType SdColourConverterType();

// One source's conversion to BT.601 limited range, in 1/16384 (14 fractional bits).
// yOut = yOffset + yScale * (y - yIn) + cbToY * (cb - 128) + crToY * (cr - 128)
// cbOut = 128 + cbToCb * (cb - 128) + crToCb * (cr - 128), crOut likewise.
struct SdColourMatrix {
    int yIn = 16;             // the source's black level
    int yScale = 16384;
    int yOffset = 16;
    int cbToY = 0, crToY = 0;
    int cbToCb = 16384, crToCb = 0;
    int cbToCr = 0, crToCr = 16384;
    bool identity = true;     // the source is already BT.601 limited range
};

// From the source's luma weights (Kr, Kb: 0.2126/0.0722 for BT.709, 0.299/0.114 for BT.601) and
// whether it uses the full 0–255 range.
SdColourMatrix MakeSdColourMatrix(double kr, double kb, bool fullRange);

// Converts one 4:2:0 picture in place. Chroma is sited as MPEG-2 sites it (with the left luma
// sample, between two lines); an interlaced picture takes its chroma from its own field.
struct PlanarPicture {
    std::uint8_t* y;
    std::uint8_t* cb;
    std::uint8_t* cr;
    int yStride, cbStride, crStride;
    int width, height;
    bool interlaced = false;
};
// Working rows kept from picture to picture, so that a stream's pictures allocate nothing.
struct SdColourScratch {
    std::vector<int> chromaToLuma, blended, chromaAdd;
    std::vector<std::int16_t> delta;
};
void ConvertToSdColours(const SdColourMatrix& matrix, const PlanarPicture& picture, SdColourScratch& scratch);
inline void ConvertToSdColours(const SdColourMatrix& matrix, const PlanarPicture& picture) {
    SdColourScratch scratch;
    ConvertToSdColours(matrix, picture, scratch);
}

}  // namespace mpegconv
