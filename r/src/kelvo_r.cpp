// The engine for R: the calls of the batch command on a study held in memory. The R
// functions (R/kelvo.R) check the data frame and turn the texts into data frames.

#include <R_ext/Utils.h>
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "analysis/pairing_rule.h"
#include "analysis/record_columns.h"
#include "base/error.h"
#include "base/polled_work.h"
#include "network/null_accumulators.h"
#include "network/study_analysis.h"
#include "telemetry/import_choices.h"
#include "telemetry/study_import.h"

using namespace kelvo;

namespace {

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

/// Runs the engine's work on a thread of its own while R's thread asks R, every 50 ms,
/// whether the user pressed Ctrl-C or Esc, without letting R jump out of the engine. The
/// work touches nothing of R; the engine's threads only read the stop flag.
class Interruption {
public:
    bool stopRequested() const { return mStop.load(); }

    /// The work's result; an engine fault becomes an R error with its cause, a stop an
    /// interrupt.
    template <typename Work>
    auto run(Work work) -> decltype(work()) {
        try {
            return base::runPolled(std::move(work), mStop,
                                   [] { return R_ToplevelExec(checkInterrupt, nullptr) != FALSE; });
        } catch (const base::Error& e) {
            if (mStop.load()) throw Rcpp::internal::InterruptedException();
            Rcpp::stop(std::string(e.what()));
        } catch (const std::bad_alloc&) {
            Rcpp::stop("not enough memory for the tables of this run");
        }
    }

private:
    std::atomic<bool> mStop{false};
};

using AnalysisPointer = Rcpp::XPtr<std::shared_ptr<const network::StudyAnalysis>>;

const network::StudyAnalysis& analysisOf(SEXP pointer) {
    AnalysisPointer analysis(pointer);
    if (analysis.get() == nullptr || !*analysis) {
        Rcpp::stop("the result is no longer valid (a saved session?): run it again");
    }
    return **analysis;
}

std::span<const double> doubles(const Rcpp::NumericVector& column) {
    return {column.begin(), static_cast<std::size_t>(column.size())};
}

/// A whole number given as text (R's doubles cannot hold every seed), in low..high.
std::uint64_t wholeArgument(const std::string& text, const std::string& what, std::uint64_t low, std::uint64_t high) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range || (error == std::errc() && (value < low || value > high))) {
        Rcpp::stop(what + " " + text + " is outside " + std::to_string(low) + " to " + std::to_string(high));
    }
    if (error != std::errc() || end != text.data() + text.size())
        Rcpp::stop(what + " " + text + " is not a whole number");
    return value;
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
    // POSIXct seconds to whole milliseconds, cut as a study file's fractions are; the
    // thousandth of a millisecond added keeps a time such as .123 s, held as .12299999,
    // at 123 ms. A missing instant stays missing.
    std::vector<std::int64_t> instants;
    if (time.isNotNull()) {
        Rcpp::NumericVector seconds(time);
        instants.resize(static_cast<std::size_t>(seconds.size()));
        for (R_xlen_t k = 0; k < seconds.size(); ++k) {
            const double s = seconds[k];
            instants[static_cast<std::size_t>(k)] = std::isfinite(s)
                                                        ? static_cast<std::int64_t>(std::floor(s * 1000.0 + 0.001))
                                                        : analysis::kMissingInstant;
        }
        columns.time = std::span<const std::int64_t>(instants);
    }
    network::StudyOptions options;
    options.spatialText = spatial;
    options.temporalText = temporal;
    options.timeWindowText = timeWindow;
    options.threads = static_cast<unsigned>(std::max(threads, 0));
    for (R_xlen_t k = 0; k < nameIds.size(); ++k) options.names[nameIds[k]] = Rcpp::as<std::string>(names[k]);
    options.allPairs = allPairs;
    options.contacts = contacts;

    Interruption interruption;
    auto result = interruption.run([&] {
        auto records = std::make_shared<const analysis::RecordTable>(analysis::recordTableFromColumns(columns));
        return std::make_shared<const network::StudyAnalysis>(network::analyseStudy(
            records, options, [&](std::size_t) { return !interruption.stopRequested(); },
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
    for (const std::int32_t t : a.templates) {
        templates.push_back(a.records->individuals[static_cast<std::size_t>(t - 1)].id);
    }
    return Rcpp::List::create(
        Rcpp::Named("ids") = ids, Rcpp::Named("counts") = counts, Rcpp::Named("percent") = percent,
        Rcpp::Named("similar") = similar, Rcpp::Named("templates") = templates,
        Rcpp::Named("spatial") = a.spatialThreshold, Rcpp::Named("temporal") = a.temporalThreshold,
        Rcpp::Named("time_window") = a.rule.timed() ? analysis::timeWindowText(a.rule) : std::string(),
        Rcpp::Named("fixes") = static_cast<double>(a.records->recordCount()), Rcpp::Named("edges") = a.edgeText,
        Rcpp::Named("nodes") = a.nodeText, Rcpp::Named("herds") = a.herdListText,
        Rcpp::Named("contacts") = a.contactText, Rcpp::Named("fusions") = a.fusionText);
}

// [[Rcpp::export(.kelvo_permute)]]
Rcpp::List kelvoPermute(SEXP pointer, std::string null, std::string iterations, std::string seed, std::string block,
                        int threads) {
    const network::StudyAnalysis& analysis = analysisOf(pointer);
    network::PermutationSettings settings;
    settings.iterations = wholeArgument(iterations, "iterations", 1, UINT32_MAX);
    settings.seed = wholeArgument(seed, "the seed", 0, UINT64_MAX);
    settings.block = wholeArgument(block, "the block", 0, UINT64_MAX);
    settings.threads = static_cast<unsigned>(std::max(threads, 0));
    Interruption interruption;
    const network::StudyPermutation test = interruption.run([&] {
        settings.model = network::nullModelOf(null);
        return network::permuteStudy(
            analysis, settings, [&](std::uint64_t, std::uint64_t) { return !interruption.stopRequested(); },
            [&] { return interruption.stopRequested(); });
    });
    return Rcpp::List::create(
        Rcpp::Named("pairs") = test.pairText, Rcpp::Named("summary") = test.summaryText,
        Rcpp::Named("accumulators") = network::accumulatorText(test.accumulators),
        Rcpp::Named("statistic") = std::string(network::studyStatisticCaption(test.study.statistic)),
        Rcpp::Named("observed") = test.study.summary.observed, Rcpp::Named("null_mean") = test.study.summary.nullMean,
        Rcpp::Named("null_sd") = test.study.summary.nullSd, Rcpp::Named("p_greater") = test.study.summary.pGreater,
        Rcpp::Named("p_less") = test.study.summary.pLess);
}

// [[Rcpp::export(.kelvo_import)]]
Rcpp::List kelvoImport(std::string path, std::string bin, std::string timeZone, std::string utcOffset,
                       std::string utmZone, bool skipBadRows, bool writeTime, std::string format,
                       Rcpp::CharacterVector columnKeys, Rcpp::CharacterVector columnNames) {
    telemetry::NamedImportOptions options{path, format, bin, timeZone, utcOffset, utmZone, skipBadRows, writeTime, {}};
    for (R_xlen_t k = 0; k < columnKeys.size(); ++k) {
        options.columns.emplace_back(Rcpp::as<std::string>(columnKeys[k]), Rcpp::as<std::string>(columnNames[k]));
    }
    Interruption interruption;
    const telemetry::StudyTexts texts = interruption.run([&] {
        return telemetry::buildStudy(
            telemetry::importSettings(options), [](double) {}, [&] { return interruption.stopRequested(); });
    });
    Rcpp::CharacterVector names;
    Rcpp::CharacterVector contents;
    for (const auto& file : texts.files) {
        names.push_back(file.name);
        contents.push_back(file.text);
    }
    contents.attr("names") = names;
    return Rcpp::List::create(Rcpp::Named("files") = contents, Rcpp::Named("warnings") = texts.warnings,
                              Rcpp::Named("summary") = texts.summary);
}

// [[Rcpp::export(.kelvo_write)]]
void kelvoWrite(SEXP pointer, std::string folder, bool replace) {
    const network::StudyAnalysis& analysis = analysisOf(pointer);
    Interruption interruption;
    interruption.run([&] {
        network::writeStudyFiles(analysis, network::studyFilesIn(folder, analysis), replace,
                                 [&] { return interruption.stopRequested(); });
        return 0;
    });
}

/// Names by ID from a names file's path, or from its text when `text` is true.
// [[Rcpp::export(.kelvo_read_names)]]
Rcpp::List kelvoReadNames(std::string source, bool text) {
    Interruption interruption;
    const network::NameTable table = interruption.run(
        [&] { return text ? network::readNamesText(source, "the names") : network::readNamesFile(source); });
    std::vector<std::pair<std::int32_t, std::string>> sorted(table.begin(), table.end());
    std::sort(sorted.begin(), sorted.end());
    Rcpp::IntegerVector ids;
    Rcpp::CharacterVector names;
    for (const auto& [id, name] : sorted) {
        ids.push_back(id);
        names.push_back(Rcpp::String(name, CE_UTF8));
    }
    return Rcpp::List::create(Rcpp::Named("ID") = ids, Rcpp::Named("name") = names);
}
