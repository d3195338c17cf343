#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace kelvo::analysis {

/// Asks the system to back the whole 2 MB stretches of a large block with huge pages, so
/// that writing it the first time takes one page fault per 2 MB rather than per 4 KB.
/// Only advice: where huge pages are not to be had, nothing changes.
inline void adviseHugePages(void* data, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
    if (data == nullptr || bytes < 2 * kHuge) return;
    const auto from = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (from + kHuge - 1) & ~(kHuge - 1);
    const std::uintptr_t end = (from + bytes) & ~(kHuge - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

/// A square table with indices 0..U in both places; cell (a, b) is a the first index.
/// Index 0 belongs to no individual and stays at its initial value.
///
/// A table of zeros is taken from the system already cleared, so that a large table
/// costs no clearing pass and its pages are only touched where cells are written.
template <typename T>
class Matrix {
    static_assert(std::is_trivially_copyable_v<T>, "cells are kept as plain memory");

public:
    Matrix() = default;
    explicit Matrix(std::size_t individuals, T initial = T{}) : mSide(individuals + 1) {
        const std::size_t cells = mSide * mSide;
        mCells.reset(static_cast<T*>(std::calloc(cells, sizeof(T))));
        if (!mCells) throw std::bad_alloc();
        adviseHugePages(mCells.get(), cells * sizeof(T));
        if (initial != T{}) std::fill_n(mCells.get(), cells, initial);
    }
    Matrix(const Matrix& other) : Matrix(other.individuals()) {
        if (other.mSide != 0) std::copy_n(other.mCells.get(), mSide * mSide, mCells.get());
    }
    Matrix(Matrix&& other) noexcept : mSide(std::exchange(other.mSide, 0)), mCells(std::move(other.mCells)) {}
    Matrix& operator=(const Matrix& other) {
        if (this != &other) *this = Matrix(other);
        return *this;
    }
    Matrix& operator=(Matrix&& other) noexcept {
        mSide = std::exchange(other.mSide, 0);
        mCells = std::move(other.mCells);
        return *this;
    }

    std::size_t individuals() const { return mSide == 0 ? 0 : mSide - 1; }
    T& operator()(std::size_t a, std::size_t b) { return mCells[a * mSide + b]; }
    const T& operator()(std::size_t a, std::size_t b) const { return mCells[a * mSide + b]; }
    T* row(std::size_t a) { return mCells.get() + a * mSide; }
    const T* row(std::size_t a) const { return mCells.get() + a * mSide; }

private:
    struct Free {
        void operator()(T* cells) const { std::free(cells); }
    };
    std::size_t mSide = 0;
    std::unique_ptr<T[], Free> mCells;
};

using CountMatrix = Matrix<std::int32_t>;

}  // namespace kelvo::analysis
