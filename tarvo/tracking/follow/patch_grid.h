// PatchGrid: rows x cols square template images, one row per sampled tracking point and one
// column per pyramid level.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/base/owned.h"
#include "tarvo/core/image.h"

namespace tarvo {

struct PatchGrid {
    int32_t rows = 0;
    uint32_t patchSize = 0;
    int32_t cols = 0;
    AllocArray<AllocArray<Owned<Image>>> cells;

    // Destroys the old grid and makes rows x cols images of patchSize^2 pixels. Throws
    // std::bad_alloc, leaving an empty grid.
    static bool create(PatchGrid* grid, int32_t rows, uint32_t patchSize, int32_t cols);
    static bool destroy(PatchGrid* grid);

    Image& cell(int32_t row, int32_t col) const {
        return *cells[static_cast<size_t>(row)][static_cast<size_t>(col)];
    }
};

}  // namespace tarvo
