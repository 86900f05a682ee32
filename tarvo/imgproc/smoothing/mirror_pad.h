// Mirror padding of a plane by r pixels on every side, shared by the byte and float smoothers.
//
// The mirror repeats the edge pixel: the first padded row above the image equals the image's
// first row, the second equals its second row, and so on; columns likewise, which mirrors the
// corners in both directions.
#pragma once

#include <cstddef>
#include <cstring>

namespace tarvo {

// Writes the (w + 2r) x (h + 2r) padded copy of the packed w x h plane src into dst. False, with
// nothing written, when w < r, h < r or r < 0.
template <typename T>
bool padMirrorPlane(const T* src, int w, int h, int r, T* dst) {
    if (r < 0 || w < r || h < r) return false;
    const ptrdiff_t W = w + 2 * r;
    const size_t rowBytes = static_cast<size_t>(w) * sizeof(T);
    const auto paddedRow = [&](ptrdiff_t y) { return dst + y * W + r; };
    for (int y = 0; y < h; ++y) std::memcpy(paddedRow(r + y), src + ptrdiff_t{y} * w, rowBytes);
    for (int i = 0; i < r; ++i) {
        std::memcpy(paddedRow(r - 1 - i), src + ptrdiff_t{i} * w, rowBytes);
        std::memcpy(paddedRow(r + h + i), src + ptrdiff_t{h - 1 - i} * w, rowBytes);
    }
    for (ptrdiff_t y = 0; y < h + 2 * r; ++y) {
        T* row = dst + y * W;
        for (int i = 0; i < r; ++i) {
            row[r - 1 - i] = row[r + i];
            row[r + w + i] = row[r + w - 1 - i];
        }
    }
    return true;
}

}  // namespace tarvo
