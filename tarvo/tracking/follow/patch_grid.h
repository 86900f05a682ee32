// PatchGrid: rows x cols square template images, one row per sampled tracking point and one
// column per pyramid level.
//
// The grid takes two blocks whatever its size: the Image records, row after row, and one pixel
// block that they view, patchSize^2 bytes per cell in the same order. The cells never resize
// or free their pixels; the grid returns both blocks when it is destroyed or created again.
#pragma once

#include <cstdint>

#include "tarvo/base/alloc_array.h"
#include "tarvo/core/image.h"

namespace tarvo {

struct PatchGrid {
    int32_t rows = 0;
    uint32_t patchSize = 0;
    int32_t cols = 0;
    AllocArray<Image> cells;     // rows x cols, row-major
    AllocArray<uint8_t> pixels;  // rows x cols x patchSize^2, zeroed when made

    // Destroys the old grid and makes rows x cols images of patchSize^2 pixels. Throws
    // std::bad_alloc, leaving an empty grid.
    static bool create(PatchGrid* grid, int32_t rows, uint32_t patchSize, int32_t cols);
    static bool destroy(PatchGrid* grid);

    Image& cell(int32_t row, int32_t col) const {
        return cells[static_cast<size_t>(row) * static_cast<size_t>(cols) +
                     static_cast<size_t>(col)];
    }
};

}  // namespace tarvo
