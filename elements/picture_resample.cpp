// SPDX-License-Identifier: GPL-2.0-or-later
#include "elements/picture_resample.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace mpegconv {

namespace {

// Weights are 14-bit fixed point. The column pass multiplies by the 8-bit sample and shifts by 8,
// keeping the sample × 64 in 16 bits. The line pass multiplies by that and shifts by 20 (14 + 6),
// giving the sample back. Flat grey 200: 16384 × 200 >> 8 = 12800, then 16384 × 12800 >> 20 = 200.
constexpr int kWeightOne = 1 << 14;
constexpr int kMaxLineTaps = 32;   // two AVX2 registers of 16-bit samples
constexpr int kColumnShift = 8;    // column sums keep 6 bits below the 8-bit sample
constexpr int kLineShift = 2 * 14 - kColumnShift;

// The bicubic kernel with B = 0, C = 0.6, libswscale's default for its bicubic scaler.
double Bicubic(double x) {
    // Bicubic(0) is 1 and it is 0 at 1 and 2, so when not shrinking, an output sample lying
    // exactly on an input sample takes that sample alone.
    x = std::fabs(x);
    if (x < 1) return (8.4 * x * x * x - 14.4 * x * x + 6) / 6;
    if (x < 2) return (-3.6 * x * x * x + 18 * x * x - 28.8 * x + 14.4) / 6;
    return 0;
}

// Saturates as the AVX2 pack of 32-bit sums to 16 bits does, so both paths give the same words.
std::int16_t SaturateToInt16(int value) { return static_cast<std::int16_t>(std::clamp(value, -32768, 32767)); }

// Rounds to nearest and clamps to 0..255, as the AVX2 path's two saturating packs do.
std::uint8_t LineResult(int sum) {
    return static_cast<std::uint8_t>(std::clamp((sum + (1 << (kLineShift - 1))) >> kLineShift, 0, 255));
}

// `from` lets the AVX2 loop hand over the columns past its last whole block of 16.
void ColumnsPlain(const std::uint8_t* const* rows, const std::int16_t* weights, int taps, int from, int width,
                  std::int16_t* out) {
    for (int x = from; x < width; ++x) {
        int sum = 0;
        for (int t = 0; t < taps; ++t) sum += weights[t] * rows[t][x];
        out[x] = SaturateToInt16((sum + (1 << (kColumnShift - 1))) >> kColumnShift);
    }
}

void LinePlain(const std::int16_t* line, const ResampleTaps& taps, int from, int width, std::uint8_t* out) {
    for (int x = from; x < width; ++x) {
        const std::int16_t* w = taps.weight.data() + static_cast<std::size_t>(x) * taps.stride;
        const std::int16_t* s = line + taps.first[x];
        int sum = 0;
        for (int t = 0; t < taps.taps; ++t) sum += w[t] * s[t];
        out[x] = LineResult(sum);
    }
}

// 16 samples at a time: two lines' samples interleaved, multiplied by their two weights and
// summed pairwise in one instruction.
__attribute__((target("avx2"))) void ColumnsAvx2(const std::uint8_t* const* rows, const std::int16_t* weights,
                                                 int taps, int width, std::int16_t* out,
                                                 const std::uint8_t* const* ahead, int aheadRows) {
    // Each pair of lines' weights, side by side in every 32-bit slot; an odd last line pairs with
    // itself at weight 0.
    const int pairs = (taps + 1) / 2;
    __m256i pairWeights[kMaxLineTaps / 2];
    const std::uint8_t* pairRows[kMaxLineTaps];
    for (int p = 0; p < pairs; ++p) {
        const int t = 2 * p;
        const bool both = t + 1 < taps;
        const std::uint32_t w = static_cast<std::uint16_t>(weights[t]) |
                                (both ? static_cast<std::uint32_t>(static_cast<std::uint16_t>(weights[t + 1])) << 16 : 0u);
        pairWeights[p] = _mm256_set1_epi32(static_cast<int>(w));
        pairRows[t] = rows[t];
        // An odd last line reads its own row a second time, so the load stays inside the plane;
        // its zero weight drops it from the sum.
        pairRows[t + 1] = both ? rows[t + 1] : rows[t];
    }
    const __m256i round = _mm256_set1_epi32(1 << (kColumnShift - 1));
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        // The next line's new input lines come from memory meanwhile, a cache line at a time.
        if ((x & 63) == 0)
            for (int r = 0; r < aheadRows; ++r) _mm_prefetch(reinterpret_cast<const char*>(ahead[r] + x), _MM_HINT_T0);
        // Both accumulators start at the rounding constant, so the shift below rounds to nearest
        // as ColumnsPlain does.
        __m256i low = round, high = round;
        for (int p = 0; p < pairs; ++p) {
            const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairRows[2 * p] + x)));
            const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(pairRows[2 * p + 1] + x)));
            // unpacklo/unpackhi interleave the two lines' samples within each 128-bit half: low
            // holds columns 0–3 and 8–11, high holds 4–7 and 12–15.
            low = _mm256_add_epi32(low, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), pairWeights[p]));
            high = _mm256_add_epi32(high, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), pairWeights[p]));
        }
        low = _mm256_srai_epi32(low, kColumnShift);
        high = _mm256_srai_epi32(high, kColumnShift);
        // packs_epi32 also works per 128-bit half, so packing low with high puts the 16 columns
        // back in order, saturated as SaturateToInt16 does.
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packs_epi32(low, high));
    }
    // The columns left after the last whole block of 16, width % 16 of them.
    ColumnsPlain(rows, weights, taps, x, width, out);
}

