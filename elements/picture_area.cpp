// SPDX-License-Identifier: GPL-2.0-or-later
#include "elements/picture_area.h"

#include <algorithm>
#include <cmath>

namespace mpegconv {

// Returns the whole output when borders are off or any size or ratio is not positive. Example:
// 1920x1080 with square pixels (16:9) into 720x576 with 16:15 pixels (4:3) is wider. The height
// becomes 576 × (4/3) / (16/9) = 432 and the offset (576 − 432) / 2 = 72. Interlaced, both stay
// multiples of 4.
PictureArea ShownArea(int inWidth, int inHeight, int inParN, int inParD, int outWidth, int outHeight, int outParN,
                      int outParD, bool addBorders, bool interlaced) {
    PictureArea whole{0, 0, outWidth, outHeight};
    if (!addBorders || inWidth <= 0 || inHeight <= 0 || outWidth <= 0 || outHeight <= 0 || inParN <= 0 ||
        inParD <= 0 || outParN <= 0 || outParD <= 0)
        return whole;
    const double inShape = double(inWidth) * inParN / (double(inHeight) * inParD);
    const double outShape = double(outWidth) * outParN / (double(outHeight) * outParD);
    // Shapes within half a percent of each other count as equal, so there are no bars.
    if (std::fabs(inShape / outShape - 1) < 0.005) return whole;
    const auto even = [](double v) { return std::max(2, static_cast<int>(std::lround(v / 2)) * 2); };
    PictureArea area = whole;
    if (inShape > outShape) {
        // Wider than the output: bars above and below.
        const int step = interlaced ? 4 : 2;
        area.height = std::min(outHeight, std::max(step, static_cast<int>(std::lround(outHeight * outShape / inShape / step)) * step));
        area.y = (outHeight - area.height) / 2 / step * step;
    } else {
        // A narrower source gets bars left and right: 4:3 into a 16:9 output 720 wide gives width
        // 540 at x 90.
        area.width = std::min(outWidth, even(outWidth * inShape / outShape));
        area.x = (outWidth - area.width) / 2 / 2 * 2;
    }
    return area;
}

bool FieldsScaleApart(int inHeight, int outHeight) {
    return inHeight >= 4 && outHeight >= 4 && inHeight % 4 == 0 && outHeight % 4 == 0;
}

}  // namespace mpegconv
