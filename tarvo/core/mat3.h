// Mat3: a 3 x 3 float matrix stored row-major as three rows of four floats; the fourth float of
// each row is padding and is not used. Element (i, j) is m[i][j].
#pragma once

namespace tarvo {

struct Mat3 {
    float m[3][4];

    float& operator()(int row, int col) { return m[row][col]; }
    float operator()(int row, int col) const { return m[row][col]; }
};

static_assert(sizeof(Mat3) == 48);

}  // namespace tarvo