// One output sample's window times its weights: eight 32-bit partial sums.
template <int Registers>
__attribute__((target("avx2"), always_inline)) inline __m256i WindowSums(const std::int16_t* line, const int* first,
                                                                        const std::int16_t* weights, int x) {
    // Loads one or two whole registers from the window start. Slots past `taps` carry weight 0,
    // and the line buffer has room past its end for these reads.
    constexpr int kStride = 16 * Registers;  // the weights' stride: the taps rounded up to whole registers
    const std::int16_t* s = line + first[x];
    const std::int16_t* w = weights + static_cast<std::ptrdiff_t>(x) * kStride;
    __m256i sum = _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s)),
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w)));
    if constexpr (Registers == 2)
        sum = _mm256_add_epi32(sum, _mm256_madd_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 16)),
                                                      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 16))));
    return sum;
}

// Eight output samples at a time: each one's window sums, folded together.
template <int Registers>
__attribute__((target("avx2"))) void LineAvx2(const std::int16_t* line, const ResampleTaps& taps, int width,
                                              std::uint8_t* out) {
    const __m256i round = _mm256_set1_epi32(1 << (kLineShift - 1));
    const int* first = taps.first.data();
    const std::int16_t* weights = taps.weight.data();
    int x = 0;
    for (; x + 8 <= width; x += 8) {
        __m256i v[8];
#pragma GCC unroll 8  // kept in registers, not spilled to the stack
        for (int j = 0; j < 8; ++j) v[j] = WindowSums<Registers>(line, first, weights, x + j);
        // Two rounds of horizontal adds leave, in each 128-bit half of q0, one partial sum for
        // each of outputs x..x+3. The low half comes from the windows' low lanes, the high half
        // from their high lanes; q1 does likewise for x+4..x+7. The permutes line the halves up,
        // so one add gives all eight totals in order.
        const __m256i q0 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
        const __m256i q1 = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
        __m256i sums = _mm256_add_epi32(_mm256_permute2x128_si256(q0, q1, 0x20), _mm256_permute2x128_si256(q0, q1, 0x31));
        sums = _mm256_srai_epi32(_mm256_add_epi32(sums, round), kLineShift);
        // Saturates to 16 bits, then to bytes; only the low 8 bytes are stored.
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    LinePlain(line, taps, x, width, out);
}

}  // namespace

ResampleTaps MakeResampleTaps(int in, int out) {
    ResampleTaps taps;
    if (in <= 0 || out <= 0) return taps;
    const double scale = static_cast<double>(in) / out;
    const double stretch = std::max(scale, 1.0);  // shrinking widens the kernel by the ratio
    const double radius = 2 * stretch;
    // Each output sample's weights by input sample, folded at the edges.
    std::vector<std::vector<double>> folded(out);
    std::vector<int> lowest(out), highest(out);
    for (int i = 0; i < out; ++i) {
        const double centre = (i + 0.5) * scale - 0.5;
        const int from = static_cast<int>(std::ceil(centre - radius)), to = static_cast<int>(std::floor(centre + radius));
        if (to - from + 1 > in) return {};  // a window wider than the picture: libswscale's way there
        lowest[i] = std::clamp(from, 0, in - 1);
        highest[i] = std::clamp(to, 0, in - 1);
        folded[i].assign(highest[i] - lowest[i] + 1, 0.0);
        for (int k = from; k <= to; ++k) folded[i][std::clamp(k, 0, in - 1) - lowest[i]] += Bicubic((k - centre) / stretch);
        taps.taps = std::max(taps.taps, highest[i] - lowest[i] + 1);
    }
    // Once shifted (see first below), every window must fit inside the plane, within two registers
    // and within the 32-entry row arrays.
    if (taps.taps > std::min(in, kMaxLineTaps)) return {};
    // Example: 1920 → 720 along a line has scale 2.67 and at most 11 taps, so stride 16 (one
    // register); more than 16 taps take two.
    taps.stride = (taps.taps + 15) / 16 * 16;
    taps.first.resize(out);
    taps.weight.assign(static_cast<std::size_t>(out) * taps.stride, 0);
    for (int i = 0; i < out; ++i) {
        // Windows clipped at an edge are narrower than `taps`. Shifting the start keeps all `taps`
        // reads inside the plane, and the unused slots keep weight 0; near the right edge the
        // weights sit at the end of the slots.
        const int first = std::min(lowest[i], in - taps.taps);
        taps.first[i] = first;
        double total = 0;
        for (double w : folded[i]) total += w;
        std::int16_t* weights = taps.weight.data() + static_cast<std::size_t>(i) * taps.stride;
        int sum = 0, largest = 0;
        for (std::size_t k = 0; k < folded[i].size(); ++k) {
            const int at = lowest[i] + static_cast<int>(k) - first;
            weights[at] = static_cast<std::int16_t>(std::lround(folded[i][k] / total * kWeightOne));
            sum += weights[at];
            if (std::abs(weights[at]) > std::abs(weights[largest])) largest = at;
        }
        // Rounding each weight can leave the sum slightly off 16384. The remainder goes onto the
        // largest weight, so flat areas keep their exact value.
        weights[largest] = static_cast<std::int16_t>(weights[largest] + kWeightOne - sum);  // exactly one in all
    }
    return taps;
}

