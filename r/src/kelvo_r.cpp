// The engine for R: the calls of the batch command on a study held in memory. The R
// functions (R/kelvo.R) check the data frame and turn the texts into data frames.

#include <R_ext/Utils.h>
#include <Rcpp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "analysis/pairing_rule.h"
#include "analysis/record_columns.h"
#include "base/error.h"
#include "network/null_accumulators.h"
#include "network/study_analysis.h"
#include "telemetry/import_choices.h"
#include "telemetry/study_import.h"

using namespace kelvo;

namespace {

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

/// Hears the work on R's thread: asks R whether the user pressed Ctrl-C or Esc at most
/// every 50 ms, without letting R jump out of the engine. Worker threads only read the flag.
class Interruption {
public:
    Interruption() : mOwner(std::this_thread::get_id()) {}

    bool poll() {
        if (std::this_thread::get_id() != mOwner) return !mStop.load();
        const auto now = std::chrono::steady_clock::now();
        if (now - mLast < std::chrono::milliseconds(50)) return !mStop.load();
        mLast = now;
        if (R_ToplevelExec(checkInterrupt, nullptr) == FALSE) mStop = true;
        return !mStop.load();
    }
    bool stopRequested() const { return mStop.load(); }
    bool interrupted() const { return mStop.load(); }

private:
    std::thread::id mOwner;
    std::chrono::steady_clock::time_point mLast{};
    std::atomic<bool> mStop{false};
};

/// Runs `work`; an engine fault becomes an R error with its cause, a stop an interrupt.
template <typename Work>
auto guarded(Interruption& interruption, Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const base::Error& e) {
        if (interruption.interrupted()) throw Rcpp::internal::InterruptedException();
        Rcpp::stop(std::string(e.what()));
    }
}

using AnalysisPointer = Rcpp::XPtr<std::shared_ptr<const network::StudyAnalysis>>;

const network::StudyAnalysis& analysisOf(SEXP pointer) {
    AnalysisPointer analysis(pointer);
    if (analysis.get() == nullptr || !*analysis)
        Rcpp::stop("the result is no longer valid (a saved session?): run it again");
    return **analysis;
}

std::span<const double> doubles(const Rcpp::NumericVector& column) {
    return {column.begin(), static_cast<std::size_t>(column.size())};
}

}  // namespace

// [[Rcpp::export(.kelvo_analyse)]]
SEXP kelvoAnalyse(Rcpp::NumericVector id, Rcpp::NumericVector date, Rcpp::NumericVector x, Rcpp::NumericVector y,
                  Rcpp::Nullable<Rcpp::NumericVector> id2, Rcpp::Nullable<Rcpp::NumericVector> time,
                  std::string spatial, std::string temporal, std::string timeWindow, int threads,
                  Rcpp::IntegerVector nameIds, Rcpp::CharacterVector names, bool allPairs, bool contacts) {
    analysis::RecordColumns columns{doubles(id), doubles(date), doubles(x), doubles(y), std::nullopt, std::nullopt};
    Rcpp::NumericVector id2Column;
    if (id2.isNotNull()) {
        id2Column = Rcpp::NumericVector(id2);
        columns.id2 = doubles(id2Column);
    }
    // POSIXct seconds to milliseconds; a missing instant stays missing.
    std::vector<std::int64_t> instants;
    if (time.isNotNull()) {
        Rcpp::NumericVector seconds(time);
        instants.resize(static_cast<std::size_t>(seconds.size()));
        for (R_xlen_t k = 0; k < seconds.size(); ++k) {
            const double s = seconds[k];
            instants[static_cast<std::size_t>(k)] =
                std::isfinite(s) ? std::llround(s * 1000.0) : analysis::kMissingInstant;
        }
        columns.time = std::span<const std::int64_t>(instants);
    }
    network::StudyOptions options;
    options.spatialText = spatial;
    options.temporalText = temporal;
    options.timeWindowText = timeWindow;
    options.threads = static_cast<unsigned>(std::max(threads, 0));
    for (R_xlen_t k = 0; k < nameIds.size(); ++k) {
        options.names[nameIds[k]] = Rcpp::as<std::string>(names[k]);
    }
    options.allPairs = allPairs;
    options.contacts = contacts;

    Interruption interruption;
    auto result = guarded(interruption, [&] {
        auto records = std::make_shared<const analysis::RecordTable>(analysis::recordTableFromColumns(columns));
        return std::make_shared<const network::StudyAnalysis>(network::analyseStudy(
            records, options, [&](std::size_t) { return interruption.poll(); },
            [&] { return interruption.stopRequested(); }));
    });
    return AnalysisPointer(new std::shared_ptr<const network::StudyAnalysis>(std::move(result)), true);
}

