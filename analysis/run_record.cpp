/*
 * Converts a RunRecord to and from indented JSON and computes some of the figures a run puts in
 * it. runRecordText writes the keys in a fixed order through nlohmann's ordered_json.
 * parseRunRecord reads that layout back and turns any JSON fault into a base::Error of
 * Cause::InputMalformed that names the record. valueJson and valueOf carry a parameter's used
 * value across the variant in both directions. distinctDateCount, pairsTogether and utcNowText
 * compute the date and pair counts and the timestamps.
 */
#include "analysis/run_record.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <nlohmann/json.hpp>

#include "base/error.h"

namespace kelvo::analysis {

using Json = nlohmann::ordered_json;

namespace {

// The empty alternative becomes JSON null, and a bool, whole number, double or text is stored as
// the JSON value of the same kind, so valueOf can tell them apart again.
Json valueJson(const RecordedValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else {
                return v;
            }
        },
        value);
}

// The integer test must come before is_number, which is also true for integers: 200 reads back as
// the whole number 200, and 0.5 reads back as a double. Null, arrays and objects all give the
// empty value.
RecordedValue valueOf(const Json& json) {
    if (json.is_boolean()) return json.get<bool>();
    if (json.is_number_integer()) return json.get<std::int64_t>();
    if (json.is_number()) return json.get<double>();
    if (json.is_string()) return json.get<std::string>();
    return std::monostate{};
}

}  // namespace

// A linear search by exact name; with repeated names the first one wins, and nullptr means none
// matched.
const RecordedParameter* RunRecord::parameter(std::string_view name) const {
    const auto found =
        std::find_if(parameters.begin(), parameters.end(), [&](const RecordedParameter& p) { return p.name == name; });
    return found == parameters.end() ? nullptr : &*found;
}