bool PlaneResampler::Init(int inWidth, int inHeight, int outWidth, int outHeight) {
    // columns_ filters down the picture (input height to output height) and lines_ along each
    // line; either one empty makes Init fail.
    columns_ = MakeResampleTaps(inHeight, outHeight);
    lines_ = MakeResampleTaps(inWidth, outWidth);
    if (!columns_.taps || !lines_.taps) return false;
    inWidth_ = inWidth;
    outWidth_ = outWidth;
    outHeight_ = outHeight;
    line_.assign(static_cast<std::size_t>(inWidth) + kMaxLineTaps, 0);  // windows read up to a register past
    return true;
}

void PlaneResampler::Run(const std::uint8_t* source, std::ptrdiff_t sourceStride, std::uint8_t* target,
                         std::ptrdiff_t targetStride, bool simd) {
    const std::uint8_t* rows[kMaxLineTaps];
    const std::uint8_t* ahead[kMaxLineTaps];
    for (int y = 0; y < outHeight_; ++y) {
        const int first = columns_.first[y];
        for (int t = 0; t < columns_.taps; ++t) rows[t] = source + static_cast<std::ptrdiff_t>(first + t) * sourceStride;
        // The input lines that the next output line takes and this one does not.
        int aheadRows = 0;
        if (y + 1 < outHeight_)
            for (int r = std::max(first + columns_.taps, columns_.first[y + 1]); r < columns_.first[y + 1] + columns_.taps; ++r)
                ahead[aheadRows++] = source + static_cast<std::ptrdiff_t>(r) * sourceStride;
        const std::int16_t* weights = columns_.weight.data() + static_cast<std::size_t>(y) * columns_.stride;
        std::uint8_t* out = target + static_cast<std::ptrdiff_t>(y) * targetStride;
        if (simd) {
            ColumnsAvx2(rows, weights, columns_.taps, inWidth_, line_.data(), ahead, aheadRows);
            // Stride 16 means at most 16 taps, one register per window.
            if (lines_.stride == 16)
                LineAvx2<1>(line_.data(), lines_, outWidth_, out);
            else
                LineAvx2<2>(line_.data(), lines_, outWidth_, out);
        } else {
            ColumnsPlain(rows, weights, columns_.taps, 0, inWidth_, line_.data());
            LinePlain(line_.data(), lines_, 0, outWidth_, out);
        }
    }
}

bool PictureResampler::Available() { return __builtin_cpu_supports("avx2"); }

bool PictureResampler::Init(int inWidth, int inHeight, int outWidth, int outHeight) {
    // Chroma planes are half size, rounded up: 1920x1080 → 960x540, 720x576 → 360x288.
    return luma_.Init(inWidth, inHeight, outWidth, outHeight) &&
           chroma_.Init((inWidth + 1) / 2, (inHeight + 1) / 2, (outWidth + 1) / 2, (outHeight + 1) / 2);
}

void PictureResampler::Run(const std::uint8_t* const source[3], const int sourceStride[3], std::uint8_t* const target[3],
                           const int targetStride[3], bool simd) {
    // Forced off without AVX2, so callers may pass the default on any processor.
    simd = simd && Available();
    luma_.Run(source[0], sourceStride[0], target[0], targetStride[0], simd);
    // U and V run one after the other through the same chroma resampler and its line buffer.
    for (int plane = 1; plane < 3; ++plane) chroma_.Run(source[plane], sourceStride[plane], target[plane], targetStride[plane], simd);
}

}  // namespace mpegconv