// [[Rcpp::export(.kelvo_tables)]]
Rcpp::List kelvoTables(SEXP pointer) {
    const network::StudyAnalysis& a = analysisOf(pointer);
    const std::size_t side = a.records->individualCount();
    const int n = static_cast<int>(side);
    Rcpp::IntegerMatrix counts(n, n);
    Rcpp::NumericMatrix percent(n, n);
    Rcpp::IntegerMatrix similar(n, n);
    for (std::size_t r = 1; r <= side; ++r) {
        for (std::size_t c = 1; c <= side; ++c) {
            const int i = static_cast<int>(r - 1);
            const int j = static_cast<int>(c - 1);
            counts(i, j) = a.counts(r, c);
            percent(i, j) = a.writtenPercent(r, c);
            similar(i, j) = a.similar(r, c) ? 1 : 0;
        }
    }
    Rcpp::IntegerVector ids(n);
    for (std::size_t k = 0; k < side; ++k) ids[static_cast<R_xlen_t>(k)] = a.records->individuals[k].id;
    Rcpp::IntegerVector templates;
    for (const std::int32_t t : a.templates)
        templates.push_back(a.records->individuals[static_cast<std::size_t>(t - 1)].id);
    return Rcpp::List::create(
        Rcpp::Named("ids") = ids, Rcpp::Named("counts") = counts, Rcpp::Named("percent") = percent,
        Rcpp::Named("similar") = similar, Rcpp::Named("templates") = templates,
        Rcpp::Named("spatial") = a.spatialThreshold, Rcpp::Named("temporal") = a.temporalThreshold,
        Rcpp::Named("time_window") = analysis::timeWindowText(a.rule),
        Rcpp::Named("fixes") = static_cast<double>(a.records->recordCount()), Rcpp::Named("edges") = a.edgeText,
        Rcpp::Named("nodes") = a.nodeText, Rcpp::Named("herds") = a.herdListText,
        Rcpp::Named("contacts") = a.contactText, Rcpp::Named("fusions") = a.fusionText);
}

// [[Rcpp::export(.kelvo_permute)]]
Rcpp::List kelvoPermute(SEXP pointer, std::string null, double iterations, double seed, double block, int threads) {
    const network::StudyAnalysis& analysis = analysisOf(pointer);
    Interruption interruption;
    return guarded(interruption, [&] {
        const auto model = network::nullModelNamed(null);
        if (!model) {
            std::string known;
            for (const auto& choice : network::nullModelChoices()) {
                known += known.empty() ? "" : ", ";
                known += choice.name;
            }
            base::fail(base::Cause::BadThreshold, "no null model is named \"" + null + "\"; the models: " + known);
        }
        network::PermutationSettings settings;
        settings.model = *model;
        settings.iterations = static_cast<std::uint64_t>(iterations);
        settings.seed = static_cast<std::uint64_t>(seed);
        settings.block = static_cast<std::uint64_t>(block);
        settings.threads = static_cast<unsigned>(std::max(threads, 0));
        const network::StudyPermutation test = network::permuteStudy(
            analysis, settings, [&](std::uint64_t, std::uint64_t) { return interruption.poll(); },
            [&] { return interruption.stopRequested(); });
        return Rcpp::List::create(
            Rcpp::Named("pairs") = test.pairText, Rcpp::Named("summary") = test.summaryText,
            Rcpp::Named("accumulators") = network::accumulatorText(test.accumulators),
            Rcpp::Named("statistic") = std::string(network::studyStatisticCaption(test.study.statistic)),
            Rcpp::Named("observed") = test.study.summary.observed,
            Rcpp::Named("null_mean") = test.study.summary.nullMean, Rcpp::Named("null_sd") = test.study.summary.nullSd,
            Rcpp::Named("p_greater") = test.study.summary.pGreater, Rcpp::Named("p_less") = test.study.summary.pLess);
    });
}

// [[Rcpp::export(.kelvo_import)]]
Rcpp::List kelvoImport(std::string path, std::string bin, std::string timeZone, std::string utcOffset,
                       std::string utmZone, bool skipBadRows, bool writeTime, std::string format,
                       Rcpp::CharacterVector columnKeys, Rcpp::CharacterVector columnNames) {
    Interruption interruption;
    return guarded(interruption, [&] {
        telemetry::NamedImportOptions options{path,    format,      bin,       timeZone, utcOffset,
                                              utmZone, skipBadRows, writeTime, {}};
        for (R_xlen_t k = 0; k < columnKeys.size(); ++k) {
            options.columns.emplace_back(Rcpp::as<std::string>(columnKeys[k]), Rcpp::as<std::string>(columnNames[k]));
        }
        const telemetry::ImportSettings settings = telemetry::importSettings(options);
        const telemetry::StudyTexts texts = telemetry::buildStudy(
            settings, [&](double) { interruption.poll(); }, [&] { return interruption.stopRequested(); });
        Rcpp::CharacterVector names;
        Rcpp::CharacterVector contents;
        for (const auto& file : texts.files) {
            names.push_back(file.name);
            contents.push_back(file.text);
        }
        contents.attr("names") = names;
        return Rcpp::List::create(Rcpp::Named("files") = contents, Rcpp::Named("warnings") = texts.warnings,
                                  Rcpp::Named("summary") = texts.summary);
    });
}

// [[Rcpp::export(.kelvo_write)]]
void kelvoWrite(SEXP pointer, std::string folder, bool replace) {
    const network::StudyAnalysis& analysis = analysisOf(pointer);
    Interruption interruption;
    guarded(interruption,
            [&] { network::writeStudyFiles(analysis, network::studyFilesIn(folder, analysis), replace); });
}

// [[Rcpp::export(.kelvo_read_names)]]
Rcpp::List kelvoReadNames(std::string path) {
    Interruption interruption;
    return guarded(interruption, [&] {
        const network::NameTable table = network::readNamesFile(path);
        std::vector<std::pair<std::int32_t, std::string>> sorted(table.begin(), table.end());
        std::sort(sorted.begin(), sorted.end());
        Rcpp::IntegerVector ids;
        Rcpp::CharacterVector names;
        for (const auto& [id, name] : sorted) {
            ids.push_back(id);
            names.push_back(name);
        }
        return Rcpp::List::create(Rcpp::Named("ID") = ids, Rcpp::Named("name") = names);
    });
}
