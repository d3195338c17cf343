// The engine for R: the calls of the batch command on a study held in memory. The R
// functions (R/kelvo.R) check the data frame; the result tables come back as data frames
// made here from the engine's columns.

#include <R_ext/Utils.h>
#include <Rcpp.h>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/name_rule.h"
#include "analysis/pairing_rule.h"
#include "analysis/record_columns.h"
#include "base/error.h"
#include "base/polled_work.h"
#include "base/timestamp.h"
#include "network/null_accumulators.h"
#include "network/result_columns.h"
#include "network/study_analysis.h"
#include "telemetry/import_choices.h"
#include "telemetry/study_import.h"

using namespace kelvo;

namespace {

void checkInterrupt(void*) { R_CheckUserInterrupt(); }

// Every text the engine makes is UTF-8, and R is told so: a string R makes from a char*
// is taken to be in the session's encoding, which is ASCII in the C locale and would show
// "\u00c7" as "<c3><87>". The texts R gives the engine are made UTF-8 in turn.

/// The engine's text as an R string marked UTF-8. Bytes that are no UTF-8 (a path in
/// another encoding, named in a message) are shown as \xNN.
SEXP utf8Char(std::string_view text) {
    std::string shown;
    if (!analysis::isUtf8(text)) {
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t length = analysis::utf8Length(text, at);
            if (length == 0) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(text[at]));
                shown += escaped;
                ++at;
            } else {
                shown.append(text.substr(at, length));
                at += length;
            }
        }
        text = shown;
    }
    if (text.size() > static_cast<std::size_t>(INT_MAX)) {
        throw std::length_error("a text of " + std::to_string(text.size()) +
                                " bytes is too long for an R string (at most 2 GB)");
    }
    return Rf_mkCharLenCE(text.data(), static_cast<int>(text.size()), CE_UTF8);
}

/// A character vector of one UTF-8 string.
Rcpp::CharacterVector utf8String(std::string_view text) {
    Rcpp::CharacterVector out(1);
    SET_STRING_ELT(out, 0, utf8Char(text));
    return out;
}

Rcpp::CharacterVector utf8Strings(const std::vector<std::string>& texts) {
    Rcpp::CharacterVector out(static_cast<R_xlen_t>(texts.size()));
    for (std::size_t k = 0; k < texts.size(); ++k) SET_STRING_ELT(out, static_cast<R_xlen_t>(k), utf8Char(texts[k]));
    return out;
}

/// An R string as the engine's UTF-8 text. A string marked UTF-8, and one of the session's
/// encoding that is well-formed UTF-8 already (always in a UTF-8 locale; in the C locale,
/// text read from a UTF-8 file), is taken as it is; one marked latin1, or of another
/// encoding, is converted.
std::string engineText(SEXP text) {
    const cetype_t encoding = Rf_getCharCE(text);
    if (encoding == CE_UTF8 || encoding == CE_BYTES || (encoding == CE_NATIVE && analysis::isUtf8(CHAR(text)))) {
        return {CHAR(text), static_cast<std::size_t>(LENGTH(text))};
    }
    return Rf_translateCharUTF8(text);
}

/// A path: as engineText(), but for a string of the session's encoding, which is taken
/// byte for byte, as R's own file functions take it.
std::string enginePath(SEXP text) {
    if (Rf_getCharCE(text) == CE_NATIVE) return {CHAR(text), static_cast<std::size_t>(LENGTH(text))};
    return engineText(text);
}

/// The one string of an argument; R's functions check the arguments before they come here.
SEXP singleString(SEXP value, const char* what) {
    if (TYPEOF(value) != STRSXP || XLENGTH(value) != 1 || STRING_ELT(value, 0) == NA_STRING) {
        Rcpp::stop(std::string(what) + " is not one text");
    }
    return STRING_ELT(value, 0);
}

std::string textArgument(SEXP value, const char* what) { return engineText(singleString(value, what)); }
std::string pathArgument(SEXP value, const char* what) { return enginePath(singleString(value, what)); }

