/*
 * Both blocks are built in locals and handed to the grid only when complete, so a throw on the way
 * leaves it empty.
 */
#include "tarvo/tracking/follow/patch_grid.h"

#include <new>
#include <utility>

namespace tarvo {

bool PatchGrid::destroy(PatchGrid* grid) {
    // The cells go first because they view the pixel block.
    grid->cells.reset();
    grid->pixels.reset();
    grid->rows = 0;
    grid->patchSize = 0;
    grid->cols = 0;
    return true;
}

bool PatchGrid::create(PatchGrid* grid, int32_t rows, uint32_t patchSize, int32_t cols) {
    destroy(grid);
    if (rows < 0 || cols < 0) return false;
    const uint64_t cellCount = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    const uint64_t cellBytes = uint64_t{patchSize} * patchSize;
    // Dividing avoids the overflow being tested for; the zero check protects the division.
    if (cellBytes != 0 && cellCount > UINT64_MAX / cellBytes) throw std::bad_alloc();
    AllocArray<uint8_t> pixels(cellCount * cellBytes);
    AllocArray<Image> cells(cellCount);
    for (uint64_t i = 0; i < cellCount; ++i) {
        cells[static_cast<size_t>(i)].wrap(pixels.data() + i * cellBytes, patchSize, patchSize, 1);
    }
    // Moving the block keeps its address, so the cells' views stay valid.
    grid->pixels = std::move(pixels);
    grid->cells = std::move(cells);
    grid->rows = rows;
    grid->patchSize = patchSize;
    grid->cols = cols;
    return true;
}

}  // namespace tarvo
