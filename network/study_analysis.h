#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/association_matrix.h"
#include "analysis/herd_grouping.h"
#include "analysis/input_reader.h"
#include "analysis/pairing_rule.h"
#include "analysis/similarity_matrix.h"
#include "base/stop.h"
#include "base/system_calls.h"
#include "network/dyad_counts.h"
#include "network/network_files.h"
#include "network/null_accumulators.h"
#include "network/permutation.h"

namespace kelvo::network {

/// What a study held in memory is analysed with: the batch command's options.
struct StudyOptions {
    /// The thresholds as typed ("200"), read as the run reads them.
    std::string spatialText = "200";
    std::string temporalText = "50";
    /// A time window ("20m"); empty: every pair of a date.
    std::string timeWindowText;
    /// Threads of the pair scan; 0: one per core.
    unsigned threads = 0;
    /// Names of the individuals by ID; without one a name repeats the ID.
    NameTable names;
    /// Every pair in the edge list, not only those ever together.
    bool allPairs = false;
    /// The contacts and fission-fusion events (only under a time window).
    bool contacts = false;
    /// The events' gap as --fusion-gap takes it ("130m"); empty: the study's own.
    std::string fusionGapText;
    /// Events of fewer moments together are left out, as with --fusion-min-contacts.
    std::uint64_t fusionMinContacts = 1;
};

/// A study analysed in memory: the tables of the run's four result files, and the texts
/// of the files the batch command writes beside them for the same options.
struct StudyAnalysis {
    std::shared_ptr<const analysis::RecordTable> records;
    std::int32_t spatialThreshold = 0;
    std::int32_t temporalThreshold = 0;
    analysis::PairingRule rule;
    std::string spatialText;
    std::string temporalText;
    analysis::CountMatrix counts;
    std::vector<std::uint8_t> qualifies;
    analysis::SimilarityMatrix similarity;
    std::vector<std::int32_t> frequency;
    std::vector<std::int32_t> templates;
    std::vector<analysis::DistinctHerd> herds;
    DyadCounts dyads;
    /// Under a time window, the counts of the interaction indices.
    std::optional<InteractionCounts> interactions;
    NameTable names;
    bool allPairs = false;
    std::string edgeText;      ///< the edge list
    std::string nodeText;      ///< the node list
    std::string herdListText;  ///< the herd list
    std::string contactText;   ///< the contacts, when asked for
    std::string fusionText;    ///< the fission-fusion events, when asked for
    /// Fixes of a timed study repeated at one instant, told as the batch command tells of
    /// them; empty when there are none.
    std::string duplicateFixesNotice;
    /// What the batch command tells of the fusion file, a line each: the gap taken when
    /// none was given, why the file lists no event when it lists none.
    std::vector<std::string> fusionNotices;

    /// Row r, column c (1..U) of "PERCENT.csv" as the file gives it, cut to one decimal.
    double writtenPercent(std::size_t r, std::size_t c) const;
    /// Row r, column c (1..U) of "SIMILAR.csv".
    bool similar(std::size_t r, std::size_t c) const { return similarity(c, r); }
    /// What the network files are made of.
    NetworkInputs networkInputs() const;
};

/// The run of the batch command on records held in memory: the same counts, tables and
/// texts, without a file. `progress` hears the records scanned and returns false to stop;
/// a stop ends it with Cause::Cancelled. Faults are base::Errors with the run's cause texts.
StudyAnalysis analyseStudy(std::shared_ptr<const analysis::RecordTable> records, const StudyOptions& options,
                           const analysis::ScanProgress& progress = {}, const base::StopRequested& stop = {});

/// Where writeStudyFiles() puts the files of an analysis; an empty path is not written.
struct StudyFilePaths {
    std::filesystem::path folder;  ///< the four result files: "Kelvo1.csv", "PERCENT.csv", ...
    std::filesystem::path edges;
    std::filesystem::path nodes;
    std::filesystem::path graphml;
    std::filesystem::path herdList;
    std::filesystem::path contacts;
    std::filesystem::path fusions;
};

/// The files of the batch command under their usual names in `folder`: the four result
/// files, "Kelvo1_edges.csv", "Kelvo1_nodes.csv", "Kelvo1.graphml", "Kelvo1_herds.csv",
/// and, when the analysis has them, "Kelvo1_contacts.csv" and "Kelvo1_fusions.csv".
StudyFilePaths studyFilesIn(const std::filesystem::path& folder, const StudyAnalysis& analysis);

/// Writes the files of an analysis through one door, byte for byte as the batch command
/// writes them: all of them or none. An existing file is replaced only with `replace`;
/// otherwise the write is refused before anything is written.
void writeStudyFiles(const StudyAnalysis& analysis, const StudyFilePaths& paths, bool replace,
                     const base::StopRequested& stop = {}, base::SystemCalls* calls = nullptr);

/// A permutation test of an analysed study under its own pairing rule and threshold.
struct StudyPermutation {
    NullAccumulators accumulators;
    StudyTest study;
    std::string pairText;     ///< the null file
    std::string summaryText;  ///< its summary
};

/// Runs one block of a permutation test on the records of `analysis`; the null file names
/// the individuals when the analysis has names. A stop ends it with Cause::Cancelled.
StudyPermutation permuteStudy(const StudyAnalysis& analysis, PermutationSettings settings,
                              const PermutationProgress& progress = {}, const base::StopRequested& stop = {});

}  // namespace kelvo::network
