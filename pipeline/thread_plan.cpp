// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/thread_plan.h"

#include <algorithm>
#include <atomic>

namespace mpegconv {

namespace {
constexpr double kMegapixel = 1e6;
constexpr double kMegabit = 1e6;
}  // namespace

double DecodeCost(int width, int height, double bitsPerFrame, SourceCoding coding) {
    const double pixels = std::max(0, width) * static_cast<double>(std::max(0, height)) / kMegapixel;
    const double megabits = std::max(0.0, bitsPerFrame) / kMegabit;
    // MPEG-2 1920x1080 at 20 Mbit/s: 3.0 ms, in the units below 2.6 (they read H.264's 7.9 ms as 6.8).
    if (coding == SourceCoding::Mpeg12) return 1.0 * pixels + 0.6 * megabits;
    // H.264 1280x720 at 2.6 Mbit/s: 2.3 ms; at 4.0 Mbit/s: 2.9 ms; 1920x1080 at 10 Mbit/s: 6.8 ms.
    return 1.35 * pixels + 10.0 * megabits;
}

double ScalerCost(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight, FieldWork fields) {
    const double in = std::max(0, sourceWidth) * static_cast<double>(std::max(0, sourceHeight)) / kMegapixel;
    // Scaling 1920x1080 to 720x576: 1.0 ms (colours are converted after scaling, where they are
    // converted at all); the fields scaled apart take 1.4 times as long; deinterlacing (yadif)
    // costs 1.3 ms per megapixel of the source.
    const bool scaled = sourceWidth != outputWidth || sourceHeight != outputHeight;
    const double scaling = scaled ? 0.5 * in * (fields == FieldWork::FieldsKept ? 1.4 : 1.0) : 0.0;
    return scaling + (fields == FieldWork::Deinterlaced ? 1.3 * in : 0.0);
}

double PictureChainCost(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight, FieldWork fields) {
    const double out = std::max(0, outputWidth) * static_cast<double>(std::max(0, outputHeight)) / kMegapixel;
    // MPEG-2 at 1280x720: 2.3 ms, at 720x576: 1.3 ms; coded as fields 1.7 times as long.
    const double encoding = 2.2 * out * (fields == FieldWork::FieldsKept ? 1.7 : 1.0);
    return 0.3 + encoding + ScalerCost(sourceWidth, sourceHeight, outputWidth, outputHeight, fields);
}

ThreadPlan PlanThreads(double decodeCost, double pictureCost, unsigned cores, double scalerCost) {
    ThreadPlan plan;
    if (cores < 2 || decodeCost <= 0 || pictureCost <= 0) return plan;
    if (cores == 2) {
        // Frame threads and the picture chain take turns on the two cores: worth it only where
        // decoding alone would keep one core busy while the other idles half the time (HD to an
        // SD disc). Where the scaler has a fair share of the picture chain, a third frame thread
        // and the encoder on a thread of its own give the two cores more to choose from whenever
        // one thread waits (on a reference picture, on the queue between them): 2-3 % quicker
        // than two frame threads alone, for one more decoded picture in memory.
        if (decodeCost > kTwoCoreSpreadThreshold * pictureCost) {
            plan.encoderDecoupled = scalerCost >= kDecoupleShare * pictureCost;
            plan.decoderThreads = plan.encoderDecoupled ? 3 : 2;
        }
        // The other way round the picture chain splits in two, when the scaler has a fair share
        // of its work: the scaling (deinterlacing, fields) on one thread, the encoding on
        // another, the decoder on a third.
        else if (pictureCost > kSpreadThreshold * decodeCost && scalerCost >= kDecoupleShare * pictureCost)
            plan.encoderDecoupled = true;
        return plan;
    }
    if (decodeCost > kSpreadThreshold * pictureCost) {
        // The picture chain keeps its core; decoding takes the others.
        plan.decoderThreads = static_cast<int>(cores) - 1;
    } else if (pictureCost > kSpreadThreshold * decodeCost) {
        plan.encoderSlices = true;
        plan.scalerThreads = static_cast<int>(cores);
    }
    return plan;
}

namespace {
std::atomic<unsigned> concurrentJobs{1};
}  // namespace

void SetConcurrentJobs(unsigned jobs) { concurrentJobs.store(std::max(1u, jobs)); }

unsigned CoresPerJob(unsigned cores) { return std::max(1u, cores / concurrentJobs.load()); }

}  // namespace mpegconv