/// Ends the call with an R error whose message is `message`, marked UTF-8 (stop() itself
/// would turn it into the session's encoding). The error is raised through Rcpp's unwind
/// protection, so that the C++ frames in between end properly.
[[noreturn]] void stopWithText(const std::string& message) {
    Rcpp::List condition =
        Rcpp::List::create(Rcpp::Named("message") = utf8String(message), Rcpp::Named("call") = R_NilValue);
    condition.attr("class") = Rcpp::CharacterVector::create("kelvo_error", "error", "condition");
    Rcpp::Shield<SEXP> call(Rf_lang2(Rf_install("stop"), condition));
    Rcpp::Rcpp_fast_eval(call, R_BaseEnv);
    throw std::logic_error("stop() returned");
}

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
            stopWithText(e.what());
        } catch (const std::bad_alloc&) {
            Rcpp::stop("not enough memory for the tables of this run");
        }
    }

private:
    std::atomic<bool> mStop{false};
};

using AnalysisPointer = Rcpp::XPtr<std::shared_ptr<network::StudyTables>>;

network::StudyTables& analysisOf(SEXP pointer) {
    AnalysisPointer analysis(pointer);
    if (analysis.get() == nullptr || !*analysis) {
        Rcpp::stop("the result is no longer valid (a saved session?): run it again");
    }
    return **analysis;
}

/// Whether every value fits R's integers, as read.csv() reads a column of whole numbers
/// as integers only then.
template <typename Number>
bool fitsIntegers(const std::vector<Number>& values) {
    return std::all_of(values.begin(), values.end(), [](Number v) { return v > INT_MIN && v <= INT_MAX; });
}

template <typename Number>
SEXP integersOrDoubles(const std::vector<Number>& values) {
    const auto n = static_cast<R_xlen_t>(values.size());
    if (fitsIntegers(values)) {
        Rcpp::IntegerVector out(n);
        for (R_xlen_t k = 0; k < n; ++k) out[k] = static_cast<int>(values[static_cast<std::size_t>(k)]);
        return out;
    }
    Rcpp::NumericVector out(n);
    for (R_xlen_t k = 0; k < n; ++k) out[k] = static_cast<double>(values[static_cast<std::size_t>(k)]);
    return out;
}

/// A column's values as read.csv() reads them from the file (texts of the text columns as
/// character, no NA texts): whole numbers, and decimals all written as whole numbers, as
/// integers when they fit, else as doubles; texts and instants as UTF-8 strings; the other
/// columns of a table without rows as logical.
SEXP columnVector(const network::ResultColumn& column, std::size_t rows) {
    const auto n = static_cast<R_xlen_t>(rows);
    if (column.kind == network::ColumnKind::Text) {
        Rcpp::CharacterVector out(n);
        for (R_xlen_t k = 0; k < n; ++k) SET_STRING_ELT(out, k, utf8Char(column.texts[static_cast<std::size_t>(k)]));
        return out;
    }
    if (rows == 0) return Rcpp::LogicalVector(0);
    switch (column.kind) {
        case network::ColumnKind::Whole: return integersOrDoubles(column.wholes);
        case network::ColumnKind::Decimal:
            if (column.writtenWhole) return integersOrDoubles(column.decimals);
            return Rcpp::NumericVector(column.decimals.begin(), column.decimals.end());
        case network::ColumnKind::Text:
        case network::ColumnKind::Instant: break;
    }
    // Each instant's text is made once for a run of one instant: a contact list repeats
    // each fix's instant many times.
    Rcpp::CharacterVector out(n);
    std::int64_t last = analysis::kMissingInstant;
    SEXP text = R_NilValue;
    for (R_xlen_t k = 0; k < n; ++k) {
        const std::int64_t ms = column.wholes[static_cast<std::size_t>(k)];
        if (k == 0 || ms != last) {
            last = ms;
            text = Rf_mkCharCE(network::instantText(ms).c_str(), CE_UTF8);
        }
        SET_STRING_ELT(out, k, text);
    }
    return out;
}

/// A result table as a data frame equal to its file read with read.csv(); NULL for a table
/// not made.
SEXP tableFrame(const network::ResultTable* table) {
    if (table == nullptr) return R_NilValue;
    if (table->rows > static_cast<std::size_t>(INT_MAX)) {
        stopWithText("a data frame holds at most " + std::to_string(INT_MAX) + " rows; the list has " +
                     std::to_string(table->rows) + ": write the files with the batch command instead");
    }
    const auto count = static_cast<R_xlen_t>(table->columns.size());
    Rcpp::List frame(count);
    Rcpp::CharacterVector names(count);
    for (R_xlen_t k = 0; k < count; ++k) {
        const network::ResultColumn& column = table->columns[static_cast<std::size_t>(k)];
        frame[k] = columnVector(column, table->rows);
        SET_STRING_ELT(names, k, utf8Char(column.name));
    }
    frame.attr("names") = names;
    frame.attr("class") = "data.frame";
    if (table->rows == 0) {
        frame.attr("row.names") = Rcpp::IntegerVector(0);
    } else {
        frame.attr("row.names") = Rcpp::IntegerVector::create(NA_INTEGER, -static_cast<int>(table->rows));
    }
    return frame;
}

