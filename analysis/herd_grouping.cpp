/*
 * Decides which individuals fall into each template's herd. It does this by comparing the
 * individual's shared count from the similarity matrix with the template's frequency and the
 * temporal threshold through belongsToHerd. herdsOf lists the templates one individual belongs to,
 * distinctHerds merges templates whose member sets are identical, and writeHerdFile streams one
 * CSV line per template and individual into the sink. Template and individual positions are
 * 1-based: they index frequency and the matrix directly, while individuals[slot - 1] maps a
 * position back to its Individual.
 */
#include "analysis/herd_grouping.h"

#include <charconv>
#include <map>
#include <string>

#include "analysis/number_text.h"
#include "base/error.h"

namespace kelvo::analysis {

double herdPercentage(std::int32_t shared, std::int32_t templateFrequency) {
    // Worked example: shared 3 of a template frequency of 4 gives 0.75, then 75. A frequency of 0
    // would give an infinite or NaN quotient.
    double quotient = static_cast<double>(shared) / static_cast<double>(templateFrequency);
    return quotient * 100.0;
}

std::vector<std::int32_t> herdsOf(std::size_t individual, const SimilarityMatrix& similarity,
                                  const std::vector<std::int32_t>& frequency,
                                  const std::vector<std::int32_t>& templates, std::int32_t temporalThreshold) {
    std::vector<std::int32_t> herds;
    for (std::int32_t t : templates) {
        const auto slot = static_cast<std::size_t>(t);
        if (belongsToHerd(similarity.shared(slot, individual), frequency[slot], temporalThreshold)) herds.push_back(t);
    }
    return herds;
}

std::vector<DistinctHerd> distinctHerds(std::size_t individuals, const SimilarityMatrix& similarity,
                                        const std::vector<std::int32_t>& frequency,
                                        const std::vector<std::int32_t>& templates, std::int32_t temporalThreshold,
                                        const base::StopRequested& stopRequested) {
    std::vector<DistinctHerd> herds;
    std::map<std::vector<std::int32_t>, std::size_t> herdOfMembers;
    std::vector<std::int32_t> members;
    for (std::int32_t t : templates) {
        if (stopRequested && stopRequested()) base::failStopped();
        const auto slot = static_cast<std::size_t>(t);
        // The buffer is reused from template to template, so it must be emptied first; try_emplace
        // copies it as a new key.
        members.clear();
        for (std::size_t m = 1; m <= individuals; ++m) {
            if (belongsToHerd(similarity.shared(slot, m), frequency[slot], temporalThreshold)) {
                members.push_back(static_cast<std::int32_t>(m));
            }
        }
        // Identical member lists share one map entry. For example, templates 5 and 9 that both
        // yield members {1, 2} produce one herd with templates {5, 9}. A new list gets index
        // herds.size(), which keeps herds in order of first template.
        auto [at, added] = herdOfMembers.try_emplace(members, herds.size());
        if (added) herds.push_back({members, {}});
        herds[at->second].templates.push_back(t);
    }
    return herds;
}

void writeHerdFile(const base::TextSink& sink, const std::vector<Individual>& individuals,
                   const SimilarityMatrix& similarity, const std::vector<std::int32_t>& frequency,
                   const std::vector<std::int32_t>& templates, std::int32_t temporalThreshold,
                   const base::StopRequested& stopRequested) {
    // Lines gather in one string that goes to the sink in pieces of about 1 MiB; the remainder, at
    // least the header, goes at the end.
    constexpr std::size_t kFlushAt = 1 << 20;
    std::string out = "Assigned_Herd(YES/NO),Template_IndividualID,Individual_ID,Percent_Similarity_Pattern\r\n";
    std::vector<std::string> percentText;  // by shared count, for the template in hand
    for (std::int32_t t : templates) {
        const auto slot = static_cast<std::size_t>(t);
        const std::int32_t templateFrequency = frequency[slot];
        std::string templateId = std::to_string(individuals[slot - 1].id);
        // Holds one formatted percentage per shared count, 0..templateFrequency, so each distinct
        // value is formatted once per template. It is reset per template because the percentage
        // depends on the frequency. Shared counts must lie in that range to index it.
        percentText.assign(static_cast<std::size_t>(templateFrequency) + 1, std::string());
        for (std::size_t m = 1; m <= individuals.size(); ++m) {
            // Checks at m = 1, 4097, 8193 and so on, so the first line of every template is
            // checked as well.
            if (m % 4096 == 1 && stopRequested && stopRequested()) base::failStopped();
            const std::int32_t shared = similarity.shared(slot, m);
            out += belongsToHerd(shared, templateFrequency, temporalThreshold) ? "Yes," : "No,";
            out += templateId;
            out += ',';
            char buf[16];
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, individuals[m - 1].id);
            out.append(buf, end);
            out += ',';
            std::string& text = percentText[static_cast<std::size_t>(shared)];
            // An empty entry means this shared count has not been formatted yet for the current
            // template.
            if (text.empty()) text = formatHerdPercent(herdPercentage(shared, templateFrequency));
            out += text;
            out += "\r\n";
            if (out.size() >= kFlushAt) {
                sink(out);
                out.clear();
            }
        }
    }
    sink(out);
}

}  // namespace kelvo::analysis
