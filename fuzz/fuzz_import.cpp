// The telemetry import's reader on any bytes: it either reads the export or fails with
// an ImportError; with bad rows skipped, every row read is a fix or counted as dropped.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "telemetry/export_reader.h"
#include "telemetry/import_error.h"

using namespace kelvo;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (bool skip : {false, true}) {
        telemetry::ReadOptions options;
        options.source = "fuzz.csv";
        options.skipBadRows = skip;
        try {
            telemetry::ExportData read = telemetry::readExport(text, options);
            std::size_t accounted = read.fixes.size();
            for (const auto& dropped : read.drops) accounted += dropped.rows;
            if (accounted != read.rowsRead) std::abort();
            for (const auto& fix : read.fixes) {
                if (fix.individual >= read.individuals.size()) std::abort();
                if (fix.tag != telemetry::kNoTag && fix.tag >= read.tags.size()) std::abort();
            }
        } catch (const telemetry::ImportError&) {
        }
    }
    return 0;
}
