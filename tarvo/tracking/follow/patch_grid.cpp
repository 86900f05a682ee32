#include "tarvo/tracking/follow/patch_grid.h"

namespace tarvo {

bool PatchGrid::destroy(PatchGrid* grid) {
    grid->cells.reset();
    grid->rows = 0;
    grid->patchSize = 0;
    grid->cols = 0;
    return true;
}

bool PatchGrid::create(PatchGrid* grid, int32_t rows, uint32_t patchSize, int32_t cols) {
    destroy(grid);
    if (rows < 0 || cols < 0) return false;
    AllocArray<AllocArray<Owned<Image>>> cells(static_cast<uint64_t>(rows));
    for (int32_t r = 0; r < rows; ++r) {
        AllocArray<Owned<Image>> row(static_cast<uint64_t>(cols));
        for (int32_t c = 0; c < cols; ++c) {
            row[static_cast<size_t>(c)] = makeOwned<Image>();
            row[static_cast<size_t>(c)]->create(patchSize, patchSize, 1);
        }
        cells[static_cast<size_t>(r)] = std::move(row);
    }
    grid->cells = std::move(cells);
    grid->rows = rows;
    grid->patchSize = patchSize;
    grid->cols = cols;
    return true;
}

}  // namespace tarvo
