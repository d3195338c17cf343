#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace analysis {

/// A square table with indices 0..U in both places; cell (a, b) is a the first index.
/// Index 0 belongs to no individual and stays at its initial value.
template <typename T>
class Matrix {
public:
    Matrix() = default;
    explicit Matrix(std::size_t individuals, T initial = T{})
        : mSide(individuals + 1), mCells(mSide * mSide, initial) {}

    std::size_t individuals() const { return mSide == 0 ? 0 : mSide - 1; }
    T& operator()(std::size_t a, std::size_t b) { return mCells[a * mSide + b]; }
    const T& operator()(std::size_t a, std::size_t b) const { return mCells[a * mSide + b]; }
    T* row(std::size_t a) { return mCells.data() + a * mSide; }
    const T* row(std::size_t a) const { return mCells.data() + a * mSide; }

private:
    std::size_t mSide = 0;
    std::vector<T> mCells;
};

using CountMatrix = Matrix<std::int32_t>;

}  // namespace analysis
