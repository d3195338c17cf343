// Fuzz target: the input reader on any bytes, on one thread and on several, which must
// agree; every record must belong to a listed individual.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "input_reader.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    analysis::InputRead one = analysis::readInputText(text, "fuzz.csv", ".", 1);
    checkTable(one);
    analysis::InputRead two = analysis::readInputText(text, "fuzz.csv", ",", 2);
    checkTable(two);
    check(one.firstPassError.has_value() == two.firstPassError.has_value());
    return 0;
}
