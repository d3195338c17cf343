/*
 * Runs the batch command's analysis on records held in memory, then writes or permutes its
 * results. analyseStudy drives analysis::runStages with the network, herd list and optional
 * contact observers, while StudyListener routes every file they open to a string in TextsByPath;
 * the tables and those texts are then moved into a StudyAnalysis. writeStudyFiles turns an
 * analysis into files through one base::FileDoor: it plans and checks every target, writes the
 * result files from the tables and the other files from the stored texts, closes them and commits.
 * permuteStudy runs a permutation block on the same records and rule.
 */
#include "network/study_analysis.h"

#include <cctype>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "analysis/duplicate_fixes.h"
#include "analysis/matrix_files.h"
#include "analysis/number_text.h"
#include "analysis/percent_matrix.h"
#include "analysis/run.h"
#include "analysis/run_stages.h"
#include "analysis/template_search.h"
#include "base/error.h"
#include "base/file_door.h"
#include "base/result_files.h"
#include "base/run_folder.h"
#include "network/contact_files.h"
#include "network/dyad_scan.h"
#include "network/herd_list.h"
#include "network/interaction_indices.h"
#include "network/run_network_files.h"

namespace kelvo::network {

namespace fs = std::filesystem;

namespace {

/// Where the texts of the network and contact writers go in memory, by the path asked for.
class TextsByPath {
public:
    // std::map keeps each string at one address while other paths are added, so the sink can hold
    // a reference to it; the sink is usable only while this object lives and before take() moves
    // the text out.
    base::TextSink open(const fs::path& path) {
        std::string& text = mTexts[path];
        return base::TextSink([&text](std::string_view piece) { text.append(piece); });
    }
    std::string take(const fs::path& path) {
        auto at = mTexts.find(path);
        // A path never opened gives an empty string.
        return at == mTexts.end() ? std::string() : std::move(at->second);
    }

private:
    std::map<fs::path, std::string> mTexts;
};

std::string lowerCase(std::string text) {
    // The cast to unsigned char keeps std::tolower defined for bytes above 127; the text is folded
    // byte by byte, so only single-byte letters are compared without case.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// A file beside a target whose name differs from the target's only in letter case would
/// stand beside the new file as a second copy on most systems and replace it on others:
/// the write is refused, naming it, before anything is written.
void refuseNamesDifferingInCase(const StudyFilePaths& paths) {
    std::vector<fs::path> targets;
    // The four result files are checked only when a folder is given, as only then are they
    // written.
    if (!paths.folder.empty()) {
        for (const auto& result : base::kResultFiles) targets.push_back(paths.folder / result.name);
    }
    for (const fs::path* path :
         {&paths.edges, &paths.nodes, &paths.graphml, &paths.herdList, &paths.contacts, &paths.fusions}) {
        if (!path->empty()) targets.push_back(*path);
    }
    for (const fs::path& target : targets) {
        std::error_code error;
        // A bare file name is looked for in the current folder.
        const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
        const std::string wanted = lowerCase(target.filename().string());
        // The error_code form ends the listing quietly when the folder cannot be read, so such a
        // folder refuses nothing.
        for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
            const std::string name = entry->path().filename().string();
            // A name equal to the target's is skipped: an existing file of that very name is left
            // to the door, which refuses or replaces it by the replace flag.
            if (name != target.filename().string() && lowerCase(name) == wanted) {
                base::fail(base::Cause::InputWouldBeLost, base::shownText(entry->path().string()) + " differs from " +
                                                              base::shownText(target.filename().string()) +
                                                              " only in letter case: move or rename it first");
            }
        }
    }
}

void stopCheck(const base::StopRequested& stop) {
    // An empty stop function asks nothing and never fails.
    if (stop && stop()) base::failStopped();
}

}  // namespace

double StudyAnalysis::writtenPercent(std::size_t r, std::size_t c) const {
    const std::int32_t count = counts(r, c);
    // A column that does not qualify, or a zero count, reads 0; otherwise the cell is formatted
    // with the file's own formatter over the diagonal count counts(c, c) and read back with
    // strtod, so the value matches the written text digit for digit.
    if (!qualifies[c] || count == 0) return 0;
    const std::string text = analysis::formatPercentCell(analysis::percentCell(count, counts(c, c)));
    return std::strtod(text.c_str(), nullptr);
}

NetworkInputs StudyAnalysis::networkInputs() const {
    // interactions becomes a pointer into this analysis, or null when it holds no counts, so the
    // inputs must not outlive the analysis.
    return NetworkInputs{records->individuals,
                         counts,
                         qualifies,
                         dyads,
                         similarity,
                         frequency,
                         templates,
                         temporalThreshold,
                         names,
                         interactions ? &*interactions : nullptr};
}

namespace {

/// The stages of a study analysed in memory: the files of the observers go to texts by
/// their paths, the four result files are left to writeStudyFiles().
class StudyListener final : public analysis::StageListener {
public:
    StudyListener(const analysis::ScanProgress& progress, const base::StopRequested& stop, TextsByPath& texts)
        : mProgress(progress), mStop(stop), mTexts(texts) {}