std::span<const double> doubles(const Rcpp::NumericVector& column) {
    return {column.begin(), static_cast<std::size_t>(column.size())};
}

/// A whole number given as text (R's doubles cannot hold every seed), in low..high.
std::uint64_t wholeArgument(const std::string& text, const std::string& what, std::uint64_t low, std::uint64_t high) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range || (error == std::errc() && (value < low || value > high))) {
        stopWithText(what + " " + text + " is outside " + std::to_string(low) + " to " + std::to_string(high));
    }
    if (error != std::errc() || end != text.data() + text.size())
        stopWithText(what + " " + text + " is not a whole number");
    return value;
}

}  // namespace

// [[Rcpp::export(.kelvo_analyse)]]
SEXP kelvoAnalyse(Rcpp::NumericVector id, Rcpp::NumericVector date, Rcpp::NumericVector x, Rcpp::NumericVector y,
                  Rcpp::Nullable<Rcpp::NumericVector> id2, Rcpp::Nullable<Rcpp::NumericVector> time, SEXP spatial,
                  SEXP temporal, SEXP timeWindow, int threads, Rcpp::IntegerVector nameIds, Rcpp::CharacterVector names,
                  bool allPairs, bool contacts, SEXP fusionGap, SEXP fusionMinContacts) {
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
    options.spatialText = textArgument(spatial, "the spatial threshold");
    options.temporalText = textArgument(temporal, "the temporal threshold");
    options.timeWindowText = textArgument(timeWindow, "the time window");
    options.threads = static_cast<unsigned>(std::max(threads, 0));
    for (R_xlen_t k = 0; k < nameIds.size(); ++k) options.names[nameIds[k]] = engineText(names[k]);
    options.allPairs = allPairs;
    options.contacts = contacts;
    options.fusionGapText = textArgument(fusionGap, "the fusion gap");
    options.fusionMinContacts =
        wholeArgument(textArgument(fusionMinContacts, "fusion_min_contacts"), "fusion_min_contacts", 1, UINT64_MAX);

    Interruption interruption;
    auto result = interruption.run([&] {
        auto records = std::make_shared<const analysis::RecordTable>(analysis::recordTableFromColumns(columns));
        return network::analyseStudyTables(
            records, options, [&](std::size_t) { return !interruption.stopRequested(); },
            [&] { return interruption.stopRequested(); });
    });
    return AnalysisPointer(new std::shared_ptr<network::StudyTables>(std::move(result)), true);
}

// [[Rcpp::export(.kelvo_tables)]]
Rcpp::List kelvoTables(SEXP pointer) {
    const network::StudyTables& tables = analysisOf(pointer);
    const network::StudyAnalysis& a = tables.analysis;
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
        Rcpp::Named("time_window") = utf8String(a.rule.timed() ? analysis::timeWindowText(a.rule) : std::string()),
        Rcpp::Named("fixes") = static_cast<double>(a.records->recordCount()),
        Rcpp::Named("edges") = tableFrame(&tables.edges), Rcpp::Named("nodes") = tableFrame(&tables.nodes),
        Rcpp::Named("duplicate_fixes") = utf8String(a.duplicateFixesNotice),
        Rcpp::Named("herds") = tableFrame(&tables.herds),
        Rcpp::Named("contacts") = tableFrame(tables.contacts ? &*tables.contacts : nullptr),
        Rcpp::Named("fusions") = tableFrame(tables.fusions ? &*tables.fusions : nullptr),
        Rcpp::Named("fusion_notices") = utf8Strings(a.fusionNotices));
}

