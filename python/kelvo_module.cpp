// The engine for Python: the calls of the batch command on a study held in memory.
// The package kelvo (kelvo/__init__.py) turns data frames into columns and the result
// tables' columns into data frames; everything else happens here, with the interpreter's
// lock released.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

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

namespace py = pybind11;
using namespace kelvo;

namespace {

/// A text of the engine for Python. The engine's texts are UTF-8, but a message may name a
/// path in another encoding: its stray bytes are shown as \xNN instead of failing to decode.
py::str pythonText(std::string_view text) {
    PyObject* decoded = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "backslashreplace");
    if (decoded == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

/// Runs the engine's work on a thread of its own while the interpreter's thread, with
/// its lock released, looks for Ctrl-C (a pending KeyboardInterrupt) every 50 ms and hands
/// the progress to a Python callable. The engine's threads only store the progress and
/// read the stop flag.
class Interruption {
public:
    explicit Interruption(py::object progress) : mProgress(std::move(progress)) {}

    /// From the engine: the work done so far; whether to go on.
    bool report(double done, double total) {
        mDone.store(done);
        mTotal.store(total);
        return !mStop.load();
    }
    bool stopRequested() const { return mStop.load(); }

    /// The work's result; a stop caused by Ctrl-C or by the callback raises that error
    /// instead of the engine's "stopped".
    template <typename Work>
    auto run(Work work) {
        try {
            auto result = [&] {
                py::gil_scoped_release release;
                return base::runPolled(std::move(work), mStop, [this] { return poll(); });
            }();
            if (mTotal.load() > 0 && !mProgress.is_none()) mProgress(mTotal.load(), mTotal.load());
            return result;
        } catch (const base::Error&) {
            if (mPending) throw std::move(*mPending);
            throw;
        }
    }

private:
    bool poll() {
        py::gil_scoped_acquire lock;
        if (PyErr_CheckSignals() != 0) {
            mPending.emplace();
            return false;
        }
        if (!mProgress.is_none() && mTotal.load() > 0) {
            try {
                mProgress(mDone.load(), mTotal.load());
            } catch (py::error_already_set& e) {
                mPending.emplace(std::move(e));
                return false;
            }
        }
        return true;
    }

    py::object mProgress;
    std::atomic<double> mDone{0};
    std::atomic<double> mTotal{0};
    std::atomic<bool> mStop{false};
    std::optional<py::error_already_set> mPending;
};

/// A column of numbers read in place when it is float64, int64 or int32 and contiguous;
/// other kinds are converted once by the package before they come here.
analysis::NumberColumn numberColumn(const py::array& array, const char* name) {
    if (array.ndim() != 1) throw py::value_error(std::string("column ") + name + " is not one-dimensional");
    if (py::isinstance<py::array_t<double, py::array::c_style>>(array)) {
        auto a = array.cast<py::array_t<double, py::array::c_style>>();
        return std::span<const double>(a.data(), static_cast<std::size_t>(a.size()));
    }
    if (py::isinstance<py::array_t<std::int64_t, py::array::c_style>>(array)) {
        auto a = array.cast<py::array_t<std::int64_t, py::array::c_style>>();
        return std::span<const std::int64_t>(a.data(), static_cast<std::size_t>(a.size()));
    }
    if (py::isinstance<py::array_t<std::int32_t, py::array::c_style>>(array)) {
        auto a = array.cast<py::array_t<std::int32_t, py::array::c_style>>();
        return std::span<const std::int32_t>(a.data(), static_cast<std::size_t>(a.size()));
    }
    throw py::type_error(std::string("column ") + name + " holds " + py::str(array.dtype()).cast<std::string>() +
                         " values: numbers (float64, int64 or int32) are needed");
}

using Analysis = std::shared_ptr<network::StudyTables>;

/// A square table of the individuals, row r and column c as the result file gives them.
template <typename T, typename Cell>
py::array_t<T> squareTable(std::size_t side, Cell cell) {
    py::array_t<T> table({side, side});
    auto view = table.template mutable_unchecked<2>();
    for (std::size_t r = 0; r < side; ++r) {
        for (std::size_t c = 0; c < side; ++c) {
            view(static_cast<py::ssize_t>(r), static_cast<py::ssize_t>(c)) = cell(r + 1, c + 1);
        }
    }
    return table;
}

Analysis analyse(const py::array& id, const py::array& date, const py::array& x, const py::array& y,
                 std::optional<py::array> id2, std::optional<py::array> time, const std::string& spatial,
                 const std::string& temporal, const std::string& timeWindow, unsigned threads,
                 const std::map<std::int32_t, std::string>& names, bool allPairs, bool contacts,
                 const std::string& fusionGap, std::uint64_t fusionMinContacts, const py::object& progress) {
    analysis::RecordColumns columns{numberColumn(id, "id"), numberColumn(date, "date"),
                                    numberColumn(x, "x"),   numberColumn(y, "y"),
                                    std::nullopt,           std::nullopt};
    if (id2) columns.id2 = numberColumn(*id2, "id2");
    py::array_t<std::int64_t, py::array::c_style> times;
    if (time) {
        times = time->cast<py::array_t<std::int64_t, py::array::c_style>>();
        columns.time = std::span<const std::int64_t>(times.data(), static_cast<std::size_t>(times.size()));
    }
    network::StudyOptions options;
    options.spatialText = spatial;
    options.temporalText = temporal;
    options.timeWindowText = timeWindow;
    options.threads = threads;
    options.names.insert(names.begin(), names.end());
    options.allPairs = allPairs;
    options.contacts = contacts;
    options.fusionGapText = fusionGap;
    options.fusionMinContacts = fusionMinContacts;

    Interruption interruption(progress);
    return interruption.run([&] {
        auto records = std::make_shared<const analysis::RecordTable>(analysis::recordTableFromColumns(columns));
        const double total = static_cast<double>(records->recordCount());
        return network::analyseStudyTables(
            records, options, [&](std::size_t done) { return interruption.report(static_cast<double>(done), total); },
            [&] { return interruption.stopRequested(); });
    });
}

py::dict permute(const Analysis& analysis, const std::string& null, std::uint64_t iterations, std::uint64_t seed,
                 std::uint64_t block, unsigned threads, std::uint32_t blockDays, const std::string& timeZone,
                 const py::object& progress) {
    network::PermutationSettings settings;
    settings.model = network::nullModelOf(null);
    settings.iterations = iterations;
    settings.seed = seed;
    settings.block = block;
    settings.threads = threads;
    settings.blockDays = blockDays;
    settings.timeZone = timeZone;
    Interruption interruption(progress);
    network::StudyPermutation test = interruption.run([&] {
        return network::permuteStudy(
            analysis->analysis, settings,
            [&](std::uint64_t done, std::uint64_t total) {
                return interruption.report(static_cast<double>(done), static_cast<double>(total));
            },
            [&] { return interruption.stopRequested(); });
    });
    py::dict result;
    result["pairs_text"] = test.pairText;
    result["summary_text"] = test.summaryText;
    result["accumulators_text"] = network::accumulatorText(test.accumulators);
    result["statistic"] = std::string(network::studyStatisticCaption(test.study.statistic));
    result["observed"] = test.study.summary.observed;
    result["null_mean"] = test.study.summary.nullMean;
    result["null_sd"] = test.study.summary.nullSd;
    result["p_greater"] = test.study.summary.pGreater;
    result["p_less"] = test.study.summary.pLess;
    result["seasonal_note"] = network::seasonalTrajectoryNote(
        test.accumulators, "try block_days (7, say, for a range that moves within weeks)");
    return result;
}

py::dict importTelemetry(const std::string& path, const std::string& bin, const std::string& timeZone,
                         const std::string& utcOffset, const std::string& utmZone, bool skipBadRows, bool writeTime,
                         const std::string& format, const std::map<std::string, std::string>& columnNames,
                         const py::object& progress) {
    const telemetry::ImportSettings settings = telemetry::importSettings({path,
                                                                          format,
                                                                          bin,
                                                                          timeZone,
                                                                          utcOffset,
                                                                          utmZone,
                                                                          skipBadRows,
                                                                          writeTime,
                                                                          {columnNames.begin(), columnNames.end()}});
    Interruption interruption(progress);
    telemetry::StudyTexts texts = interruption.run([&] {
        return telemetry::buildStudy(
            settings, [&](double share) { interruption.report(100.0 * share, 100.0); },
            [&] { return interruption.stopRequested(); });
    });
    py::dict result;
    py::list files;
    for (const auto& file : texts.files) files.append(py::make_tuple(pythonText(file.name), pythonText(file.text)));
    result["files"] = files;
    py::list warnings;
    for (const auto& warning : texts.warnings) warnings.append(pythonText(warning));
    result["warnings"] = warnings;
    result["summary"] = pythonText(texts.summary);
    return result;
}

/// The instants of texts, read as the batch command reads a study file's Time column, in
/// milliseconds since 1970 UTC; kMissingInstant for a text that is no instant.
py::array_t<std::int64_t> instantsOfTexts(const py::list& texts) {
    py::array_t<std::int64_t> instants(static_cast<py::ssize_t>(texts.size()));
    auto out = instants.mutable_unchecked<1>();
    py::ssize_t k = 0;
    for (const py::handle item : texts) {
        Py_ssize_t size = 0;
        const char* text = PyUnicode_Check(item.ptr()) ? PyUnicode_AsUTF8AndSize(item.ptr(), &size) : nullptr;
        if (text == nullptr) PyErr_Clear();  // not a text, or one that has no UTF-8 form
        const auto instant = text != nullptr
                                 ? base::parseTimestamp(std::string_view(text, static_cast<std::size_t>(size)))
                                 : std::nullopt;
        out(k++) = instant ? instant->time_since_epoch().count() : analysis::kMissingInstant;
    }
    return instants;
}

/// Texts as an array of Python strings.
template <typename TextOf>
py::array textArray(std::size_t rows, TextOf textOf) {
    py::array out(py::dtype("O"), std::vector<py::ssize_t>{static_cast<py::ssize_t>(rows)},
                  static_cast<const void*>(nullptr));
    // numpy fills a new array of objects with None; each is replaced by its text.
    auto** items = static_cast<PyObject**>(out.mutable_data());
    for (std::size_t r = 0; r < rows; ++r) {
        PyObject* before = items[r];
        items[r] = textOf(r).release().ptr();
        Py_XDECREF(before);
    }
    return out;
}

/// Instants as an array of their texts, each text made once for a run of one instant and
/// shared by the instants met again in a small cache: a contact list repeats each fix's
/// instant many times.
py::array instantArray(const std::vector<std::int64_t>& instants) {
    struct Cached {
        std::int64_t ms = analysis::kMissingInstant;
        py::object text;
    };
    std::vector<Cached> cache(4096);
    return textArray(instants.size(), [&](std::size_t r) {
        const std::int64_t ms = instants[r];
        Cached& slot = cache[static_cast<std::uint64_t>(ms) % cache.size()];
        if (!slot.text || slot.ms != ms) {
            slot.ms = ms;
            slot.text = pythonText(network::instantText(ms));
        }
        return slot.text;
    });
}

/// Values moved into a numpy array that owns them.
template <typename T>
py::array ownedArray(std::vector<T>&& values) {
    auto* owned = new std::vector<T>(std::move(values));
    const py::capsule owner(owned, [](void* held) { delete static_cast<std::vector<T>*>(held); });
    return py::array_t<T>(static_cast<py::ssize_t>(owned->size()), owned->data(), owner);
}

/// A column's values as pandas reads them from the file (read_csv, no NA texts): whole
/// numbers, and decimals all written as whole numbers, as int64, other decimals as
/// float64, texts and instants as Python strings; every column of a table without rows
/// as objects.
py::array columnArray(network::ResultColumn& column, std::size_t rows, bool take) {
    if (rows == 0) return textArray(0, [](std::size_t) { return py::object(py::none()); });
    switch (column.kind) {
        case network::ColumnKind::Whole:
            if (take) return ownedArray(std::move(column.wholes));
            return py::array_t<std::int64_t>(static_cast<py::ssize_t>(rows), column.wholes.data());
        case network::ColumnKind::Decimal: {
            // pandas reads whole numbers beyond int64 as decimals.
            const auto inInt64 = [](double v) { return v >= -0x1p63 && v < 0x1p63; };
            if (column.writtenWhole && std::all_of(column.decimals.begin(), column.decimals.end(), inInt64)) {
                py::array_t<std::int64_t> wholes(static_cast<py::ssize_t>(rows));
                auto view = wholes.mutable_unchecked<1>();
                for (std::size_t r = 0; r < rows; ++r) {
                    view(static_cast<py::ssize_t>(r)) = static_cast<std::int64_t>(column.decimals[r]);
                }
                return wholes;
            }
            if (take) return ownedArray(std::move(column.decimals));
            return py::array_t<double>(static_cast<py::ssize_t>(rows), column.decimals.data());
        }
        case network::ColumnKind::Text:
            return textArray(rows, [&](std::size_t r) { return py::object(pythonText(column.texts[r])); });
        case network::ColumnKind::Instant: break;
    }
    return instantArray(column.wholes);
}

/// A result table as (name, values) pairs in the file's order; None for a table not made.
/// With `take`, the table's numbers move into the arrays, and each column's values are let
/// go once it is turned into an array, so that the table is never held twice.
py::object tableColumns(network::ResultTable* table, bool take) {
    if (table == nullptr) return py::none();
    py::list columns;
    for (network::ResultColumn& column : table->columns) {
        columns.append(py::make_tuple(pythonText(column.name), columnArray(column, table->rows, take)));
        if (take) column = network::ResultColumn();
    }
    return columns;
}

/// The contacts and the fusions of a run as (name, values) pairs, taken from the analysis;
/// None when they were not asked for.
py::object takeContactTables(network::StudyTables& tables) {
    std::optional<std::pair<network::ResultTable, network::ResultTable>> taken = network::takeContactTables(tables);
    if (!taken) return py::none();
    return py::make_tuple(tableColumns(&taken->first, true), tableColumns(&taken->second, true));
}

void writeFiles(const Analysis& analysis, const std::string& folder, bool replace) {
    Interruption interruption{py::none()};
    interruption.run([&] {
        network::writeStudyTables(*analysis, folder, replace, [&] { return interruption.stopRequested(); });
        return 0;
    });
}

}  // namespace

PYBIND11_MODULE(_kelvo, m) {
    m.doc() = "The Kelvo Association engine";
    static py::exception<base::Error> error(m, "Error", PyExc_ValueError);
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const base::Error& e) {
            PyErr_SetObject(error.ptr(), pythonText(e.what()).ptr());
        }
    });

    py::class_<network::StudyTables, std::shared_ptr<network::StudyTables>>(m, "Analysis")
        .def_property_readonly("ids",
                               [](const network::StudyTables& tables) {
                                   const network::StudyAnalysis& a = tables.analysis;
                                   std::vector<std::int32_t> ids;
                                   for (const auto& individual : a.records->individuals) ids.push_back(individual.id);
                                   return ids;
                               })
        .def_property_readonly("counts",
                               [](const network::StudyTables& tables) {
                                   const network::StudyAnalysis& a = tables.analysis;
                                   return squareTable<std::int32_t>(
                                       a.records->individualCount(),
                                       [&](std::size_t r, std::size_t c) { return a.counts(r, c); });
                               })
        .def_property_readonly("percent",
                               [](const network::StudyTables& tables) {
                                   const network::StudyAnalysis& a = tables.analysis;
                                   return squareTable<double>(
                                       a.records->individualCount(),
                                       [&](std::size_t r, std::size_t c) { return a.writtenPercent(r, c); });
                               })
        .def_property_readonly("similar",
                               [](const network::StudyTables& tables) {
                                   const network::StudyAnalysis& a = tables.analysis;
                                   return squareTable<std::uint8_t>(
                                       a.records->individualCount(),
                                       [&](std::size_t r, std::size_t c) { return std::uint8_t{a.similar(r, c)}; });
                               })
        .def_property_readonly("templates",
                               [](const network::StudyTables& tables) {
                                   const network::StudyAnalysis& a = tables.analysis;
                                   std::vector<std::int32_t> ids;
                                   for (const std::int32_t t : a.templates) {
                                       ids.push_back(a.records->individuals[static_cast<std::size_t>(t - 1)].id);
                                   }
                                   return ids;
                               })
        .def_property_readonly("spatial_threshold",
                               [](const network::StudyTables& t) { return t.analysis.spatialThreshold; })
        .def_property_readonly("temporal_threshold",
                               [](const network::StudyTables& t) { return t.analysis.temporalThreshold; })
        .def_property_readonly("time_window",
                               [](const network::StudyTables& tables) {
                                   const network::StudyAnalysis& a = tables.analysis;
                                   return a.rule.timed() ? analysis::timeWindowText(a.rule) : std::string();
                               })
        .def_property_readonly("fixes", [](const network::StudyTables& t) { return t.analysis.records->recordCount(); })
        .def_property_readonly("edges", [](network::StudyTables& t) { return tableColumns(&t.edges, false); })
        .def_property_readonly("nodes", [](network::StudyTables& t) { return tableColumns(&t.nodes, false); })
        .def_property_readonly("herds", [](network::StudyTables& t) { return tableColumns(&t.herds, false); })
        .def("take_contact_tables", &takeContactTables)
        .def_property_readonly(
            "duplicate_fixes_notice",
            [](const network::StudyTables& t) { return pythonText(t.analysis.duplicateFixesNotice); })
        .def_property_readonly("fusion_notices", [](const network::StudyTables& t) {
            py::list notices;
            for (const std::string& notice : t.analysis.fusionNotices) notices.append(pythonText(notice));
            return notices;
        });

    m.def("analyse", &analyse, py::arg("id"), py::arg("date"), py::arg("x"), py::arg("y"), py::arg("id2"),
          py::arg("time"), py::arg("spatial"), py::arg("temporal"), py::arg("time_window"), py::arg("threads"),
          py::arg("names"), py::arg("all_pairs"), py::arg("contacts"), py::arg("fusion_gap"),
          py::arg("fusion_min_contacts"), py::arg("progress"));
    m.def("permute", &permute, py::arg("analysis"), py::arg("null"), py::arg("iterations"), py::arg("seed"),
          py::arg("block"), py::arg("threads"), py::arg("block_days"), py::arg("time_zone"), py::arg("progress"));
    m.def("import_telemetry", &importTelemetry, py::arg("path"), py::arg("bin"), py::arg("time_zone"),
          py::arg("utc_offset"), py::arg("utm_zone"), py::arg("skip_bad_rows"), py::arg("write_time"),
          py::arg("format"), py::arg("columns"), py::arg("progress"));
    m.def("write", &writeFiles, py::arg("analysis"), py::arg("folder"), py::arg("replace"));
    m.def("read_names", [](const std::string& path) {
        const network::NameTable names = network::readNamesFile(path);
        return std::map<std::int32_t, std::string>(names.begin(), names.end());
    });
    m.def("read_names_text", [](const std::string& text, const std::string& source) {
        const network::NameTable names = network::readNamesText(text, source);
        return std::map<std::int32_t, std::string>(names.begin(), names.end());
    });
    m.def("instants_of_texts", &instantsOfTexts, py::arg("texts"));
    m.def("time_window_text",
          [](const std::string& text) { return analysis::timeWindowText(analysis::timeWindowRule(text)); });
}
