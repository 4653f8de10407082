// SPDX-License-Identifier: GPL-2.0-or-later
// Where the video decoder's pictures live: libav's frames, laid out as libav lays them, in memory
// the kernel may back with huge pages.
//
// A decoded 1080p picture is 3 MB; a decoder with frame threads and a reordering window holds
// twenty to thirty of them, allocated as the run starts. libav's own pool takes each from malloc
// and clears it, so the kernel maps it 4 KB at a time: 800 page faults a picture, 25 000 in the
// first half second of an HD run, at about 10 µs each on a virtual machine (a quarter of a second
// of CPU, most of it while the decoder fills its threads and the rest of the graph waits). Here a
// picture's planes are carved one after the other from 32 MB regions aligned to 2 MB and marked
// for huge pages: a few dozen faults for the same pictures. A fresh region is zero as libav's
// cleared buffers were; a picture given back is reused as libav's pool reuses its own.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace mpegconv {

// Pictures for one decoder: set as the codec context's get_buffer2 (with `opaque`) before it is
// opened. Planar formats without a palette; anything else goes to libav's own allocation, as
// does a picture when no memory can be had here.
struct PictureMemory;

PictureMemory* NewPictureMemory();
// The decoder is closed: its pictures still downstream keep their memory until each is released.
void ReleasePictureMemory(PictureMemory* memory);
// get_buffer2 for a context whose `opaque` is a PictureMemory.
int GetPictureBuffer(AVCodecContext* context, AVFrame* picture, int flags);

}  // namespace mpegconv