// [[Rcpp::export(.kelvo_permute)]]
Rcpp::List kelvoPermute(SEXP pointer, SEXP null, SEXP iterations, SEXP seed, SEXP block, int threads, SEXP blockDays,
                        SEXP timeZone) {
    const network::StudyAnalysis& analysis = analysisOf(pointer).analysis;
    network::PermutationSettings settings;
    settings.iterations = wholeArgument(textArgument(iterations, "iterations"), "iterations", 1, UINT32_MAX);
    settings.seed = wholeArgument(textArgument(seed, "the seed"), "the seed", 0, UINT64_MAX);
    settings.block = wholeArgument(textArgument(block, "the block"), "the block", 0, UINT64_MAX);
    settings.blockDays =
        static_cast<std::uint32_t>(wholeArgument(textArgument(blockDays, "block_days"), "block_days", 0, UINT32_MAX));
    settings.timeZone = textArgument(timeZone, "time_zone");
    const std::string model = textArgument(null, "the null model");
    settings.threads = static_cast<unsigned>(std::max(threads, 0));
    Interruption interruption;
    const network::StudyPermutation test = interruption.run([&] {
        settings.model = network::nullModelOf(model);
        return network::permuteStudy(
            analysis, settings, [&](std::uint64_t, std::uint64_t) { return !interruption.stopRequested(); },
            [&] { return interruption.stopRequested(); });
    });
    return Rcpp::List::create(
        Rcpp::Named("pairs") = utf8String(test.pairText), Rcpp::Named("summary") = utf8String(test.summaryText),
        Rcpp::Named("accumulators") = utf8String(network::accumulatorText(test.accumulators)),
        Rcpp::Named("statistic") = utf8String(network::studyStatisticCaption(test.study.statistic)),
        Rcpp::Named("observed") = test.study.summary.observed, Rcpp::Named("null_mean") = test.study.summary.nullMean,
        Rcpp::Named("null_sd") = test.study.summary.nullSd, Rcpp::Named("p_greater") = test.study.summary.pGreater,
        Rcpp::Named("p_less") = test.study.summary.pLess,
        Rcpp::Named("seasonal_note") = utf8String(network::seasonalTrajectoryNote(
            test.accumulators, "try block_days (7, say, for a range that moves within weeks)")));
}

// [[Rcpp::export(.kelvo_import)]]
Rcpp::List kelvoImport(SEXP path, SEXP bin, SEXP timeZone, SEXP utcOffset, SEXP utmZone, bool skipBadRows,
                       bool writeTime, SEXP format, Rcpp::CharacterVector columnKeys,
                       Rcpp::CharacterVector columnNames) {
    telemetry::NamedImportOptions options{pathArgument(path, "the export"),
                                          textArgument(format, "the format"),
                                          textArgument(bin, "the bin"),
                                          textArgument(timeZone, "the time zone"),
                                          textArgument(utcOffset, "the UTC offset"),
                                          textArgument(utmZone, "the UTM zone"),
                                          skipBadRows,
                                          writeTime,
                                          {}};
    for (R_xlen_t k = 0; k < columnKeys.size(); ++k) {
        options.columns.emplace_back(engineText(columnKeys[k]), engineText(columnNames[k]));
    }
    Interruption interruption;
    const telemetry::StudyTexts texts = interruption.run([&] {
        return telemetry::buildStudy(
            telemetry::importSettings(options), [](double) {}, [&] { return interruption.stopRequested(); });
    });
    std::vector<std::string> names;
    std::vector<std::string> contents;
    for (const auto& file : texts.files) {
        names.push_back(file.name);
        contents.push_back(file.text);
    }
    Rcpp::CharacterVector files = utf8Strings(contents);
    files.attr("names") = utf8Strings(names);
    return Rcpp::List::create(Rcpp::Named("files") = files, Rcpp::Named("warnings") = utf8Strings(texts.warnings),
                              Rcpp::Named("summary") = utf8String(texts.summary));
}

namespace {

/// An export held in memory for the import, which reads it by the path /proc/self/fd/N.
struct MemoryFile {
    int fd = -1;
    ~MemoryFile() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};
using MemoryFilePointer = Rcpp::XPtr<MemoryFile>;

}  // namespace

