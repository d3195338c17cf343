#pragma once

#include <cmath>
#include <cstdint>

namespace kelvo::analysis {

/// Below this threshold the pass test is made on exact integers: for neighbouring cells
/// |dx| and |dy| stay under 2^26, so dx^2 + dy^2 is exact both as an integer and as a
/// double, and sqrt(v) <= T, rounded, holds exactly when v <= T^2: for v >= T^2 + 1 the
/// root exceeds T by more than 1 / (2T) > 2^-26, far more than half a unit in the last
/// place of T (at most 2^-29).
inline constexpr std::int32_t kIntegerTestBelow = 1 << 25;

/// The pass test of one record pair, in double precision: sqrt(dx^2 + dy^2) <= threshold.
inline bool withinThreshold(std::int32_t xi, std::int32_t yi, std::int32_t xj, std::int32_t yj, double threshold) {
    double dx = static_cast<double>(xi) - static_cast<double>(xj);
    double dy = static_cast<double>(yi) - static_cast<double>(yj);
    return std::sqrt(dx * dx + dy * dy) <= threshold;
}

/// Whether two records whose X and Y differ by dx and dy lie within a spatial threshold:
/// sqrt(dx^2 + dy^2), in double precision, is at most the threshold. Every pair scan of
/// the program asks this, so that all of them agree to the last pair. The test grows
/// with |dx| and with |dy|, so a test of box corners gives what the record tests would.
class PassTest {
public:
    explicit PassTest(std::int32_t threshold)
        : mThreshold(threshold),
          mIntegerTest(threshold < kIntegerTestBelow),
          mSquared(std::int64_t{threshold} * threshold),
          mLimit(static_cast<double>(threshold)) {}

    /// A negative threshold lets no pair pass, not even two records at one spot.
    bool anyPasses() const { return mThreshold >= 0; }
    bool integerTest() const { return mIntegerTest; }
    std::int32_t threshold() const { return mThreshold; }
    double limit() const { return mLimit; }
    std::int64_t squared() const { return mSquared; }

    /// The test with its arithmetic chosen at compile time; kIntegerTest must equal
    /// integerTest().
    template <bool kIntegerTest>
    __attribute__((always_inline)) bool passes(std::int64_t dx, std::int64_t dy) const {
        if constexpr (kIntegerTest) {
            return dx * dx + dy * dy <= mSquared;
        } else {
            const double fx = static_cast<double>(dx);
            const double fy = static_cast<double>(dy);
            return std::sqrt(fx * fx + fy * fy) <= mLimit;
        }
    }

    __attribute__((always_inline)) bool passes(std::int64_t dx, std::int64_t dy) const {
        return mIntegerTest ? passes<true>(dx, dy) : passes<false>(dx, dy);
    }

private:
    std::int32_t mThreshold;
    bool mIntegerTest;
    std::int64_t mSquared;
    double mLimit;
};

}  // namespace kelvo::analysis
