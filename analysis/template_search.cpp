/*
 * Picks the template individuals from their association frequencies. The highest-numbered
 * individual with the largest frequency comes first, then every other individual above 0.35 of
 * that frequency, most frequent first.
 */
#include "analysis/template_search.h"

#include <algorithm>
#include <cmath>

namespace kelvo::analysis {

std::int32_t templateCutOff(std::int32_t largestFrequency) {
    // nearbyint rounds in the current rounding mode; for example, a largest frequency of 20 gives
    // 7, so a further template needs at least 8.
    return static_cast<std::int32_t>(std::nearbyint(static_cast<double>(largestFrequency) * 0.35));
}

std::vector<std::int32_t> findTemplates(const std::vector<std::int32_t>& frequency) {
    const auto individuals = static_cast<std::int32_t>(frequency.size()) - 1;
    std::int32_t largest = 0;
    std::int32_t first = 0;
    for (std::int32_t m = 1; m <= individuals; ++m) {
        // With >=, a later tie replaces an earlier one, so first ends as the highest-numbered
        // maximum; m == 1 seeds largest whatever the first value is.
        if (m == 1 || frequency[static_cast<std::size_t>(m)] >= largest) {
            largest = frequency[static_cast<std::size_t>(m)];
            first = m;
        }
    }
    const std::int32_t cutOff = templateCutOff(largest);
    std::vector<std::int32_t> list{first};
    for (std::int32_t m = 1; m <= individuals; ++m) {
        if (m != first && frequency[static_cast<std::size_t>(m)] > cutOff) list.push_back(m);
    }
    // Sorting from the second slot keeps first in front, and the stable sort keeps the ascending
    // positions the list was built in among equal frequencies.
    std::stable_sort(list.begin() + 1, list.end(), [&](std::int32_t a, std::int32_t b) {
        return frequency[static_cast<std::size_t>(a)] > frequency[static_cast<std::size_t>(b)];
    });
    return list;
}

}  // namespace kelvo::analysis
