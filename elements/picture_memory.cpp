// SPDX-License-Identifier: GPL-2.0-or-later
#include "elements/picture_memory.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace mpegconv {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kRegion = std::size_t{32} << 20;
// The widest alignment libav's SIMD code asks of a plane (AVX-512), and the bytes it may read
// past a plane's end, as its own pool leaves them.
constexpr std::size_t kPlaneAlign = 64;
constexpr std::size_t kPlaneTail = 16 + kPlaneAlign - 1;

std::size_t RoundUp(std::size_t value, std::size_t step) { return (value + step - 1) / step * step; }

// Equal slots carved one after the other from large regions; the regions go back to the system
// when the pool that owns the slab is freed (after its last picture was released).
struct Slab {
    std::size_t slot = 0;
    std::vector<std::pair<void*, std::size_t>> regions;
    std::uint8_t* next = nullptr;
    std::uint8_t* end = nullptr;

    ~Slab() {
        for (const auto& [start, length] : regions) munmap(start, length);
    }

    // A region aligned to a huge page, so that each 2 MB of it can be one.
    bool grow() {
        const std::size_t length = std::max(kRegion, RoundUp(slot, kHugePage));
        void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) return false;
        auto* raw = static_cast<std::uint8_t*>(mapped);
        auto* start = reinterpret_cast<std::uint8_t*>(RoundUp(reinterpret_cast<std::uintptr_t>(raw), kHugePage));
        if (start > raw) munmap(raw, static_cast<std::size_t>(start - raw));
        const std::size_t after = kHugePage - static_cast<std::size_t>(start - raw);
        if (after > 0) munmap(start + length, after);
        // Advice only: without huge pages the region still serves, 4 KB at a time.
        madvise(start, length, MADV_HUGEPAGE);
        try {
            regions.emplace_back(start, length);
        } catch (const std::bad_alloc&) {
            munmap(start, length);
            return false;
        }
        next = start;
        end = start + length;
        return true;
    }
};

// The slots belong to the slab, not to the buffers that lend them out. libav frees a pooled
// buffer when its pool is retired (a new picture size, the decoder closed): the slot's pages then
// go back to the system, as libav's own freed pictures would, while the region stays mapped
// until its last picture is released.
void ReturnSlot(void* opaque, std::uint8_t* data) {
    const auto* slab = static_cast<const Slab*>(opaque);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::uintptr_t begin = RoundUp(reinterpret_cast<std::uintptr_t>(data), page);
    const std::uintptr_t end = (reinterpret_cast<std::uintptr_t>(data) + slab->slot) / page * page;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

AVBufferRef* TakeSlot(void* opaque, std::size_t size) {
    auto* slab = static_cast<Slab*>(opaque);
    if (static_cast<std::size_t>(slab->end - slab->next) < slab->slot && !slab->grow()) return nullptr;
    std::uint8_t* data = slab->next;
    slab->next += slab->slot;
    return av_buffer_create(data, size, &ReturnSlot, slab, 0);
}

void FreeSlab(void* opaque) { delete static_cast<Slab*>(opaque); }

// Where each plane of a picture lies in its slot, as libav's own pool lays out its planes: the
// coded size aligned as the codec asks, each line padded for its SIMD loads.
struct Layout {
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0, height = 0;
    int linesize[4] = {};
    std::size_t offset[4] = {};
    int planes = 0;
    std::size_t slot = 0;

    bool sameSource(const Layout& o) const { return format == o.format && width == o.width && height == o.height; }
};

bool Lay(AVCodecContext* context, const AVFrame* picture, Layout& layout) {
    layout.format = static_cast<AVPixelFormat>(picture->format);
    layout.width = picture->width;
    layout.height = picture->height;
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(layout.format);
    if (!descriptor || (descriptor->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM)) ||
        layout.width <= 0 || layout.height <= 0)
        return false;
    int w = layout.width;
    int h = layout.height;
    int align[AV_NUM_DATA_POINTERS] = {};
    avcodec_align_dimensions2(context, &w, &h, align);
    // Widen until every plane's line is aligned (the planes' lines keep their ratio).
    for (;;) {
        if (av_image_fill_linesizes(layout.linesize, layout.format, w) < 0) return false;
        bool aligned = true;
        for (int i = 0; i < 4; ++i)
            if (align[i] > 0 && layout.linesize[i] % align[i] != 0) aligned = false;
        if (aligned) break;
        w += w & ~(w - 1);
    }
    ptrdiff_t lines[4];
    for (int i = 0; i < 4; ++i) lines[i] = layout.linesize[i];
    std::size_t sizes[4] = {};
    if (av_image_fill_plane_sizes(sizes, layout.format, h, lines) < 0) return false;
    std::size_t total = 0;
    layout.planes = 0;
    for (int i = 0; i < 4 && sizes[i] > 0; ++i) {
        layout.offset[i] = total;
        total += RoundUp(sizes[i] + kPlaneTail, kPlaneAlign);
        layout.planes = i + 1;
    }
    layout.slot = total;
    return total > 0;
}

}  // namespace

struct PictureMemory {
    std::mutex lock;
    Layout layout;
    AVBufferPool* pool = nullptr;
};

PictureMemory* NewPictureMemory() { return new (std::nothrow) PictureMemory; }

void ReleasePictureMemory(PictureMemory* memory) {
    if (!memory) return;
    av_buffer_pool_uninit(&memory->pool);
    delete memory;
}

int GetPictureBuffer(AVCodecContext* context, AVFrame* picture, int flags) {
    auto* memory = static_cast<PictureMemory*>(context->opaque);
    Layout wanted;
    if (!memory || !(context->codec->capabilities & AV_CODEC_CAP_DR1) || !Lay(context, picture, wanted))
        return avcodec_default_get_buffer2(context, picture, flags);
    AVBufferRef* slot = nullptr;
    Layout layout;
    {
        std::lock_guard guard(memory->lock);
        if (!memory->pool || !memory->layout.sameSource(wanted)) {
            // A new picture size: the old pool goes once its last picture is released.
            av_buffer_pool_uninit(&memory->pool);
            auto* slab = new (std::nothrow) Slab;
            if (slab) {
                slab->slot = wanted.slot;
                memory->pool = av_buffer_pool_init2(wanted.slot, slab, &TakeSlot, &FreeSlab);
                if (!memory->pool) delete slab;
            }
            memory->layout = wanted;
        }
        if (memory->pool) slot = av_buffer_pool_get(memory->pool);
        layout = memory->layout;
    }
    if (!slot) return avcodec_default_get_buffer2(context, picture, flags);
    picture->buf[0] = slot;
    picture->extended_data = picture->data;
    for (int i = 0; i < AV_NUM_DATA_POINTERS; ++i) {
        picture->data[i] = i < layout.planes ? slot->data + layout.offset[i] : nullptr;
        picture->linesize[i] = i < layout.planes ? layout.linesize[i] : 0;
    }
    return 0;
}

}  // namespace mpegconv
