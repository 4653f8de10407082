// SPDX-License-Identifier: GPL-2.0-or-later
// Where the scaler element puts the picture inside its output, and whether it can scale an
// interlaced picture's fields apart: plain arithmetic, without GStreamer (tested by table in
// tests/elements/tst_picture_scale.cpp and in the scaler plan's test).
#pragma once

namespace mpegconv {

// Where the picture goes inside the output: the whole output, or with add-borders the largest
// centred area of the source's display shape. Sizes and offsets stay even (4:2:0); the lines
// offset is a multiple of 4 for interlaced pictures, so that each field keeps its parity.
struct PictureArea {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PictureArea&) const = default;
};
PictureArea ShownArea(int inWidth, int inHeight, int inParN, int inParD, int outWidth, int outHeight, int outParN,
                      int outParD, bool addBorders, bool interlaced);

// Whether an interlaced picture's two fields can be scaled apart: each field's 4:2:0 chroma rows
// must stay inside the plane, in and out, so both heights must be multiples of 4. Otherwise the
// whole frame is scaled at once.
bool FieldsScaleApart(int inHeight, int outHeight);

}  // namespace mpegconv