    void scanProgress(std::size_t done, std::size_t /*total*/) override {
        // A progress that returns false sets a lasting flag: stopRequested() reports it from then
        // on, while workerStop() hands workers only the caller's stop.
        if (mProgress && !mProgress(done)) mStopped = true;
    }
    bool stopRequested() override { return mStopped || (mStop && mStop()); }
    base::StopRequested workerStop() override { return mStop; }
    base::TextSink openPartFile(const fs::path& target) override { return mTexts.open(target); }

private:
    // References: the progress, stop and texts must outlive the listener, as analyseStudy's locals
    // do.
    const analysis::ScanProgress& mProgress;
    const base::StopRequested& mStop;
    TextsByPath& mTexts;
    bool mStopped = false;
};

}  // namespace

StudyAnalysis analyseStudy(std::shared_ptr<const analysis::RecordTable> records, const StudyOptions& options,
                           const analysis::ScanProgress& progress, const base::StopRequested& stop) {
    const analysis::RunParameters parameters = analysis::readRunParameters(
        options.spatialText, options.temporalText, options.timeWindowText, ".", options.threads);
    // Both option checks fail before any observer is built or any record scanned.
    if (options.contacts && !parameters.rule.timed()) {
        base::fail(base::Cause::InputMalformed,
                   "contacts need a time window: they are the pairs of fixes within it and the spatial threshold");
    }
    const std::int64_t fusionGapMs = fusionGapFromText(options.fusionGapText);
    if (options.fusionMinContacts == 0) {
        base::fail(base::Cause::BadThreshold, "the fewest moments together of an event, 0, is not 1 or more");
    }

    NetworkOutputs networkOutputs;
    // These names are the keys under which the texts are taken back from TextsByPath after the
    // run, and must match those passed to take() below.
    networkOutputs.edges = "edges";
    networkOutputs.nodes = "nodes";
    networkOutputs.allPairs = options.allPairs;
    auto networkFiles = std::make_shared<NetworkFiles>(networkOutputs, options.names);
    // keepTables makes the names and dyad counts outlast the writing of the network files, so
    // takeDyads() can read them after runStages.
    networkFiles->keepTables();
    auto herdList = std::make_shared<HerdListFile>("herds", options.names);
    std::vector<std::shared_ptr<analysis::RunObserver>> observers{networkFiles, herdList};
    std::shared_ptr<ContactFiles> contactFiles;
    if (options.contacts) {
        ContactOutputs contactOutputs;
        contactOutputs.contacts = "contacts";
        contactOutputs.fusions = "fusions";
        contactOutputs.fusionGapMs = fusionGapMs;
        contactOutputs.fusionMinContacts = options.fusionMinContacts;
        contactFiles = std::make_shared<ContactFiles>(contactOutputs);
        observers.push_back(contactFiles);
    }

    TextsByPath texts;
    StudyListener listener(progress, stop, texts);
    // The run reads *records here; records is moved into the result only afterwards.
    analysis::StageTables tables = analysis::runStages(*records, parameters, "the study", observers, listener);

    StudyAnalysis result;
    result.records = std::move(records);
    result.spatialThreshold = parameters.spatialThreshold;
    result.temporalThreshold = parameters.temporalThreshold;
    result.rule = parameters.rule;
    result.spatialText = options.spatialText;
    result.temporalText = options.temporalText;
    result.counts = std::move(tables.counts);
    result.qualifies = std::move(tables.qualifies);
    result.similarity = std::move(tables.similarity);
    result.frequency = std::move(tables.frequency);
    result.templates = std::move(tables.templates);
    result.duplicateFixesNotice = std::move(tables.duplicateFixesNotice);
    result.herds = herdList->takeHerds();
    result.dyads = networkFiles->takeDyads();
    result.interactions = networkFiles->takeInteractions();
    result.names = options.names;
    result.allPairs = options.allPairs;
    result.edgeText = texts.take(networkOutputs.edges);
    result.nodeText = texts.take(networkOutputs.nodes);
    result.herdListText = texts.take("herds");
    // The contact texts and notices are filled only when the contact observer ran; otherwise they
    // stay empty.
    if (contactFiles) {
        result.contactText = texts.take("contacts");
        result.fusionText = texts.take("fusions");
        result.fusionNotices = contactFiles->notices();
    }
    return result;
}

StudyFilePaths studyFilesIn(const fs::path& folder, const StudyAnalysis& analysis) {
    if (folder.empty()) base::fail(base::Cause::FileIo, "no folder is given for the files (\".\": the current folder)");
    StudyFilePaths paths;
    paths.folder = folder;
    paths.edges = folder / kEdgeFileName;
    paths.nodes = folder / kNodeFileName;
    paths.graphml = folder / kGraphmlFileName;
    paths.herdList = folder / kHerdListFileName;
    // Contact paths are set only when the analysis holds contact or fusion text, so an analysis
    // run without contacts leaves them empty and writeStudyFiles skips them.
    if (!analysis.contactText.empty() || !analysis.fusionText.empty()) {
        const ContactOutputs contacts = contactFilesBeside(folder);
        paths.contacts = contacts.contacts;
        paths.fusions = contacts.fusions;
    }
    return paths;
}

void writeStudyFiles(const StudyAnalysis& analysis, const StudyFilePaths& paths, bool replace,
                     const base::StopRequested& stop, base::SystemCalls* calls) {
    // Like the batch command's --out, the folder is made when missing.
    if (!paths.folder.empty()) {
        std::error_code error;
        fs::create_directories(paths.folder, error);
        if (error) {
            base::fail(base::Cause::FileIo,
                       "cannot make the folder " + base::shownText(paths.folder.string()) + ": " + error.message());
        }
    }
    refuseNamesDifferingInCase(paths);
    // calls, when given, is used instead of base::systemCalls() for every file operation of the
    // door.
    base::FileDoor door(calls != nullptr ? *calls : base::systemCalls(), stop);
    const auto plan = [&](const fs::path& path, const char* role) {
        if (path.empty()) return;
        // With replace the refusal text is empty, which lets the door replace an existing file;
        // otherwise the text is the refusal naming the file and its role.
        door.plan(
            path, role,
            replace ? std::string()
                    : std::string(role) + " " + base::shownPath(path) + " exists already; pass replace to replace it");
    };
    // The roles are read by the index of base::kResultFiles, so their order must follow that
    // table's.
    const char* const resultRoles[] = {"the count file", "the percentage file", "the similarity file", "the herd file"};
    if (!paths.folder.empty()) {
        for (std::size_t k = 0; k < base::kResultFiles.size(); ++k) {
            plan(paths.folder / base::kResultFiles[k].name, resultRoles[k]);
        }
    }
    plan(paths.edges, "the edge file");
    plan(paths.nodes, "the node file");
    plan(paths.graphml, "the GraphML file");
    plan(paths.herdList, "the herd list");
    plan(paths.contacts, "the contact file");
    plan(paths.fusions, "the fusion file");
    // Every target is checked before any is created, so a refusal leaves every file untouched.
    door.check();

    std::vector<std::unique_ptr<base::OutputFile>> files;
    const auto open = [&](const fs::path& target) {
        // Each part is owned by files until the close loop, so the sink, which holds only a raw
        // pointer, stays valid through every write below; each piece first checks for a stop.
        base::FileDoor::Part part = door.create(target);
        files.push_back(std::make_unique<base::OutputFile>(part.folder, std::move(part.file)));
        base::OutputFile* file = files.back().get();
        return base::TextSink([file, &stop](std::string_view piece) {
            stopCheck(stop);
            file->write(piece);
        });
    };
    const analysis::RecordTable& table = *analysis.records;
    if (!paths.folder.empty()) {
        const auto& individuals = table.individuals;
        analysis::writeCountFile(open(paths.folder / base::kResultFiles[base::kCountsFile].name), individuals,
                                 analysis.counts);
        analysis::writePercentFile(open(paths.folder / base::kResultFiles[base::kPercentFile].name), individuals,
                                   analysis.counts, analysis.qualifies);
        analysis::writeSimilarityFile(open(paths.folder / base::kResultFiles[base::kSimilarFile].name), individuals,
                                      analysis.similarity);
        analysis::writeHerdFile(open(paths.folder / base::kResultFiles[base::kHerdsFile].name), individuals,
                                analysis.similarity, analysis.frequency, analysis.templates, analysis.temporalThreshold,
                                stop);
    }
    // The edge and node files, like the herd list, contact and fusion files below, are the texts
    // from the run written unchanged; only the GraphML file is built here from the tables.
    if (!paths.edges.empty()) open(paths.edges)(analysis.edgeText);
    if (!paths.nodes.empty()) open(paths.nodes)(analysis.nodeText);
    if (!paths.graphml.empty()) {
        NetworkOutputs outputs;
        outputs.graphml = paths.graphml;
        writeNetworkFiles(outputs, analysis.networkInputs(), open, stop);
    }
    if (!paths.herdList.empty()) open(paths.herdList)(analysis.herdListText);
    if (!paths.contacts.empty()) open(paths.contacts)(analysis.contactText);
    if (!paths.fusions.empty()) open(paths.fusions)(analysis.fusionText);
    // Parts are closed before the last stop check and the commit, so a stop seen up to here fails
    // before commit() is reached.
    for (const auto& file : files) file->close();
    stopCheck(stop);
    door.commit();
}

StudyPermutation permuteStudy(const StudyAnalysis& analysis, PermutationSettings settings,
                              const PermutationProgress& progress, const base::StopRequested& stop) {
    // Zero is refused first, also because the next check divides by the count.
    if (settings.iterations == 0) {
        base::fail(base::Cause::BadThreshold, "a permutation test needs at least 1 permutation");
    }
    // Accepts a block only when (block + 1) × iterations fits in 64 bits: with 1000 iterations the
    // largest block is floor(max / 1000) − 1, whose end, (block + 1) × 1000, is at most max.
    if (settings.block > std::numeric_limits<std::uint64_t>::max() / settings.iterations - 1) {
        base::fail(base::Cause::BadThreshold, "block " + std::to_string(settings.block) + " of " +
                                                  std::to_string(settings.iterations) +
                                                  " permutations lies beyond the end of the seeded sequence");
    }
    // The caller's rule is replaced by the analysis's own, so the test runs under the rule of the
    // run.
    settings.rule = analysis.rule;
    StudyPermutation result;
    result.accumulators = permuteAssociations(*analysis.records, analysis.spatialThreshold, settings, progress, stop);
    result.study = studyTest(result.accumulators);
    std::vector<std::string> names;
    // The vector stays empty when the analysis has no names.
    if (!analysis.names.empty()) names = individualNames(analysis.records->individuals, analysis.names);
    writeNullPairText(
        result.accumulators, [&](std::string_view piece) { result.pairText.append(piece); }, names);
    result.summaryText = nullSummaryText(result.accumulators);
    return result;
}

}  // namespace kelvo::network
