// SPDX-License-Identifier: GPL-2.0-or-later
// The element that decodes H.264, HEVC and MPEG-2 pictures for the graph.
//
// A GstVideoDecoder over libavcodec. GStreamer's own libav decoder decodes into GStreamer
// buffers, and its base class then copies every picture that libav still keeps as a reference
// (to stamp it), one whole-picture copy per reference frame on the decoder's thread. Here libav
// decodes into its own frames and each picture goes downstream as it lies: its planes wrapped in
// read-only memories (an element that writes in place gets a copy), their strides and offsets in
// a GstVideoMeta, and a reference to the frame held until the last memory is released. Where the
// element downstream cannot read video meta, the picture is copied into a buffer of the usual
// layout instead.
//
// Caps: H.264 (avc or byte-stream, whole access units), HEVC (hvc1, hev1 or byte-stream) and
// MPEG-2 video, each parsed; 8-bit 4:2:0 where the parser says so, so that other depths and
// samplings go to GStreamer's decoders. The output is the picture's own format (I420 for most)
// with the colours, chroma siting, pixel aspect and scan that libav reports, as GStreamer's
// decoder gives them: an interlaced picture makes the caps "mixed" and is flagged interlaced
// (and top field first) buffer by buffer.
//
// Registered above GStreamer's libav decoders (elements/elements.cpp), so decodebin plugs it for
// these formats. Properties: max-threads (0: one per core), libav's frame threads; first-picture
// (for an examination, which reads only the first picture's format; read as the element starts):
// the first picture goes out once two packets are in (a field-coded picture comes as two),
// drained from libav's reordering window, and the pictures after it are dropped undecoded.
#pragma once

#include <glib-object.h>

namespace mpegconv {

GType VideoDecoderType();

}  // namespace mpegconv
