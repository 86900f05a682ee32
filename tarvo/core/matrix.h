// Matrix<T>: a row-major rows x cols matrix of float, int or double, reached through a table of
// row pointers over one contiguous element block; element (i, j) is rowPointers()[i][j].
//
// The element block is padded: for 4-byte elements it holds the smallest multiple of 4 strictly
// above rows x cols, for double the smallest even number strictly above, so it always ends at
// least one element past the last row. Shapes that fit the capacities reuse both blocks and keep
// their stale contents; only the row pointers move. A block that is too small is replaced by a
// fresh zeroed one, losing the contents.
//
// A view lays its rows over caller memory (a row table and an element block) and never frees
// them. A view that has to grow takes owned blocks for both and stops being a view.
//
// resize throws std::bad_alloc, leaving the matrix with its old shape.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "tarvo/base/alloc_array.h"

namespace tarvo {

template <typename T>
class Matrix {
    static_assert(sizeof(T) == 4 || sizeof(T) == 8, "float, int or double elements");

public:
    Matrix() = default;
    Matrix(const Matrix& src) {
        if (src.rows_ == 0 || src.cols_ == 0) return;
        resize(src.rows_, src.cols_);
        for (uint32_t i = 0; i < rows_; ++i) {
            std::memcpy(rowPointers_[i], src.rowPointers_[i], cols_ * sizeof(T));
        }
    }
    Matrix& operator=(const Matrix&) = delete;

    // A view: `rowTable` must hold `rows` entries and `elements` rows x cols elements.
    static Matrix view(T** rowTable, T* elements, uint32_t rows, uint32_t cols) {
        Matrix matrix;
        matrix.rowPointers_ = rowTable;
        matrix.external_ = true;
        matrix.rowCapacity_ = rows;
        matrix.dataCapacity_ = rows * cols;
        if (rows > 0) rowTable[0] = elements;
        matrix.layRows(rows, cols);
        return matrix;
    }
    Matrix(Matrix&& other) noexcept
        : rows_(std::exchange(other.rows_, 0)),
          cols_(std::exchange(other.cols_, 0)),
          rowPointers_(std::exchange(other.rowPointers_, nullptr)),
          external_(std::exchange(other.external_, false)),
          rowCapacity_(std::exchange(other.rowCapacity_, 0)),
          dataCapacity_(std::exchange(other.dataCapacity_, 0)),
          rowTable_(std::move(other.rowTable_)),
          elements_(std::move(other.elements_)) {}

    Matrix& operator=(Matrix&& other) noexcept {
        if (this != &other) {
            rows_ = std::exchange(other.rows_, 0);
            cols_ = std::exchange(other.cols_, 0);
            rowPointers_ = std::exchange(other.rowPointers_, nullptr);
            external_ = std::exchange(other.external_, false);
            rowCapacity_ = std::exchange(other.rowCapacity_, 0);
            dataCapacity_ = std::exchange(other.dataCapacity_, 0);
            rowTable_ = std::move(other.rowTable_);
            elements_ = std::move(other.elements_);
        }
        return *this;
    }

    // Always true; allocation failure throws.
    bool resize(uint32_t rows, uint32_t cols) {
        if (rows == 0 && cols == 0) {
            rows_ = 0;
            cols_ = 0;
            return true;
        }
        if (rows == rows_ && cols == cols_) return true;
        const uint64_t count = uint64_t{rows} * cols;
        if (count > UINT32_MAX - 4) throw std::bad_alloc();
        const uint32_t n = static_cast<uint32_t>(count);
        const bool growRows = rows > rowCapacity_;
        const bool growData = n > dataCapacity_;
        if (!growRows && !growData) {
            layRows(rows, cols);
            return true;
        }
        // A view that grows takes owned blocks for both; the caller's memory is left alone.
        const bool takeBoth = external_;
        const bool newTable = growRows || takeBoth;
        const bool newElements = growData || takeBoth;
        AllocArray<T*> table;
        AllocArray<T> elements;
        if (newTable) table = AllocArray<T*>(rows);
        if (newElements) elements = AllocArray<T>(paddedCapacity(n));
        T* start = newElements ? elements.data() : (rowPointers_ ? rowPointers_[0] : nullptr);
        if (newTable) {
            rowTable_ = std::move(table);
            rowPointers_ = rowTable_.data();
            rowCapacity_ = rows;
        }
        if (newElements) {
            elements_ = std::move(elements);
            dataCapacity_ = paddedCapacity(n);
        }
        rowPointers_[0] = start;
        external_ = false;
        layRows(rows, cols);
        return true;
    }

    // Frees what the matrix owns; a view forgets its memory. The matrix becomes 0 x 0, empty.
    void release() noexcept {
        elements_.reset();
        rowTable_.reset();
        rowPointers_ = nullptr;
        rows_ = cols_ = rowCapacity_ = dataCapacity_ = 0;
        external_ = false;
    }

    uint32_t rows() const { return rows_; }
    uint32_t cols() const { return cols_; }
    T** rowPointers() const { return rowPointers_; }
    T* data() const { return rowPointers_ != nullptr ? rowPointers_[0] : nullptr; }
    T* operator[](uint32_t row) const { return rowPointers_[row]; }
    bool external() const { return external_; }
    uint32_t rowCapacity() const { return rowCapacity_; }
    uint32_t dataCapacity() const { return dataCapacity_; }

private:
    static uint32_t paddedCapacity(uint32_t n) {
        if constexpr (sizeof(T) == 8) {
            return n + 2 - (n % 2);
        } else {
            return (n & ~3u) + 4;
        }
    }

    void layRows(uint32_t rows, uint32_t cols) {
        for (uint32_t i = 1; i < rows; ++i) rowPointers_[i] = rowPointers_[0] + size_t{i} * cols;
        rows_ = rows;
        cols_ = cols;
    }

    uint32_t rows_ = 0;
    uint32_t cols_ = 0;
    T** rowPointers_ = nullptr;
    bool external_ = false;
    uint32_t rowCapacity_ = 0;
    uint32_t dataCapacity_ = 0;
    AllocArray<T*> rowTable_;  // empty for a view
    AllocArray<T> elements_;   // empty for a view
};

}  // namespace tarvo