std::string runRecordText(const RunRecord& record) {
    Json json;
    json["program"] = "Kelvo Association";
    json["version"] = record.version;
    json["record_version"] = kRunRecordVersion;
    json["input"] = {{"path", record.inputPath}, {"bytes", record.inputBytes}, {"sha256", record.inputSha256}};
    Json parameters = Json::object();
    for (const RecordedParameter& parameter : record.parameters) {
        Json item = Json::object();
        // A parameter with no typed text still gets the key, as null; the reader takes typed only
        // when it is a string.
        item["typed"] = parameter.typed ? Json(*parameter.typed) : Json(nullptr);
        item["used"] = valueJson(parameter.used);
        // Items are keyed by name, so a second parameter with the same name replaces the first
        // one's item.
        parameters[parameter.name] = std::move(item);
    }
    json["parameters"] = std::move(parameters);
    json["counts"] = {
        {"fixes", record.fixes}, {"individuals", record.individuals},      {"dates", record.dates},
        {"pairs", record.pairs}, {"pairs_together", record.pairsTogether}, {"templates", record.templates}};
    json["started"] = record.started;
    json["ended"] = record.ended;
    json["ended_text"] = record.endedText;
    Json files = Json::array();
    for (const RecordedFile& file : record.files) {
        files.push_back({{"path", file.path}, {"bytes", file.bytes}, {"sha256", file.sha256}});
    }
    json["files"] = std::move(files);
    // A text that is not UTF-8 (a path in another encoding) is given with U+FFFD in place
    // of its faulty bytes rather than failing the run.
    return json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

// A missing key or a value of the wrong type throws a Json::exception from at() or get(), and the
// second catch turns it into the same fault as bad syntax. Only version and ended_text may be
// absent, and they read as empty. A layout above kRunRecordVersion gets its own message, while an
// equal or lower layout is read as this one.
RunRecord parseRunRecord(std::string_view text, const std::string& what) {
    const auto fault = [&](const std::string& detail) {
        base::fail(base::Cause::InputMalformed, what + " is not a run record: " + detail);
    };
    Json json;
    try {
        json = Json::parse(text);
    } catch (const Json::parse_error& e) {
        fault(e.what());
    }
    RunRecord record;
    try {
        if (!json.is_object() || !json.contains("record_version")) fault("it has no record_version");
        const int version = json.at("record_version").get<int>();
        if (version > kRunRecordVersion) {
            base::fail(base::Cause::InputMalformed, what + " is a run record of layout " + std::to_string(version) +
                                                        ", written by a later version of the program than this one");
        }
        record.version = json.value("version", "");
        const Json& input = json.at("input");
        record.inputPath = input.at("path").get<std::string>();
        record.inputBytes = input.at("bytes").get<std::uint64_t>();
        record.inputSha256 = input.at("sha256").get<std::string>();
        for (const auto& [name, item] : json.at("parameters").items()) {
            RecordedParameter parameter;
            parameter.name = name;
            // Typed text is taken only when it is a string, so a null or absent value leaves it
            // empty.
            if (item.contains("typed") && item.at("typed").is_string()) parameter.typed = item.at("typed");
            if (item.contains("used")) parameter.used = valueOf(item.at("used"));
            record.parameters.push_back(std::move(parameter));
        }
        const Json& counts = json.at("counts");
        record.fixes = counts.at("fixes").get<std::uint64_t>();
        record.individuals = counts.at("individuals").get<std::uint64_t>();
        record.dates = counts.at("dates").get<std::uint64_t>();
        record.pairs = counts.at("pairs").get<std::uint64_t>();
        record.pairsTogether = counts.at("pairs_together").get<std::uint64_t>();
        record.templates = counts.at("templates").get<std::uint64_t>();
        record.started = json.at("started").get<std::string>();
        record.ended = json.at("ended").get<std::string>();
        record.endedText = json.value("ended_text", "");
        for (const Json& file : json.at("files")) {
            record.files.push_back(RecordedFile{file.at("path").get<std::string>(),
                                                file.at("bytes").get<std::uint64_t>(),
                                                file.at("sha256").get<std::string>()});
        }
    } catch (const Json::exception& e) {
        fault(e.what());
    }
    return record;
}

// Counts distinct codes with a bitmap over the span low..high when that span is at most 2^30 bits;
// otherwise it sorts a copy and removes repeats. With codes {5, 3, 5}: low is 3 and span is 3,
// bits 2 and 0 are set, and the count is 2. The difference is taken in 64 bits because high minus
// low of two int32 codes can exceed the int32 range.
std::uint64_t distinctDateCount(const RecordTable& records) {
    if (records.date.empty()) return 0;
    const auto [low, high] = std::minmax_element(records.date.begin(), records.date.end());
    const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(*high) - *low) + 1;
    // Date codes are days or yyyymmdd numbers: a bit per code of their span is small.
    if (span <= (std::uint64_t{1} << 30)) {
        std::vector<bool> seen(span);
        std::uint64_t count = 0;
        for (const std::int32_t date : records.date) {
            auto bit = seen[static_cast<std::uint64_t>(static_cast<std::int64_t>(date) - *low)];
            if (!bit) {
                bit = true;
                ++count;
            }
        }
        return count;
    }
    std::vector<std::int32_t> dates(records.date.begin(), records.date.end());
    std::sort(dates.begin(), dates.end());
    return static_cast<std::uint64_t>(std::unique(dates.begin(), dates.end()) - dates.begin());
}

// Each unordered pair is visited once, with a < b over indices 1..individuals() and the diagonal
// skipped; for three individuals it checks (1,2), (1,3) and (2,3).
std::uint64_t pairsTogether(const CountMatrix& counts) {
    std::uint64_t together = 0;
    const std::size_t side = counts.individuals();
    for (std::size_t a = 1; a <= side; ++a) {
        for (std::size_t b = a + 1; b <= side; ++b) together += counts(a, b) > 0 ? 1U : 0U;
    }
    return together;
}

std::string utcNowText() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
    // gmtime_r fills the caller's struct rather than shared static storage; the 32-byte buffer
    // holds the 20 characters of the format plus the terminator.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace kelvo::analysis