// [[Rcpp::export(.kelvo_memory_file)]]
SEXP kelvoMemoryFile(Rcpp::CharacterVector lines) {
#if defined(__linux__)
    MemoryFilePointer file(new MemoryFile, true);
    file->fd = ::memfd_create("export.csv", MFD_CLOEXEC);
    if (file->fd < 0) return R_NilValue;
    std::string piece;
    const auto flush = [&] {
        for (std::size_t done = 0; done < piece.size();) {
            const ssize_t wrote = ::write(file->fd, piece.data() + done, piece.size() - done);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) stopWithText(std::string("cannot hold the data frame in memory: ") + std::strerror(errno));
            done += static_cast<std::size_t>(wrote);
        }
        piece.clear();
    };
    for (R_xlen_t k = 0; k < lines.size(); ++k) {
        const SEXP line = lines[k];
        piece.append(CHAR(line), static_cast<std::size_t>(LENGTH(line)));
        piece += '\n';
        if (piece.size() >= (std::size_t{1} << 20)) flush();
    }
    flush();
    const std::string path = "/proc/self/fd/" + std::to_string(file->fd);
    return Rcpp::List::create(Rcpp::Named("file") = file, Rcpp::Named("path") = utf8String(path));
#else
    (void)lines;
    return R_NilValue;
#endif
}

// [[Rcpp::export(.kelvo_close_memory_file)]]
void kelvoCloseMemoryFile(SEXP file) {
    MemoryFilePointer held(file);
    if (held.get() != nullptr) held->close();
}

// [[Rcpp::export(.kelvo_write)]]
void kelvoWrite(SEXP pointer, SEXP folderPath, bool replace) {
    network::StudyTables& tables = analysisOf(pointer);
    const std::string folder = pathArgument(folderPath, "the folder");
    Interruption interruption;
    interruption.run([&] {
        network::writeStudyTables(tables, folder, replace, [&] { return interruption.stopRequested(); });
        return 0;
    });
}

namespace {

/// Names by ID, sorted, as R's lists of IDs and names.
Rcpp::List namesList(const network::NameTable& table) {
    std::vector<std::pair<std::int32_t, std::string>> sorted(table.begin(), table.end());
    std::sort(sorted.begin(), sorted.end());
    Rcpp::IntegerVector ids(static_cast<R_xlen_t>(sorted.size()));
    std::vector<std::string> names;
    for (std::size_t k = 0; k < sorted.size(); ++k) {
        ids[static_cast<R_xlen_t>(k)] = sorted[k].first;
        names.push_back(sorted[k].second);
    }
    return Rcpp::List::create(Rcpp::Named("ID") = ids, Rcpp::Named("name") = utf8Strings(names));
}

/// An item of a CSV line, quoted.
std::string quotedItem(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + "\"";
}

}  // namespace

/// The instants of texts, read as the batch command reads a study file's Time column, in
/// POSIXct's seconds since 1970 UTC; NA for a text that is no instant.
// [[Rcpp::export(.kelvo_instants)]]
Rcpp::NumericVector kelvoInstants(Rcpp::CharacterVector texts) {
    Rcpp::NumericVector seconds(texts.size());
    for (R_xlen_t k = 0; k < texts.size(); ++k) {
        const SEXP text = texts[k];
        const auto instant = text == NA_STRING ? std::nullopt : base::parseTimestamp(engineText(text));
        seconds[k] = instant ? static_cast<double>(instant->time_since_epoch().count()) / 1000.0 : NA_REAL;
    }
    return seconds;
}

/// Names by ID from a names file.
// [[Rcpp::export(.kelvo_read_names)]]
Rcpp::List kelvoReadNames(SEXP path) {
    const std::string file = pathArgument(path, "the names file");
    Interruption interruption;
    return namesList(interruption.run([&] { return network::readNamesFile(file); }));
}

/// Names by ID from the texts of IDs and names, under the rules of a names file: made into
/// one, with each text as the engine reads it.
// [[Rcpp::export(.kelvo_names)]]
Rcpp::List kelvoNames(Rcpp::CharacterVector ids, Rcpp::CharacterVector names) {
    if (ids.size() != names.size()) Rcpp::stop("the names need as many IDs as names");
    std::string text = "ID,name\n";
    for (R_xlen_t k = 0; k < ids.size(); ++k) {
        const auto item = [](SEXP value) { return value == NA_STRING ? std::string() : engineText(value); };
        text += quotedItem(item(ids[k])) + "," + quotedItem(item(names[k])) + "\n";
    }
    Interruption interruption;
    return namesList(interruption.run([&] { return network::readNamesText(text, "the names"); }));
}
