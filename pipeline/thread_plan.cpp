// SPDX-License-Identifier: GPL-2.0-or-later
#include "pipeline/thread_plan.h"

#include <algorithm>
#include <atomic>

namespace mpegconv {

namespace {
constexpr double kMegapixel = 1e6;
constexpr double kMegabit = 1e6;
}  // namespace

double DecodeCost(int width, int height, double bitsPerFrame) {
    const double pixels = std::max(0, width) * static_cast<double>(std::max(0, height)) / kMegapixel;
    // 1280x720 at 2.6 Mbit/s: 2.3 ms; at 4.0 Mbit/s: 2.9 ms; 1920x1080 at 10 Mbit/s: 6.8 ms.
    return 1.35 * pixels + 10.0 * std::max(0.0, bitsPerFrame) / kMegabit;
}

double PictureChainCost(int sourceWidth, int sourceHeight, int outputWidth, int outputHeight) {
    const double in = std::max(0, sourceWidth) * static_cast<double>(std::max(0, sourceHeight)) / kMegapixel;
    const double out = std::max(0, outputWidth) * static_cast<double>(std::max(0, outputHeight)) / kMegapixel;
    // MPEG-2 at 1280x720: 2.3 ms, at 720x576: 1.3 ms; scaling 1920x1080 to 720x576: 1.0 ms
    // (colours are converted after scaling, where they are converted at all).
    const bool scaled = sourceWidth != outputWidth || sourceHeight != outputHeight;
    return 0.3 + 2.2 * out + (scaled ? 0.5 * in : 0.0);
}

ThreadPlan PlanThreads(double decodeCost, double pictureCost, unsigned cores) {
    ThreadPlan plan;
    if (cores < 2 || decodeCost <= 0 || pictureCost <= 0) return plan;
    if (cores == 2) {
        // Two frame threads and the picture chain take turns on the two cores: worth it only
        // where decoding alone would keep one core busy while the other idles half the time.
        if (decodeCost > kTwoCoreSpreadThreshold * pictureCost) plan.decoderThreads = 2;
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
