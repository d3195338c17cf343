// Fuzz target: the input reader on any bytes, on one thread and on several with pieces
// of a few bytes, so that even short inputs are cut into pieces and merged: the two must
// give the same individuals, positions, dates, places and fault texts. Every record must
// belong to a listed individual, also with the other decimal separator.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "analysis/input_reader.h"

using namespace kelvo;

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkTable(const analysis::InputRead& read) {
    const analysis::RecordTable& t = read.table;
    check(t.date.size() == t.recordCount() && t.x.size() == t.recordCount() && t.y.size() == t.recordCount());
    for (std::int32_t position : t.position) {
        check(position >= 1 && static_cast<std::size_t>(position) <= t.individualCount());
    }
}

void checkSameFault(const std::optional<base::Error>& a, const std::optional<base::Error>& b) {
    check(a.has_value() == b.has_value());
    if (a) check(a->cause() == b->cause() && std::strcmp(a->what(), b->what()) == 0);
}

void checkSame(const analysis::InputRead& one, const analysis::InputRead& many) {
    checkSameFault(one.firstPassError, many.firstPassError);
    checkSameFault(one.secondPassError, many.secondPassError);
    const analysis::RecordTable& a = one.table;
    const analysis::RecordTable& b = many.table;
    check(a.individualCount() == b.individualCount());
    for (std::size_t k = 0; k < a.individualCount(); ++k) {
        check(a.individuals[k].id == b.individuals[k].id && a.individuals[k].id2 == b.individuals[k].id2);
    }
    check(a.position == b.position);
    // After a second-pass fault the values read are not used, and a piece read again in
    // order may hold them differently.
    if (!one.secondPassError) check(a.date == b.date && a.x == b.x && a.y == b.y);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const analysis::InputRead one = analysis::readInputText(text, "fuzz.csv", ".", 1);
    checkTable(one);
    // The piece size comes from the input's first byte, so that pieces end anywhere.
    const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
    for (unsigned threads : {2u, 5u}) {
        const analysis::InputRead many = analysis::readInputText(text, "fuzz.csv", ".", threads, piece);
        checkTable(many);
        checkSame(one, many);
    }
    checkTable(analysis::readInputText(text, "fuzz.csv", ",", 2, piece));
    return 0;
}
